// Record tree to the bytes of a binary FBX file.

#include <cstring>
#include <limits>

#include <zlib.h>

#include "FbxWriter.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The FBX writer copies arrays as they lie in memory: little-endian hosts only"
#endif

namespace fbxfile {

const char kCreationTime[] = "1970-01-01 10:00:00:000";
const uint8_t kFileId[16] = {0x28, 0xB3, 0x2A, 0xEB, 0xB6, 0x24, 0xCC, 0xC2,
                             0xBF, 0xC8, 0xB0, 0x2A, 0xA9, 0x2B, 0xFC, 0xF1};
const uint8_t kFooterCode[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                                 0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};
const uint8_t kFooterMagic[16] = {0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E,
                                  0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B};

namespace {

class Writer
{
public:
    Writer(std::vector<uint8_t> &out, bool wide, int level) : mOut(out), mWide(wide), mLevel(level) {}

    bool Record(const FbxRecord &r)
    {
        if (r.name.size() > 255)
            return Fail("record name longer than 255 bytes: " + r.name.substr(0, 40) + "...");
        const size_t start = mOut.size();
        const size_t headerSize = mWide ? 24 : 12;
        mOut.resize(start + headerSize);
        U8((uint8_t)r.name.size());
        Bytes(r.name.data(), r.name.size());
        const size_t propStart = mOut.size();
        for (const FbxProperty &p : r.props)
            if (!Property(p))
                return false;
        const size_t propLen = mOut.size() - propStart;
        for (const FbxRecord &c : r.children)
            if (!Record(c))
                return false;
        if (r.block || !r.children.empty())
            NullRecord();
        return Patch(start, mOut.size(), r.props.size(), propLen);
    }

    void NullRecord() { mOut.resize(mOut.size() + (mWide ? 25 : 13), 0); }

    const std::string &Error() const { return mError; }

    void U8(uint8_t v) { mOut.push_back(v); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void Bytes(const void *p, size_t n)
    {
        if (n)
        {
            const size_t at = mOut.size();
            mOut.resize(at + n);
            std::memcpy(mOut.data() + at, p, n);
        }
    }

private:
    bool Fail(const std::string &e)
    {
        mError = e;
        return false;
    }

    bool Patch(size_t at, size_t end, size_t numProps, size_t propLen)
    {
        if (mWide)
        {
            uint64_t v[3] = {end, numProps, propLen};
            std::memcpy(mOut.data() + at, v, 24);
            return true;
        }
        if (end > 0xFFFFFFFFu || numProps > 0xFFFFFFFFu || propLen > 0xFFFFFFFFu)
            return Fail("file too large for 32-bit record offsets (write version 7500 or later)");
        uint32_t v[3] = {(uint32_t)end, (uint32_t)numProps, (uint32_t)propLen};
        std::memcpy(mOut.data() + at, v, 12);
        return true;
    }

    bool Property(const FbxProperty &p)
    {
        U8((uint8_t)p.type);
        switch (p.type)
        {
        case 'C': U8(p.i ? 1 : 0); return true;
        case 'Y': { int16_t v = (int16_t)p.i; Bytes(&v, 2); return true; }
        case 'I': { int32_t v = (int32_t)p.i; Bytes(&v, 4); return true; }
        case 'L': { int64_t v = p.i; Bytes(&v, 8); return true; }
        case 'F': { float v = (float)p.d; Bytes(&v, 4); return true; }
        case 'D': { double v = p.d; Bytes(&v, 8); return true; }
        case 'S':
        case 'R':
            if (p.str.size() > 0xFFFFFFFFu)
                return Fail("string property too long");
            U32((uint32_t)p.str.size());
            Bytes(p.str.data(), p.str.size());
            return true;
        case 'i': return Array(p.ai.data(), p.ai.size(), 4);
        case 'l': return Array(p.al.data(), p.al.size(), 8);
        case 'f': return Array(p.af.data(), p.af.size(), 4);
        case 'd': return Array(p.ad.data(), p.ad.size(), 8);
        case 'b':
        case 'c': return Array(p.ab.data(), p.ab.size(), 1);
        default:
            return Fail(std::string("unknown property type '") + (char)p.type + "'");
        }
    }

    bool Array(const void *data, size_t count, size_t elemSize)
    {
        const size_t raw = count * elemSize;
        if (count > 0xFFFFFFFFu || raw > 0xFFFFFFFFu)
            return Fail("array too large for the format");
        U32((uint32_t)count);
        if (raw <= kDeflateThreshold)
        {
            U32(0);
            U32((uint32_t)raw);
            Bytes(data, raw);
            return true;
        }
        U32(1);
        const size_t lenAt = mOut.size();
        U32(0);
        uLongf bound = compressBound((uLong)raw);
        const size_t at = mOut.size();
        mOut.resize(at + bound);
        uLongf len = bound;
        if (compress2(mOut.data() + at, &len, (const Bytef *)data, (uLong)raw, mLevel) != Z_OK)
            return Fail("deflate failed");
        if (len > 0xFFFFFFFFu)
            return Fail("array too large for the format");
        mOut.resize(at + len);
        uint32_t len32 = (uint32_t)len;
        std::memcpy(mOut.data() + lenAt, &len32, 4);
        return true;
    }

    std::vector<uint8_t> &mOut;
    bool mWide;
    int mLevel;
    std::string mError;
};

} // namespace

bool WriteBinary(const std::vector<FbxRecord> &records, uint32_t version, std::vector<uint8_t> &out,
                 std::string &error, int compressionLevel)
{
    out.clear();
    Writer w(out, version >= 7500, compressionLevel);
    static const char magic[] = "Kaydara FBX Binary  ";
    w.Bytes(magic, 20);
    w.U8(0x00);
    w.U8(0x1A);
    w.U8(0x00);
    w.U32(version);
    for (const FbxRecord &r : records)
        if (!w.Record(r))
        {
            error = w.Error();
            out.clear();
            return false;
        }
    w.NullRecord();

    w.Bytes(kFooterCode, 16);
    size_t pad = 16 - out.size() % 16;   // 1 to 16, never 0
    out.resize(out.size() + pad, 0);
    w.U32(0);
    w.U32(version);
    out.resize(out.size() + 120, 0);
    w.Bytes(kFooterMagic, 16);
    return true;
}

} // namespace fbxfile
