# Writes a C++ source that holds one file's bytes behind a function:
#   cmake -DIN=<file> -DOUT=<cpp> -DFUNC=<qualified function name> -P embed_file.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNC}")
set(ns "${CMAKE_MATCH_1}")
set(fn "${CMAKE_MATCH_2}")
file(WRITE "${OUT}" "// Generated from ${IN} at build time; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace {\nconst std::uint8_t kData[] = {\n${bytes}};\n}  // namespace\n\nnamespace ${ns} {\nstd::span<const std::uint8_t> ${fn}() { return kData; }\n}  // namespace ${ns}\n")
