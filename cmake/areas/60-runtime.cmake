# Codex runtime: the fake native `codex` app server that the runtime tests and the relay benchmark drive,
# built as an executable named exactly `codex`.
add_executable(norvex_fake_codex "${CMAKE_SOURCE_DIR}/tests/fakes/fake_codex.cpp")
target_link_libraries(norvex_fake_codex PRIVATE norvex_core)
set_target_properties(norvex_fake_codex PROPERTIES OUTPUT_NAME codex RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fakes")
foreach(consumer norvex_unit_runtime norvex_bench_codex_runtime)
  if(TARGET ${consumer})
    add_dependencies(${consumer} norvex_fake_codex norvex_startup_probe)
    target_compile_definitions(${consumer} PRIVATE
      NORVEX_FAKE_CODEX="$<TARGET_FILE:norvex_fake_codex>"
      NORVEX_STARTUP_PROBE="$<TARGET_FILE:norvex_startup_probe>")
    if(consumer STREQUAL norvex_bench_codex_runtime)
      target_compile_definitions(${consumer} PRIVATE NORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endif()
endforeach()
