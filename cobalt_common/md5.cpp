/*
 * Computes an MD5 digest incrementally. Update adds to the length count, tops up a partly filled
 * 64-byte buffer, hashes whole blocks straight from the caller's memory and keeps the tail for
 * later; Final appends the padding and bit length and writes out the chaining words. Both go
 * through body, which does the mixing. Init must run first, and again before a context is reused,
 * because Final zeroes it.
 */
#include "md5.h"

#include <cstring>

namespace {

// n must be 1 to 31, as every entry of kShift is; 0 would shift right by 32, which is undefined.
inline uint32_t rol(uint32_t v, unsigned n)
{
    return (v << n) | (v >> (32 - n));
}

inline uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Writes through a volatile pointer so that the compiler keeps them although the context is not
// read afterwards.
void wipe(void *p, size_t n)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--)
        *v++ = 0;
}

// Per-step shift amounts, four per round.
const unsigned kShift[4][4] = {
    { 7, 12, 17, 22 },
    { 5, 9, 14, 20 },
    { 4, 11, 16, 23 },
    { 6, 10, 15, 21 },
};

// Sine-derived constants of RFC 1321: floor(abs(sin(i + 1)) * 2^32).
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Processes whole 64-byte blocks; returns the address after the last one.
const uint8_t *body(MD5_CTX *ctx, const uint8_t *data, size_t size)
{
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;

    // The size is tested after each block, so it must be a nonzero multiple of 64; 0 would wrap at
    // the subtraction and read far past the data.
    do
    {
        uint32_t x[16];
        for (int i = 0; i < 16; i++)
            x[i] = load_le32(data + i * 4);

        uint32_t sa = a, sb = b, sc = c, sd = d;

        for (int i = 0; i < 64; i++)
        {
            uint32_t f;
            int g;
            int round = i >> 4;

            // g picks the message word: round 1 starts at word 1 and steps by 5 (1, 6, 11, 0),
            // round 2 starts at 5 and steps by 3, round 3 starts at 0 and steps by 7.
            switch (round)
            {
                case 0: f = (b & c) | (~b & d); g = i; break;
                case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
                case 2: f = b ^ c ^ d;          g = (3 * i + 5) & 15; break;
                default: f = c ^ (b | ~d);      g = (7 * i) & 15; break;
            }

            uint32_t t = d;
            d = c;
            c = b;
            b = b + rol(a + f + kSine[i] + x[g], kShift[round][i & 3]);
            a = t;
        }

        a += sa;
        b += sb;
        c += sc;
        d += sd;

        data += 64;
        size -= 64;
    } while (size);

    ctx->a = a;
    ctx->b = b;
    ctx->c = c;
    ctx->d = d;

    return data;
}

} // namespace

void __MD5_Init(MD5_CTX *ctx)
{
    ctx->a = 0x67452301;
    ctx->b = 0xefcdab89;
    ctx->c = 0x98badcfe;
    ctx->d = 0x10325476;
    ctx->lo = 0;
    ctx->hi = 0;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void __MD5_Update(MD5_CTX *ctx, const void *data, uint32_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);

    uint32_t saved_lo = ctx->lo;
    // Masking to 29 bits lets Final shift lo left by 3 without loss; hi then counts units of 2^32
    // bits. With lo at 0x1ffffff0, 0x20 more bytes leave 0x10, which is below the old value, so hi
    // takes a carry.
    ctx->lo = (saved_lo + size) & 0x1fffffff;
    if (ctx->lo < saved_lo)
        ctx->hi++;
    ctx->hi += size >> 29;

    uint32_t used = saved_lo & 0x3f;

    if (used)
    {
        uint32_t room = 64 - used;
        if (size < room)
        {
            memcpy(ctx->buffer + used, p, size);
            return;
        }

        memcpy(ctx->buffer + used, p, room);
        p += room;
        size -= room;
        body(ctx, ctx->buffer, 64);
    }

    if (size >= 64)
    {
        p = body(ctx, p, size & ~uint32_t(0x3f));
        size &= 0x3f;
    }

    if (size)
        memcpy(ctx->buffer, p, size);
}

void __MD5_Final(uint8_t *result, MD5_CTX *ctx)
{
    uint32_t used = ctx->lo & 0x3f;

    ctx->buffer[used++] = 0x80;

    uint32_t room = 64 - used;
    // The last 8 bytes of a block hold the length. A 55-byte tail plus 0x80 leaves exactly 8 and
    // fits; a 56-byte tail leaves 7, so this block is zero-filled and hashed and the length goes
    // into another.
    if (room < 8)
    {
        memset(ctx->buffer + used, 0, room);
        body(ctx, ctx->buffer, 64);
        used = 0;
        room = 64;
    }

    memset(ctx->buffer + used, 0, room - 8);

    // Length in bits, little-endian.
    uint32_t bits_lo = ctx->lo << 3;
    uint32_t bits_hi = ctx->hi;
    store_le32(ctx->buffer + 56, bits_lo);
    store_le32(ctx->buffer + 60, bits_hi);

    body(ctx, ctx->buffer, 64);

    store_le32(result, ctx->a);
    store_le32(result + 4, ctx->b);
    store_le32(result + 8, ctx->c);
    store_le32(result + 12, ctx->d);

    wipe(ctx, sizeof(*ctx));
}
