#ifndef COBALT_UTILS_PATHS_H
#define COBALT_UTILS_PATHS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

} // namespace Utils

#endif
