# The compiler cache (ccache) in front of the compilers when it is installed: a tree built once builds
# again from the cache, and the trees of one checkout (build/, build-package/, build-asan/) share what
# their flags allow. A launcher given on the command line wins; TERVIO_CCACHE=OFF builds without one.
option(TERVIO_CCACHE "Compile through ccache when it is installed" ON)
if(TERVIO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(TERVIO_CCACHE_PROGRAM ccache)
    if(TERVIO_CCACHE_PROGRAM)
        set(CMAKE_C_COMPILER_LAUNCHER ${TERVIO_CCACHE_PROGRAM})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${TERVIO_CCACHE_PROGRAM})
    endif()
endif()
