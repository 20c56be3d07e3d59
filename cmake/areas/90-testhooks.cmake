# Test hooks: `--automation` (WebDriver) and the test-only environment overrides exist only where
# NORVEX_TEST_HOOKS=1 is defined. A build configured with -DNORVEX_TEST_HOOKS=ON defines it everywhere.
# A default build stays hook-free and adds `norvex_testhooks` beside `norvex` for the end-to-end tests and
# benchmarks: only the core sources that mention the hooks are compiled a second time, with the definition,
# and linked in as objects, so they take the place of their hook-free twins in norvex_core. Runs last, after
# every fragment has added to norvex_core.
option(NORVEX_TEST_HOOKS "Build the test hooks into norvex_core and norvex" OFF)

if(NORVEX_TEST_HOOKS)
  target_compile_definitions(norvex_core PUBLIC NORVEX_TEST_HOOKS=1)
  target_compile_definitions(norvex PRIVATE NORVEX_TEST_HOOKS=1)
  norvex_window_executable(norvex_testhooks norvex_core)
else()
  get_target_property(_norvex_core_sources norvex_core SOURCES)
  set(_hook_sources "")
  foreach(_source ${_norvex_core_sources})
    if(_source MATCHES "\\.cpp$" AND EXISTS "${_source}")
      file(STRINGS "${_source}" _mentions REGEX "NORVEX_TEST_HOOKS" LIMIT_COUNT 1)
      if(_mentions)
        list(APPEND _hook_sources "${_source}")
      endif()
    endif()
  endforeach()
  add_library(norvex_core_testhooks OBJECT ${_hook_sources})
  foreach(_property INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS)
    get_target_property(_value norvex_core ${_property})
    if(_value)
      set_property(TARGET norvex_core_testhooks PROPERTY ${_property} "${_value}")
    endif()
  endforeach()
  target_link_libraries(norvex_core_testhooks PRIVATE norvex_core)
  target_compile_definitions(norvex_core_testhooks PRIVATE NORVEX_TEST_HOOKS=1)
  norvex_window_executable(norvex_testhooks norvex_core)
  target_sources(norvex_testhooks PRIVATE $<TARGET_OBJECTS:norvex_core_testhooks>)
  target_compile_definitions(norvex_testhooks PRIVATE NORVEX_TEST_HOOKS=1)
endif()
