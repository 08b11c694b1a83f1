# zev_module(NAME [DEPS lib...])
# Every NAME/*.cpp except tests (*_test.cpp), fuzz targets (*_fuzz.cpp),
# program mains (*_main.cpp) and the other platform's backends becomes the
# static library zev_NAME.
# Tests found in NAME/*_test.cpp are collected into NAME_tests later.
set(ZEV_MODULES "" CACHE INTERNAL "")

function(zev_module name)
  cmake_parse_arguments(ZM "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  # Desktop backends (*_fltk.cpp) form their own library, so that tests and
  # the command-line program do not pull in a window system.
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$|_fuzz\\.cpp$|_main\\.cpp$|_fltk\\.cpp$")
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
  set(ZEV_MODULES ${ZEV_MODULES} ${name} CACHE INTERNAL "")
endfunction()

function(zev_add_module_tests)
  foreach(name IN LISTS ZEV_MODULES)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE zev_${name} zev_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
      add_dependencies(${name}_tests zev5-sim)
    endif()
  endforeach()
endfunction()

# With ZEV_FUZZ: every NAME/X_fuzz.cpp becomes the libFuzzer program X_fuzz in
# <build>/fuzz, linked against zev_NAME.
function(zev_add_module_fuzzers)
  foreach(name IN LISTS ZEV_MODULES)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*_fuzz.cpp)
    foreach(src IN LISTS fuzzers)
      get_filename_component(target ${src} NAME_WE)
      add_executable(${target} ${src})
      target_link_libraries(${target} PRIVATE zev_${name})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
  endforeach()
endfunction()
