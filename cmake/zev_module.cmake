# zev_module(FOLDER [DEPS lib...] [EXCLUDE regex])
# Every FOLDER/*.cpp except tests (*_test.cpp), fuzz targets (*_fuzz.cpp),
# program mains (*_main.cpp), the other platform's backends and the files
# whose names match EXCLUDE (built into a library of their own) becomes the
# static library zev_NAME, NAME being FOLDER with '/' as '_' (gui/framework
# gives zev_gui_framework).
# Tests found in FOLDER/*_test.cpp are collected into NAME_tests later; like
# the sources, *_posix_test.cpp is left out on Windows and *_win32_test.cpp
# elsewhere.
set(ZEV_MODULES "" CACHE INTERNAL "")

function(zev_module folder)
  cmake_parse_arguments(ZM "" "EXCLUDE" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$|_fuzz\\.cpp$|_main\\.cpp$")
  if(ZM_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ZM_EXCLUDE}")
  endif()
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(srcs)
    add_library(zev_${name} STATIC ${srcs})
    target_include_directories(zev_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(zev_${name} PUBLIC ${ZM_DEPS})
  else()
    add_library(zev_${name} INTERFACE)
    target_include_directories(zev_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(zev_${name} INTERFACE ${ZM_DEPS})
  endif()
  set(ZEV_MODULES ${ZEV_MODULES} ${folder} CACHE INTERNAL "")
endfunction()

# Also makes the target unit_tests, which builds every one of these programs
# (and nothing else), and labels their tests "unit".
function(zev_add_module_tests)
  set(programs "")
  foreach(folder IN LISTS ZEV_MODULES)
    string(REPLACE "/" "_" name ${folder})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
    if(WIN32)
      list(FILTER tests EXCLUDE REGEX "_posix_test\\.cpp$")
    else()
      list(FILTER tests EXCLUDE REGEX "_win32_test\\.cpp$")
    endif()
    if(tests)
      add_executable(${name}_tests ${tests})
      target_compile_options(${name}_tests PRIVATE "${ZEV_TEST_CODE_OPTIONS}")
      list(APPEND programs ${name}_tests)
      target_link_libraries(${name}_tests PRIVATE zev_${name} zev_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
      if(CMAKE_CROSSCOMPILING)
        # Listing the cases would start the emulator once per case; a
        # program is one test.
        add_test(NAME ${name}_tests COMMAND ${name}_tests --gtest_brief=1)
        set_tests_properties(${name}_tests PROPERTIES TIMEOUT 600)
      else()
        gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
        add_dependencies(${name}_tests zev5-sim)
      endif()
    endif()
  endforeach()
  add_custom_target(unit_tests DEPENDS ${programs})
endfunction()

# With ZEV_FUZZ: every FOLDER/X_fuzz.cpp becomes the libFuzzer program X_fuzz
# in <build>/fuzz, linked against zev_NAME.
function(zev_add_module_fuzzers)
  foreach(folder IN LISTS ZEV_MODULES)
    string(REPLACE "/" "_" name ${folder})
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_fuzz.cpp)
    foreach(src IN LISTS fuzzers)
      get_filename_component(target ${src} NAME_WE)
      add_executable(${target} ${src})
      target_link_libraries(${target} PRIVATE zev_${name})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
  endforeach()
endfunction()
