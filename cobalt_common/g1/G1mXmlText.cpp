/*
 * Tests whether text, floats and file names can be carried by the XML form, and makes a printable
 * copy of text that cannot. Both text functions step through a string with the same UTF-8 check,
 * so they agree on what is plain. No state is kept between calls.
 */
#include "g1/G1mXmlText.h"

#include <cstring>

#include "UtilsStrings.h"
#include "UtilsXmlConvert.h"

namespace {

// Length of the UTF-8 sequence at text[i] when it is valid and holds no
// control character, else 0.
size_t PlainSequence(const std::string &text, size_t i)
{
    // Needs i below text.size(). The cast matters where char is signed, since bytes from 0x80 up
    // would otherwise compare as negative.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Tab and line breaks are refused too, as they lie below 0x20.
    if (c < 0x20 || c == 0x7F)
        return 0;
    if (c < 0x80)
        return 1;

    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF)
    {
        len = 2;
        cp = c & 0x1F;
    }
    else if (c >= 0xE0 && c <= 0xEF)
    {
        len = 3;
        cp = c & 0x0F;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        len = 4;
        cp = c & 0x07;
    }
    else
        return 0;

    // A sequence cut off by the end of the string; checked before the loop reads ahead.
    if (text.size() - i < len)
        return 0;
    for (size_t k = 1; k < len; k++)
    {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not text;
    // neither are the C1 controls.
    static const uint32_t min_cp[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (cp >= 0x80 && cp <= 0x9F))
        return 0;
    return len;
}

} // namespace

namespace G1mXml {

bool IsPlainText(const std::string &text)
{
    for (size_t i = 0; i < text.size();)
    {
        size_t len = PlainSequence(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string ToPlainText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        size_t len = PlainSequence(text, i);
        if (len == 0)
        {
            // One '?' per bad byte, then the check resumes at the next byte, so a valid character
            // after it survives.
            out += '?';
            i++;
        }
        else
        {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

bool FloatsWriteExactly(const float *values, size_t count)
{
    for (size_t i = 0; i < count; i++)
    {
        float back;
        // Compares bits, not values, because == would take -0 for 0 and never match a NaN.
        if (!Utils::XmlTextToFloat(Utils::FloatToString(values[i]), &back) ||
            memcmp(&back, &values[i], sizeof(float)) != 0)
            return false;
    }
    return true;
}

bool IsPlainFileName(const std::string &name)
{
    // Both kinds of slash and the colon are refused on every platform, so the name cannot carry a
    // path or a drive.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace G1mXml
