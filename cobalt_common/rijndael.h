#ifndef COBALT_RIJNDAEL_H
#define COBALT_RIJNDAEL_H

#include <cstdint>

// AES (the Rijndael cipher with 128-bit blocks), one block at a time.
// Keys are 128, 192 or 256 bits long; the schedule needs RKLENGTH(key_bits)
// words, at most 60.

constexpr int KEYLENGTH(int key_bits) { return key_bits / 8; }
constexpr int NROUNDS(int key_bits) { return key_bits / 32 + 6; }
constexpr int RKLENGTH(int key_bits) { return key_bits / 8 + 28; }
constexpr int RIJNDAEL_MAX_RK = 60;

// Both setups return the number of rounds (10, 12 or 14), or 0 when key_bits
// is not 128, 192 or 256; then the schedule is left untouched.
int rijndaelSetupEncrypt(uint32_t *rk, const uint8_t *key, int key_bits);
int rijndaelSetupDecrypt(uint32_t *rk, const uint8_t *key, int key_bits);

// input and output may be the same 16 bytes.
void rijndaelEncrypt(const uint32_t *rk, int nrounds, const uint8_t input[16], uint8_t output[16]);
void rijndaelDecrypt(const uint32_t *rk, int nrounds, const uint8_t input[16], uint8_t output[16]);

#endif
