/*
 * Checks the text conversions of Utils in both directions: numbers, versions, GUIDs, colors, byte
 * strings, vectors and UTF-8. The tests share no state and need no order; several walk a table of
 * cases and print the failing text. The number readers take a default that comes back when the
 * text is refused, so the defaults here are mostly values that no accepted row yields. Where a
 * writer and a reader form a pair, the output of one is fed to the other to prove that nothing is
 * lost.
 */
#include "Utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

TEST(Numbers, UnsignedAndSignedToText)
{
    EXPECT_EQ(Utils::UnsignedToString(255), "255");
    EXPECT_EQ(Utils::UnsignedToString(255, true), "0xff");
    EXPECT_EQ(Utils::UnsignedToString(0, true), "0x0");
    EXPECT_EQ(Utils::UnsignedToString(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(Utils::UnsignedToString(UINT64_MAX, true), "0xffffffffffffffff");

    EXPECT_EQ(Utils::SignedToString(-5), "-5");
    EXPECT_EQ(Utils::SignedToString(INT64_MIN), "-9223372036854775808");

    EXPECT_EQ(Utils::ToString(-3), "-3");
    // Needs an unsigned path: read as a signed 32-bit number, 4000000000 would print as
    // -294967296.
    EXPECT_EQ(Utils::ToString(4000000000u), "4000000000");
    EXPECT_EQ(Utils::ToString((unsigned short)65535), "65535");
    EXPECT_EQ(Utils::ToString(uint64_t(1) << 40), "1099511627776");
}

TEST(Numbers, HexStringWidths)
{
    // The type of the argument sets the padded width, two digits per byte, so the casts matter: 10
    // becomes 0a as uint8_t but 000a as uint16_t. The first flag turns padding on, the second the
    // 0x prefix.
    EXPECT_EQ(Utils::UnsignedToHexString(uint8_t(10), true, true), "0x0a");
    EXPECT_EQ(Utils::UnsignedToHexString(uint16_t(10), true, true), "0x000a");
    EXPECT_EQ(Utils::UnsignedToHexString(uint32_t(10), true, true), "0x0000000a");
    EXPECT_EQ(Utils::UnsignedToHexString(uint64_t(10), true, true), "0x000000000000000a");
    EXPECT_EQ(Utils::UnsignedToHexString(uint8_t(10), false, false), "a");
    EXPECT_EQ(Utils::UnsignedToHexString(uint64_t(10), false, false), "a");
    EXPECT_EQ(Utils::UnsignedToHexString(uint32_t(0xABCDEF12), false, true), "0xabcdef12");
    EXPECT_EQ(Utils::UnsignedToHexString(uint16_t(0xBEEF), true, false), "beef");
    EXPECT_EQ(Utils::UnsignedToHexString(uint32_t(0), false, false), "0");
}

TEST(Numbers, FloatToString)
{
    struct Case { float value; const char *text; };
    // Up to nine significant digits are written, which is why 0.1f shows its rounding error. Text
    // with neither a point nor an exponent gets ".0" added: 2 becomes 2.0 and 1e+10 stays as it
    // is, but infinity becomes inf.0.
    const Case cases[] = {
        {0.1f, "0.100000001"}, {2.0f, "2.0"}, {-0.5f, "-0.5"}, {100.0f, "100.0"},
        {0.0f, "0.0"}, {1e10f, "1e+10"}, {-1.5e-7f, "-1.50000005e-07"},
        {std::numeric_limits<float>::infinity(), "inf.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utils::FloatToString(c.value), c.text);
}

TEST(Numbers, FloatTextReadsBackExactly)
{
    // Includes the largest float, the smallest normal one and negative zero, where lost digits or
    // a lost sign would show.
    const float values[] = {0.1f, 1.0f / 3.0f, -123456.789f, 1e-30f, 3.4028235e38f, 1.17549435e-38f, -0.0f};
    for (float v : values)
    {
        float back = Utils::GetFloat(Utils::FloatToString(v), 99.0f);
        // Compares bits, because -0.0f == 0.0f holds and would hide a lost sign.
        EXPECT_EQ(memcmp(&back, &v, sizeof(v)), 0) << Utils::FloatToString(v);
    }
}

TEST(Numbers, ListsToText)
{
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint32_t>{1, 2, 300}), "1, 2, 300");
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint32_t>{1, 2, 300}, true), "0x1, 0x2, 0x12c");
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint16_t>{65535}, true), "0xffff");
    // Bytes must come out as numbers, not as the characters they encode.
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint8_t>{0, 255}), "0, 255");
    EXPECT_EQ(Utils::ToSingleString(std::vector<uint32_t>{}), "");
    EXPECT_EQ(Utils::ToSingleString(std::vector<float>{1.0f, 0.5f}), "1.0, 0.5");
}

TEST(Numbers, GetUnsigned)
{
    const uint32_t D = 777;
    struct Case { const char *text; uint32_t out; };
    // Only a lower-case 0x marks hexadecimal, and text after the digits is ignored, so 12abc gives
    // 12. A zero result counts only for the exact text 0, so 00 gives the default while 007 gives
    // 7. A minus sign wraps modulo 2^32 (-1 gives 4294967295), yet -4294967295 is refused instead
    // of becoming 1.
    const Case cases[] = {
        {"42", 42}, {"0x1F", 31}, {"0x1f", 31}, {"0X1F", D}, {"007", 7}, {"0", 0},
        {"00", D}, {"000", D}, {"0x", D}, {"", D}, {"12abc", 12}, {" 7", 7},
        {"-1", 4294967295u}, {"abc", D}, {"0xg", D}, {"4294967295", 4294967295u},
        {"0xffffffff", 4294967295u},
        // Out of range is the default, never a wrapped value.
        {"4294967296", D}, {"99999999999999999999", D}, {"0x100000000", D}, {"-4294967295", D},
        {"-2147483648", 2147483648u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utils::GetUnsigned(c.text, D), c.out) << "'" << c.text << "'";
}

TEST(Numbers, GetUnsigned64)
{
    const uint64_t D = 5;
    EXPECT_EQ(Utils::GetUnsigned64("18446744073709551615", D), UINT64_MAX);
    EXPECT_EQ(Utils::GetUnsigned64("18446744073709551616", D), D);
    EXPECT_EQ(Utils::GetUnsigned64("0xffffffffffffffff", D), UINT64_MAX);
    EXPECT_EQ(Utils::GetUnsigned64("0x10000000000000000", D), D);
    // One past the 32-bit range: GetUnsigned refuses this text, the 64-bit reader must not.
    EXPECT_EQ(Utils::GetUnsigned64("4294967296", D), 4294967296u);
    EXPECT_EQ(Utils::GetUnsigned64("-1", D), UINT64_MAX);
    EXPECT_EQ(Utils::GetUnsigned64("00", D), D);
}

TEST(Numbers, GetSigned)
{
    const int32_t D = -777;
    struct Case { const char *text; int32_t out; };
    // Hexadecimal is taken as a 32-bit pattern, so 0xFFFFFFFF is -1, while decimal text must fit
    // the signed range: 2147483648 gives the default.
    const Case cases[] = {
        {"-5", -5}, {"0x10", 16}, {"010", D}, {"0", 0}, {"0x", D}, {"", D},
        {"0xFFFFFFFF", -1}, {"+12", 12}, {"  -3z", -3}, {"x", D},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", D}, {"-2147483649", D}, {"0x100000000", D},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utils::GetSigned(c.text, D), c.out) << "'" << c.text << "'";
}

TEST(Numbers, GetBoolean)
{
    struct Case { const char *text; bool def; bool out; };
    // Words match in either case and a nonzero number is true. Unrecognized text such as yes, and
    // also 0x0, returns the default; both are tried with each default, since one row alone could
    // not tell a default from a parsed value.
    const Case cases[] = {
        {"TRUE", false, true}, {"False", true, false}, {"0", true, false}, {"2", false, true},
        {"0x1", false, true}, {"yes", false, false}, {"yes", true, true}, {"", true, true},
        {"0x0", true, true}, {"0x0", false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utils::GetBoolean(c.text, c.def), c.out) << "'" << c.text << "' default " << c.def;
}

TEST(Numbers, GetFloat)
{
    EXPECT_EQ(Utils::GetFloat("1.5", 9.0f), 1.5f);
    EXPECT_EQ(Utils::GetFloat("  -2e3xyz", 9.0f), -2000.0f);
    EXPECT_EQ(Utils::GetFloat("abc", 9.0f), 9.0f);
    EXPECT_EQ(Utils::GetFloat("", 9.0f), 9.0f);
    EXPECT_EQ(Utils::GetFloat("1e999", 9.0f), 9.0f); // overflow is not read as infinity
    // This is the text that FloatToString writes for infinity, so it has to read back.
    EXPECT_TRUE(std::isinf(Utils::GetFloat("inf.0", 9.0f)));
}

TEST(Numbers, Versions)
{
    uint32_t word;
    // The word holds four ASCII digits in memory order. On a little-endian machine the first
    // character is the lowest byte, and the number is read from the highest byte down: 0500 is
    // read as 0050, which gives 50.
    memcpy(&word, "0500", 4);
    EXPECT_EQ(Utils::GetShortVersion(word), 50u);
    memcpy(&word, "0300", 4);
    EXPECT_EQ(word, 0x30303330u);
    EXPECT_EQ(Utils::GetLongVersion(30), word);
    memcpy(&word, "9999", 4);
    EXPECT_EQ(Utils::GetShortVersion(word), 9999u);
    memcpy(&word, "05a0", 4);
    // A character that is not a digit yields 0xFFFFFFFF, the same value GetLongVersion gives for a
    // number that needs more than four digits.
    EXPECT_EQ(Utils::GetShortVersion(word), 0xFFFFFFFFu);
    EXPECT_EQ(Utils::GetLongVersion(10000), 0xFFFFFFFFu);
    for (uint32_t v : {0u, 7u, 30u, 50u, 1234u, 9999u})
        EXPECT_EQ(Utils::GetShortVersion(Utils::GetLongVersion(v)), v);
}

TEST(Numbers, GUIDs)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; i++)
        bytes[i] = uint8_t(i);
    // The groups follow plain byte order; the first three are not byte-swapped as in the usual
    // Windows GUID layout.
    const std::string text = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    EXPECT_EQ(Utils::GUID2String(bytes), text);

    for (const std::string &t : {text, Utils::ToUpperCase(text)})
    {
        uint8_t back[16] = {};
        EXPECT_TRUE(Utils::String2GUID(back, t)) << t;
        EXPECT_EQ(memcmp(back, bytes, 16), 0);
    }

    const std::string bad[] = {
        "00010203-0405-0607-0809-0a0b0c0d0e0",    // 35 characters
        "00010203-0405-0607-0809-0a0b0c0d0e0f0",  // 37 characters
        "00010203004050-0607-0809-0a0b0c0d0e0f",  // digit where a dash belongs
        "00010203-0405-0607-0809-0a0b0c0d0e0g",
        "",
    };
    for (const std::string &t : bad)
    {
        uint8_t out[16];
        // The fill makes any write visible. The text ending in g is wrong only in its last digit,
        // so a reader that stored bytes as it went would already have changed fifteen of them.
        memset(out, 0xEE, sizeof(out));
        EXPECT_FALSE(Utils::String2GUID(out, t)) << t;
        for (uint8_t b : out)
            EXPECT_EQ(b, 0xEE) << "output touched by a failed read of " << t;
    }
}

TEST(Numbers, ColorsAndByteStrings)
{
    EXPECT_EQ(Utils::ColorToString(0xAB, false), "#0000AB");
    EXPECT_EQ(Utils::ColorToString(0xAB, true), "#000000AB");
    // Without the flag the top byte is dropped, so 0x12345678 loses its 12; with it, that byte
    // comes first.
    EXPECT_EQ(Utils::ColorToString(0x12345678, false), "#345678");
    EXPECT_EQ(Utils::ColorToString(0x12345678, true), "#12345678");

    const uint8_t bytes[] = {0x01, 0xAB};
    EXPECT_EQ(Utils::BinaryString(bytes, 2, true, true), "0x01 0xAB");
    EXPECT_EQ(Utils::BinaryString(bytes, 2, false, false), "01AB");
    EXPECT_EQ(Utils::BinaryString(bytes, 2, true, false), "01 AB");
    EXPECT_EQ(Utils::BinaryString(bytes, 0, true, true), "");
}

TEST(Numbers, BinaryStringToBufFillsWhatItValidates)
{
    const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF};
    for (bool spaced : {false, true})
        for (bool prefixed : {false, true})
        {
            std::string text = Utils::BinaryString(bytes, 4, spaced, prefixed);
            uint8_t out[4] = {};
            EXPECT_TRUE(Utils::BinaryStringToBuf(text, out, 4)) << text;
            EXPECT_EQ(memcmp(out, bytes, 4), 0) << text;
        }

    uint8_t out[2] = {0xEE, 0xEE};
    // Accepts an upper-case prefix, mixed-case digits, a newline and a no-break space (C2 A0 in
    // UTF-8) between bytes.
    EXPECT_TRUE(Utils::BinaryStringToBuf(" 0XaB\n\xC2\xA0 cd ", out, 2));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);

    struct Bad { const char *text; size_t size; };
    // A bad digit, too many bytes, too few, half a byte, and a separator that is not a space. Each
    // text starts with the valid pair 01, so storing it before the whole text is checked would
    // change buf[0].
    const Bad bad[] = {{"01AG", 2}, {"01AB", 1}, {"01AB", 3}, {"01A", 2}, {"01-AB", 2}};
    for (const Bad &b : bad)
    {
        uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_FALSE(Utils::BinaryStringToBuf(b.text, buf, b.size)) << b.text;
        EXPECT_EQ(buf[0], 0xEE) << b.text;
    }
    // Blank text holds zero bytes, which matches a size of zero, so a null buffer is accepted.
    EXPECT_TRUE(Utils::BinaryStringToBuf("  ", nullptr, 0));
}

TEST(Numbers, VectorText)
{
    const float v2[] = {1, 2, 0.5f, 3};
    EXPECT_EQ(Utils::Vectors2DToString(v2, 2), "{ 1.0, 2.0 }, { 0.5, 3.0 }");
    EXPECT_EQ(Utils::Vectors2DToString(v2, 0), "");
    const float v4[] = {1, 2, 3, 4};
    EXPECT_EQ(Utils::Vectors4DToString(v4, 1), "{ 1.0, 2.0, 3.0, 4.0 }");

    const float v3[] = {0.1f, -2.5f, 1e-20f, 4, 5, 6.125f};
    std::vector<float> back;
    // The count, passed and returned, is in vectors, not floats: 2 here stands for six floats.
    EXPECT_EQ(Utils::GetVectors3DFromString(Utils::Vectors3DToString(v3, 2), back), 2);
    EXPECT_EQ(back, std::vector<float>(v3, v3 + 6));
    EXPECT_EQ(Utils::GetVectors4DFromString(Utils::Vectors4DToString(v4, 1), back), 1);
    // The six floats of the earlier read must be gone, so the reader replaces the contents of the
    // vector instead of appending.
    EXPECT_EQ(back, std::vector<float>(v4, v4 + 4));
}

TEST(Numbers, VectorTextReading)
{
    struct Case { const char *text; int count; std::vector<float> floats; };
    // Failure returns -1 but keeps the numbers accepted so far. A number is kept only once the
    // right separator follows it: {1,2} leaves just 1, because a comma was due after the 2. A
    // trailing comma is allowed, a missing one between vectors is not, and spaces inside a number
    // are dropped, so 1 .5 reads as 1.5.
    const Case cases[] = {
        {"{1,2,3},{4,5,6},", 2, {1, 2, 3, 4, 5, 6}},
        {"{1,2}", -1, {1}},
        {"{1,2,3,4}", -1, {1, 2}},
        {"{1,2,3}{4,5,6}", -1, {1, 2, 3}},
        {" \t\r\n ", 0, {}},
        {"", 0, {}},
        {"{ 1, 2, x }", -1, {1, 2}},
        {"{ 1.5abc, 2, 3 }", 1, {1.5f, 2, 3}},
        {"{ 1 .5, 2, 3 }", 1, {1.5f, 2, 3}},
        {"{1,2,3", -1, {1, 2}},
        {"{1,2,", -1, {1, 2}},
        {"{", -1, {}},
        {"1,2,3", -1, {}},
        {"{,2,3}", -1, {}},
        {"{1,,3}", -1, {1}},
    };
    for (const Case &c : cases)
    {
        // The 42 must vanish in every row, even for empty text.
        std::vector<float> out = {42};
        EXPECT_EQ(Utils::GetVectors3DFromString(c.text, out), c.count) << "'" << c.text << "'";
        EXPECT_EQ(out, c.floats) << "'" << c.text << "'";
    }

    std::vector<float> out;
    EXPECT_EQ(Utils::GetVectors2DFromString("{1,2},{3,4}", out), 2);
    EXPECT_EQ(Utils::GetVectors2DFromString("{1,2,3}", out), -1);
}

TEST(Numbers, Ucs2AndUtf8)
{
    EXPECT_EQ(Utils::Ucs2ToUtf8(u"\x41\xE9\x20AC"), "\x41\xC3\xA9\xE2\x82\xAC");
    // A surrogate or 0xFFFF ends the conversion and keeps what came before, whereas a zero unit is
    // skipped and the text goes on.
    EXPECT_EQ(Utils::Ucs2ToUtf8(std::u16string{0x41, 0xD800, 0x42}), "A");
    EXPECT_EQ(Utils::Ucs2ToUtf8(std::u16string{0x41, 0xFFFF, 0x42}), "A");
    EXPECT_EQ(Utils::Ucs2ToUtf8(std::u16string{0x41, 0, 0x42}), "AB");
    // 0x7FF is the last two-byte character and 0x800 the first of three bytes; 0xFFFE still
    // converts.
    EXPECT_EQ(Utils::Ucs2ToUtf8(std::u16string{0x7FF, 0x800, 0xFFFE}), "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBE");

    struct Case { std::string utf8; std::u16string ucs2; };
    // Malformed or cut-off sequences end the result at the last good character. A zero byte also
    // ends it, unlike in the other direction; the explicit length 3 keeps that byte in the string.
    const Case cases[] = {
        {"\x41\xC3\xA9\xE2\x82\xAC", {0x41, 0xE9, 0x20AC}},
        {"\x41\x80\x42", {0x41}},
        {"\x41\xC3", {0x41}},
        {"\x41\xE2\x82", {0x41}},
        {"\x41\xE2\x82\x41", {0x41}},
        {std::string("A\0B", 3), {0x41}},
        // A character beyond 16 bits becomes one replacement character, not a wrong 3-byte decode.
        {"A\xF0\x9F\x98\x80" "B", {0x41, 0xFFFD, 0x42}},
        {"A\xF0\x9F\x98", {0x41}},
        {"A\xF8\x88\x80\x80\x80", {0x41}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utils::Utf8ToUcs2(c.utf8), c.ucs2) << c.utf8;

    std::u16string all;
    // Starts at 1 because zero units are dropped, and stops before the surrogates, which end a
    // conversion.
    for (char16_t u = 1; u < 0xD800; u++)
        all += u;
    EXPECT_EQ(Utils::Utf8ToUcs2(Utils::Ucs2ToUtf8(all)), all);
}
