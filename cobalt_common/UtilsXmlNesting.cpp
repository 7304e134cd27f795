// How deeply the elements of an XML text nest, counted the way TinyXML's
// parser reads them. The parser recurses once per level, so a document of
// enough nested elements would exhaust the stack; callers check the depth
// before they parse.
#include "UtilsXml.h"

#include <cstring>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks inside a tag. Reading UTF-8, the parser also passes over byte-order
// marks there (EF BB BF, EF BF BE, EF BF BF); reading other text it does not.
const char *SkipSpace(const char *q, const char *end, bool utf8)
{
    while (q < end)
    {
        if (utf8 && end - q >= 3 && static_cast<unsigned char>(q[0]) == 0xEF &&
            ((static_cast<unsigned char>(q[1]) == 0xBB && static_cast<unsigned char>(q[2]) == 0xBF) ||
             (static_cast<unsigned char>(q[1]) == 0xBF && (static_cast<unsigned char>(q[2]) & 0xFE) == 0xBE)))
        {
            q += 3;
            continue;
        }
        if (!IsSpace(*q))
            break;
        q++;
    }
    return q;
}

// The first character of an element name, as TinyXML's parser takes it
// (any byte from 127 up counts, as it does for UTF-8).
bool NameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 127;
}

bool NameChar(unsigned char c)
{
    return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool StartsWith(const char *p, const char *end, const char *prefix)
{
    size_t n = strlen(prefix);
    return static_cast<size_t>(end - p) >= n && memcmp(p, prefix, n) == 0;
}

// Position just after the first occurrence of what at or after p, or end.
const char *After(const char *p, const char *end, const char *what)
{
    size_t n = strlen(what);
    for (; static_cast<size_t>(end - p) >= n; p++)
        if (memcmp(p, what, n) == 0)
            return p + n;
    return end;
}

bool StartsWithNoCase(const char *p, const char *end, const char *prefix)
{
    size_t n = strlen(prefix);
    if (static_cast<size_t>(end - p) < n)
        return false;
    for (size_t i = 0; i < n; i++)
    {
        char c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Bytes of the character that starts with byte c: the parser reads UTF-8
// text by the length its lead byte announces, other text byte by byte.
size_t CharLength(unsigned char c, bool utf8)
{
    if (!utf8 || c < 0xC2 || c > 0xF4)
        return 1;
    return c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// One character of text (an attribute value or the text between tags) at p:
// the position after it, or null where the parser fails. A numeric
// character reference runs to the next ";" and fails unless only digits lie
// before it, back to the last "#" (or "x").
const char *TextStep(const char *p, const char *end, bool utf8, bool *overrun)
{
    if (*p == '&' && end - p > 2 && p[1] == '#')
    {
        const bool hex = p[2] == 'x';
        const char *from = p + (hex ? 3 : 2);
        if (from >= end)
            return nullptr;
        // Searched as a C string: a zero byte ends the search.
        const char *semi = from;
        while (semi < end && *semi != ';' && *semi != 0)
            semi++;
        if (semi >= end || *semi != ';')
            return nullptr;
        for (const char *q = semi - 1; *q != (hex ? 'x' : '#'); q--)
        {
            const bool digit = (*q >= '0' && *q <= '9') ||
                               (hex && ((*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F')));
            if (!digit)
                return nullptr;
        }
        return semi + 1;
    }
    // The parser moves by the whole length even over a zero byte; a length
    // that reaches past the end would take it past the terminating zero.
    const size_t n = CharLength(static_cast<unsigned char>(*p), utf8);
    if (n > static_cast<size_t>(end - p))
    {
        *overrun = true;
        return end;
    }
    return p + n;
}

// One attribute (name, "=", a quoted or a bare value) from q; the position
// after it, or null where the parser fails (and stops).
const char *SkipAttribute(const char *q, const char *end, bool utf8, bool *overrun)
{
    if (!NameStart(static_cast<unsigned char>(*q)))
        return nullptr;
    while (q < end && NameChar(static_cast<unsigned char>(*q)))
        q++;
    q = SkipSpace(q, end, utf8);
    if (q >= end || *q != '=')
        return nullptr;
    q++;
    q = SkipSpace(q, end, utf8);
    if (q < end && (*q == '"' || *q == '\''))
    {
        const char quote = *q;
        for (q++; q < end && *q != quote;)
        {
            q = TextStep(q, end, utf8, overrun);
            if (!q)
                return nullptr;
        }
        return q < end ? q + 1 : nullptr;
    }
    while (q < end && !IsSpace(*q) && *q != '/' && *q != '>')
    {
        if (*q == '"' || *q == '\'')
            return nullptr;
        q++;
    }
    return q;
}

// The XML declaration from just after "<?xml": its version, encoding and
// standalone attributes are read as attributes (quoted values may hold
// ">"), anything else is passed over up to ">". The position after it, or
// null where the parser fails.
const char *SkipDeclaration(const char *q, const char *end, bool utf8, bool *overrun)
{
    while (q < end)
    {
        if (*q == '>')
            return q + 1;
        q = SkipSpace(q, end, utf8);
        if (q >= end)
            break;
        if (StartsWithNoCase(q, end, "version") || StartsWithNoCase(q, end, "encoding") ||
            StartsWithNoCase(q, end, "standalone"))
        {
            q = SkipAttribute(q, end, utf8, overrun);
            if (!q)
                return nullptr;
        }
        else
        {
            while (q < end && *q != '>' && !IsSpace(*q))
                q++;
        }
    }
    return end;
}

} // namespace

namespace Utils {

namespace {

uint64_t NestingDepth(const char *text, size_t size, bool utf8, bool *overrun)
{
    const char *p = text;
    const char *end = text + size;
    uint64_t depth = 0, deepest = 0;

    while (p < end)
    {
        if (*p != '<')
        {
            p = TextStep(p, end, utf8, overrun);
            if (!p)
                return deepest; // the parser fails here
            continue;
        }
        if (StartsWith(p, end, "<!--"))
            p = After(p + 4, end, "-->");
        else if (StartsWith(p, end, "<![CDATA["))
            p = After(p + 9, end, "]]>");
        else if (StartsWithNoCase(p, end, "<?xml"))
        {
            p = SkipDeclaration(p + 5, end, utf8, overrun);
            if (!p)
                return deepest;
        }
        else if (StartsWith(p, end, "</"))
        {
            if (depth > 0)
                depth--;
            p = After(p + 2, end, ">");
        }
        else if (p + 1 < end && NameStart(static_cast<unsigned char>(p[1])))
        {
            // A start tag: its name, then attributes, then ">" or "/>". The
            // element is a level of its own even when its tag is broken.
            if (depth + 1 > deepest)
                deepest = depth + 1;
            const char *q = p + 1;
            while (q < end && NameChar(static_cast<unsigned char>(*q)))
                q++;
            bool empty = false;
            for (;;)
            {
                q = SkipSpace(q, end, utf8);
                if (q >= end)
                    return deepest; // the parser stops here
                if (*q == '/')
                {
                    empty = true;
                    q++;
                    break;
                }
                if (*q == '>')
                    break;
                q = SkipAttribute(q, end, utf8, overrun);
                if (!q)
                    return deepest; // the parser fails here
            }
            if (!empty)
                depth++;
            p = q < end ? q + 1 : end;
        }
        else
            p = After(p + 1, end, ">"); // a declaration, a DTD or something the parser skips to ">"
    }
    return deepest;
}

} // namespace

// The parser reads UTF-8 and other text alike but for the lengths of
// characters and the blanks inside tags; the deeper of the two readings is
// the bound.
uint64_t XmlNestingDepth(const char *text, size_t size)
{
    bool overrun = false;
    uint64_t a = NestingDepth(text, size, false, &overrun);
    uint64_t b = NestingDepth(text, size, true, &overrun);
    if (overrun)
        return UINT64_MAX;
    return a > b ? a : b;
}

} // namespace Utils
