# The Windows zip: both programs, the demonstration maintenance files beside
# them (where the programs look for them) and a short README. `cpack` in the
# Windows build folder writes zevlink-<version>-win64.zip.
install(TARGETS zevlink zevlink-cli RUNTIME DESTINATION .)
install(FILES resources/demo/ZVFWIMG5.102 resources/demo/ZVLOGIC0.003 resources/windows/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zevlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME zevlink-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
