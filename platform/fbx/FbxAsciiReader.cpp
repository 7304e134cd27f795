// The ASCII FBX 7.x parser.
#include "FbxReader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace fbxfile {

namespace {

// Which typed array a named ASCII array becomes; 'K' is KeyAttrDataFloat,
// decided once the file version is known. Unknown names become doubles.
char ArrayKind(const std::string &name)
{
    struct Entry { const char *name; char kind; };
    // Apart from 'K', the letters are the type codes that ParseArray stores in the property and
    // switches on for each value, so a new letter here needs a case there.
    static const Entry kinds[] = {
        {"KeyTime", 'l'}, {"KeyValueFloat", 'f'}, {"KeyAttrFlags", 'i'}, {"KeyAttrRefCount", 'i'},
        {"KeyAttrDataFloat", 'K'}, {"PolygonVertexIndex", 'i'}, {"Edges", 'i'}, {"UVIndex", 'i'},
        {"NormalsIndex", 'i'}, {"Indexes", 'i'}, {"Materials", 'i'}, {"Smoothing", 'i'},
        {"ColorIndex", 'i'}, {"TextureId", 'i'}, {"KeyValueInt", 'i'},
    };
    for (const Entry &e : kinds)
        if (name == e.name)
            return e.kind;
    return 'd';
}

// A recursive descent parser that makes one pass over the caller's buffer. ParseList and
// ParseRecord call each other for nested blocks, and the value parsers each start at mPos and
// leave it just behind what they read. A false return means that Err has set the message, and
// callers pass it straight up. mPos is not rewound, so an object parses once.
class AsciiParser
{
public:
    AsciiParser(const uint8_t *data, size_t size)
        : mPos(reinterpret_cast<const char *>(data)), mEnd(reinterpret_cast<const char *>(data) + size)
    {
    }

    // The order matters: the header comment is read before ParseList, which skips comments, and
    // KeyAttrDataFloat is converted last, because the version that decides its meaning is known
    // only once the whole tree is read. After a failure doc may hold the top-level records read so
    // far.
    bool Parse(FbxDocument &doc, std::string &error)
    {
        doc = FbxDocument();
        doc.binary = false;
        // A UTF-8 byte order mark is not a delimiter; left in place it would hide the header
        // comment and become part of the first word.
        if (mEnd - mPos >= 3 && memcmp(mPos, "\xEF\xBB\xBF", 3) == 0)
            mPos += 3;
        const uint32_t commentVersion = HeaderCommentVersion();
        if (!ParseList(doc.records, 1, true))
        {
            error = mErr;
            return false;
        }
        // The header comment is only the fallback: with "; FBX 7.5.0" and an FBXVersion of 7400
        // the document gets 7400. An FBXVersion outside 1 to 99999 is ignored.
        uint32_t version = commentVersion;
        if (const FbxRecord *ext = FindRecord(doc.records, "FBXHeaderExtension"))
            if (const FbxRecord *v = FindChild(*ext, "FBXVersion"))
            {
                int64_t n = 0;
                if (!v->props.empty() && PropInt64(v->props[0], n) && n > 0 && n < 100000)
                    version = static_cast<uint32_t>(n);
            }
        if (version == 0)
        {
            error = "ASCII FBX file without a version";
            return false;
        }
        doc.version = version;
        FixKeyAttrData(doc.records, version);
        return true;
    }

    // The version of a "; FBX 7.5.0 project file" first line, 0 without one.
    uint32_t HeaderCommentVersion() const
    {
        // Looks ahead with its own pointer, so mPos stays put and SkipBlanks later passes the same
        // lines and counts them.
        const char *q = mPos;
        while (q < mEnd && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
            q++;
        static const char tag[] = "; FBX ";
        if (mEnd - q < 6 || memcmp(q, tag, 6) != 0)
            return 0;
        q += 6;
        int parts[3] = {0, 0, 0};
        // Each part is one digit: "7.5.0" gives 7000 + 500 + 0 = 7500, while "7.10.0" gives 0
        // because a '0' stands where the second '.' must be. Text after the third digit is not
        // looked at.
        for (int k = 0; k < 3; k++)
        {
            if (q >= mEnd || *q < '0' || *q > '9')
                return 0;
            parts[k] = *q++ - '0';
            if (k < 2)
            {
                if (q >= mEnd || *q != '.')
                    return 0;
                q++;
            }
        }
        return static_cast<uint32_t>(parts[0] * 1000 + parts[1] * 100 + parts[2] * 10);
    }

private:
    // The result is false in every case, so that a caller can report and leave with one return
    // statement.
    bool Err(const char *what)
    {
        mErr = std::string("damaged ASCII FBX file: ") + what + " (line " + std::to_string(mLine) + ")";
        return false;
    }

    // Line counting relies on newlines being passed only here and in ParseString; words and number
    // tokens stop at a newline because it is a delimiter.
    void SkipBlanks()
    {
        while (mPos < mEnd)
        {
            const char c = *mPos;
            if (c == '\n')
            {
                mLine++;
                mPos++;
            }
            else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
                mPos++;
            else if (c == ';')
            {
                // Stops at the newline instead of passing it, so the next round of the loop counts
                // the line.
                while (mPos < mEnd && *mPos != '\n')
                    mPos++;
            }
            else
                break;
        }
    }

    // Word, WordIsName and NumberToken must agree on where a token ends, so they share this set.
    // It is why "*3{" and "1,2" split without blanks.
    static bool IsDelimiter(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == '{' ||
               c == '}' || c == ';' || c == '"' || c == '*' || c == '\f' || c == '\v';
    }

    // A word (record name or bare value) at mPos.
    std::string_view Word()
    {
        const char *b = mPos;
        while (mPos < mEnd && !IsDelimiter(*mPos))
            mPos++;
        return std::string_view(b, static_cast<size_t>(mPos - b));
    }

    // True when the word at mPos is followed by ':' (so it names a record).
    bool WordIsName() const
    {
        // Only looks ahead; mPos does not move. Blanks may stand before the ':' but a newline may
        // not, which matches what ParseRecord accepts after a name.
        const char *q = mPos;
        while (q < mEnd && !IsDelimiter(*q))
            q++;
        while (q < mEnd && (*q == ' ' || *q == '\t'))
            q++;
        return q < mEnd && *q == ':';
    }

    // The top list ends with the input and a nested one with its '}', which is consumed here;
    // either ending in the wrong place is an error.
    bool ParseList(std::vector<FbxRecord> &out, int depth, bool top)
    {
        for (;;)
        {
            SkipBlanks();
            if (mPos >= mEnd)
            {
                if (top)
                    return true;
                return Err("missing '}' at the end of the file");
            }
            if (*mPos == '}')
            {
                if (top)
                    return Err("unexpected '}'");
                mPos++;
                return true;
            }
            FbxRecord rec;
            if (!ParseRecord(rec, depth))
                return false;
            out.push_back(std::move(rec));
        }
    }

    bool ParseRecord(FbxRecord &rec, int depth)
    {
        // Each nested block adds a ParseList and a ParseRecord call to the stack, so the limit
        // keeps deeply nested input from exhausting it.
        if (depth > kMaxRecordDepth)
            return Err("records nested too deeply");
        // For an ASCII file the record's position is its line number.
        rec.at = static_cast<uint64_t>(mLine);
        std::string_view name = Word();
        if (name.empty())
            return Err("expected a record name");
        rec.name.assign(name.data(), name.size());
        while (mPos < mEnd && (*mPos == ' ' || *mPos == '\t'))
            mPos++;
        if (mPos >= mEnd || *mPos != ':')
            return Err("expected ':' after a record name");
        mPos++;
        // Records have no end mark, so commas decide: after a value without a comma, anything but
        // a '{' or '}' starts the next record. This flag is true while a comma still waits for its
        // value.
        bool expectValue = false;   // after a ','
        for (;;)
        {
            SkipBlanks();
            if (mPos >= mEnd || *mPos == '}')
            {
                if (expectValue)
                    return Err("missing value after ','");
                return true;
            }
            const char c = *mPos;
            if (c == '{')
            {
                if (expectValue)
                    return Err("missing value after ','");
                mPos++;
                rec.block = true;
                return ParseList(rec.children, depth + 1, false);
            }
            // The comma behind a value is consumed at the end of the loop, so one met here has no
            // value before it: "1,,2" gives 1, an empty string and 2.
            if (c == ',')
            {
                // An empty value ("Content: ,") reads as an empty string.
                rec.props.push_back(FbxProperty::String(std::string()));
                mPos++;
                expectValue = true;
                continue;
            }
            // In "Version: 100" followed by a line "Name: 5", no comma follows 100, so the record
            // ends before "Name" and ParseList reads on from there.
            if (!expectValue && !rec.props.empty())
                return true;   // the next record starts here
            // SkipBlanks may have crossed a line end, so a bare word can be this record's first
            // value or the next record's name; only a name has a ':' behind it. After a comma the
            // question does not arise, as a value must follow.
            if (!expectValue && rec.props.empty() && c != '"' && c != '*' && !IsNumberStart(c) && WordIsName())
                return true;   // no values at all; the next record starts here
            FbxProperty prop;
            if (c == '"')
            {
                if (!ParseString(prop))
                    return false;
            }
            else if (c == '*')
            {
                if (!ParseArray(rec.name, prop))
                    return false;
            }
            else if (IsNumberStart(c))
            {
                if (!ParseScalarNumber(prop))
                    return false;
            }
            else
            {
                // The word is empty when a delimiter such as a stray ':' stands here. Quoted text
                // never gets this far, so "Y" in quotes stays a string while a bare Y becomes a
                // bool.
                std::string_view w = Word();
                if (w.empty())
                    return Err("unexpected character");
                if (w == "Y" || w == "T")
                    prop = FbxProperty::Bool(true);
                else if (w == "N" || w == "F")
                    prop = FbxProperty::Bool(false);
                else
                    prop = FbxProperty::String(std::string(w));
            }
            rec.props.push_back(std::move(prop));
            // Blanks and newlines are passed before the comma is looked for, so a list of values
            // may continue on the next line, even with the comma at its start.
            SkipBlanks();
            if (mPos < mEnd && *mPos == ',')
            {
                mPos++;
                expectValue = true;
            }
            else
                expectValue = false;
        }
    }

    static bool IsNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

    bool ParseString(FbxProperty &prop)
    {
        // An unterminated string is reported at the line where it opens, which is more use than
        // the end of the file.
        const int startLine = mLine;
        mPos++;   // opening quote
        std::string s;
        for (;;)
        {
            // The first quote always ends the string, since there is no backslash escape; a quote
            // inside the text has to be written as &quot;.
            const char *q = static_cast<const char *>(memchr(mPos, '"', static_cast<size_t>(mEnd - mPos)));
            if (!q)
            {
                mLine = startLine;
                return Err("unterminated string");
            }
            // Strings may span lines, and SkipBlanks does not see these newlines.
            for (const char *r = mPos; r < q; r++)
                if (*r == '\n')
                    mLine++;
            s.append(mPos, q);
            mPos = q + 1;
            break;
        }
        // Escapes: &quot; &cr; &lf;
        if (s.find('&') != std::string::npos)
        {
            std::string o;
            o.reserve(s.size());
            // A single pass, so decoded text is not decoded again. Each match skips its length
            // less one and the loop adds the last step: for &quot; that is 5 + 1. Any other '&' is
            // copied as it stands.
            for (size_t k = 0; k < s.size(); k++)
            {
                if (s[k] == '&')
                {
                    if (s.compare(k, 6, "&quot;") == 0) { o += '"'; k += 5; continue; }
                    if (s.compare(k, 4, "&cr;") == 0) { o += '\r'; k += 3; continue; }
                    if (s.compare(k, 4, "&lf;") == 0) { o += '\n'; k += 3; continue; }
                }
                o += s[k];
            }
            s.swap(o);
        }
        prop = FbxProperty::String(std::move(s));
        return true;
    }

    // A number token: integer syntax gives isInt and iv; every number gives dv.
    bool NumberToken(bool &isInt, int64_t &iv, double &dv)
    {
        const char *b = mPos;
        while (mPos < mEnd && !IsDelimiter(*mPos))
            mPos++;
        const char *e = mPos;
        if (b == e)
            return Err("expected a number");
        const char *s = b;
        // std::from_chars takes a leading '-' but not a '+'.
        if (*s == '+')
            s++;
        isInt = s < e;
        for (const char *q = (s < e && *s == '-') ? s + 1 : s; q < e; q++)
            if (*q < '0' || *q > '9')
            {
                isInt = false;
                break;
            }
        // A lone "-" passes the digit check because no characters follow the sign, so it is
        // excluded here and ends as a malformed number.
        if (isInt && !(s < e && *s == '-' && e - s == 1))
        {
            auto r = std::from_chars(s, e, iv);
            if (r.ec == std::errc() && r.ptr == e)
            {
                dv = static_cast<double>(iv);
                return true;
            }
        }
        // Digits too large for 64 bits also arrive here and are read as a double:
        // 9223372036854775808 is one above the largest int64_t.
        isInt = false;
        // Old Windows writers spell NaN and infinity "1.#IND", "-1.#INF" and the like.
        if (const char *hash = static_cast<const char *>(memchr(s, '#', static_cast<size_t>(e - s))))
        {
            const std::string_view tail(hash, static_cast<size_t>(e - hash));
            if (tail == "#IND" || tail == "#QNAN" || tail == "#SNAN" || tail == "#IND00" || tail == "#QNB")
            {
                dv = std::numeric_limits<double>::quiet_NaN();
                return true;
            }
            if (tail == "#INF" || tail == "#INF00")
            {
                dv = (*s == '-') ? -HUGE_VAL : HUGE_VAL;
                return true;
            }
        }
        auto r = std::from_chars(s, e, dv);
        if (r.ec != std::errc() || r.ptr != e)
        {
            // Out-of-range magnitudes read as infinities / zero, like strtod.
            if (r.ec == std::errc::result_out_of_range && r.ptr == e)
            {
                dv = (*s == '-') ? -HUGE_VAL : HUGE_VAL;
                return true;
            }
            return Err("malformed number");
        }
        return true;
    }

    bool ParseScalarNumber(FbxProperty &prop)
    {
        bool isInt = false;
        int64_t iv = 0;
        double dv = 0;
        if (!NumberToken(isInt, iv, dv))
            return false;
        // The spelling picks the type: "1" becomes a Long and "1.0" a Double.
        prop = isInt ? FbxProperty::Long(iv) : FbxProperty::Double(dv);
        return true;
    }

    bool ParseArray(const std::string &recordName, FbxProperty &prop)
    {
        mPos++;   // '*'
        bool isInt = false;
        int64_t declared = 0;
        double dummy = 0;
        // The count must be a whole number, so "*2.0" fails. The message set here replaces the one
        // from NumberToken.
        if (!NumberToken(isInt, declared, dummy) || !isInt || declared < 0)
            return Err("malformed array count");
        SkipBlanks();
        if (mPos >= mEnd || *mPos != '{')
            return Err("expected '{' after an array count");
        mPos++;
        SkipBlanks();
        const char kind = ArrayKind(recordName);
        prop.type = kind == 'K' ? 'f' : kind;
        std::vector<double> kd;   // KeyAttrDataFloat as numbers
        bool allInt = true;
        // Each value takes at least two bytes ("0,"), so this bounds the reservation.
        const size_t room = static_cast<size_t>(mEnd - mPos) / 2 + 1;
        // The declared count is only a hint until it is checked at the end: "*4000000000" with 100
        // bytes left reserves 51 entries. Longer arrays than the cap grow as values are added.
        const size_t reserve = std::min<uint64_t>({static_cast<uint64_t>(declared), room, uint64_t(1) << 20});
        if (mPos < mEnd && *mPos != '}')
        {
            // Any word is accepted as the key, not just "a". An array without values may leave the
            // key out, as in "*0 {}".
            std::string_view key = Word();
            if (key.empty())
                return Err("expected 'a:' in an array");
            while (mPos < mEnd && (*mPos == ' ' || *mPos == '\t'))
                mPos++;
            if (mPos >= mEnd || *mPos != ':')
                return Err("expected ':' in an array");
            mPos++;
            switch (kind)
            {
            case 'i': prop.ai.reserve(reserve); break;
            case 'l': prop.al.reserve(reserve); break;
            case 'f': prop.af.reserve(reserve); break;
            case 'K': kd.reserve(reserve); break;
            default: prop.ad.reserve(reserve); break;
            }
            SkipBlanks();
            if (mPos < mEnd && *mPos != '}')
            {
                for (;;)
                {
                    SkipBlanks();
                    bool vInt = false;
                    int64_t iv = 0;
                    double dv = 0;
                    if (!NumberToken(vInt, iv, dv))
                        return false;
                    switch (kind)
                    {
                    case 'i':
                        // Fractions are rounded and NaN or infinity becomes 0. The clamp keeps
                        // std::llround inside the range of int64_t, where its result is defined.
                        if (!vInt)
                            iv = static_cast<int64_t>(std::llround(std::isfinite(dv) ? std::clamp(dv, -9e18, 9e18) : 0.0));
                        // Values up to UINT32_MAX are let in so that flag words written unsigned
                        // keep their bits: 4294967295 is stored as -1.
                        if (iv < INT32_MIN || iv > UINT32_MAX)
                            return Err("array value out of range");
                        prop.ai.push_back(static_cast<int32_t>(static_cast<uint32_t>(iv)));
                        break;
                    case 'l':
                        if (!vInt)
                            iv = static_cast<int64_t>(std::llround(std::isfinite(dv) ? std::clamp(dv, -9e18, 9e18) : 0.0));
                        prop.al.push_back(iv);
                        break;
                    case 'f': prop.af.push_back(static_cast<float>(dv)); break;
                    case 'K':
                        // kd receives each value and al only the integers, so al is complete
                        // exactly when allInt is still true at the end.
                        allInt = allInt && vInt;
                        kd.push_back(dv);
                        if (vInt)
                            prop.al.push_back(iv);
                        break;
                    default: prop.ad.push_back(dv); break;
                    }
                    SkipBlanks();
                    if (mPos < mEnd && *mPos == ',')
                    {
                        mPos++;
                        // A comma promises another value, so a trailing one, as in "1,2,}", fails
                        // in NumberToken.
                        continue;
                    }
                    break;
                }
            }
        }
        SkipBlanks();
        if (mPos >= mEnd || *mPos != '}')
            return Err("expected '}' at the end of an array");
        mPos++;
        if (kind == 'K')
        {
            if (allInt)
                prop.type = 'l';   // bit patterns or whole numbers: decided by the version
            else
            {
                // One value with a fraction shows that the array holds plain numbers, so "0,0.5"
                // becomes 0 and 0.5 whatever the version.
                prop.al.clear();
                prop.af.assign(kd.begin(), kd.end());
            }
        }
        if (PropArraySize(prop) != static_cast<uint64_t>(declared))
            return Err("array length does not match its declared count");
        return true;
    }

    // KeyAttrDataFloat holds the bit patterns of the floats from 7200 on,
    // plain numbers before.
    static void FixKeyAttrData(std::vector<FbxRecord> &records, uint32_t version)
    {
        // Visits the whole tree. Arrays that ParseArray already made 'f' are left alone; those
        // still 'l' are converted, and al is emptied to match the new type.
        for (FbxRecord &r : records)
        {
            if (r.name == "KeyAttrDataFloat")
                for (FbxProperty &p : r.props)
                    if (p.type == 'l')
                    {
                        p.af.resize(p.al.size());
                        for (size_t k = 0; k < p.al.size(); k++)
                        {
                            if (version >= 7200)
                            {
                                // The cast keeps the low 32 bits, so 3212836864 and -1082130432
                                // both give -1.0. The bits are copied, since a float cast would
                                // convert the integer's value instead.
                                const uint32_t bits = static_cast<uint32_t>(p.al[k]);
                                memcpy(&p.af[k], &bits, 4);
                            }
                            else
                                p.af[k] = static_cast<float>(p.al[k]);
                        }
                        p.al.clear();
                        p.type = 'f';
                    }
            FixKeyAttrData(r.children, version);
        }
    }

    // The next character to read; it never passes mEnd, and each read through it is preceded by a
    // check against mEnd.
    const char *mPos;
    const char *mEnd;
    int mLine = 1;
    std::string mErr;
};


} // namespace

// Decides from the start of the data alone, by a "; FBX " comment or by FBXHeaderExtension as the
// first record. The version is not checked, so ParseAscii can still refuse data accepted here.
bool IsAsciiFbx(const uint8_t *data, size_t size)
{
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    if (end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    // Blank lines and comments first; the first comment may be the header.
    while (p < end)
    {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            p++;
        else if (c == ';')
        {
            // Each leading comment is tried, whereas the parser takes a version from the first one
            // only.
            if (end - p >= 6 && memcmp(p, "; FBX ", 6) == 0)
                return true;
            while (p < end && *p != '\n')
                p++;
        }
        else
            break;
    }
    static const char first[] = "FBXHeaderExtension";
    const size_t n = sizeof(first) - 1;
    // The extra byte is for the ':' that must follow; the length test comes first so that memcmp
    // stays inside the buffer.
    if (static_cast<size_t>(end - p) < n + 1 || memcmp(p, first, n) != 0)
        return false;
    p += n;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    // Asking for the ':' rules out longer names that merely begin with the same letters.
    return p < end && *p == ':';
}

bool ParseAscii(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error)
{
    // The parser only points into data, while names and strings are copied into doc, so the buffer
    // need not outlive the call.
    return AsciiParser(data, size).Parse(doc, error);
}

} // namespace fbxfile
