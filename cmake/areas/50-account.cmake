# Service account: the trusted roots built into the HTTPS client, and the service origins.
set(NORVEX_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
  "PEM bundle of public web roots built into the HTTPS client")
set(NORVEX_SERVICE_ORIGIN "https://norvex.ai" CACHE STRING "Norvex site origin (https, no path, no trailing slash)")
set(NORVEX_API_ORIGIN "https://api.norvex.ai" CACHE STRING "Norvex model API origin (https, no path, no trailing slash)")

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
