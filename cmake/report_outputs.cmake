# The JSON and dashboard outputs (src/report): RapidJSON for the JSON
# document, and the dashboard's style sheet and script, kept as files in
# src/report/assets/ and built into the program with the content security
# policy hashes of their exact bytes.

find_package(RapidJSON CONFIG QUIET)
if(RapidJSON_FOUND AND RAPIDJSON_INCLUDE_DIRS)
  set(TALLYWEB_RAPIDJSON_INCLUDE ${RAPIDJSON_INCLUDE_DIRS})
else()
  find_path(TALLYWEB_RAPIDJSON_INCLUDE rapidjson/writer.h)
endif()
if(NOT TALLYWEB_RAPIDJSON_INCLUDE)
  message(FATAL_ERROR "RapidJSON not found (apt-get install rapidjson-dev)")
endif()
target_include_directories(tallyweb_core SYSTEM PRIVATE ${TALLYWEB_RAPIDJSON_INCLUDE})

# Base64 of the SHA-256 digest of a file, as a CSP source expression wants it.
function(tallyweb_csp_hash file out)
  file(SHA256 ${file} hex)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(result "")
  # 32 bytes: ten groups of three bytes, then two bytes and one '='.
  foreach(offset RANGE 0 60 6)
    if(offset LESS 60)
      string(SUBSTRING ${hex} ${offset} 6 group)
      math(EXPR bits "0x${group}")
      set(count 4)
    else()
      string(SUBSTRING ${hex} 60 4 group)
      math(EXPR bits "0x${group} << 8")
      set(count 3)
    endif()
    foreach(shift 18 12 6 0)
      if(count GREATER 0)
        math(EXPR index "(${bits} >> ${shift}) & 63")
        string(SUBSTRING ${alphabet} ${index} 1 char)
        string(APPEND result ${char})
        math(EXPR count "${count} - 1")
      endif()
    endforeach()
  endforeach()
  set(${out} "sha256-${result}=" PARENT_SCOPE)
endfunction()

set(TALLYWEB_ASSET_HEADER ${CMAKE_BINARY_DIR}/generated/report_assets.h)
set(TALLYWEB_ASSET_TEXT "// Generated at configure time from src/report/assets/.\n#pragma once\n\n#include <string_view>\n\nnamespace tallyweb::assets {\n")
foreach(asset_pair "dashboard.css;kDashboardCss;kDashboardCssHash" "dashboard.js;kDashboardJs;kDashboardJsHash")
  list(GET asset_pair 0 asset_file)
  list(GET asset_pair 1 asset_name)
  list(GET asset_pair 2 asset_hash_name)
  set(asset_path ${CMAKE_SOURCE_DIR}/src/report/assets/${asset_file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${asset_path})
  file(READ ${asset_path} asset_content)
  string(FIND "${asset_content}" ")asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${asset_file} holds the raw string end )asset\"")
  endif()
  string(FIND "${asset_content}" "</" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${asset_file} holds \"</\", which would end its element early")
  endif()
  tallyweb_csp_hash(${asset_path} asset_hash)
  string(APPEND TALLYWEB_ASSET_TEXT
    "inline constexpr std::string_view ${asset_name} = R\"asset(${asset_content})asset\";\n"
    "inline constexpr std::string_view ${asset_hash_name} = \"'${asset_hash}'\";\n")
endforeach()
string(APPEND TALLYWEB_ASSET_TEXT "}  // namespace tallyweb::assets\n")
# Written through a copy so that an unchanged header keeps its time stamp.
file(WRITE ${TALLYWEB_ASSET_HEADER}.new "${TALLYWEB_ASSET_TEXT}")
configure_file(${TALLYWEB_ASSET_HEADER}.new ${TALLYWEB_ASSET_HEADER} COPYONLY)

if(TALLYWEB_TESTS)
  target_include_directories(tallyweb_tests SYSTEM PRIVATE ${TALLYWEB_RAPIDJSON_INCLUDE})
endif()
if(TALLYWEB_TESTS AND Python3_Interpreter_FOUND)
  # The writers' tests keep a JSON document and a dashboard of a hand-built
  # model in the build tree; the schema and browser checks read them.
  set(TALLYWEB_REPORT_SAMPLES ${CMAKE_BINARY_DIR}/report-samples)
  add_test(NAME ReportSamples.Write
    COMMAND tallyweb_tests --gtest_filter=ReportSamples.*)
  set_tests_properties(ReportSamples.Write PROPERTIES
    ENVIRONMENT "TALLYWEB_REPORT_SAMPLES=${TALLYWEB_REPORT_SAMPLES}"
    FIXTURES_SETUP report_samples TIMEOUT 120)
  add_test(NAME JsonReport.MatchesTheSchema
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/report/check_json_schema.py
            --schema ${CMAKE_SOURCE_DIR}/docs/tallyweb-report.schema.json
            ${TALLYWEB_REPORT_SAMPLES}/sample.json ${TALLYWEB_REPORT_SAMPLES}/hostile.json
            ${TALLYWEB_REPORT_SAMPLES}/empty.json)
  set_tests_properties(JsonReport.MatchesTheSchema PROPERTIES
    FIXTURES_REQUIRED report_samples SKIP_RETURN_CODE 77 TIMEOUT 120)
  add_test(NAME DashboardPage.InHeadlessChromium
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/browser/check_dashboard.py
            --samples ${TALLYWEB_REPORT_SAMPLES})
  set_tests_properties(DashboardPage.InHeadlessChromium PROPERTIES
    FIXTURES_REQUIRED report_samples SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
if(TALLYWEB_TESTS AND Python3_Interpreter_FOUND)
  # The program's own -js and -hd outputs over many option sets and logs,
  # against its text report of the same options.
  add_test(NAME JsonReport.EqualsTheTextReport
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/report/check_json_against_text.py
            --tallyweb $<TARGET_FILE:tallyweb> --source ${CMAKE_SOURCE_DIR})
  set_tests_properties(JsonReport.EqualsTheTextReport PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  add_test(NAME DashboardPage.OfTheProgramInHeadlessChromium
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/browser/check_program_dashboard.py
            --tallyweb $<TARGET_FILE:tallyweb> --source ${CMAKE_SOURCE_DIR})
  set_tests_properties(DashboardPage.OfTheProgramInHeadlessChromium PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

# The SQLite database of -sq (apt-get install libsqlite3-dev).
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(tallyweb_core PUBLIC PkgConfig::SQLITE3)
if(TALLYWEB_TESTS AND Python3_Interpreter_FOUND)
  # The -sq database against the -js document of the same run, over the
  # same option sets and logs.
  add_test(NAME SqliteDatabase.HoldsTheJsonFigures
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/report/check_database_against_json.py
            --tallyweb $<TARGET_FILE:tallyweb> --source ${CMAKE_SOURCE_DIR})
  set_tests_properties(SqliteDatabase.HoldsTheJsonFigures PROPERTIES TIMEOUT 300)
endif()
if(TALLYWEB_TESTS AND Python3_Interpreter_FOUND)
  # The manual's jq, pandas and sqlite3 examples, run as written (each
  # skipped without its tool: apt-get install jq python3-pandas sqlite3).
  add_test(NAME Manual.DataExamplesRunAsWritten
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/check_manual_data_examples.py
            --tallyweb $<TARGET_FILE:tallyweb>)
  set_tests_properties(Manual.DataExamplesRunAsWritten PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
