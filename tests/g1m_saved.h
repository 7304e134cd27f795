#ifndef COBALT_TESTS_G1M_SAVED_H
#define COBALT_TESTS_G1M_SAVED_H

// The image G1mFile::Save makes of a model, as a vector (empty when the save fails).

#include <cstdint>
#include <memory>
#include <vector>

#include "g1/G1mFile.h"

inline std::vector<uint8_t> SavedImage(G1mFile &f)
{
    size_t size = 0;
    std::unique_ptr<uint8_t[]> buf(f.Save(&size));
    if (!buf)
        return {};
    return std::vector<uint8_t>(buf.get(), buf.get() + size);
}

#endif
