# A station as a service, in the command line's package: the systemd unit
# template zevlink-station@.service (one instance per bench, configured in
# /etc/zevlink/station-INSTANCE.conf) and an example of that file. systemd
# looks for a package's units in /usr/lib/systemd/system: under the prefix
# the package installs to, not where GNUInstallDirs puts libraries.
install(FILES ${CMAKE_SOURCE_DIR}/resources/systemd/zevlink-station@.service
        DESTINATION lib/systemd/system COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/docs/examples/station-line1.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zevlink-cli/examples COMPONENT cli)
