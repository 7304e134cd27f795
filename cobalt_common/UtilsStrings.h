#ifndef COBALT_UTILS_STRINGS_H
#define COBALT_UTILS_STRINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Text is handled as bytes: a blank is any byte from 0x00 to 0x20, only the
// ASCII letters have a case, and in a joined list the word "NULL" stands for
// an empty entry.
namespace Utils {

// ---- String helpers ----

// Removes the blanks at the start and/or the end; bytes from 0x80 up are kept.
void TrimString(std::string &str, bool trim_start = true, bool trim_end = true);
// True when every byte is blank (the empty string included).
bool IsEmptyString(const std::string &str);

std::string ToLowerCase(const std::string &str);
std::string ToUpperCase(const std::string &str);

// case_sensitive false compares the ASCII-lower-cased forms of both strings.
bool BeginsWith(const std::string &str, const std::string &prefix, bool case_sensitive = true);
bool EndsWith(const std::string &str, const std::string &suffix, bool case_sensitive = true);

bool HasOnlyDigits(const std::string &str);   // true for the empty string
bool IsAlphaNumeric(const std::string &str);  // ASCII letters and digits; true for the empty string
uint64_t CharCount(const std::string &str, char ch);

// Replaces every occurrence of pattern, left to right, never searching the
// inserted text again. An empty pattern changes nothing.
void Replace(std::string &str, const std::string &pattern, const std::string &replacement);

// Splits text at the separator; each piece is trimmed and "NULL" becomes an
// empty entry. With remove_empty, blank pieces are dropped and an empty text
// or "NULL" alone gives no entries. An empty separator string gives the whole
// text as one piece. Returns the number of entries stored in list.
uint64_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, char separator = ',', bool remove_empty = true);
uint64_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, const std::string &separator, bool remove_empty = true);

// ---- Numbers to text ----

std::string UnsignedToString(uint64_t value, bool hexadecimal = false);
// Lower-case hexadecimal; pad gives the full width of the type, prefix adds "0x".
std::string UnsignedToHexString(uint8_t value, bool pad, bool prefix);
std::string UnsignedToHexString(uint16_t value, bool pad, bool prefix);
std::string UnsignedToHexString(uint32_t value, bool pad, bool prefix);
std::string UnsignedToHexString(uint64_t value, bool pad, bool prefix);
std::string SignedToString(int64_t value);
// "%.9g", with ".0" added when the text has neither "." nor "e".
std::string FloatToString(float value);

std::string ToString(int value);
std::string ToString(unsigned int value);
std::string ToString(unsigned short value);
std::string ToString(uint64_t value);

std::string ToSingleString(const std::vector<std::string> &list, const std::string &separator = ", ", bool write_null = true);
std::string ToSingleString(const std::vector<uint32_t> &list, bool hexadecimal = false);
std::string ToSingleString(const std::vector<uint16_t> &list, bool hexadecimal = false);
std::string ToSingleString(const std::vector<uint8_t> &list, bool hexadecimal = false);
std::string ToSingleString(const std::vector<float> &list);

// "{ x, y }, { x, y }" and so on; count is the number of vectors.
std::string Vectors2DToString(const float *values, size_t count);
std::string Vectors3DToString(const float *values, size_t count);
std::string Vectors4DToString(const float *values, size_t count);

// 16 bytes in stored order as 8-4-4-4-12 lower-case hexadecimal digits.
std::string GUID2String(const uint8_t *guid);
// "#RRGGBB" from the low 24 bits, or "#AARRGGBB" with alpha.
std::string ColorToString(uint32_t color, bool alpha = false);
// Two upper-case hexadecimal digits per byte, optionally spaced and "0x"-prefixed.
std::string BinaryString(const uint8_t *buf, size_t size, bool spaced = false, bool prefixed = false);

// Version words hold four ASCII digits, units in the low byte: 30 <-> "0300".
// Both give 0xFFFFFFFF for what they cannot convert.
uint32_t GetLongVersion(uint32_t version);
uint32_t GetShortVersion(uint32_t version_word);

// ---- Text to numbers ----
// Each reader returns def when the text holds no number or the number does
// not fit the result. A number followed by other characters counts as that number.

uint32_t GetUnsigned(const std::string &str, uint32_t def = 0);
uint64_t GetUnsigned64(const std::string &str, uint64_t def = 0);
int32_t GetSigned(const std::string &str, int32_t def = 0);
bool GetBoolean(const std::string &str, bool def = false);
float GetFloat(const std::string &str, float def = 0.0f);

// Read the text of the Vectors*DToString functions. Return the number of
// vectors, or -1 for malformed text (out then keeps what was read before).
int GetVectors2DFromString(const std::string &str, std::vector<float> &out);
int GetVectors3DFromString(const std::string &str, std::vector<float> &out);
int GetVectors4DFromString(const std::string &str, std::vector<float> &out);

// Reads the text of GUID2String (digits in either case). guid is written only on success.
bool String2GUID(uint8_t *guid, const std::string &str);
// Reads hexadecimal digits into buf: blanks, bytes from 0x80 up and "0x"
// prefixes are skipped. True when the text holds exactly 2 * size digits and
// nothing else; buf is written only then.
bool BinaryStringToBuf(const std::string &str, uint8_t *buf, size_t size);

// ---- 16-bit text ----
// Single 16-bit units only. A surrogate or 0xFFFF unit ends Ucs2ToUtf8; malformed
// UTF-8 ends Utf8ToUcs2, and a 4-byte sequence (beyond 16 bits) becomes U+FFFD.
std::string Ucs2ToUtf8(const std::u16string &str);
std::u16string Utf8ToUcs2(const std::string &str);

} // namespace Utils

#endif
