# Desktop shell: the `norvex` executable, the front end built and embedded as a brotli asset table,
# the front-end unit tests and the end-to-end run under Xvfb.
pkg_check_modules(NORVEX_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(NORVEX_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(NORVEX_GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_program(NORVEX_NPM npm REQUIRED)
find_program(NORVEX_NODE node REQUIRED)

set(NORVEX_UPDATER_PUBKEY "" CACHE STRING "Base64 minisign public key that verifies the program's own releases")
set_property(SOURCE src/platform/app_context.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "NORVEX_UPDATER_PUBKEY=\"${NORVEX_UPDATER_PUBKEY}\"")

# Host tool that writes the asset table source.
add_executable(norvex_embed_assets src/platform/shell/tools/embed_assets.cpp)
target_link_libraries(norvex_embed_assets PRIVATE PkgConfig::NORVEX_BROTLI OpenSSL::Crypto)

set(NORVEX_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(NORVEX_UI_DIST "${CMAKE_BINARY_DIR}/ui-dist")
file(GLOB_RECURSE NORVEX_UI_INPUTS CONFIGURE_DEPENDS
  "${NORVEX_UI_DIR}/src/*" "${NORVEX_UI_DIR}/public/*")
list(APPEND NORVEX_UI_INPUTS
  "${NORVEX_UI_DIR}/index.html" "${NORVEX_UI_DIR}/package.json" "${NORVEX_UI_DIR}/package-lock.json"
  "${NORVEX_UI_DIR}/vite.config.ts" "${NORVEX_UI_DIR}/tsconfig.json" "${NORVEX_UI_DIR}/tailwind.config.js"
  "${NORVEX_UI_DIR}/postcss.config.js")
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/ui-dist.stamp"
  COMMAND bash "${NORVEX_UI_DIR}/scripts/build.sh" "${NORVEX_UI_DIST}"
  COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/ui-dist.stamp"
  DEPENDS ${NORVEX_UI_INPUTS}
  COMMENT "Building the front end"
  VERBATIM)
set(NORVEX_EMBEDDED_ASSETS "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
add_custom_command(
  OUTPUT "${NORVEX_EMBEDDED_ASSETS}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND norvex_embed_assets "${NORVEX_UI_DIST}" "${NORVEX_EMBEDDED_ASSETS}"
  DEPENDS norvex_embed_assets "${CMAKE_BINARY_DIR}/ui-dist.stamp"
  COMMENT "Embedding the front end"
  VERBATIM)

# The testable part of the shell: the embedded table, asset serving, the opener's address rule and the
# reading of page calls.
# It names no core library, so the window can link either the plain core or its test-hook build.
add_library(norvex_shell_core STATIC
  src/platform/shell/asset_table.cpp
  src/platform/shell/opener.cpp
  src/platform/shell/page_call.cpp
  "${NORVEX_EMBEDDED_ASSETS}")
target_compile_options(norvex_shell_core PRIVATE -Wall -Wextra)
target_include_directories(norvex_shell_core PUBLIC src)
target_link_libraries(norvex_shell_core PUBLIC nlohmann_json::nlohmann_json PkgConfig::NORVEX_BROTLI PkgConfig::NORVEX_GIO)

# The window executable on the given core library.
function(norvex_window_executable name core)
  add_executable(${name}
    src/main/main.cpp
    src/platform/shell/desktop_shell.cpp)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PRIVATE norvex_shell_core ${core} PkgConfig::NORVEX_WEBKIT OpenSSL::Crypto)
endfunction()
norvex_window_executable(norvex norvex_core)

# Shell unit tests (no display needed).
file(GLOB NORVEX_SHELL_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/shell/*.cpp")
if(NORVEX_SHELL_TEST_SOURCES)
  add_executable(norvex_unit_shell ${NORVEX_SHELL_TEST_SOURCES})
  target_include_directories(norvex_unit_shell PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(norvex_unit_shell PRIVATE norvex_shell_core norvex_core GTest::gtest_main GTest::gmock)
  gtest_discover_tests(norvex_unit_shell PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)
endif()

# Front-end unit tests (Vitest).
add_test(NAME ui_vitest COMMAND bash "${NORVEX_UI_DIR}/scripts/with-lock.sh" npx --no-install vitest run)
set_tests_properties(ui_vitest PROPERTIES LABELS unit)

# End to end: the real executable under Xvfb, driven through WebKitWebDriver. The scenarios drive the
# test-hook executable (cmake/areas/90-testhooks.cmake); NORVEX_DEFAULT_BINARY names the plain one, which
# must refuse a WebDriver session. With -DNORVEX_TEST_HOOKS=ON no executable lacks the hooks, so that check
# is skipped and NORVEX_NO_DEFAULT_BINARY says why. One test per tests/e2e/scenario_<name>.mjs, each with a
# fresh HOME and display; a scenario exits 77 when it is skipped.
if(NORVEX_TEST_HOOKS)
  set(_e2e_plain "NORVEX_NO_DEFAULT_BINARY=configured with -DNORVEX_TEST_HOOKS=ON, so every executable has the test hooks")
else()
  set(_e2e_plain "NORVEX_DEFAULT_BINARY=$<TARGET_FILE:norvex>")
endif()
file(GLOB NORVEX_E2E_SCENARIOS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/scenario_*.mjs")
foreach(scenario ${NORVEX_E2E_SCENARIOS})
  get_filename_component(name ${scenario} NAME_WE)
  string(REGEX REPLACE "^scenario_" "" name "${name}")
  add_test(NAME e2e_${name}
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/e2e/run.sh" "$<TARGET_FILE:norvex_testhooks>" "${CMAKE_BINARY_DIR}/e2e" "${scenario}")
  set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 900 RESOURCE_LOCK e2e_display SKIP_RETURN_CODE 77
    ENVIRONMENT "${_e2e_plain}")
endforeach()

# Start-up benchmark: the test-hook window against a bare WebKitGTK window (label bench).
add_executable(norvex_bench_bare_window tests/bench/startup/bare_window.cpp)
target_link_libraries(norvex_bench_bare_window PRIVATE PkgConfig::NORVEX_WEBKIT)
add_test(NAME bench_startup
  COMMAND bash "${CMAKE_SOURCE_DIR}/tests/bench/startup.sh" "$<TARGET_FILE:norvex_testhooks>"
          "$<TARGET_FILE:norvex_bench_bare_window>")
set_tests_properties(bench_startup PROPERTIES LABELS bench TIMEOUT 900 RESOURCE_LOCK e2e_display)
