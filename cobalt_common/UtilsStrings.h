#ifndef COBALT_UTILS_STRINGS_H
#define COBALT_UTILS_STRINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

} // namespace Utils

#endif
