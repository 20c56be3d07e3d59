# Test hooks: `--automation` (WebDriver) and the test-only environment overrides exist only where
# NORVEX_TEST_HOOKS=1 is defined. A build configured with -DNORVEX_TEST_HOOKS=ON defines it everywhere.
# A default build stays hook-free and adds `norvex_testhooks` beside `norvex` (the same sources over a
# hooks build of the core) for the end-to-end tests and benchmarks. Runs last, after every fragment
# has added to norvex_core.
option(NORVEX_TEST_HOOKS "Build the test hooks into norvex_core and norvex" OFF)

if(NORVEX_TEST_HOOKS)
  target_compile_definitions(norvex_core PUBLIC NORVEX_TEST_HOOKS=1)
  target_compile_definitions(norvex PRIVATE NORVEX_TEST_HOOKS=1)
  norvex_window_executable(norvex_testhooks norvex_core)
else()
  get_target_property(_norvex_core_sources norvex_core SOURCES)
  add_library(norvex_core_testhooks STATIC ${_norvex_core_sources})
  foreach(_property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS
                    INTERFACE_COMPILE_DEFINITIONS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(_value norvex_core ${_property})
    if(_value)
      set_property(TARGET norvex_core_testhooks PROPERTY ${_property} "${_value}")
    endif()
  endforeach()
  target_compile_definitions(norvex_core_testhooks PUBLIC NORVEX_TEST_HOOKS=1)
  norvex_window_executable(norvex_testhooks norvex_core_testhooks)
endif()
