# The agent classification (src/parse/agent_*): RE2 for the rules of
# uap-core's regexes.yaml, yaml-cpp to read them, and the crawler table
# data/crawlers.tsv (installed beside the domain code file, cmake/install.cmake)
# (apt-get install libre2-dev libyaml-cpp-dev uap-core).

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(yaml-cpp REQUIRED)
target_link_libraries(tallyweb_core PUBLIC PkgConfig::RE2 yaml-cpp)

find_file(TALLYWEB_AGENT_RULES regexes.yaml PATHS /usr/share/uap-core NO_DEFAULT_PATH
          DOC "The user-agent rules file (uap-core's regexes.yaml)")
if(NOT TALLYWEB_AGENT_RULES)
  set(TALLYWEB_AGENT_RULES /usr/share/uap-core/regexes.yaml CACHE FILEPATH
      "The user-agent rules file (uap-core's regexes.yaml)" FORCE)
  message(WARNING "uap-core's regexes.yaml not found (apt-get install uap-core)")
endif()
# The rules' own test cases sit beside the rules in Debian's uap-core.
get_filename_component(TALLYWEB_AGENT_RULES_DIR ${TALLYWEB_AGENT_RULES} DIRECTORY)
set(TALLYWEB_AGENT_RULE_TESTS ${TALLYWEB_AGENT_RULES_DIR}/tests CACHE PATH
    "The folder of uap-core's test_ua.yaml, test_os.yaml and test_device.yaml")

set(TALLYWEB_CRAWLER_TABLE "${CMAKE_INSTALL_FULL_DATADIR}/tallyweb/crawlers.tsv")
set(TALLYWEB_SOURCE_CRAWLER_TABLE "${CMAKE_SOURCE_DIR}/data/crawlers.tsv")
configure_file(cmake/agent_paths.h.in ${CMAKE_BINARY_DIR}/generated/agent_paths.h @ONLY)

if(TALLYWEB_TESTS)
  target_compile_definitions(tallyweb_tests PRIVATE
    TALLYWEB_AGENT_RULE_TESTS="${TALLYWEB_AGENT_RULE_TESTS}")
endif()

# Classifications per second of distinct agents, with RE2::Set and rule by
# rule (bench/agents_bench.py runs it against the program's own run).
if(TALLYWEB_BENCH)
  add_executable(agent_classify_bench bench/agent_classify_bench.cc)
  target_link_libraries(agent_classify_bench PRIVATE tallyweb_core)
endif()

# The country report reads MaxMind-format databases with libmaxminddb
# (apt-get install libmaxminddb-dev).
pkg_check_modules(MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb)
target_link_libraries(tallyweb_core PUBLIC PkgConfig::MAXMINDDB)
