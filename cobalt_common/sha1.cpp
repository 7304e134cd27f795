/*
 * Computes a SHA-1 digest incrementally. Update counts the length in bits and passes full 64-byte
 * blocks to SHA1Transform, from the buffer or directly from the input, keeping any tail for the
 * next call. Final sends its padding through Update as well, then writes the state out big-endian
 * and wipes the context, so Init must precede each new message.
 */
#include "sha1.h"

#include <cstring>

namespace {

inline uint32_t rol(uint32_t v, unsigned n)
{
    return (v << n) | (v >> (32 - n));
}

inline uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Overwrites memory in a way the optimiser may not drop.
void wipe(void *p, size_t n)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--)
        *v++ = 0;
}

} // namespace

void SHA1Transform(uint32_t state[5], const uint8_t block[64])
{
    uint32_t w[80];

    for (int i = 0; i < 16; i++)
        w[i] = load_be32(block + i * 4);
    // Expands the 16 message words to 80; the rotation by 1 is what sets SHA-1 apart from the
    // original SHA.
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    for (int i = 0; i < 80; i++)
    {
        uint32_t f, k;

        if (i < 20)
        {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        }
        else if (i < 40)
        {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        }
        else if (i < 60)
        {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        }
        else
        {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }

        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;

    // The expanded words reveal the message block, since the first 16 are a plain copy of it.
    wipe(w, sizeof(w));
}

void __SHA1_Init(SHA1_CTX *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->count[0] = ctx->count[1] = 0;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void __SHA1_Update(SHA1_CTX *ctx, const uint8_t *data, uint32_t len)
{
    if (len == 0)
        return;

    uint32_t used = (ctx->count[0] >> 3) & 63;

    // len << 3 drops the top three bits of len, which are added to the high word below as len >>
    // 29. A sum smaller than the old count means the low word wrapped.
    uint32_t low = ctx->count[0] + (len << 3);
    if (low < ctx->count[0])
        ctx->count[1]++;
    ctx->count[0] = low;
    ctx->count[1] += len >> 29;

    if (used)
    {
        uint32_t room = 64 - used;
        if (len < room)
        {
            memcpy(ctx->buffer + used, data, len);
            return;
        }

        memcpy(ctx->buffer + used, data, room);
        SHA1Transform(ctx->state, ctx->buffer);
        data += room;
        len -= room;
    }

    while (len >= 64)
    {
        SHA1Transform(ctx->state, data);
        data += 64;
        len -= 64;
    }

    if (len)
        memcpy(ctx->buffer, data, len);
}

void __SHA1_Final(SHA1_CTX *ctx, uint8_t digest[20])
{
    uint8_t length[8];

    // The length must be captured before padding, because the Update calls below go on counting.
    // The high word comes first, each word big-endian.
    for (int i = 0; i < 8; i++)
    {
        uint32_t word = ctx->count[(i < 4) ? 1 : 0];
        length[i] = uint8_t(word >> ((3 - (i & 3)) * 8));
    }

    static const uint8_t pad80 = 0x80;
    static const uint8_t zeros[64] = {};

    __SHA1_Update(ctx, &pad80, 1);
    uint32_t used = (ctx->count[0] >> 3) & 63;
    // Zeros run up to byte 56 of a block, leaving 8 for the length, which completes the block and
    // triggers the last transform. A 3-byte message has used = 4 and gets 52 zeros; used = 57
    // needs 63, reaching into the next block.
    __SHA1_Update(ctx, zeros, (used <= 56) ? (56 - used) : (120 - used));
    __SHA1_Update(ctx, length, 8);

    for (int i = 0; i < 20; i++)
        digest[i] = uint8_t(ctx->state[i >> 2] >> ((3 - (i & 3)) * 8));

    wipe(ctx, sizeof(*ctx));
}
