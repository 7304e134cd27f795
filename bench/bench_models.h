#ifndef COBALT_BENCH_MODELS_H
#define COBALT_BENCH_MODELS_H

// Large models and animations for the benchmarks and the whole-process
// script (bench/whole_process.sh).

#include <cstdint>
#include <vector>

namespace benchmodels {

// A skinned model of `buffers` vertex buffers of `verticesPerBuffer`
// vertices each (a column of quads per buffer, position, normal, weights,
// UV and bone indices), each drawn by one submesh whose bones map holds
// bones / buffers of the `bones` bones. 4 x 250,000 and 200 bones make the
// 1,000,000-vertex model of the benchmarks.
std::vector<uint8_t> BigModel(uint32_t buffers = 4, uint32_t verticesPerBuffer = 250000, uint32_t bones = 200);

// An animation of `bones` bones (ids 0 ..) with rotation, translation and
// scale keys on every `step` frames of `frames` frames (60 per second).
std::vector<uint8_t> BigAnimation(uint32_t bones = 200, uint16_t frames = 3000, uint16_t step = 1);

} // namespace benchmodels

#endif
