# Database area: the SQL migrations are compiled into norvex_core byte for byte (their checksums are taken
# over these exact bytes at run time), and the start-up probe used by the start-up tests.

file(GLOB NORVEX_MIGRATION_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/migrations/*.sql")
list(SORT NORVEX_MIGRATION_FILES COMPARE NATURAL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NORVEX_MIGRATION_FILES})

set(_arrays "")
set(_entries "")
foreach(_file ${NORVEX_MIGRATION_FILES})
  get_filename_component(_name "${_file}" NAME)
  if(NOT _name MATCHES "^0*([0-9]+)_(.+)\\.sql$")
    message(FATAL_ERROR "migration file name must be <version>_<description>.sql: ${_name}")
  endif()
  set(_version "${CMAKE_MATCH_1}")
  string(REPLACE "_" " " _description "${CMAKE_MATCH_2}")
  file(READ "${_file}" _hex HEX)
  string(LENGTH "${_hex}" _hex_length)
  math(EXPR _size "${_hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "const unsigned char kMigration${_version}[] = {${_bytes} 0x00};\n")
  string(APPEND _entries
    "    {${_version}, \"${_description}\", {reinterpret_cast<const char*>(kMigration${_version}), ${_size}}},\n")
endforeach()

set(_generated "${CMAKE_BINARY_DIR}/generated/database/embedded_migrations.cpp")
set(_content "// Generated from migrations/*.sql by cmake/areas/20-database.cmake; do not edit.
#include \"database/migrations.hpp\"

namespace norvex {
namespace {
${_arrays}}  // namespace

std::span<const EmbeddedMigration> embedded_migrations() {
    static const EmbeddedMigration kAll[] = {
${_entries}    };
    return kAll;
}

}  // namespace norvex
")
file(CONFIGURE OUTPUT "${_generated}" CONTENT "${_content}" @ONLY)
target_sources(norvex_core PRIVATE "${_generated}")

# A tiny executable around run_startup whose desktop runner prints "desktop"; the start-up tests run it as
# a real process with their own HOME and data directory.
add_executable(norvex_startup_probe "${CMAKE_SOURCE_DIR}/tests/tools/startup_probe.cpp")
target_link_libraries(norvex_startup_probe PRIVATE norvex_core)
set_target_properties(norvex_startup_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
if(TARGET norvex_unit_startup)
  add_dependencies(norvex_unit_startup norvex_startup_probe)
  target_compile_definitions(norvex_unit_startup PRIVATE
    NORVEX_STARTUP_PROBE="$<TARGET_FILE:norvex_startup_probe>")
endif()
