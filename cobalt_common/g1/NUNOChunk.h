#ifndef COBALT_G1_NUNOCHUNK_H
#define COBALT_G1_NUNOCHUNK_H

#include <cstdint>

// Parsed NUNO and NUNV chunks. Their entry lists and binary form are not
// written yet: G1mFile keeps every NUNO and NUNV chunk raw (raw_nuno,
// raw_nunv) until they are, whatever G1mFile::parse_nuno says.
struct NUNOChunk
{
    uint32_t version = 0;
};

struct NUNVChunk
{
    uint32_t version = 0;
};

#endif
