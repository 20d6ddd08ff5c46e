# -DTERVIO_SANITIZE=ON builds everything with ASan + UBSan.
if(TERVIO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# -DTERVIO_TSAN=ON builds everything with ThreadSanitizer (make tsan). Every program of such a build also
# gets ThreadSanitizerClone.cpp (tervio_add_tsan_support), which keeps the checker's view of a process start
# by Qt right.
if(TERVIO_TSAN)
    if(TERVIO_SANITIZE)
        message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share a build")
    endif()
    string(APPEND CMAKE_C_FLAGS " -fsanitize=thread -O1")
    string(APPEND CMAKE_CXX_FLAGS " -fsanitize=thread -O1")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=thread")
endif()
function(tervio_add_tsan_support target scope)
    if(TERVIO_TSAN)
        target_sources(${target} ${scope} ${PROJECT_SOURCE_DIR}/cmake/ThreadSanitizerClone.cpp)
    endif()
endfunction()
