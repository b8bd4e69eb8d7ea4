# Debian package (cpack in the build directory). Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so that the package and its manual agree on
# the paths; packaging/check_deb.sh does, on the
# release tree the suite was built in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallyweb)
set(CPACK_PACKAGE_VENDOR tallyweb)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "statistics reports of web and Gopher server access logs")
set(CPACK_PACKAGE_DESCRIPTION "tallyweb reads the access log of a web or Gopher server in one pass and
prints one statistics report: general statistics, monthly, weekly, daily and
hourly reports with bar graphs, the hosts, requests and domains in several
orders, a directory tree and the malformed lines, and for the combined log
format that Apache and nginx write by default the referrers, user agents and
status codes. It reads the combined and common logfile formats and the native
logs of the CERN, NCSA, Plexus, GN, MacHTTP and UNIX Gopher servers, plain or
compressed (gzip, bzip2, xz, zstd). The report is plain text, an HTML page, a
self-contained HTML dashboard with charts and sortable tables, or a JSON
document with its schema. Tally files keep the counts of a run to be merged
later; tallyweb-dask counts many logs on a Dask cluster.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tallyweb maintainers <maintainers@tallyweb.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program needs the C and C++ runtimes and libsodium (symbol versions of a
# GCC 12 build on Debian 12: GLIBC_2.34, GLIBCXX_3.4.29), libarchive, ISA-L
# and zlib for compressed logs, for the agent classification RE2, yaml-cpp
# and uap-core's rules file, simdjson for JSON-lines logs, and for -sq SQLite
# (3.37 or later, for STRICT tables). packaging/check_deb.sh checks that
# every library the program links is here; libmaxminddb reads the country
# databases.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 11), libsodium23 (>= 1.0.18), libre2-9 (>= 20220601), libyaml-cpp0.7 (>= 0.7.0), uap-core (>= 1:0.16.0), libsimdjson14 (>= 3.0.1), libsqlite3-0 (>= 3.37.2), libarchive13 (>= 3.6.2), libisal2 (>= 2.30.0), zlib1g (>= 1:1.2.13), libmaxminddb0 (>= 1.7.1)")
# The Dask driver (bin/tallyweb-dask) needs Dask's distributed scheduler;
# the program itself does not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-distributed")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
include(CPack)
