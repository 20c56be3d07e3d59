# Service account: the trusted roots built into the HTTPS client, and the service origins.
set(NORVEX_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
  "PEM bundle of public web roots built into the HTTPS client")
set(NORVEX_SERVICE_ORIGIN "https://norvex.ai" CACHE STRING "Norvex site origin (https, no path, no trailing slash)")
set(NORVEX_API_ORIGIN "https://api.norvex.dev" CACHE STRING "Norvex model API origin (https, no path, no trailing slash)")

set(NORVEX_CA_SOURCE "${CMAKE_BINARY_DIR}/generated/builtin_ca_bundle.cpp")
add_custom_command(
  OUTPUT "${NORVEX_CA_SOURCE}"
  COMMAND ${CMAKE_COMMAND} -DINPUT=${NORVEX_CA_BUNDLE} -DOUTPUT=${NORVEX_CA_SOURCE}
          -P "${CMAKE_SOURCE_DIR}/cmake/embed_ca_bundle.cmake"
  DEPENDS "${NORVEX_CA_BUNDLE}" "${CMAKE_SOURCE_DIR}/cmake/embed_ca_bundle.cmake"
  COMMENT "Embedding the trusted root certificates"
  VERBATIM)
target_sources(norvex_core PRIVATE "${NORVEX_CA_SOURCE}")
set_property(SOURCE src/platform/host.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "NORVEX_SERVICE_ORIGIN=\"${NORVEX_SERVICE_ORIGIN}\"" "NORVEX_API_ORIGIN=\"${NORVEX_API_ORIGIN}\"")

# The keychain tests against a real Secret Service (fresh HOME, private session bus): first with the keyring
# unlocked, then the test that locks it.
find_program(NORVEX_DBUS_RUN_SESSION dbus-run-session)
find_program(NORVEX_GNOME_KEYRING gnome-keyring-daemon)
if(TARGET norvex_unit_account AND NORVEX_DBUS_RUN_SESSION AND NORVEX_GNOME_KEYRING)
  add_test(NAME account_real_keychain
    COMMAND ${NORVEX_DBUS_RUN_SESSION} -- sh -c
      "home=$(mktemp -d) && export HOME=\"$home\" XDG_DATA_HOME=\"$home/data\" && printf pass | ${NORVEX_GNOME_KEYRING} --unlock --components=secrets >/dev/null && NORVEX_REAL_KEYCHAIN=1 \"$0\" --gtest_filter='RealKeychain*' && NORVEX_LOCKED_KEYCHAIN=1 \"$0\" --gtest_filter='LockedKeychain*'; rc=$?; rm -rf \"$home\"; exit $rc"
      $<TARGET_FILE:norvex_unit_account>)
  set_tests_properties(account_real_keychain PROPERTIES LABELS unit TIMEOUT 600)
endif()
# A private session bus where the test itself holds the Secret Service name and never answers.
if(TARGET norvex_unit_account AND NORVEX_DBUS_RUN_SESSION)
  add_test(NAME account_keychain_deadline
    COMMAND ${NORVEX_DBUS_RUN_SESSION} -- sh -c "NORVEX_HUNG_KEYCHAIN=1 \"$0\" --gtest_filter='KeychainDeadline*'"
      $<TARGET_FILE:norvex_unit_account>)
  set_tests_properties(account_keychain_deadline PROPERTIES LABELS unit TIMEOUT 120)
endif()
