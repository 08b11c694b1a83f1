# zev_module(NAME [DEPS lib...])
# Every NAME/*.cpp except tests (*_test.cpp), program mains (*_main.cpp) and
# the other platform's backends becomes the static library zev_NAME.
# Tests found in NAME/*_test.cpp are collected into NAME_tests later.
set(ZEV_MODULES "" CACHE INTERNAL "")

function(zev_module name)
  cmake_parse_arguments(ZM "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  # Desktop backends (*_fltk.cpp) form their own library, so that tests and
  # the command-line program do not pull in a window system.
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$|_main\\.cpp$|_fltk\\.cpp$")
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
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "ZEV5_SIM=$<TARGET_FILE:zev5-sim>;ZEV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
      add_dependencies(${name}_tests zev5-sim)
    endif()
  endforeach()
endfunction()
