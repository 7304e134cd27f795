/*
 * Encrypts and decrypts single AES blocks with table lookups. A setup function expands the key
 * into round keys, and the block function then takes that schedule with the round count the setup
 * returned. Decryption needs its own schedule, reversed and transformed, so schedules of the two
 * setups are not interchangeable. The tables are computed on first use and shared read-only by all
 * later calls.
 */
#include "rijndael.h"

namespace {

// Lookup tables of the cipher, built once from the field arithmetic of
// GF(2^8) modulo x^8 + x^4 + x^3 + x + 1. Words are big-endian columns:
// byte 0 of a column sits in bits 24..31.
struct Tables
{
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];  // SubBytes + MixColumns, one table per row rotation
    uint32_t td[4][256];  // InvSubBytes + InvMixColumns
    uint32_t rcon[10];

    Tables();
};

// Multiplies by x in the field: when the top bit is shifted out, 0x1b folds it back in, so 0x80
// becomes 0x1b.
inline uint8_t xtime(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication: a doubles at each step and is added, by XOR, for every set bit of
// b. For b = 3 the result is a ^ xtime(a).
uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b)
    {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

inline uint32_t ror8(uint32_t v)
{
    return (v >> 8) | (v << 24);
}

Tables::Tables()
{
    // Powers of the generator 3 give log and antilog tables; the inverse of
    // x is 3^(255 - log x).
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; i++)
    {
        exp[i] = x;
        log[x] = uint8_t(i);
        // x ^ xtime(x) is x times 3. Its powers run through all 255 nonzero field elements, so
        // every log entry but log[0] gets set.
        x = uint8_t(x ^ xtime(x));
    }
    exp[255] = exp[0];

    for (int i = 0; i < 256; i++)
    {
        // Zero has no inverse and maps to itself. The modulo brings the exponent 255, which arises
        // for i = 1, back to 0.
        uint8_t inv = (i == 0) ? 0 : exp[(255 - log[i]) % 255];
        // Affine transform: b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63
        uint8_t s = inv;
        // For i = 1 the inverse is 1 and its rotations are 2, 4, 8 and 16; together they XOR to
        // 0x1f, and 0x63 makes that 0x7c, so sbox[1] is 0x7c and inv_sbox[0x7c] is 1.
        for (int r = 1; r <= 4; r++)
            s ^= uint8_t((inv << r) | (inv >> (8 - r)));
        s ^= 0x63;
        sbox[i] = s;
        inv_sbox[s] = uint8_t(i);
    }

    // This needs a second loop because inv_sbox is filled in S-box order and is complete only
    // after the first one ends.
    for (int i = 0; i < 256; i++)
    {
        uint8_t s = sbox[i];
        te[0][i] = (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);

        uint8_t si = inv_sbox[i];
        td[0][i] = (uint32_t(gmul(si, 14)) << 24) | (uint32_t(gmul(si, 9)) << 16) |
                   (uint32_t(gmul(si, 13)) << 8) | gmul(si, 11);

        // The MixColumns matrix is circulant, so the table for each further row is the previous
        // one rotated by a byte.
        for (int t = 1; t < 4; t++)
        {
            te[t][i] = ror8(te[t - 1][i]);
            td[t][i] = ror8(td[t - 1][i]);
        }
    }

    uint8_t rc = 1;
    // Ten constants cover the longest need: a 128-bit key reaches i / nk = 10 at word 40. The last
    // two, 0x1b and 0x36, come from the reduction in xtime.
    for (int i = 0; i < 10; i++)
    {
        rcon[i] = uint32_t(rc) << 24;
        rc = xtime(rc);
    }
}

const Tables &T()
{
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static const Tables tables;
    return tables;
}

inline uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t sub_word(const Tables &t, uint32_t w)
{
    return (uint32_t(t.sbox[w >> 24]) << 24) | (uint32_t(t.sbox[(w >> 16) & 0xff]) << 16) |
           (uint32_t(t.sbox[(w >> 8) & 0xff]) << 8) | t.sbox[w & 0xff];
}

bool valid_key_bits(int key_bits)
{
    return key_bits == 128 || key_bits == 192 || key_bits == 256;
}

} // namespace

int rijndaelSetupEncrypt(uint32_t *rk, const uint8_t *key, int key_bits)
{
    if (!valid_key_bits(key_bits))
        return 0;

    const Tables &t = T();
    const int nk = key_bits / 32;
    const int nr = NROUNDS(key_bits);
    const int total = 4 * (nr + 1);

    for (int i = 0; i < nk; i++)
        rk[i] = load_be32(key + 4 * i);

    // Each word is the one nk places back XORed with the previous word, which is rotated,
    // substituted and given a round constant at every multiple of nk. Keys of 256 bits (nk = 8)
    // also substitute halfway, at i % nk == 4.
    for (int i = nk; i < total; i++)
    {
        uint32_t temp = rk[i - 1];
        if (i % nk == 0)
            temp = sub_word(t, (temp << 8) | (temp >> 24)) ^ t.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = sub_word(t, temp);
        rk[i] = rk[i - nk] ^ temp;
    }

    return nr;
}

int rijndaelSetupDecrypt(uint32_t *rk, const uint8_t *key, int key_bits)
{
    int nr = rijndaelSetupEncrypt(rk, key, key_bits);
    if (nr == 0)
        return 0;

    const Tables &t = T();

    // Round keys in reverse order of rounds.
    for (int i = 0, j = 4 * nr; i < j; i += 4, j -= 4)
    {
        // Whole round keys swap places while the four words inside each keep their order. With 10
        // rounds, words 0-3 trade with 40-43, and round key 5 stays in the middle.
        for (int k = 0; k < 4; k++)
        {
            uint32_t tmp = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = tmp;
        }
    }

    // InvMixColumns on every round key but the first and the last (the
    // equivalent inverse cipher). td[] holds InvSubBytes too, so undo it
    // with a forward S-box lookup first.
    for (int i = 4; i < 4 * nr; i++)
    {
        uint32_t w = rk[i];
        rk[i] = t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 0xff]] ^
                t.td[2][t.sbox[(w >> 8) & 0xff]] ^ t.td[3][t.sbox[w & 0xff]];
    }

    return nr;
}

// rk must come from rijndaelSetupEncrypt and nrounds must be its nonzero return value; the
// function reads 4 * (nrounds + 1) words. The whole input is loaded before any output is written,
// which is what lets both share a buffer.
void rijndaelEncrypt(const uint32_t *rk, int nrounds, const uint8_t input[16], uint8_t output[16])
{
    const Tables &t = T();

    uint32_t s0 = load_be32(input) ^ rk[0];
    uint32_t s1 = load_be32(input + 4) ^ rk[1];
    uint32_t s2 = load_be32(input + 8) ^ rk[2];
    uint32_t s3 = load_be32(input + 12) ^ rk[3];

    for (int r = 1; r < nrounds; r++)
    {
        rk += 4;
        // Taking the bytes from s0, s1, s2 and s3 in turn performs ShiftRows. Results go to t0..t3
        // because every new column needs all four old ones.
        uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xff] ^ t.te[2][(s2 >> 8) & 0xff] ^ t.te[3][s3 & 0xff] ^ rk[0];
        uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xff] ^ t.te[2][(s3 >> 8) & 0xff] ^ t.te[3][s0 & 0xff] ^ rk[1];
        uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xff] ^ t.te[2][(s0 >> 8) & 0xff] ^ t.te[3][s1 & 0xff] ^ rk[2];
        uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xff] ^ t.te[2][(s1 >> 8) & 0xff] ^ t.te[3][s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }

    rk += 4;
    const uint8_t *sb = t.sbox;
    // The final round has no MixColumns, so it uses the plain S-box instead of the te tables.
    auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(sb[a >> 24]) << 24) | (uint32_t(sb[(b >> 16) & 0xff]) << 16) |
               (uint32_t(sb[(c >> 8) & 0xff]) << 8) | sb[d & 0xff];
    };

    store_be32(output, last(s0, s1, s2, s3) ^ rk[0]);
    store_be32(output + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store_be32(output + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store_be32(output + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void rijndaelDecrypt(const uint32_t *rk, int nrounds, const uint8_t input[16], uint8_t output[16])
{
    const Tables &t = T();

    uint32_t s0 = load_be32(input) ^ rk[0];
    uint32_t s1 = load_be32(input + 4) ^ rk[1];
    uint32_t s2 = load_be32(input + 8) ^ rk[2];
    uint32_t s3 = load_be32(input + 12) ^ rk[3];

    for (int r = 1; r < nrounds; r++)
    {
        rk += 4;
        // The columns are taken in the opposite direction to encryption (s0, s3, s2, s1), which
        // undoes ShiftRows. Keys can be added after the td lookups only because the decryption
        // setup applied InvMixColumns to the inner round keys.
        uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xff] ^ t.td[2][(s2 >> 8) & 0xff] ^ t.td[3][s1 & 0xff] ^ rk[0];
        uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xff] ^ t.td[2][(s3 >> 8) & 0xff] ^ t.td[3][s2 & 0xff] ^ rk[1];
        uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xff] ^ t.td[2][(s0 >> 8) & 0xff] ^ t.td[3][s3 & 0xff] ^ rk[2];
        uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xff] ^ t.td[2][(s1 >> 8) & 0xff] ^ t.td[3][s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }

    rk += 4;
    const uint8_t *isb = t.inv_sbox;
    auto last = [isb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(isb[a >> 24]) << 24) | (uint32_t(isb[(b >> 16) & 0xff]) << 16) |
               (uint32_t(isb[(c >> 8) & 0xff]) << 8) | isb[d & 0xff];
    };

    store_be32(output, last(s0, s3, s2, s1) ^ rk[0]);
    store_be32(output + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store_be32(output + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store_be32(output + 12, last(s3, s2, s1, s0) ^ rk[3]);
}
