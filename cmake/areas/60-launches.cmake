# Launches: the launcher-mode tests run the real start-up probe, against a real Secret Service holding the
# sign-in (fresh HOME, private session bus), as the Antigravity launcher reads it in a terminal. Their safe
# fixture folder stays below the user's cache folder (tests/support/safe_dir.hpp).
if(TARGET norvex_unit_launches AND TARGET norvex_startup_probe)
  add_dependencies(norvex_unit_launches norvex_startup_probe)
  target_compile_definitions(norvex_unit_launches PRIVATE
    NORVEX_STARTUP_PROBE="$<TARGET_FILE:norvex_startup_probe>")
  if(NORVEX_DBUS_RUN_SESSION AND NORVEX_GNOME_KEYRING)
    add_test(NAME launches_launcher_process
      COMMAND ${NORVEX_DBUS_RUN_SESSION} -- sh -c
        "export NORVEX_TEST_CACHE_HOME=\"\${XDG_CACHE_HOME:-$HOME/.cache}\" && home=$(mktemp -d) && export HOME=\"$home\" && printf pass | ${NORVEX_GNOME_KEYRING} --unlock --components=secrets >/dev/null && NORVEX_REAL_KEYCHAIN=1 \"$0\" --gtest_filter='LauncherProcess*'; rc=$?; rm -rf \"$home\"; exit $rc"
        $<TARGET_FILE:norvex_unit_launches>)
    set_tests_properties(launches_launcher_process PROPERTIES LABELS unit TIMEOUT 900)
  endif()
endif()
