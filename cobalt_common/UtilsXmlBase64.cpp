/*
 * Converts between bytes and Base64 text, three bytes to a group of four characters. Encoding
 * looks characters up in the shared table, while decoding computes the same mapping backwards from
 * character ranges, so the two must stay in step. The decoder makes one pass to count the
 * characters that matter and a second to validate and convert them group by group, so the line
 * feeds the encoder inserts between groups do no harm. The functions keep no state between calls.
 */
#include "UtilsXml.h"

const char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Must stay a multiple of four, as the encoder tests for equality after each group; 76 characters
// hold 19 groups, or 57 bytes.
constexpr size_t kLineLength = 76;

inline bool is_blank(unsigned char c) { return c >= 0x01 && c <= 0x20; }

// Returns -1 for anything outside the alphabet, including "=", which the decoder then judges by
// its position.
int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

namespace Utils {

std::string Base64Encode(const uint8_t *buf, uint64_t size, bool add_new_line)
{
    std::string out;
    out.reserve(size_t(size / 3 * 4 + size / 57 + 8));

    if (add_new_line)
        out += '\n';

    size_t line = 0;
    for (uint64_t i = 0; i < size; i += 3)
    {
        uint32_t b0 = buf[i];
        uint32_t b1 = (i + 1 < size) ? buf[i + 1] : 0;
        uint32_t b2 = (i + 2 < size) ? buf[i + 2] : 0;

        // Bytes 4D 61 6E give the indices 19, 22, 5 and 46, so "TWFu"; 4D alone gives "TQ==", with
        // the absent bytes read as zero.
        out += base64_table[b0 >> 2];
        out += base64_table[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += (i + 1 < size) ? base64_table[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
        out += (i + 2 < size) ? base64_table[b2 & 0x3F] : '=';

        line += 4;
        // No break is added after the final group, so 57 bytes without add_new_line end with no
        // line feed.
        if (line == kLineLength && i + 3 < size)
        {
            out += '\n';
            line = 0;
        }
    }

    // With an empty input the leading line feed is also the final one, so the result is a single
    // line feed.
    if (add_new_line && out.back() != '\n')
        out += '\n';

    return out;
}

uint8_t *Base64Decode(const std::string &data, uint64_t *size)
{
    // The characters that count, in order; groups of four may not hold a blank.
    size_t n = 0;
    for (char c : data)
        if (!is_blank(c))
            n++;

    // Empty or all-blank text passes this test and yields a non-null array with a size of 0.
    if (n % 4 != 0)
        return nullptr;

    size_t decoded_size = n / 4 * 3;
    uint8_t *out = new uint8_t[decoded_size];
    size_t produced = 0;
    size_t seen = 0; // non-blank characters consumed
    size_t pos = 0;

    while (seen < n)
    {
        // Needs no bounds check: while seen is below n, a character that is not blank still lies
        // ahead and ends the loop.
        while (is_blank(data[pos]))
            pos++;

        if (pos + 4 > data.size())
            break;

        const bool last_group = (seen + 4 == n);
        int v[4];
        for (int k = 0; k < 4; k++)
        {
            unsigned char c = static_cast<unsigned char>(data[pos + k]);
            v[k] = base64_value(c);
            // Padding only in the last two places of the last group, and a
            // padded third place must be followed by padding.
            if (v[k] < 0 && !(c == '=' && last_group && k >= 2))
            {
                delete[] out;
                return nullptr;
            }
        }
        if (v[2] < 0 && v[3] >= 0)
        {
            delete[] out;
            return nullptr;
        }

        // The casts drop the bits that belong to the preceding byte: from 22 and 5, (22 << 4) | (5
        // >> 2) is 0x161, stored as 0x61.
        out[produced++] = uint8_t((v[0] << 2) | (v[1] >> 4));
        if (v[2] >= 0)
        {
            out[produced++] = uint8_t((v[1] << 4) | (v[2] >> 2));
            if (v[3] >= 0)
                out[produced++] = uint8_t((v[2] << 6) | v[3]);
        }

        pos += 4;
        seen += 4;
    }

    if (seen != n)
    {
        delete[] out;
        return nullptr;
    }

    *size = produced;
    return out;
}

} // namespace Utils
