#ifndef COBALT_SHA1_H
#define COBALT_SHA1_H

#include <cstdint>

// SHA-1 (FIPS 180-1). Init, feed any number of Update calls, then Final,
// which pads, writes the 20-byte digest and wipes the context.
struct SHA1_CTX
{
    uint32_t state[5];   // chaining words H0..H4
    uint32_t count[2];   // message length in bits: [0] low word, [1] high word
    uint8_t buffer[64];  // partial block
};

void SHA1Transform(uint32_t state[5], const uint8_t block[64]);

void __SHA1_Init(SHA1_CTX *ctx);
void __SHA1_Update(SHA1_CTX *ctx, const uint8_t *data, uint32_t len);
void __SHA1_Final(SHA1_CTX *ctx, uint8_t digest[20]);

#endif
