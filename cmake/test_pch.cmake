# Most of a test file's compile time goes into googletest's headers, parsed
# again for every one of them (measured: a quarter to a third of each). They
# are precompiled once per build, by zev_test_pch, and every test program
# takes that header (REUSE_FROM). A precompiled header is only good for
# compiles with the flags it was made with, so its owner is a test program
# like the others (the same options, position-independent as they are), and
# only test programs take it; GCC refuses a header made with other flags
# (-Winvalid-pch, an error here), so a mismatch shows at once. ccache caches
# these compiles when told to (cmake/ccache.cmake: its sloppiness).
option(ZEV_TEST_PCH "Precompile googletest's headers once for the test programs" ON)

# zev_share_test_pch(TARGET...): the executables among TARGETs that link
# googletest compile with the shared precompiled header.
function(zev_share_test_pch)
  if(NOT ZEV_TEST_PCH)
    return()
  endif()
  if(NOT TARGET zev_test_pch)
    add_executable(zev_test_pch ${CMAKE_SOURCE_DIR}/tests/pch/test_pch_main.cpp)
    target_compile_options(zev_test_pch PRIVATE "${ZEV_TEST_CODE_OPTIONS}")
    target_link_libraries(zev_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(zev_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <chrono> <filesystem>
                              <fstream> <functional> <map> <optional> <set> <sstream> <string> <thread> <vector>)
  endif()
  foreach(target IN LISTS ARGN)
    if(target STREQUAL "zev_test_pch")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND "GTest::gtest" IN_LIST libs)
      target_precompile_headers(${target} REUSE_FROM zev_test_pch)
    endif()
  endforeach()
endfunction()
