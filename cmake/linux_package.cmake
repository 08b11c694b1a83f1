# What `cmake --install` puts under the prefix on Linux, and the Debian
# packages (`cpack -G DEB`) made of it, one per component:
#   zevlink-cli  (component cli)    the command line, its manual page, its
#                                   shell completion and the documents it
#                                   names; no window system in its Depends
#   zevlink      (component window) the window, its desktop entry and icons;
#                                   it runs the command line's procedures and
#                                   depends on zevlink-cli of its own version
#   zevlink-sim  (component sim)    zev5-sim, a test tool, and the demo files
# The programs are stripped; their debug information is one archive beside
# the packages (target debug_archive: zevlink-<version>-<arch>-debug.tar,
# cmake/debug_archive.cmake). CPack's own -dbgsym packages are not used:
# the CPack of Debian 12 lists its build folder's paths in their md5sums
# (lintian errors, and paths that differ from one build to the next) and
# gives them no copyright file.
# Maintenance files are not part of any: a user keeps them in
# ~/.local/share/zevlink, an administrator in /var/lib/zevlink, neither of
# which a package owns, so that removing it leaves them alone. zevlink-sim
# ships PREFIX/share/zevlink with the demo files in a folder of their own
# (demo/), where the search for maintenance files does not look.
include(GNUInstallDirs)

# Directories the install makes get the same mode whatever the umask of the
# build, so that two builds give the same packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(zev_doc_root ${CMAKE_INSTALL_DATADIR}/doc)

# The command line. It can be installed without the window being built.
if(TARGET zevlink-cli)
  install(TARGETS zevlink-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()
install(FILES resources/completion/zevlink-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
# The station as a systemd service, when the tree has it: its rules install
# into the component cli, before CPack below reads the packages' settings.
include(${CMAKE_SOURCE_DIR}/cmake/station_service.cmake OPTIONAL)

install(TARGETS zev5-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
file(GLOB zev_demo_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/demo/*)
install(FILES ${zev_demo_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/zevlink/demo COMPONENT sim)

if(TARGET zevlink)
  install(TARGETS zevlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  install(FILES resources/zevlink.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  # Every size there is a picture of: resources/zevlink-<N>.png.
  file(GLOB zev_icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/zevlink-*.png)
  foreach(icon ${zev_icons})
    get_filename_component(icon_name ${icon} NAME)
    if(icon_name MATCHES "^zevlink-([0-9]+)\\.png$")
      set(size ${CMAKE_MATCH_1})
      install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME zevlink.png COMPONENT window)
    endif()
  endforeach()
endif()

# Files compressed as Debian keeps them: manual pages, changelogs and
# documents over 4 kB (-n: no name or time stamp, so the same sources give
# the same package).
find_program(ZEV_GZIP gzip REQUIRED)
set(zev_compressed)
function(zev_gzip source out)
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND ${ZEV_GZIP} -9 -n -c ${source} > ${out}
                     DEPENDS ${source}
                     COMMENT "Compressing ${source}")
  set(zev_compressed ${zev_compressed} ${out} PARENT_SCOPE)
endfunction()

foreach(page zevlink.1 zevlink-cli.1 zev5-sim.1)
  zev_gzip(${CMAKE_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/man/zevlink-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${CMAKE_BINARY_DIR}/man/zev5-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
if(TARGET zevlink)
  install(FILES ${CMAKE_BINARY_DIR}/man/zevlink.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
endif()

# The documents the manual pages name, in zevlink-cli's documentation
# folder (docs/man/*.1 give these installed paths).
foreach(doc README.md docs/json.md docs/station.md docs/backup.md docs/records.md)
  get_filename_component(name ${doc} NAME)
  zev_gzip(${CMAKE_SOURCE_DIR}/${doc} ${CMAKE_BINARY_DIR}/doc/${name}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/doc/${name}.gz DESTINATION ${zev_doc_root}/zevlink-cli COMPONENT cli)
endforeach()

# What Debian wants of every package in /usr/share/doc/<package>: the
# copyright, and the changelog, compressed (a package without a Debian
# revision is a native one, whose changelog is changelog.gz). The
# changelog's newest entry must be this version; its date is the date of
# every file in the packages (SOURCE_DATE_EPOCH).
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/debian/changelog zev_changelog_head LIMIT_COUNT 1)
if(NOT zev_changelog_head MATCHES "^zevlink \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "resources/debian/changelog begins with \"${zev_changelog_head}\": "
                      "give version ${PROJECT_VERSION} an entry at its top")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/debian/changelog zev_changelog_trailers REGEX "^ -- .*  ")
list(GET zev_changelog_trailers 0 zev_changelog_trailer)
string(REGEX REPLACE "^ -- .*>  " "" zev_changelog_date "${zev_changelog_trailer}")
execute_process(COMMAND date -u -d "${zev_changelog_date}" +%s
                OUTPUT_VARIABLE ZEV_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE zev_date_status)
if(NOT zev_date_status EQUAL 0 OR NOT ZEV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "resources/debian/changelog: the date \"${zev_changelog_date}\" of its newest entry "
                      "does not read as a date")
endif()
zev_gzip(${CMAKE_SOURCE_DIR}/resources/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_target(zev_man_pages ALL DEPENDS ${zev_compressed})

set(zev_packages cli sim)
if(TARGET zevlink)
  list(APPEND zev_packages window)
endif()
set(CPACK_DEBIAN_CLI_PACKAGE_NAME zevlink-cli)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME zevlink)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME zevlink-sim)
foreach(component ${zev_packages})
  string(TOUPPER ${component} c)
  install(FILES resources/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${zev_doc_root}/${CPACK_DEBIAN_${c}_PACKAGE_NAME} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zev_packages})
set(CPACK_PACKAGE_NAME zevlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvex)
set(CPACK_PACKAGE_CONTACT "zevlink developers <zevlink-dev@lists.zevlink.org>")
# Each package's description: its summary line, then lines of at most 80
# characters, shown by `apt show` as they stand. One string each (a list
# of several would join them with semicolons).
set(CPACK_DEBIAN_CLI_DESCRIPTION [[
ZEV5 maintenance tool over the serial line (command line)
zevlink-cli talks to the boot loader of a ZEV5 box over its serial line: it
reads the box's versions, brings its firmware and logic to the newest
maintenance files, erases it and writes its network setup; it verifies, backs
up and restores the box's flash, and keeps a record of every run. As a
station it runs many boxes at once, each on a port of its own.
It needs no window system; the package zevlink adds the window.]])
set(CPACK_DEBIAN_WINDOW_DESCRIPTION [[
ZEV5 maintenance tool over the serial line (window)
zevlink opens the ZEV5 Update/Setup window on the desktop: choose the port
and the speed, connect, and update, erase or set up the box. It runs the
same procedures, with the same texts, as zevlink-cli.]])
set(CPACK_DEBIAN_SIM_DESCRIPTION [[
simulated ZEV5 box for testing zevlink
zev5-sim is a simulated ZEV5 box on a pseudo-terminal: its boot loader,
flash and logic device, for trying zevlink and zevlink-cli without a box.
The package has demo maintenance files in /usr/share/zevlink/demo; a
technician with a real box does not need it.]])
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "zevlink-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Depends is worked out from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Control files with the permissions dpkg-deb would give them (0644, 0755
# for scripts), whatever the umask of the build was.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The date of every file in the packages, unless the caller gives one.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @ZEV_SOURCE_DATE_EPOCH@)
endif()
]] @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/debian/changelog)
include(CPack)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE zev_deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT zev_deb_arch)
  set(zev_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(zev_packaged_programs zevlink-cli zev5-sim)
if(TARGET zevlink)
  list(APPEND zev_packaged_programs zevlink)
endif()
set(zev_debug_archive ${CMAKE_BINARY_DIR}/zevlink-${PROJECT_VERSION}-${zev_deb_arch}-debug.tar)
set(zev_debug_program_files)
foreach(program ${zev_packaged_programs})
  list(APPEND zev_debug_program_files $<TARGET_FILE:${program}>)
endforeach()
add_custom_command(OUTPUT ${zev_debug_archive}
                   COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${zev_debug_program_files}" -DOUT=${zev_debug_archive}
                           -DEPOCH=${ZEV_SOURCE_DATE_EPOCH} -DWORK=${CMAKE_BINARY_DIR}/debug-archive
                           -P ${CMAKE_SOURCE_DIR}/cmake/debug_archive.cmake
                   DEPENDS ${zev_packaged_programs} ${CMAKE_SOURCE_DIR}/cmake/debug_archive.cmake
                   COMMENT "Keeping the programs' debug information in ${zev_debug_archive}"
                   VERBATIM)
add_custom_target(debug_archive DEPENDS ${zev_debug_archive})
