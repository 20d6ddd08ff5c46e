# Compiler warnings for our own targets: call tervio_set_warnings(target).
function(tervio_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
    if(TERVIO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
