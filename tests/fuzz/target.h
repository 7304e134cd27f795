#ifndef COBALT_FUZZ_TARGET_H
#define COBALT_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Each fuzz target defines both: the entry that feeds one input to the code
// under test, and the valid inputs that the mutations start from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
std::vector<std::vector<uint8_t>> FuzzSeeds();

// Shared start-up of setup.cpp: handles --write-seeds and quiets the library.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

#endif
