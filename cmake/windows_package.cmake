# The Windows packages: the zip (`cpack` in the Windows build folder writes
# zevlink-<version>-win64.zip) with both programs, the demonstration
# maintenance files beside them (where the programs look for them) and a
# short README; the installer (target msi: zevlink-<version>-win64.msi,
# built with wixl); and the debug information of both programs (target
# debug_symbols: zevlink-<version>-win64-debug.zip).

# The programs ship without debug information, which is ten times their
# size; it is kept beside each program as <program>.exe.debug, which the
# stripped program names (a debugger finds it there).
find_program(ZEV_MINGW_OBJCOPY NAMES x86_64-w64-mingw32-objcopy objcopy REQUIRED)
set(zev_debug_files "")
foreach(program zevlink zevlink-cli)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${ZEV_MINGW_OBJCOPY} --only-keep-debug ${program}.exe ${program}.exe.debug
    COMMAND ${ZEV_MINGW_OBJCOPY} --strip-all --add-gnu-debuglink=${program}.exe.debug ${program}.exe
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${program}>
    VERBATIM)
  list(APPEND zev_debug_files $<TARGET_FILE_NAME:${program}>.debug)
endforeach()
add_custom_target(debug_symbols
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/zevlink-${PROJECT_VERSION}-win64-debug.zip --format=zip
          ${zev_debug_files}
  DEPENDS zevlink zevlink-cli
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)

# README.txt with Windows line ends, whatever the checkout has.
file(READ ${CMAKE_SOURCE_DIR}/resources/windows/README.txt zev_readme)
string(REPLACE "\r\n" "\n" zev_readme "${zev_readme}")
string(REPLACE "\n" "\r\n" zev_readme "${zev_readme}")
set(zev_readme_old "")
if(EXISTS ${CMAKE_BINARY_DIR}/README.txt)
  file(READ ${CMAKE_BINARY_DIR}/README.txt zev_readme_old)
endif()
# Written only when changed, so that the packages are not made again for nothing.
if(NOT zev_readme_old STREQUAL zev_readme)
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${zev_readme}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/windows/README.txt)

install(TARGETS zevlink zevlink-cli RUNTIME DESTINATION .)
install(FILES resources/demo/ZVFWIMG5.102 resources/demo/ZVLOGIC0.003 ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zevlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME zevlink-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# Debian's wixl (msitools); without it there is no msi target.
find_program(ZEV_WIXL wixl)
if(ZEV_WIXL)
  # wixl takes its files by paths relative to where it runs: they are
  # gathered in one folder first.
  set(zev_msi ${CMAKE_BINARY_DIR}/zevlink-${PROJECT_VERSION}-win64.msi)
  set(stage ${CMAKE_BINARY_DIR}/msi-stage)
  file(MAKE_DIRECTORY ${stage})
  add_custom_command(OUTPUT ${zev_msi}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zevlink> $<TARGET_FILE:zevlink-cli> ${CMAKE_BINARY_DIR}/README.txt
            ${CMAKE_SOURCE_DIR}/resources/zevlink.ico ${CMAKE_SOURCE_DIR}/resources/windows/zevlink.wxs ${stage}
    COMMAND ${ZEV_WIXL} --arch x64 -o ${zev_msi}
            -D Version=${PROJECT_VERSION} -D Window=zevlink.exe -D CommandLine=zevlink-cli.exe
            -D Readme=README.txt -D Icon=zevlink.ico zevlink.wxs
    WORKING_DIRECTORY ${stage}
    DEPENDS zevlink zevlink-cli ${CMAKE_SOURCE_DIR}/resources/windows/zevlink.wxs ${CMAKE_BINARY_DIR}/README.txt
    VERBATIM)
  add_custom_target(msi DEPENDS ${zev_msi})
endif()
