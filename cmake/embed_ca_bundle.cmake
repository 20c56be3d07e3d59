# Writes a C++ source holding the PEM bundle INPUT as one byte array (script mode: -DINPUT= -DOUTPUT=).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "#include <cstddef>\n"
  "extern const char norvex_builtin_ca_bundle[];\n"
  "extern const std::size_t norvex_builtin_ca_bundle_size;\n"
  "alignas(8) const char norvex_builtin_ca_bundle[] = {\n${bytes}0x00};\n"
  "const std::size_t norvex_builtin_ca_bundle_size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
