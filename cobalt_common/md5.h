#ifndef COBALT_MD5_H
#define COBALT_MD5_H

#include <cstdint>

// MD5 (RFC 1321). Init, feed any number of Update calls, then Final, which
// pads, writes the 16-byte digest and wipes the context.
struct MD5_CTX
{
    uint32_t a, b, c, d;  // chaining words
    uint32_t lo, hi;      // message length in bytes: lo holds 29 bits, hi the rest
    uint8_t buffer[64];   // partial block
};

void __MD5_Init(MD5_CTX *ctx);
void __MD5_Update(MD5_CTX *ctx, const void *data, uint32_t size);
void __MD5_Final(uint8_t *result, MD5_CTX *ctx);

#endif
