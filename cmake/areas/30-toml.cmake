# TOML editor: the toml-test decoder tool, its smoke tests, and toml++ for the comparison benchmark.
add_executable(toml_decode tests/tools/toml_decode.cpp)
target_include_directories(toml_decode PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(toml_decode PRIVATE norvex_core)

set(_toml_cases "${NORVEX_TESTDATA_DIR}/toml-test/tests")
add_test(NAME toml_decode_valid_case
  COMMAND sh -c "$<TARGET_FILE:toml_decode> < '${_toml_cases}/valid/implicit-and-explicit-after.toml'")
add_test(NAME toml_decode_invalid_case
  COMMAND sh -c "! $<TARGET_FILE:toml_decode> < '${_toml_cases}/invalid/table/duplicate-key-01.toml'")
set_tests_properties(toml_decode_valid_case toml_decode_invalid_case PROPERTIES LABELS conformance)
