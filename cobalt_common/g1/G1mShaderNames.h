#ifndef COBALT_G1_G1MSHADERNAMES_H
#define COBALT_G1_G1MSHADERNAMES_H

// The shader-name table: shader hashes to readable names, read from
// "sid_alt_hash.txt" in the current directory the first time a mesh of the
// XML form needs it, and kept for the rest of the process once it holds a name.

#include <cstdint>
#include <string>
#include <unordered_map>

using G1mShaderMap = std::unordered_map<uint32_t, std::string>;

// The process's table (empty until a load found something).
G1mShaderMap &G1mShaderNames();

// Parses the text of a table (up to its first zero byte) into map; lines are
// "0x<hash>,<name>", blanks dropped, ";" and "#" lines are comments, a last
// line without a line feed is ignored. An invalid hash stops the parsing
// with a message (the entries before it stay); the result is then false.
bool load_names_buf(const char *buf, G1mShaderMap &map);

// Loads "sid_alt_hash.txt" into the process's table when the table is empty.
void G1mLoadShaderNames();

#endif
