// The binary FBX parser: 32- and 64-bit record headers, raw and deflated arrays.
#include "FbxReader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace fbxfile {

namespace {

// The literal carries one more NUL of its own after the 23 bytes, so its length is kept in a
// separate constant instead of being taken with sizeof.
const char kBinaryMagic[] = "Kaydara FBX Binary  \0\x1a\0";   // 23 bytes with the NUL, 0x1A, 0x00
constexpr size_t kBinaryMagicSize = 23;
// The magic is followed by a four-byte version: 23 + 4 = 27, the offset of the first record.
constexpr size_t kBinaryHeaderSize = 27;

// zlib cannot expand its input by more than about 1032 times.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Fields lie at arbitrary offsets, so the value is copied out with memcpy instead of being read
// through a cast pointer, which could be misaligned. No bytes are swapped: the result is
// little-endian because the host is.
template <typename T>
T LoadLE(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

// Walks the record tree of a buffer it borrows. Parse reads the version first, because it fixes
// the header width that ParseRecord relies on; ParseRecord then recurses through the children and
// hands each property to ParseProperty. Scalars and strings are copied out, but arrays stay as
// pointers into the buffer, which must therefore outlive the document until they are decoded. A
// failing step leaves its message in mErr and returns false all the way up.
class BinaryParser
{
public:
    BinaryParser(const uint8_t *data, size_t size) : mData(data), mSize(size) {}

    // On failure the document may hold the records read so far; both callers reset it.
    bool Parse(FbxDocument &doc, std::string &error)
    {
        doc = FbxDocument();
        doc.binary = true;
        if (!IsBinaryFbx(mData, mSize))
            return Fail(error, "not a binary FBX file");
        // IsBinaryFbx has already required 27 bytes, so the four at offset 23 are there.
        mVersion = LoadLE<uint32_t>(mData + kBinaryMagicSize);
        doc.version = mVersion;
        // From version 7500 on, the three numbers of a record header are 64-bit; before that they
        // are 32-bit. This must be set before the first ParseRecord.
        mWide = mVersion >= 7500;
        size_t pos = kBinaryHeaderSize;
        for (;;)
        {
            if (pos == mSize)
                break;   // no closing null record: accepted
            FbxRecord rec;
            bool isNull = false;
            if (!ParseRecord(pos, mSize, 1, rec, isNull))
                return Fail(error, mErr);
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
    // Returns false so that a check can report and leave in a single return statement; Parse later
    // copies mErr to its caller.
    bool Err(size_t at, const char *what)
    {
        mErr = std::string("damaged binary FBX file: ") + what + " at offset " + std::to_string(at);
        return false;
    }

    // Three numbers and the one-byte name length: 3 * 8 + 1 = 25 or 3 * 4 + 1 = 13. A null record
    // is exactly this long.
    size_t HeaderSize() const { return mWide ? 25 : 13; }

    // One record starting at pos, which must end at or before limit.
    bool ParseRecord(size_t &pos, size_t limit, int depth, FbxRecord &rec, bool &isNull)
    {
        // Both callers pass a pos below limit, so the subtraction that follows cannot wrap. The
        // later length checks also compare with the bytes remaining, since adding an untrusted
        // length to an offset could overflow.
        const size_t hs = HeaderSize();
        if (limit - pos < hs)
            return Err(pos, "truncated record header");
        uint64_t endOffset, numProps, propLen;
        const uint8_t *h = mData + pos;
        if (mWide)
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
        // The name length is the last byte of the header in both widths: index 24 or 12.
        const uint8_t nameLen = h[hs - 1];
        // An end offset of zero marks a null record. The other fields must then be zero too, and
        // pos moves past the header alone.
        if (endOffset == 0)
        {
            if (numProps != 0 || propLen != 0 || nameLen != 0)
                return Err(pos, "malformed null record");
            isNull = true;
            pos += hs;
            return true;
        }
        // The null record closing a block lies one level below the block's
        // own records and is no record of its own: only a real one counts.
        if (depth > kMaxRecordDepth)
            return Err(pos, "records nested too deeply");
        isNull = false;
        rec.at = pos;
        // End offsets count from the start of the file, not of the record. With a 13-byte header
        // at offset 27, the smallest valid one is 40. The test is made in 64 bits, before the
        // value is narrowed to size_t.
        if (endOffset > limit || endOffset < pos + hs)
            return Err(pos, "record end offset out of range");
        const size_t end = static_cast<size_t>(endOffset);
        size_t cur = pos + hs;
        if (nameLen > end - cur)
            return Err(pos, "record name runs past the record");
        rec.name.assign(reinterpret_cast<const char *>(mData + cur), nameLen);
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
        // Each property moves cur by its own size, so the walk has to land exactly on the declared
        // end; otherwise what follows would be read as child records from the wrong place.
        if (cur != propEnd)
            return Err(cur, "property list length does not match its properties");
        // Bytes left after the properties mean a nested block. The flag is kept apart from the
        // children because a block holding only its null record has none, yet still differs from a
        // leaf.
        if (cur < end)
        {
            rec.block = true;
            while (cur < end)
            {
                FbxRecord child;
                bool childNull = false;
                // The child's limit is this record's end, so a child cannot reach into its
                // parent's next sibling.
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
        // Children that fill the block exactly, with no null record after them, are accepted as
        // well.
        pos = end;
        return true;
    }

    // An array property: its header is checked and its bytes are left
    // where they are, to be decoded when asked for (DecodeStored).
    bool ReadArray(size_t &cur, size_t end, FbxProperty &p, size_t elemSize)
    {
        // The type byte has already been consumed, so this offset, also kept in p.at for later
        // decoding errors, is that of the count field.
        const size_t at = cur;
        if (end - cur < 12)
            return Err(at, "truncated array header");
        const uint32_t count = LoadLE<uint32_t>(mData + cur);
        const uint32_t encoding = LoadLE<uint32_t>(mData + cur + 4);
        const uint32_t stored = LoadLE<uint32_t>(mData + cur + 8);
        cur += 12;
        if (stored > end - cur)
            return Err(at, "array data runs past the property list");
        // Widened first: a 32-bit count times 8 can exceed 32 bits. For the deflated case, 100
        // stored bytes allow at most 100 * 1032 + 64 = 103264 bytes, or 25816 floats.
        const uint64_t bytes = uint64_t(count) * elemSize;
        if (encoding == 0)
        {
            if (bytes != stored)
                return Err(at, "raw array length does not match its count");
        }
        else if (encoding == 1)
        {
            // The count is checked against what the compressed bytes can
            // hold, so a lying one allocates nothing when decoded.
            if (bytes > uint64_t(stored) * kMaxDeflateRatio + 64)
                return Err(at, "compressed array is too small for its count");
        }
        else
            return Err(at, "unknown array encoding");
        // A non-null pointer here is also what tells DecodeAll that the array still has to be
        // decoded.
        p.stored = mData + cur;
        p.storedSize = stored;
        p.count = count;
        p.encoding = encoding;
        p.at = at;
        cur += stored;
        return true;
    }

    // Reads the type byte, then a value whose size follows from it, and leaves cur just past the
    // value. When it fails, the caller abandons the whole parse, so a half-filled property does
    // not matter.
    bool ParseProperty(size_t &cur, size_t end, FbxProperty &p)
    {
        const size_t at = cur;
        if (cur >= end)
            return Err(at, "missing property");
        p.type = static_cast<char>(mData[cur++]);
        const size_t left = end - cur;
        const uint8_t *d = mData + cur;
        switch (p.type)
        {
        case 'C':
            if (left < 1) return Err(at, "truncated property");
            // Any nonzero byte becomes 1.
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
        // Both have a four-byte length and then the bytes. The length is taken as given, so
        // embedded NULs are kept.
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
        case 'f': return ReadArray(cur, end, p, 4);
        case 'd': return ReadArray(cur, end, p, 8);
        case 'l': return ReadArray(cur, end, p, 8);
        case 'i': return ReadArray(cur, end, p, 4);
        case 'b':
        case 'c': return ReadArray(cur, end, p, 1);
        default:
            return Err(at, "unknown property type");
        }
    }

    // Borrowed, never freed here.
    const uint8_t *mData;
    size_t mSize;
    uint32_t mVersion = 0;
    bool mWide = false;
    std::string mErr;
};

// One zlib stream per thread serves every array it decodes.
class Inflater
{
public:
    ~Inflater()
    {
        // The stream has something to release only once inflateInit has succeeded.
        if (mReady)
            inflateEnd(&mZstream);
    }

    // Inflates a zlib stream of `size` bytes, handing them to `piece` as
    // they come, in pieces of a whole number of elements of any size that
    // divides kPiece: false with the reason in `why` when the stream is
    // damaged or does not come to that size, or when `piece` refuses one
    // (`refused` then).
    bool Run(const uint8_t *src, uint32_t srcLen, size_t size, const StoredPiece &piece, const char *&why,
             bool &refused)
    {
        refused = false;
        if (!mReady)
        {
            // inflateInit reads the allocator and input fields; zeros select zlib's own allocator
            // and no input yet.
            memset(&mZstream, 0, sizeof(mZstream));
            const int ret = inflateInit(&mZstream);
            if (ret == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (ret != Z_OK)
            {
                why = "cannot start zlib";
                return false;
            }
            // From now on the stream is only reset, which keeps zlib's allocated state for the
            // next array.
            mReady = true;
        }
        else if (inflateReset(&mZstream) != Z_OK)
        {
            why = "cannot restart zlib";
            return false;
        }
        if (mBuffer.empty())
            mBuffer.resize(kPiece);
        mZstream.next_in = const_cast<Bytef *>(src);
        mZstream.avail_in = srcLen;
        size_t have = 0;   // bytes inflated so far
        size_t held = 0;   // of which still in the buffer
        uint8_t scratch[16];
        // The reason for any zlib status without a message of its own below, such as corrupt data.
        why = "damaged compressed array";
        for (;;)
        {
            const bool full = have == size;
            // Once the declared size is reached, inflate into a scratch
            // buffer to find out whether the stream ends there or holds more.
            mZstream.next_out = full ? scratch : mBuffer.data() + held;
            // Output stops at the end of the buffer or at the declared size, whichever is nearer.
            // For 100000 bytes the first round has room for 65536 and a later one for 34464. With
            // a size of 0 the scratch buffer is used at once, and `piece` is never called.
            const size_t room = full ? sizeof(scratch) : std::min(kPiece - held, size - have);
            mZstream.avail_out = static_cast<uInt>(room);
            // With Z_FINISH, zlib answers Z_BUF_ERROR when the output fills up before the stream
            // ends. That is the normal course for a large array, so only unused output room makes
            // it an error below.
            const int ret = inflate(&mZstream, Z_FINISH);
            const size_t produced = room - mZstream.avail_out;
            if (full && produced)
            {
                why = "compressed array is longer than its count";
                return false;
            }
            have += produced;
            held += produced;
            // Pieces go out before the end of the stream, with its checksum, has been seen. A
            // consumer may thus have received data when Run returns false, and has to discard it.
            if (held && (held == kPiece || have == size))
            {
                if (!piece(mBuffer.data(), held))
                {
                    refused = true;
                    return false;
                }
                held = 0;
            }
            if (ret == Z_STREAM_END)
            {
                if (have == size)
                    return true;
                why = "compressed array is shorter than its count";
                return false;
            }
            if (ret == Z_BUF_ERROR && mZstream.avail_out != 0)
            {
                // Room for output but no progress: the input ran out.
                why = "truncated compressed array";
                return false;
            }
            if (ret == Z_MEM_ERROR)
                throw std::bad_alloc();   // running out of memory, not a damaged array
            if (ret != Z_OK && ret != Z_BUF_ERROR)
                return false;
        }
    }

private:
    // A multiple of every element size (1, 4, 8).
    static constexpr size_t kPiece = size_t(1) << 16;

    // Left uninitialized until the first Run; mReady tells whether it may be used.
    z_stream mZstream;
    bool mReady = false;
    std::vector<uint8_t> mBuffer;
};

// T must have the element size of the property's type: count is in elements, and ReadArray checked
// the bytes against that size. A raw 'i' array of 10 has 40 bytes, while int64_t would copy 80.
template <typename T>
bool Decode(const FbxProperty &p, std::vector<T> &out, std::string &error)
{
    out.clear();
    if (p.encoding == 0)
    {
        // The parser checked that the bytes are all there.
        out.resize(p.count);
        if (p.count)
            memcpy(out.data(), p.stored, size_t(p.count) * sizeof(T));
        return true;
    }
    // Pieces hold whole elements, so the division leaves no remainder. The lambda accepts every
    // piece, so a failure here comes from the stream and has set the error.
    const bool ok = DecodeStoredPieces(p, sizeof(T), [&](const uint8_t *bytes, size_t size) {
        const size_t n = size / sizeof(T);
        const size_t old = GrowStored(out, n, p.count);
        memcpy(out.data() + old, bytes, size);
        return true;
    }, error);
    if (!ok)
    {
        // Drops the elements of pieces that arrived before the failure, and their memory.
        out.clear();
        out.shrink_to_fit();
    }
    return ok;
}

// Every stored array of the records into its typed vector.
bool DecodeAll(std::vector<FbxRecord> &records, std::string &error)
{
    for (FbxRecord &r : records)
    {
        for (FbxProperty &p : r.props)
        {
            // Scalars, strings and arrays already decoded have nothing stored.
            if (!p.stored)
                continue;
            bool ok = false;
            switch (p.type)
            {
            case 'i': ok = Decode(p, p.ai, error); break;
            case 'l': ok = Decode(p, p.al, error); break;
            case 'f': ok = Decode(p, p.af, error); break;
            case 'd': ok = Decode(p, p.ad, error); break;
            default: ok = Decode(p, p.ab, error); break;
            }
            if (!ok)
                return false;
            // The property no longer refers to the input, so the caller's buffer may go once every
            // array has been through here.
            p.stored = nullptr;
            p.storedSize = p.count = p.encoding = 0;
        }
        if (!DecodeAll(r.children, error))
            return false;
    }
    return true;
}

} // namespace

bool IsBinaryFbx(const uint8_t *data, size_t size)
{
    // The size is tested first, so memcmp does not read past a short buffer. It asks for the whole
    // 27-byte header, not just the magic, because Parse goes on to read the version.
    return size >= kBinaryHeaderSize && memcmp(data, kBinaryMagic, kBinaryMagicSize) == 0;
}

// Decodes every array at once, so `data` is needed only during the call. ParseOwnedDocument leaves
// them stored instead.
bool ParseBinary(const uint8_t *data, size_t size, FbxDocument &doc, std::string &error)
{
    if (!BinaryParser(data, size).Parse(doc, error) || !DecodeAll(doc.records, error))
    {
        doc = FbxDocument();
        return false;
    }
    return true;
}

// For binary input the arrays stay undecoded and point into `source`, which the document then
// shares to keep them valid. Their compressed contents are not checked here, so damage in them
// shows only when they are decoded.
bool ParseOwnedDocument(std::shared_ptr<const uint8_t[]> source, size_t size, FbxDocument &doc, std::string &error)
{
    const uint8_t *data = source && size ? source.get() : reinterpret_cast<const uint8_t *>("");
    // Any other input goes to ParseDocument, and the source is not attached to the document here.
    if (!IsBinaryFbx(data, size))
        return ParseDocument(data, size, doc, error);
    if (!BinaryParser(data, size).Parse(doc, error))
    {
        doc = FbxDocument();
        return false;
    }
    // Moving the shared pointer does not move the bytes, so the pointers already held by the
    // properties stay good.
    doc.source = std::move(source);
    return true;
}

// Works on a copy, so the caller may change or free its vector afterwards.
bool ParseOwnedDocument(const std::vector<uint8_t> &bytes, FbxDocument &doc, std::string &error)
{
    std::shared_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty())
        memcpy(copy.get(), bytes.data(), bytes.size());
    return ParseOwnedDocument(std::move(copy), bytes.size(), doc, error);
}

// A raw array arrives as one piece of its full size, straight from the source; a deflated one in
// pieces of at most 64 KiB. An empty array yields no piece, though a deflated one must still be a
// valid empty stream.
bool DecodeStoredPieces(const FbxProperty &p, size_t elementSize, const StoredPiece &piece, std::string &error)
{
    const size_t size = size_t(p.count) * elementSize;
    if (p.encoding == 0)
        return size == 0 || piece(p.stored, size);
    // The stream and buffer are shared by all decoding on this thread, so `piece` must not decode
    // another compressed array itself: that would reset the stream in mid-use.
    thread_local Inflater inflater;
    const char *why = "";
    bool refused = false;
    if (inflater.Run(p.stored, p.storedSize, size, piece, why, refused))
        return true;
    // A refusal by `piece` leaves `error` untouched, which lets the caller tell its own stop from
    // a damaged array.
    if (refused)
        return false;
    error = std::string("damaged binary FBX file: ") + why + " at offset " + std::to_string(p.at);
    return false;
}

// The caller picks the overload that fits p.type; nothing here compares the two.
bool DecodeStored(const FbxProperty &p, std::vector<int32_t> &out, std::string &error) { return Decode(p, out, error); }
bool DecodeStored(const FbxProperty &p, std::vector<int64_t> &out, std::string &error) { return Decode(p, out, error); }
bool DecodeStored(const FbxProperty &p, std::vector<float> &out, std::string &error) { return Decode(p, out, error); }
bool DecodeStored(const FbxProperty &p, std::vector<double> &out, std::string &error) { return Decode(p, out, error); }
bool DecodeStored(const FbxProperty &p, std::vector<uint8_t> &out, std::string &error) { return Decode(p, out, error); }

} // namespace fbxfile
