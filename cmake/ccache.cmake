# The compiler cache, when ccache is installed (ZEV_CCACHE=OFF leaves it out).
#
# Two clones of the repository in different folders share hits: paths under
# the source root are rewritten relative (base_dir), the working directory is
# left out of the hash (hash_dir = false: the debug information then names
# the build folder of whichever clone compiled first, which nothing here
# reads; the release builds name neither, see -ffile-prefix-map in
# CMakeLists.txt). The cache itself is ccache's own, outside the clone (CCACHE_DIR, or
# ~/.cache/ccache); scripts/build.sh sets its size. The settings travel with
# the launcher, so a build run by hand (cmake --build, ninja) hashes as the
# scripts' builds do. The test programs' precompiled header
# (cmake/test_pch.cmake) is cached only with the sloppiness ccache asks for
# it: macros and time macros are not seen through a precompiled header, and
# the header is always newer than the compiles that start right after it.
option(ZEV_CCACHE "Compile through ccache when it is installed" ON)
if(ZEV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ZEV_CCACHE_PROGRAM ccache)
  if(ZEV_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${ZEV_CCACHE_PROGRAM})
  endif()
endif()
