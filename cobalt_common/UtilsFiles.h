#ifndef COBALT_UTILS_FILES_H
#define COBALT_UTILS_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

} // namespace Utils

#endif
