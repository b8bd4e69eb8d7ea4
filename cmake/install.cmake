# Installation: the program, its manual page and the Dask driver's, the
# domain code file, the crawler table, the JSON schema, the sample logs, the
# README with the pages it links to and the copyright file, in the usual
# places under the prefix.
include(GNUInstallDirs)
set(TALLYWEB_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/tallyweb")
set(TALLYWEB_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")
set(TALLYWEB_EXAMPLESDIR "${CMAKE_INSTALL_FULL_DOCDIR}/examples")
# The manual names this build's settings and install paths.
configure_file(docs/tallyweb.1.in ${CMAKE_BINARY_DIR}/tallyweb.1 @ONLY)
find_program(TALLYWEB_GZIP gzip)
if(TALLYWEB_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tallyweb.1.gz
    COMMAND ${TALLYWEB_GZIP} -9 -n -f -k tallyweb.1
    DEPENDS ${CMAKE_BINARY_DIR}/tallyweb.1
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  add_custom_target(tallyweb_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/tallyweb.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/tallyweb.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${CMAKE_BINARY_DIR}/tallyweb.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# The Dask driver's own page (docs/tallyweb-dask.1; the driver itself is
# installed by cmake/tally_files.cmake).
if(TALLYWEB_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tallyweb-dask.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/tallyweb-dask.1 tallyweb-dask.1
    COMMAND ${TALLYWEB_GZIP} -9 -n -f -k tallyweb-dask.1
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/tallyweb-dask.1
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  add_custom_target(tallyweb_dask_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/tallyweb-dask.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/tallyweb-dask.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES docs/tallyweb-dask.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(TARGETS tallyweb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES examples/domain_codes.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyweb)
# The crawler table of the agent classification (cmake/agents.cmake).
install(FILES data/crawlers.tsv DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyweb)
# The JSON Schema of the -js document.
install(FILES docs/tallyweb-report.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyweb)
file(GLOB TALLYWEB_SAMPLE_LOGS ${CMAKE_SOURCE_DIR}/examples/sample-*.log)
install(FILES ${TALLYWEB_SAMPLE_LOGS} examples/showcase-combined.log DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The README is the documentation link's default target (CMakeLists.txt);
# the pages and pictures it links to go beside it, at the same relative
# paths, uncompressed so that a browser opens them from file://.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/tallyweb-dask.md docs/tally-format.md docs/tallyweb-report.schema.json docs/dashboard.png
              docs/dashboard-hostile.png docs/report.png docs/dashboard-daily.png docs/dashboard-phone.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# Debian's machine-readable copyright file (packaging/copyright).
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
