#ifndef COBALT_UTILS_PATHS_H
#define COBALT_UTILS_PATHS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Paths are byte strings; both '/' and '\' count as separators when splitting.
// Nothing is validated: drive letters, "." and ".." pass through untouched.
namespace Utils {

// The text after the last separator; the whole path when it holds none.
std::string GetFileNameString(const std::string &path);
// The text before the last separator; the whole path when it holds none.
std::string GetDirNameString(const std::string &path);
// Backslashes become slashes and every run of slashes becomes one.
std::string NormalizePath(const std::string &path);
// Joins folder and name with one slash and normalises; the name is always appended.
std::string MakePathString(const std::string &folder, const std::string &name);
// Every slash becomes a backslash (runs are kept).
std::string WindowsPath(const std::string &path);

} // namespace Utils

#endif
