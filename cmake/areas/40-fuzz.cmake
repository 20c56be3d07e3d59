# libFuzzer targets of the format readers and editors (tests/fuzz/fuzz_<name>.cpp), built with
# clang 16 + libc++ by scripts/run-fuzz. `make test` runs each from its seed corpus for a short,
# fixed number of inputs; longer runs: scripts/run-fuzz run <name> -max_total_time=600.
file(GLOB NORVEX_FUZZ_TARGETS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp")
set(NORVEX_FUZZ_BUILD "${CMAKE_BINARY_DIR}/fuzz")
add_test(NAME fuzz_build
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/run-fuzz" --build-dir "${NORVEX_FUZZ_BUILD}" build)
set_tests_properties(fuzz_build PROPERTIES LABELS fuzz FIXTURES_SETUP norvex_fuzz TIMEOUT 900)
foreach(target ${NORVEX_FUZZ_TARGETS})
  get_filename_component(name ${target} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name "${name}")
  add_test(NAME fuzz_${name}
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/run-fuzz" --build-dir "${NORVEX_FUZZ_BUILD}" run ${name} -runs=2000)
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED norvex_fuzz TIMEOUT 900)
endforeach()
