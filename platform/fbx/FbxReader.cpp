#include "FbxReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace fbxfile {

namespace {

const char kBinaryMagic[] = "Kaydara FBX Binary  \0\x1a\0";   // 23 bytes with the NUL, 0x1A, 0x00
constexpr size_t kBinaryMagicSize = 23;
constexpr size_t kBinaryHeaderSize = 27;

// zlib cannot expand its input by more than about 1032 times.
constexpr uint64_t kMaxDeflateRatio = 1032;

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

template <typename T>
T LoadLE(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

// ---------------------------------------------------------------- binary

class BinaryParser
{
public:
    BinaryParser(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    ~BinaryParser()
    {
        if (zlibReady_)
            inflateEnd(&zs_);
    }
    BinaryParser(const BinaryParser &) = delete;
    BinaryParser &operator=(const BinaryParser &) = delete;

    bool Parse(FbxDocument &doc, std::string &error)
    {
        doc = FbxDocument();
        doc.binary = true;
        if (!IsBinaryFbx(data_, size_))
            return Fail(error, "not a binary FBX file");
        version_ = LoadLE<uint32_t>(data_ + kBinaryMagicSize);
        doc.version = version_;
        wide_ = version_ >= 7500;
        size_t pos = kBinaryHeaderSize;
        for (;;)
        {
            if (pos == size_)
                break;   // no closing null record: accepted
            FbxRecord rec;
            bool isNull = false;
            if (!ParseRecord(pos, size_, 1, rec, isNull))
                return Fail(error, err_);
            if (isNull)
                break;   // the footer follows; nothing in it is needed
            doc.records.push_back(std::move(rec));
        }
        return true;
    }

private:
    bool Fail(std::string &error, const std::string &what)
    {
        error = what;
        return false;
    }
    bool Err(size_t at, const char *what)
    {
        err_ = Format("damaged binary FBX file: %s at offset %zu", what, at);
        return false;
    }

    size_t HeaderSize() const { return wide_ ? 25 : 13; }

    // One record starting at pos, which must end at or before limit.
    bool ParseRecord(size_t &pos, size_t limit, int depth, FbxRecord &rec, bool &isNull)
    {
        if (depth > kMaxRecordDepth)
            return Err(pos, "records nested too deeply");
        const size_t hs = HeaderSize();
        if (limit - pos < hs)
            return Err(pos, "truncated record header");
        uint64_t endOffset, numProps, propLen;
        const uint8_t *h = data_ + pos;
        if (wide_)
        {
            endOffset = LoadLE<uint64_t>(h);
            numProps = LoadLE<uint64_t>(h + 8);
            propLen = LoadLE<uint64_t>(h + 16);
        }
        else
        {
            endOffset = LoadLE<uint32_t>(h);
            numProps = LoadLE<uint32_t>(h + 4);
            propLen = LoadLE<uint32_t>(h + 8);
        }
        const uint8_t nameLen = h[hs - 1];
        if (endOffset == 0)
        {
            if (numProps != 0 || propLen != 0 || nameLen != 0)
                return Err(pos, "malformed null record");
            isNull = true;
            pos += hs;
            return true;
        }
        isNull = false;
        rec.at = pos;
        if (endOffset > limit || endOffset < pos + hs)
            return Err(pos, "record end offset out of range");
        const size_t end = static_cast<size_t>(endOffset);
        size_t cur = pos + hs;
        if (nameLen > end - cur)
            return Err(pos, "record name runs past the record");
        rec.name.assign(reinterpret_cast<const char *>(data_ + cur), nameLen);
        cur += nameLen;
        if (propLen > end - cur)
            return Err(pos, "property list runs past the record");
        const size_t propEnd = cur + static_cast<size_t>(propLen);
        // Every property takes at least two bytes, so a larger count is a lie.
        if (numProps > propLen / 2)
            return Err(pos, "property count larger than the property list");
        // Filled as the properties parse, so a lying count allocates nothing.
        rec.props.reserve(static_cast<size_t>(std::min<uint64_t>(numProps, 16)));
        for (uint64_t k = 0; k < numProps; k++)
        {
            rec.props.emplace_back();
            if (!ParseProperty(cur, propEnd, rec.props.back()))
                return false;
        }
        if (cur != propEnd)
            return Err(cur, "property list length does not match its properties");
        if (cur < end)
        {
            rec.block = true;
            while (cur < end)
            {
                FbxRecord child;
                bool childNull = false;
                if (!ParseRecord(cur, end, depth + 1, child, childNull))
                    return false;
                if (childNull)
                {
                    if (cur != end)
                        return Err(cur, "null record before the end of its parent");
                    break;
                }
                rec.children.push_back(std::move(child));
            }
        }
        pos = end;
        return true;
    }

    template <typename T>
    bool ReadArray(size_t &cur, size_t end, std::vector<T> &out)
    {
        const size_t at = cur;
        if (end - cur < 12)
            return Err(at, "truncated array header");
        const uint32_t count = LoadLE<uint32_t>(data_ + cur);
        const uint32_t encoding = LoadLE<uint32_t>(data_ + cur + 4);
        const uint32_t stored = LoadLE<uint32_t>(data_ + cur + 8);
        cur += 12;
        if (stored > end - cur)
            return Err(at, "array data runs past the property list");
        const uint64_t bytes = uint64_t(count) * sizeof(T);
        const uint8_t *src = data_ + cur;
        if (encoding == 0)
        {
            if (bytes != stored)
                return Err(at, "raw array length does not match its count");
            out.resize(count);
            if (count)
                memcpy(out.data(), src, stored);
        }
        else if (encoding == 1)
        {
            if (!Inflate(src, stored, bytes, out))
                return Err(at, inflateError_);
        }
        else
            return Err(at, "unknown array encoding");
        cur += stored;
        return true;
    }

    // Inflates a zlib stream into out, which must come to exactly `bytes`
    // bytes. The buffer grows with the output actually produced, so a lying
    // count cannot make it allocate much more than the data holds.
    template <typename T>
    bool Inflate(const uint8_t *src, uint32_t srcLen, uint64_t bytes, std::vector<T> &out)
    {
        out.clear();
        if (bytes > uint64_t(srcLen) * kMaxDeflateRatio + 64)
        {
            inflateError_ = "compressed array is too small for its count";
            return false;
        }
        // One zlib stream serves every array of the file.
        if (!zlibReady_)
        {
            memset(&zs_, 0, sizeof(zs_));
            if (inflateInit(&zs_) != Z_OK)
            {
                inflateError_ = "cannot start zlib";
                return false;
            }
            zlibReady_ = true;
        }
        else if (inflateReset(&zs_) != Z_OK)
        {
            inflateError_ = "cannot restart zlib";
            return false;
        }
        z_stream &zs = zs_;
        zs.next_in = const_cast<Bytef *>(src);
        zs.avail_in = srcLen;
        const size_t total = static_cast<size_t>(bytes);
        size_t cap = std::min<size_t>(total, std::max<size_t>(size_t(1) << 12, size_t(srcLen) * 8));
        cap -= cap % sizeof(T);
        out.resize(cap / sizeof(T));
        size_t have = 0;
        uint8_t scratch[16];
        bool ok = false;
        inflateError_ = "damaged compressed array";
        for (;;)
        {
            const bool full = have == total;
            uint8_t *base = reinterpret_cast<uint8_t *>(out.data());
            // Once the declared size is reached, inflate into a scratch byte to
            // find out whether the stream ends there or holds more.
            zs.next_out = full ? scratch : base + have;
            const size_t room = full ? sizeof(scratch) : cap - have;
            zs.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
            const uInt before = zs.avail_out;
            // Z_FINISH lets zlib write straight into our buffer without
            // keeping its own copy of the window.
            const int ret = inflate(&zs, Z_FINISH);
            const size_t produced = before - zs.avail_out;
            if (full && produced)
            {
                inflateError_ = "compressed array is longer than its count";
                break;
            }
            have += produced;
            if (ret == Z_STREAM_END)
            {
                if (have != total)
                    inflateError_ = "compressed array is shorter than its count";
                else
                    ok = true;
                break;
            }
            if (ret == Z_BUF_ERROR && zs.avail_out != 0)
            {
                // Room for output but no progress: the input ran out.
                inflateError_ = "truncated compressed array";
                break;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR)
                break;
            if (!full && have == cap && cap < total)
            {
                cap = std::min(total, cap * 2);
                cap -= cap % sizeof(T);
                out.resize(cap / sizeof(T));
            }
        }
        if (ok)
            out.resize(total / sizeof(T));
        return ok;
    }

    bool ParseProperty(size_t &cur, size_t end, FbxProperty &p)
    {
        const size_t at = cur;
        if (cur >= end)
            return Err(at, "missing property");
        p.type = static_cast<char>(data_[cur++]);
        const size_t left = end - cur;
        const uint8_t *d = data_ + cur;
        switch (p.type)
        {
        case 'C':
            if (left < 1) return Err(at, "truncated property");
            p.i = d[0] != 0;
            cur += 1;
            return true;
        case 'Y':
            if (left < 2) return Err(at, "truncated property");
            p.i = LoadLE<int16_t>(d);
            cur += 2;
            return true;
        case 'I':
            if (left < 4) return Err(at, "truncated property");
            p.i = LoadLE<int32_t>(d);
            cur += 4;
            return true;
        case 'F':
            if (left < 4) return Err(at, "truncated property");
            p.d = LoadLE<float>(d);
            cur += 4;
            return true;
        case 'L':
            if (left < 8) return Err(at, "truncated property");
            p.i = LoadLE<int64_t>(d);
            cur += 8;
            return true;
        case 'D':
            if (left < 8) return Err(at, "truncated property");
            p.d = LoadLE<double>(d);
            cur += 8;
            return true;
        case 'S':
        case 'R':
        {
            if (left < 4) return Err(at, "truncated property");
            const uint32_t len = LoadLE<uint32_t>(d);
            if (len > left - 4) return Err(at, "string runs past the property list");
            p.str.assign(reinterpret_cast<const char *>(d + 4), len);
            cur += 4 + size_t(len);
            return true;
        }
        case 'f': return ReadArray(cur, end, p.af);
        case 'd': return ReadArray(cur, end, p.ad);
        case 'l': return ReadArray(cur, end, p.al);
        case 'i': return ReadArray(cur, end, p.ai);
        case 'b':
        case 'c': return ReadArray(cur, end, p.ab);
        default:
            return Err(at, "unknown property type");
        }
    }

    const uint8_t *data_;
    size_t size_;
    uint32_t version_ = 0;
    bool wide_ = false;
    std::string err_;
    const char *inflateError_ = "";
    z_stream zs_;
    bool zlibReady_ = false;
};

// ---------------------------------------------------------------- ASCII

// Which typed array a named ASCII array becomes; 'K' is KeyAttrDataFloat,
// decided once the file version is known. Unknown names become doubles.
char ArrayKind(const std::string &name)
{
    struct Entry { const char *name; char kind; };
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

class AsciiParser
{
public:
    AsciiParser(const uint8_t *data, size_t size)
        : p_(reinterpret_cast<const char *>(data)), end_(reinterpret_cast<const char *>(data) + size)
    {
    }

    bool Parse(FbxDocument &doc, std::string &error)
    {
        doc = FbxDocument();
        doc.binary = false;
        if (end_ - p_ >= 3 && memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        const uint32_t commentVersion = HeaderCommentVersion();
        if (!ParseList(doc.records, 1, true))
        {
            error = err_;
            return false;
        }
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
        const char *q = p_;
        while (q < end_ && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
            q++;
        static const char tag[] = "; FBX ";
        if (end_ - q < 6 || memcmp(q, tag, 6) != 0)
            return 0;
        q += 6;
        int parts[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++)
        {
            if (q >= end_ || *q < '0' || *q > '9')
                return 0;
            parts[k] = *q++ - '0';
            if (k < 2)
            {
                if (q >= end_ || *q != '.')
                    return 0;
                q++;
            }
        }
        return static_cast<uint32_t>(parts[0] * 1000 + parts[1] * 100 + parts[2] * 10);
    }

private:
    bool Err(const char *what)
    {
        err_ = Format("damaged ASCII FBX file: %s (line %d)", what, line_);
        return false;
    }

    void SkipBlanks()
    {
        while (p_ < end_)
        {
            const char c = *p_;
            if (c == '\n')
            {
                line_++;
                p_++;
            }
            else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
                p_++;
            else if (c == ';')
            {
                while (p_ < end_ && *p_ != '\n')
                    p_++;
            }
            else
                break;
        }
    }

    static bool IsDelimiter(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == '{' ||
               c == '}' || c == ';' || c == '"' || c == '*' || c == '\f' || c == '\v';
    }

    // A word (record name or bare value) at p_.
    std::string_view Word()
    {
        const char *b = p_;
        while (p_ < end_ && !IsDelimiter(*p_))
            p_++;
        return std::string_view(b, static_cast<size_t>(p_ - b));
    }

    // True when the word at p_ is followed by ':' (so it names a record).
    bool WordIsName() const
    {
        const char *q = p_;
        while (q < end_ && !IsDelimiter(*q))
            q++;
        while (q < end_ && (*q == ' ' || *q == '\t'))
            q++;
        return q < end_ && *q == ':';
    }

    bool ParseList(std::vector<FbxRecord> &out, int depth, bool top)
    {
        for (;;)
        {
            SkipBlanks();
            if (p_ >= end_)
            {
                if (top)
                    return true;
                return Err("missing '}' at the end of the file");
            }
            if (*p_ == '}')
            {
                if (top)
                    return Err("unexpected '}'");
                p_++;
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
        if (depth > kMaxRecordDepth)
            return Err("records nested too deeply");
        rec.at = static_cast<uint64_t>(line_);
        std::string_view name = Word();
        if (name.empty())
            return Err("expected a record name");
        rec.name.assign(name.data(), name.size());
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t'))
            p_++;
        if (p_ >= end_ || *p_ != ':')
            return Err("expected ':' after a record name");
        p_++;
        bool expectValue = false;   // after a ','
        for (;;)
        {
            SkipBlanks();
            if (p_ >= end_ || *p_ == '}')
            {
                if (expectValue)
                    return Err("missing value after ','");
                return true;
            }
            const char c = *p_;
            if (c == '{')
            {
                if (expectValue)
                    return Err("missing value after ','");
                p_++;
                rec.block = true;
                return ParseList(rec.children, depth + 1, false);
            }
            if (c == ',')
            {
                // An empty value ("Content: ,") reads as an empty string.
                rec.props.push_back(FbxProperty::String(std::string()));
                p_++;
                expectValue = true;
                continue;
            }
            if (!expectValue && !rec.props.empty())
                return true;   // the next record starts here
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
            SkipBlanks();
            if (p_ < end_ && *p_ == ',')
            {
                p_++;
                expectValue = true;
            }
            else
                expectValue = false;
        }
    }

    static bool IsNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

    bool ParseString(FbxProperty &prop)
    {
        const int startLine = line_;
        p_++;   // opening quote
        std::string s;
        for (;;)
        {
            const char *q = static_cast<const char *>(memchr(p_, '"', static_cast<size_t>(end_ - p_)));
            if (!q)
            {
                line_ = startLine;
                return Err("unterminated string");
            }
            for (const char *r = p_; r < q; r++)
                if (*r == '\n')
                    line_++;
            s.append(p_, q);
            p_ = q + 1;
            break;
        }
        // Escapes: &quot; &cr; &lf;
        if (s.find('&') != std::string::npos)
        {
            std::string o;
            o.reserve(s.size());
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
        const char *b = p_;
        while (p_ < end_ && !IsDelimiter(*p_))
            p_++;
        const char *e = p_;
        if (b == e)
            return Err("expected a number");
        const char *s = b;
        if (*s == '+')
            s++;
        isInt = s < e;
        for (const char *q = (s < e && *s == '-') ? s + 1 : s; q < e; q++)
            if (*q < '0' || *q > '9')
            {
                isInt = false;
                break;
            }
        if (isInt && !(s < e && *s == '-' && e - s == 1))
        {
            auto r = std::from_chars(s, e, iv);
            if (r.ec == std::errc() && r.ptr == e)
            {
                dv = static_cast<double>(iv);
                return true;
            }
        }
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
        prop = isInt ? FbxProperty::Long(iv) : FbxProperty::Double(dv);
        return true;
    }

    bool ParseArray(const std::string &recordName, FbxProperty &prop)
    {
        p_++;   // '*'
        bool isInt = false;
        int64_t declared = 0;
        double dummy = 0;
        if (!NumberToken(isInt, declared, dummy) || !isInt || declared < 0)
            return Err("malformed array count");
        SkipBlanks();
        if (p_ >= end_ || *p_ != '{')
            return Err("expected '{' after an array count");
        p_++;
        SkipBlanks();
        const char kind = ArrayKind(recordName);
        prop.type = kind == 'K' ? 'f' : kind;
        std::vector<double> kd;   // KeyAttrDataFloat as numbers
        bool allInt = true;
        // Each value takes at least two bytes ("0,"), so this bounds the reservation.
        const size_t room = static_cast<size_t>(end_ - p_) / 2 + 1;
        const size_t reserve = std::min<uint64_t>({static_cast<uint64_t>(declared), room, uint64_t(1) << 20});
        if (p_ < end_ && *p_ != '}')
        {
            std::string_view key = Word();
            if (key.empty())
                return Err("expected 'a:' in an array");
            while (p_ < end_ && (*p_ == ' ' || *p_ == '\t'))
                p_++;
            if (p_ >= end_ || *p_ != ':')
                return Err("expected ':' in an array");
            p_++;
            switch (kind)
            {
            case 'i': prop.ai.reserve(reserve); break;
            case 'l': prop.al.reserve(reserve); break;
            case 'f': prop.af.reserve(reserve); break;
            case 'K': kd.reserve(reserve); break;
            default: prop.ad.reserve(reserve); break;
            }
            SkipBlanks();
            if (p_ < end_ && *p_ != '}')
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
                        if (!vInt)
                            iv = static_cast<int64_t>(std::llround(std::isfinite(dv) ? std::clamp(dv, -9e18, 9e18) : 0.0));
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
                        allInt = allInt && vInt;
                        kd.push_back(dv);
                        if (vInt)
                            prop.al.push_back(iv);
                        break;
                    default: prop.ad.push_back(dv); break;
                    }
                    SkipBlanks();
                    if (p_ < end_ && *p_ == ',')
                    {
                        p_++;
                        continue;
                    }
                    break;
                }
            }
        }
        SkipBlanks();
        if (p_ >= end_ || *p_ != '}')
            return Err("expected '}' at the end of an array");
        p_++;
        if (kind == 'K')
        {
            if (allInt)
                prop.type = 'l';   // bit patterns or whole numbers: decided by the version
            else
            {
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

    const char *p_;
    const char *end_;
    int line_ = 1;
    std::string err_;
};

template <typename Out, typename In>
void ConvertAll(const std::vector<In> &in, std::vector<Out> &out)
{
    out.resize(in.size());
    for (size_t k = 0; k < in.size(); k++)
        out[k] = static_cast<Out>(in[k]);
}

template <typename Out>
bool ConvertArray(const FbxProperty &p, std::vector<Out> &out)
{
    switch (p.type)
    {
    case 'i': ConvertAll(p.ai, out); return true;
    case 'l': ConvertAll(p.al, out); return true;
    case 'f': ConvertAll(p.af, out); return true;
    case 'd': ConvertAll(p.ad, out); return true;
    case 'b':
    case 'c': ConvertAll(p.ab, out); return true;
    default: return false;
    }
}

} // namespace

bool IsBinaryFbx(const uint8_t *data, size_t size)
{
    return size >= kBinaryHeaderSize && memcmp(data, kBinaryMagic, kBinaryMagicSize) == 0;
}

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
    if (static_cast<size_t>(end - p) < n + 1 || memcmp(p, first, n) != 0)
        return false;
    p += n;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    return p < end && *p == ':';
}

bool ParseBinary(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error)
{
    return BinaryParser(data, size).Parse(doc, error);
}

bool ParseAscii(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error)
{
    return AsciiParser(data, size).Parse(doc, error);
}

bool ParseDocument(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error)
{
    if (IsBinaryFbx(data, size))
        return ParseBinary(data, size, doc, error);
    if (IsAsciiFbx(data, size))
        return ParseAscii(data, size, doc, error);
    doc = FbxDocument();
    error = "not an FBX file";
    return false;
}

const FbxRecord *FindChild(const FbxRecord &parent, const char *name)
{
    return FindRecord(parent.children, name);
}

const FbxRecord *FindRecord(const std::vector<FbxRecord> &records, const char *name)
{
    for (const FbxRecord &r : records)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool PropInt64(const FbxProperty &p, int64_t &out)
{
    switch (p.type)
    {
    case 'C': case 'Y': case 'I': case 'L':
        out = p.i;
        return true;
    case 'F': case 'D':
        if (!std::isfinite(p.d) || p.d < -9.2e18 || p.d > 9.2e18)
            return false;
        out = static_cast<int64_t>(p.d);
        return true;
    default:
        return false;
    }
}

bool PropDouble(const FbxProperty &p, double &out)
{
    switch (p.type)
    {
    case 'C': case 'Y': case 'I': case 'L':
        out = static_cast<double>(p.i);
        return true;
    case 'F': case 'D':
        out = p.d;
        return true;
    default:
        return false;
    }
}

bool PropArrayInt64(const FbxProperty &p, std::vector<int64_t> &out)
{
    if (p.type == 'f' || p.type == 'd')
    {
        std::vector<double> d;
        ConvertArray(p, d);
        out.resize(d.size());
        for (size_t k = 0; k < d.size(); k++)
        {
            if (!std::isfinite(d[k]) || d[k] < -9.2e18 || d[k] > 9.2e18)
                return false;
            out[k] = static_cast<int64_t>(d[k]);
        }
        return true;
    }
    return ConvertArray(p, out);
}

bool PropArrayInt32(const FbxProperty &p, std::vector<int32_t> &out)
{
    std::vector<int64_t> wide;
    if (!PropArrayInt64(p, wide))
        return false;
    out.resize(wide.size());
    for (size_t k = 0; k < wide.size(); k++)
    {
        if (wide[k] < INT32_MIN || wide[k] > INT32_MAX)
            return false;
        out[k] = static_cast<int32_t>(wide[k]);
    }
    return true;
}

bool PropArrayDouble(const FbxProperty &p, std::vector<double> &out) { return ConvertArray(p, out); }
bool PropArrayFloat(const FbxProperty &p, std::vector<float> &out) { return ConvertArray(p, out); }

size_t PropArraySize(const FbxProperty &p)
{
    switch (p.type)
    {
    case 'i': return p.ai.size();
    case 'l': return p.al.size();
    case 'f': return p.af.size();
    case 'd': return p.ad.size();
    case 'b':
    case 'c': return p.ab.size();
    default: return 0;
    }
}

} // namespace fbxfile
