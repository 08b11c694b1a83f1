# The Windows dialog program: the native dialog backend (gui/win32) and
# zevlink.exe with its icon, manifest and version resources. Included by
# the top CMakeLists for Windows builds only.

enable_language(RC)

zev_module(gui/win32 DEPS zev_gui_framework comctl32)

add_executable(zevlink WIN32 app/zevlink_win32_main.cpp resources/zevlink.rc)
target_link_libraries(zevlink PRIVATE zev_app zev_gui_win32)
# The version block takes the project's version from a generated header.
# The version is "1.02" (as the About box shows it): the minor number keeps
# its leading zero and there is no patch number, so each part is taken as a
# plain number here (a resource compiler reads 08 as a bad octal number).
foreach(part MAJOR MINOR PATCH TWEAK)
  set(n "${PROJECT_VERSION_${part}}")
  if(n STREQUAL "")
    set(n 0)
  endif()
  math(EXPR zev_version_${part} "${n} + 0")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/zevlink_version.h CONTENT
  "#define ZEV_VERSION_COMMAS ${zev_version_MAJOR},${zev_version_MINOR},${zev_version_PATCH},${zev_version_TWEAK}\n#define ZEV_VERSION_TEXT \"${PROJECT_VERSION}\"\n")
# Both programs carry the version block and a manifest whose assembly
# version is the same number (1.2.0.0 for 1.02).
set(ZEV_MANIFEST_VERSION "${zev_version_MAJOR}.${zev_version_MINOR}.${zev_version_PATCH}.${zev_version_TWEAK}")
target_sources(zevlink-cli PRIVATE resources/zevlink-cli.rc)
foreach(program zevlink zevlink-cli)
  set(ZEV_MANIFEST_NAME ${program})
  configure_file(resources/windows/zevlink.exe.manifest.in ${CMAKE_BINARY_DIR}/generated/${program}.exe.manifest @ONLY)
  target_include_directories(${program} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  set_source_files_properties(resources/${program}.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/zevlink.ico;${CMAKE_SOURCE_DIR}/resources/version_info.rc;${CMAKE_BINARY_DIR}/generated/${program}.exe.manifest;${CMAKE_BINARY_DIR}/generated/zevlink_version.h")
endforeach()

# The dialog on a virtual X server under Wine, against zev5-sim built for
# the machine that runs the tests (ZEV_HOST_SIM: its path).
set(ZEV_HOST_SIM "" CACHE FILEPATH "zev5-sim built for the build machine, for the Windows GUI test")
if(ZEV_BUILD_TESTS AND ZEV_HOST_SIM)
  # Screenshots of the dialog stay in the build folder.
  add_test(NAME windows_gui
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/gui_test.sh $<TARGET_FILE:zevlink> ${ZEV_HOST_SIM}
                   ${CMAKE_SOURCE_DIR}/tests/desktop/data ${CMAKE_BINARY_DIR}/windows-gui-screenshots)
  set_tests_properties(windows_gui PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endif()
