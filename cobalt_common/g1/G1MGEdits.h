#ifndef COBALT_G1_G1MGEDITS_H
#define COBALT_G1_G1MGEDITS_H

// Buffer edits on any geometry chunk: the G1mFile operations apply them to
// the first chunk, and the submesh import applies them to a working copy
// that replaces the chunk only once the whole import succeeded.
//
// None of them reads or writes outside a buffer: a submesh range that runs
// past its buffer takes only the part inside it, and a buffer that does not
// exist (or an index width other than 8, 16 or 32) is left alone.

#include <cstdint>
#include <vector>

#include "g1/G1MGChunk.h"

namespace G1MGEdits {

// Bytes per index of a width in bits; 0 for a width other than 8, 16 or 32.
unsigned IndexBytes(uint32_t bits);

// Index values read from / written to raw index bytes of a width (1, 2 or 4 bytes).
// Read takes the whole indices only; Write truncates each value to the width.
std::vector<uint32_t> ReadIndices(const uint8_t *data, uint64_t count, unsigned bytes);
std::vector<uint8_t> WriteIndices(const std::vector<uint32_t> &values, unsigned bytes);

// The bytes of count elements of unit bytes from element start, clipped to data.
std::vector<uint8_t> Slice(const std::vector<uint8_t> &data, uint64_t start, uint64_t count, uint64_t unit);

void BreakVB(G1MGChunk &chunk, uint64_t vb);
void MergeVB(G1MGChunk &chunk, uint64_t vb);
void BreakIB(G1MGChunk &chunk, uint64_t ib);
void MergeIB(G1MGChunk &chunk, uint64_t ib);
// The width an index buffer needs for num_vertices vertices (never narrower than now).
uint32_t UpgradedBits(uint32_t bits, uint64_t num_vertices);

// First entry of the map for the bone; with no map, the first of any bone map
// of the chunk (none without a chunk).
G1MGBoneMapEntry *FindBoneMapEntry(G1MGChunk *chunk, G1MGBonesMap *map, uint16_t bone);

} // namespace G1MGEdits

#endif
