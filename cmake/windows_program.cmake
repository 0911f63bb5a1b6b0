# The Windows program's extras: the unit tests that run under wine and the
# zip a user unpacks.

# The zip: the program, the reference files and the web interface it reads
# from its working folder, a short read-me and the licence of RE2 (compiled in).
set(TANSEL_ZIP_ROOT ${CMAKE_BINARY_DIR}/zip/tansel-proxy-manager)
set(TANSEL_ZIP ${CMAKE_BINARY_DIR}/tansel-proxy-manager-windows.zip)
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip ${TANSEL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TANSEL_ZIP_ROOT}/licenses
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tansel-proxy-manager> ${TANSEL_ZIP_ROOT}/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/config ${TANSEL_ZIP_ROOT}/config
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/views ${TANSEL_ZIP_ROOT}/views
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cmake/windows/README.txt ${TANSEL_ZIP_ROOT}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${re2_SOURCE_DIR}/LICENSE ${TANSEL_ZIP_ROOT}/licenses/RE2.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${TANSEL_ZIP} --format=zip tansel-proxy-manager
  DEPENDS tansel-proxy-manager
  COMMENT "Packing tansel-proxy-manager-windows.zip"
  VERBATIM)

if(NOT TANSEL_TESTS)
  return()
endif()

# GoogleTest from Debian's source (no mingw build of it exists), built with
# the cross compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The pure parts' tests, the very files the Linux build runs (parsers, JSON,
# helpers, the URL-rule table, templates, access checks, the flag, the tray's
# logic), and the Windows layer's own tests. Run under wine by
# scripts/test-windows.sh.
set(TANSEL_WINE_TESTS
  util/base64_test.cpp util/json_write_test.cpp util/text_test.cpp
  net/http_request_test.cpp net/http_response_test.cpp net/http_rewrite_test.cpp
  net/origin_rules_test.cpp net/url_rule_test.cpp
  web/template_test.cpp engine/access_test.cpp
  platform/command_line_test.cpp platform/internal_ip_test.cpp
  app/command_line_test.cpp app/tray_test.cpp
  windows/platform_windows_test.cpp)
list(TRANSFORM TANSEL_WINE_TESTS PREPEND ${CMAKE_SOURCE_DIR}/tests/)
add_executable(tests_windows EXCLUDE_FROM_ALL ${TANSEL_WINE_TESTS})
set_target_properties(tests_windows PROPERTIES SUFFIX ".exe")
target_include_directories(tests_windows PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tests_windows PRIVATE tansel_core gtest gtest_main)
# Under wine the repository is reached through drive Z:, the host's root.
target_compile_definitions(tests_windows PRIVATE TANSEL_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}")
