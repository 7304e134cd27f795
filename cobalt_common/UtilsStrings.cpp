/*
 * Turns text into numbers, vectors, GUIDs and byte buffers and back, and holds the string helpers
 * around that work. The integer readers share one scanner that takes its limits as arguments, so
 * each width has its range checked before its value is narrowed. Float lists and vector lists are
 * written through FloatToString, and vector text is read back by a small state machine over the
 * scanf-like float reader. Readers of numbers hand back the caller's default on failure, while the
 * vector, GUID and buffer readers report failure in their return value. The functions keep no
 * state between calls.
 */
#include "UtilsStrings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Control characters and NUL count as blank along with the space. The unsigned parameter matters:
// a UTF-8 byte of 0x80 or more would be negative as a signed char and would pass as blank.
inline bool is_blank(unsigned char c) { return c <= 0x20; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Case mapping covers ASCII only and ignores the locale, so bytes of multi-byte characters pass
// through unchanged.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// White space as the scanf conversions skip it.
inline bool is_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The -1 for a character that is no hex digit also covers the terminating NUL, which is what stops
// the digit loops at the end of a string.
int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int digit_value(unsigned char c, int base)
{
    // Any base other than 10 is read as hexadecimal.
    if (base == 10)
        return is_digit(c) ? c - '0' : -1;
    return hex_value(c);
}

// Reads an integer the way the scanf conversions "%u"/"%d" (base 10) and "%x"
// (base 16) do: white space skipped, an optional sign, for base 16 an optional
// "0x", then the longest run of digits; what follows is ignored. Fails when no
// digit is found or when the magnitude exceeds max_positive (or max_negative
// after a minus sign): an out-of-range number is never wrapped.
bool scan_integer(const char *p, int base, uint64_t max_positive, uint64_t max_negative,
                  bool &negative, uint64_t &magnitude)
{
    while (is_scan_space(*p))
        p++;

    negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        p++;
    }

    // The prefix is skipped only when a hex digit follows it. Otherwise, as in "0xg", the leading
    // 0 is itself the number and the scan stops at the x.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0)
        p += 2;

    // The sign chooses the limit, because a signed type reaches one further below zero than above
    // it.
    const uint64_t limit = negative ? max_negative : max_positive;
    uint64_t value = 0;
    bool any = false;

    for (; digit_value(*p, base) >= 0; p++)
    {
        uint64_t d = uint64_t(digit_value(*p, base));
        // Tests value * base + d > limit without computing a product that could overflow. With
        // limit 4294967295 in base 10 and value 429496729, the digit 5 gives (limit - 5) / 10 =
        // 429496729 and passes, while 6 gives 429496728 and fails. The limits must be at least 15,
        // or limit - d would wrap.
        if (value > (limit - d) / uint64_t(base))
            return false;
        value = value * uint64_t(base) + d;
        any = true;
    }

    if (!any)
        return false;

    // The outputs are split: the magnitude is unsigned and the caller applies the sign. It is
    // written only on success, whereas negative is set even when the scan fails.
    magnitude = value;
    return true;
}

// Unsigned read shared by GetUnsigned and GetUnsigned64. A minus sign is
// accepted as scanf's "%u" does (-1 reads as the largest value) as long as
// the magnitude fits the signed type of the same width.
bool read_unsigned(const std::string &str, uint64_t max, uint64_t &result)
{
    if (str.empty())
        return false;

    const char *p = str.c_str();
    int base = 10;

    // The base is decided from the first two characters alone, so a sign or a space in front means
    // decimal. A leading zero does not mean octal: "0012" reads as 12.
    if (p[0] != '0')
    {
        // Plain decimal.
    }
    else if (str.size() == 1)
    {
        result = 0;
        return true;
    }
    else if (p[1] == 'x')
    {
        if (str.size() == 2)
            return false;
        p += 2;
        base = 16;
    }
    else
    {
        // Leading zeros are skipped; a text of zeros only is not accepted.
        while (*p == '0')
            p++;
        if (*p == 0)
            return false;
    }

    bool negative;
    uint64_t magnitude;
    // For max 0xFFFFFFFF the bound after a minus sign is 0x80000000, the magnitude of the smallest
    // 32-bit signed value.
    if (!scan_integer(p, base, max, max / 2 + 1, negative, magnitude))
        return false;

    // Negating in 64 bits and masking with max gives the two's complement in the target width: -1
    // with max 0xFFFFFFFF becomes 0xFFFFFFFF.
    result = negative ? ((0 - magnitude) & max) : magnitude;
    return true;
}

// Reads a float the way scanf's "%f" does. An overflowing literal fails.
bool read_float(const char *p, float &result)
{
    char *end = nullptr;
    // strtof sets errno only on a range error and leaves it alone on success, so an old value has
    // to be cleared before the call.
    errno = 0;
    float value = strtof(p, &end);
    if (end == p)
        return false;
    // ERANGE is also reported for underflow, where the tiny or zero result is accepted. Requiring
    // infinity as well rejects overflow alone, and a literal "inf" still passes because it sets no
    // error.
    if (errno == ERANGE && std::isinf(value))
        return false;
    result = value;
    return true;
}

// The array holds count vectors of n floats back to back, so values must point to count * n
// floats. Two vectors 1,2 and 3,4 with n = 2 give "{ 1.0, 2.0 }, { 3.0, 4.0 }".
std::string vectors_to_string(const float *values, size_t count, size_t n)
{
    std::string out;
    for (size_t i = 0; i < count; i++)
    {
        if (i != 0)
            out += ", ";
        out += "{ ";
        for (size_t j = 0; j < n; j++)
        {
            if (j != 0)
                out += ", ";
            out += Utils::FloatToString(values[i * n + j]);
        }
        out += " }";
    }
    return out;
}

// Parses the form written by vectors_to_string into one flat array and returns the number of
// vectors, or -1 on malformed text. After -1, out may still hold the components read before the
// error, so callers must go by the return value.
int vectors_from_string(const std::string &str, std::vector<float> &out, size_t n)
{
    // Each state names what is expected next: an opening brace, the first character of a
    // component, the rest of that component, or the comma between two vectors.
    enum State { BRACE, COMPONENT, NUMBER, CLOSED };

    out.clear();
    if (str.empty())
        return 0;

    State state = BRACE;
    std::string token;
    int count = 0;

    for (char ch : str)
    {
        // The signed comparison drops bytes of 0x80 and above together with blanks and control
        // characters, since they are negative here.
        if (static_cast<signed char>(ch) <= 32)
            continue;

        switch (state)
        {
        case BRACE:
            if (ch != '{')
                return -1;
            state = COMPONENT;
            break;

        case COMPONENT:
            // A delimiter where a number should begin means an empty component, as in "{1,,2}".
            if (ch == ',' || ch == '{' || ch == '}')
                return -1;
            token.assign(1, ch);
            state = NUMBER;
            break;

        case NUMBER:
            if (ch == ',' || ch == '}')
            {
                // out holds the components finished so far, so its size modulo n is the index of
                // the current one. With n = 3 and 5 stored, 5 % 3 = 2 marks the last component,
                // which must end with a brace and not a comma.
                bool last = (out.size() % n) == n - 1;
                if ((ch == ',') == last)
                    return -1; // a comma after the last component, or a brace before it

                float value;
                if (!read_float(token.c_str(), value))
                    return -1;
                out.push_back(value);

                if (ch == ',')
                {
                    state = COMPONENT;
                }
                else
                {
                    count++;
                    state = CLOSED;
                }
            }
            else
            {
                token += ch;
            }
            break;

        case CLOSED:
            if (ch != ',')
                return -1;
            state = BRACE;
            break;
        }
    }

    // BRACE is a valid end as well: it covers text made of blanks only, giving 0, and a trailing
    // comma after the last vector. Ending in the other two states means a vector was left open.
    if (state == CLOSED || state == BRACE)
        return count;
    return -1;
}

// The ToSingleString overloads for integers widen their elements to 64 bits first, so one
// formatter serves every width.
std::string join_unsigned(const std::vector<uint64_t> &values, bool hexadecimal)
{
    std::string out;
    for (size_t i = 0; i < values.size(); i++)
    {
        if (i != 0)
            out += ", ";
        out += Utils::UnsignedToString(values[i], hexadecimal);
    }
    return out;
}

// The type T sets the padded width at two digits per byte: 0x2A gives "2a" as uint8_t and "002a"
// as uint16_t. Without padding the width is 0, and both formats take a width argument so that one
// argument list fits either.
template <typename T>
std::string hex_string(T value, bool pad, bool prefix)
{
    char buf[24];
    snprintf(buf, sizeof(buf), pad ? "%0*llx" : "%*llx", pad ? int(sizeof(T) * 2) : 0,
             static_cast<unsigned long long>(value));
    return prefix ? std::string("0x") + buf : std::string(buf);
}

// A stream takes the global C++ locale when it is created, so digit grouping can appear here if
// the program sets such a locale. The snprintf formatters in these functions do not group digits.
template <typename T>
std::string stream_string(T value)
{
    std::ostringstream ss;
    ss << value;
    return ss.str();
}

} // namespace

namespace Utils {

// ---- String helpers ----

void TrimString(std::string &str, bool trim_start, bool trim_end)
{
    if (trim_start)
    {
        size_t first = 0;
        while (first < str.size() && is_blank(str[first]))
            first++;

        // A string of blanks only ends up empty here even when trim_end is false, and there is
        // nothing left for the second pass.
        if (first == str.size())
        {
            str.clear();
            return;
        }
        str.erase(0, first);
    }

    if (trim_end)
    {
        size_t end = str.size();
        while (end > 0 && is_blank(str[end - 1]))
            end--;
        str.erase(end);
    }
}

bool IsEmptyString(const std::string &str)
{
    // True for an empty string as well as for one made of blanks and control characters.
    for (char c : str)
        if (!is_blank(c))
            return false;
    return true;
}

std::string ToLowerCase(const std::string &str)
{
    std::string out(str);
    for (char &c : out)
        c = lower(c);
    return out;
}

std::string ToUpperCase(const std::string &str)
{
    std::string out(str);
    for (char &c : out)
        c = upper(c);
    return out;
}

// Compares exactly n bytes, so the caller must have checked that both sides hold that many.
static bool same_bytes(const char *a, const char *b, size_t n, bool case_sensitive)
{
    for (size_t i = 0; i < n; i++)
    {
        char x = case_sensitive ? a[i] : lower(a[i]);
        char y = case_sensitive ? b[i] : lower(b[i]);
        if (x != y)
            return false;
    }
    return true;
}

bool BeginsWith(const std::string &str, const std::string &prefix, bool case_sensitive)
{
    // The length check keeps the comparison inside str. An empty prefix matches any string.
    if (str.size() < prefix.size())
        return false;
    return same_bytes(str.data(), prefix.data(), prefix.size(), case_sensitive);
}

bool EndsWith(const std::string &str, const std::string &suffix, bool case_sensitive)
{
    if (str.size() < suffix.size())
        return false;
    // Compares the tail of str: for "file.TXT" and ".txt" it starts at 8 - 4 = 4, and matches only
    // when case is ignored.
    return same_bytes(str.data() + str.size() - suffix.size(), suffix.data(), suffix.size(), case_sensitive);
}

bool HasOnlyDigits(const std::string &str)
{
    // An empty string passes, so a caller that needs at least one digit must test for that itself.
    for (char c : str)
        if (!is_digit(c))
            return false;
    return true;
}

bool IsAlphaNumeric(const std::string &str)
{
    // As with HasOnlyDigits, an empty string passes; letters outside ASCII do not.
    for (char c : str)
        if (!is_digit(c) && !is_alpha(c))
            return false;
    return true;
}

uint64_t CharCount(const std::string &str, char ch)
{
    uint64_t count = 0;
    for (char c : str)
        if (c == ch)
            count++;
    return count;
}

void Replace(std::string &str, const std::string &pattern, const std::string &replacement)
{
    // find reports an empty pattern at every position, so the loop below would not end.
    if (pattern.empty())
        return;

    size_t pos = 0;
    while ((pos = str.find(pattern, pos)) != std::string::npos)
    {
        str.replace(pos, pattern.size(), replacement);
        // Continues after the inserted text, so a replacement that contains the pattern is not
        // expanded again: "a" to "aa" turns "aba" into "aabaa".
        pos += replacement.size();
    }
}

uint64_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, const std::string &separator, bool remove_empty)
{
    // The list is emptied before str is read, so str must not be one of its elements.
    list.clear();

    // With remove_empty, a text that is just "NULL" stands for an empty list and not for a list of
    // one empty string.
    if (remove_empty && (str.empty() || str == "NULL"))
        return 0;

    auto add_piece = [&](std::string piece) {
        // Blank pieces are dropped before "NULL" is translated, so an explicit NULL survives as an
        // empty string even with remove_empty: "a, NULL, ,b" split at "," gives "a", "" and "b".
        if (remove_empty && IsEmptyString(piece))
            return;
        TrimString(piece, true, true);
        if (piece == "NULL")
            piece.clear();
        list.push_back(std::move(piece));
    };

    // An empty separator would be found at the same position again and again, so the whole text is
    // taken as one piece.
    if (separator.empty())
    {
        add_piece(str);
        return list.size();
    }

    size_t start = 0;
    for (;;)
    {
        size_t pos = str.find(separator, start);
        if (pos == std::string::npos)
        {
            // The rest after the last separator is a piece too. Without remove_empty, "a," gives
            // "a" and "", and an empty text gives one empty string.
            add_piece(str.substr(start));
            break;
        }
        add_piece(str.substr(start, pos - start));
        start = pos + separator.size();
    }

    return list.size();
}

uint64_t GetMultipleStrings(const std::string &str, std::vector<std::string> &list, char separator, bool remove_empty)
{
    return GetMultipleStrings(str, list, std::string(1, separator), remove_empty);
}

// ---- Numbers to text ----

std::string UnsignedToString(uint64_t value, bool hexadecimal)
{
    char buf[32];
    snprintf(buf, sizeof(buf), hexadecimal ? "0x%llx" : "%llu", static_cast<unsigned long long>(value));
    return buf;
}

std::string UnsignedToHexString(uint8_t value, bool pad, bool prefix) { return hex_string(value, pad, prefix); }
std::string UnsignedToHexString(uint16_t value, bool pad, bool prefix) { return hex_string(value, pad, prefix); }
std::string UnsignedToHexString(uint32_t value, bool pad, bool prefix) { return hex_string(value, pad, prefix); }
std::string UnsignedToHexString(uint64_t value, bool pad, bool prefix) { return hex_string(value, pad, prefix); }

std::string SignedToString(int64_t value)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(value));
    return buf;
}

std::string FloatToString(float value)
{
    char buf[64];
    // Nine significant digits are enough for a float to be read back to the same value; the price
    // is text such as "0.100000001" for 0.1f.
    snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(value));
    std::string out(buf);
    // Keeps whole numbers recognisable as floats: 1 becomes "1.0", while "1e+10" already has an
    // exponent and stays as it is.
    if (out.find('.') == std::string::npos && out.find('e') == std::string::npos)
        out += ".0";
    return out;
}

std::string ToString(int value) { return stream_string(value); }
std::string ToString(unsigned int value) { return stream_string(value); }
std::string ToString(unsigned short value) { return stream_string(value); }
std::string ToString(uint64_t value) { return stream_string(value); }

std::string ToSingleString(const std::vector<std::string> &list, const std::string &separator, bool write_null)
{
    std::string out;
    for (size_t i = 0; i < list.size(); i++)
    {
        // The separator is written for empty entries too, so each entry keeps its position. With
        // write_null they appear as "NULL", which GetMultipleStrings turns back into empty
        // strings.
        if (i != 0)
            out += separator;
        if (list[i].empty())
        {
            if (write_null)
                out += "NULL";
        }
        else
        {
            out += list[i];
        }
    }
    return out;
}

std::string ToSingleString(const std::vector<uint32_t> &list, bool hexadecimal)
{
    return join_unsigned(std::vector<uint64_t>(list.begin(), list.end()), hexadecimal);
}

std::string ToSingleString(const std::vector<uint16_t> &list, bool hexadecimal)
{
    return join_unsigned(std::vector<uint64_t>(list.begin(), list.end()), hexadecimal);
}

std::string ToSingleString(const std::vector<uint8_t> &list, bool hexadecimal)
{
    return join_unsigned(std::vector<uint64_t>(list.begin(), list.end()), hexadecimal);
}

std::string ToSingleString(const std::vector<float> &list)
{
    std::string out;
    for (size_t i = 0; i < list.size(); i++)
    {
        if (i != 0)
            out += ", ";
        out += FloatToString(list[i]);
    }
    return out;
}

std::string Vectors2DToString(const float *values, size_t count) { return vectors_to_string(values, count, 2); }
std::string Vectors3DToString(const float *values, size_t count) { return vectors_to_string(values, count, 3); }
std::string Vectors4DToString(const float *values, size_t count) { return vectors_to_string(values, count, 4); }

std::string GUID2String(const uint8_t *guid)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; i++)
    {
        // The hyphens give groups of 8-4-4-4-12 digits, 36 characters with the 32 digits. The
        // bytes are printed in memory order without any swapping, and String2GUID reads them back
        // in that order. guid must point to 16 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += digits[guid[i] >> 4];
        out += digits[guid[i] & 0xF];
    }
    return out;
}

std::string ColorToString(uint32_t color, bool alpha)
{
    // Without alpha the top byte is masked off, since %06X is a minimum width and would print more
    // digits: 0xFF102030 gives "#102030".
    char buf[16];
    if (alpha)
        snprintf(buf, sizeof(buf), "#%08X", color);
    else
        snprintf(buf, sizeof(buf), "#%06X", color & 0xFFFFFF);
    return buf;
}

std::string BinaryString(const uint8_t *buf, size_t size, bool spaced, bool prefixed)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Both options together turn the bytes 0A FF into "0x0A 0xFF", a form that BinaryStringToBuf
    // accepts.
    for (size_t i = 0; i < size; i++)
    {
        if (spaced && i != 0)
            out += ' ';
        if (prefixed)
            out += "0x";
        out += digits[buf[i] >> 4];
        out += digits[buf[i] & 0xF];
    }
    return out;
}

uint32_t GetLongVersion(uint32_t version)
{
    // The word has room for four decimal digits, so larger numbers give the failure value
    // 0xFFFFFFFF.
    if (version > 9999)
        return 0xFFFFFFFF;

    uint32_t word = 0;
    for (int i = 0; i < 4; i++)
    {
        // The last decimal digit goes into the lowest byte as an ASCII character, with zeros
        // filling up: 1234 gives 0x31323334 and 50 gives 0x30303530.
        word |= uint32_t('0' + version % 10) << (8 * i);
        version /= 10;
    }
    return word;
}

uint32_t GetShortVersion(uint32_t version_word)
{
    uint32_t result = 0;
    uint32_t scale = 1;
    for (int i = 0; i < 4; i++)
    {
        // Reverses GetLongVersion from the lowest byte up: 0x31323334 adds 4 * 1, 3 * 10, 2 * 100
        // and 1 * 1000 to give 1234. One byte that is not an ASCII digit fails the whole word.
        uint32_t ch = (version_word >> (8 * i)) & 0xFF;
        if (ch < '0' || ch > '9')
            return 0xFFFFFFFF;
        result += (ch - '0') * scale;
        scale *= 10;
    }
    return result;
}

// ---- Text to numbers ----

uint32_t GetUnsigned(const std::string &str, uint32_t def)
{
    uint64_t value;
    if (!read_unsigned(str, 0xFFFFFFFFull, value))
        return def;
    // The cast loses nothing, because read_unsigned has kept the value within the 32-bit maximum
    // it was given.
    return uint32_t(value);
}

uint64_t GetUnsigned64(const std::string &str, uint64_t def)
{
    uint64_t value;
    if (!read_unsigned(str, UINT64_MAX, value))
        return def;
    return value;
}

int32_t GetSigned(const std::string &str, int32_t def)
{
    if (str.empty())
        return def;
    // A lone zero needs its own case because the branch for a leading 0 accepts only the "0x"
    // form. That branch also sends "007" to the default, unlike GetUnsigned, which reads it as 7.
    if (str == "0")
        return 0;

    bool negative;
    uint64_t magnitude;

    if (str[0] == '0')
    {
        if (str.size() < 3 || str[1] != 'x')
            return def;

        // The hexadecimal digits are the bit pattern of the result.
        if (!scan_integer(str.c_str() + 2, 16, 0xFFFFFFFFull, 0x80000000ull, negative, magnitude))
            return def;
        // "0xFFFFFFFF" therefore reads as -1, although the same value in decimal is out of range
        // and gives the default.
        uint32_t bits = negative ? uint32_t(0 - magnitude) : uint32_t(magnitude);
        return static_cast<int32_t>(bits);
    }

    if (!scan_integer(str.c_str(), 10, 0x7FFFFFFFull, 0x80000000ull, negative, magnitude))
        return def;
    // The negation is done unsigned because the magnitude 0x80000000 has no positive int32_t: it
    // wraps to the same bits, which are the smallest int32_t.
    return negative ? static_cast<int32_t>(0 - uint32_t(magnitude)) : static_cast<int32_t>(magnitude);
}

bool GetBoolean(const std::string &str, bool def)
{
    std::string low = ToLowerCase(str);
    if (low == "false" || low == "0")
        return false;
    if (low == "true")
        return true;
    // Any nonzero number counts as true. Text that is not a number yields 0 here, so it falls
    // through to the caller's default instead of reading as false.
    if (GetUnsigned(str, 0) != 0)
        return true;
    return def;
}

float GetFloat(const std::string &str, float def)
{
    float value;
    // An empty string has nothing for strtof to convert and gives the default. Text after the
    // number is ignored, so "1.5px" reads as 1.5.
    if (!read_float(str.c_str(), value))
        return def;
    return value;
}

int GetVectors2DFromString(const std::string &str, std::vector<float> &out) { return vectors_from_string(str, out, 2); }
int GetVectors3DFromString(const std::string &str, std::vector<float> &out) { return vectors_from_string(str, out, 3); }
int GetVectors4DFromString(const std::string &str, std::vector<float> &out) { return vectors_from_string(str, out, 4); }

bool String2GUID(uint8_t *guid, const std::string &str)
{
    // The exact length is what allows the loop to read str[i + 1] without a further bounds check.
    if (str.size() != 36)
        return false;

    // Decoding into a local array leaves the caller's guid untouched when a later character turns
    // out to be bad.
    uint8_t bytes[16];
    size_t out = 0;

    for (size_t i = 0; i < 36; )
    {
        // Every group between hyphens has an even number of digits, so a pair read below does not
        // straddle a hyphen, and the 32 digits fill the 16 bytes exactly.
        if (i == 8 || i == 13 || i == 18 || i == 23)
        {
            if (str[i] != '-')
                return false;
            i++;
            continue;
        }

        int hi = hex_value(str[i]);
        int lo = hex_value(str[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[out++] = uint8_t((hi << 4) | lo);
        i += 2;
    }

    memcpy(guid, bytes, sizeof(bytes));
    return true;
}

bool BinaryStringToBuf(const std::string &str, uint8_t *buf, size_t size)
{
    // Digits are collected first and paired afterwards, so spacing and prefixes do not affect the
    // grouping: "0x0A 0xFF" leaves 0, A, F, F, which makes two bytes.
    std::vector<uint8_t> digits;
    digits.reserve(str.size());

    for (size_t i = 0; i < str.size(); i++)
    {
        unsigned char c = static_cast<unsigned char>(lower(str[i]));
        if (c <= 0x20 || c >= 0x80)
            continue;
        // Skips a "0x" wherever it appears: this step passes the x, and the loop's own increment
        // then moves to the character after it.
        if (c == '0' && i + 1 < str.size() && lower(str[i + 1]) == 'x')
        {
            i++;
            continue;
        }
        int v = hex_value(c);
        if (v < 0)
            return false;
        digits.push_back(uint8_t(v));
    }

    // Exactly 2 * size digits are required. The remainder test is needed because 5 digits also
    // divide to 2 bytes. buf is written only after this check, so a failure leaves it unchanged.
    if (digits.size() / 2 != size || digits.size() % 2 != 0)
        return false;

    for (size_t i = 0; i < size; i++)
        buf[i] = uint8_t((digits[i * 2] << 4) | digits[i * 2 + 1]);
    return true;
}

// ---- 16-bit text ----

std::string Ucs2ToUtf8(const std::u16string &str)
{
    std::string out;
    for (char16_t ch : str)
    {
        uint32_t u = ch;
        // NUL units are skipped and do not end the text, so the padding of a fixed-size field
        // disappears from the result.
        if (u == 0)
            continue;
        if (u <= 0x7F)
        {
            out += char(u);
        }
        else if (u <= 0x7FF)
        {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        }
        else if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFF)
        {
            // A surrogate or 0xFFFF ends the conversion, and what was converted before it is
            // returned; surrogate pairs are not combined.
            break;
        }
        else
        {
            // Splits the 16 bits into 4, 6 and 6: 0x20AC becomes E2 82 AC.
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::u16string Utf8ToUcs2(const std::string &str)
{
    std::u16string out;
    // Reads past the end yield 0, which is no continuation byte, so a sequence cut off at the end
    // of the text fails the cont checks without reading outside the string.
    auto at = [&](size_t i) -> uint32_t { return i < str.size() ? uint8_t(str[i]) : 0; };
    auto cont = [&](size_t i) { uint32_t c = at(i); return c >= 0x80 && c <= 0xBF; };

    size_t i = 0;
    while (i < str.size())
    {
        uint32_t b = at(i);
        // Unlike Ucs2ToUtf8, a NUL ends the text here. Malformed input ends it as well, with no
        // error: the caller gets the characters converted up to that point.
        if (b == 0)
            break;

        if (b < 0x80)
        {
            out += char16_t(b);
            i += 1;
        }
        else if (b <= 0xBF)
        {
            break;
        }
        else if (b <= 0xDF)
        {
            if (!cont(i + 1))
                break;
            // Joins 5 and 6 payload bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            out += char16_t(((b & 0x1F) << 6) | (at(i + 1) & 0x3F));
            i += 2;
        }
        else if (b <= 0xEF)
        {
            if (!cont(i + 1) || !cont(i + 2))
                break;
            out += char16_t(((b & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F));
            i += 3;
        }
        else if (b <= 0xF7)
        {
            // A code point beyond 16 bits: one replacement character for the whole sequence.
            if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3))
                break;
            out += char16_t(0xFFFD);
            i += 4;
        }
        else
        {
            break;
        }
    }
    return out;
}

} // namespace Utils
