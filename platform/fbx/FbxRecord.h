#ifndef COBALT_FBX_RECORD_H
#define COBALT_FBX_RECORD_H

// The node-record tree of an FBX file, shared by the binary writer and the
// binary/ASCII readers. The scene model is built from it (import) and turned
// into it (export).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fbxfile {

struct FbxProperty
{
    // 'C' bool, 'Y' i16, 'I' i32, 'L' i64, 'F' f32, 'D' f64, 'S' string, 'R' raw,
    // arrays 'f' f32, 'd' f64, 'l' i64, 'i' i32, 'b' bool (bytes), 'c' byte.
    char type = 0;
    int64_t i = 0;             // C Y I L
    double d = 0.0;            // F D
    std::string str;           // S R (raw bytes, may hold zeros)
    std::vector<int32_t> ai;   // i
    std::vector<int64_t> al;   // l
    std::vector<float> af;     // f
    std::vector<double> ad;    // d
    std::vector<uint8_t> ab;   // b c

    // An array in its file form, read from a binary file and not decoded
    // yet (see ParseOwnedDocument) or deflated ahead of writing: its element
    // count, its encoding (0 raw, 1 zlib) and its bytes as they lie in the
    // file; `at` is the offset of its header, for messages. The PropArray
    // functions decode it, the writer writes it as it is; null `stored`
    // means the typed vector above holds the values. Bytes of a document
    // stay valid while it (or a copy of it) lives: a property copied out of
    // it must not outlive it.
    const uint8_t *stored = nullptr;
    uint32_t storedSize = 0;
    uint32_t count = 0;
    uint32_t encoding = 0;
    uint64_t at = 0;
    // The bytes `stored` points into when the property owns them (an array
    // deflated by the writer, see ArrayDeflater).
    std::shared_ptr<const std::vector<uint8_t>> storedBytes;

    static FbxProperty Bool(bool v) { FbxProperty p; p.type = 'C'; p.i = v ? 1 : 0; return p; }
    static FbxProperty Short(int16_t v) { FbxProperty p; p.type = 'Y'; p.i = v; return p; }
    static FbxProperty Int(int32_t v) { FbxProperty p; p.type = 'I'; p.i = v; return p; }
    static FbxProperty Long(int64_t v) { FbxProperty p; p.type = 'L'; p.i = v; return p; }
    static FbxProperty Float(float v) { FbxProperty p; p.type = 'F'; p.d = v; return p; }
    static FbxProperty Double(double v) { FbxProperty p; p.type = 'D'; p.d = v; return p; }
    static FbxProperty String(std::string v) { FbxProperty p; p.type = 'S'; p.str = std::move(v); return p; }
    static FbxProperty Raw(std::string v) { FbxProperty p; p.type = 'R'; p.str = std::move(v); return p; }
    static FbxProperty Ints(std::vector<int32_t> v) { FbxProperty p; p.type = 'i'; p.ai = std::move(v); return p; }
    static FbxProperty Longs(std::vector<int64_t> v) { FbxProperty p; p.type = 'l'; p.al = std::move(v); return p; }
    static FbxProperty Floats(std::vector<float> v) { FbxProperty p; p.type = 'f'; p.af = std::move(v); return p; }
    static FbxProperty Doubles(std::vector<double> v) { FbxProperty p; p.type = 'd'; p.ad = std::move(v); return p; }
};

// Records laid out as file bytes ahead of writing (see RecordPacker): one
// or more whole records in a row, each end offset counted from the first
// byte, with 64-bit (`wide`, version 7500 on) or 32-bit record headers.
struct PackedRecords
{
    bool wide = true;
    std::vector<uint8_t> bytes;
};

struct FbxRecord
{
    std::string name;
    std::vector<FbxProperty> props;
    std::vector<FbxRecord> children;
    // True for a record that is a "{ }" block (written with a closing null
    // record even when it has no children); false for a leaf value record.
    bool block = false;
    // Where the record starts in the file it was read from, for messages:
    // its byte offset (binary) or its line (ASCII); 0 when made in memory.
    uint64_t at = 0;
    // When set, this stands for the records packed there, written in its
    // place; its other fields are not used. Only the writer looks inside.
    std::shared_ptr<const PackedRecords> packed;
};

// The values of a stored array in its own element type (i, l, f, d, b/c):
// exactly its count of them, or false with a message in `error` when the
// compressed data is damaged or does not come to that count.
bool DecodeStored(const FbxProperty &p, std::vector<int32_t> &out, std::string &error);
bool DecodeStored(const FbxProperty &p, std::vector<int64_t> &out, std::string &error);
bool DecodeStored(const FbxProperty &p, std::vector<float> &out, std::string &error);
bool DecodeStored(const FbxProperty &p, std::vector<double> &out, std::string &error);
bool DecodeStored(const FbxProperty &p, std::vector<uint8_t> &out, std::string &error);

// The bytes of a stored array as they are decoded, handed on in pieces of
// whole elements of elementSize bytes (1, 4 or 8), unaligned, each valid
// during its call only; a piece returns false to stop the decoding. False
// with a message in `error` when the compressed data is damaged or does not
// come to the array's count, false with `error` untouched when a piece
// stopped it. Nothing the size of the declared count is taken up front: a
// stream that ends early fails having held what it gave.
using StoredPiece = std::function<bool(const uint8_t *bytes, size_t size)>;
bool DecodeStoredPieces(const FbxProperty &p, size_t elementSize, const StoredPiece &piece, std::string &error);

// Makes room for `more` elements at the end of `out`, growing it with the
// data decoded so far but never past the declared count; returns the old size.
template <typename T>
size_t GrowStored(std::vector<T> &out, size_t more, size_t declared)
{
    const size_t old = out.size();
    if (old + more > out.capacity())
        out.reserve(std::max(old + more, std::min(declared, 2 * old)));
    out.resize(old + more);
    return old;
}

// --- looking things up in the tree ---

// First direct child with this name, or null.
const FbxRecord *FindChild(const FbxRecord &parent, const char *name);
const FbxRecord *FindRecord(const std::vector<FbxRecord> &records, const char *name);

// Scalar property values of any numeric kind (C Y I L F D). False for other kinds.
bool PropInt64(const FbxProperty &p, int64_t &out);
bool PropDouble(const FbxProperty &p, double &out);

// Array property values of any numeric kind (i l f d b c), converted; a
// stored array is decoded here. False for other kinds and for values out of
// range, and for a damaged stored array, with its message in *error then.
bool PropArrayInt64(const FbxProperty &p, std::vector<int64_t> &out, std::string *error = nullptr);
bool PropArrayDouble(const FbxProperty &p, std::vector<double> &out, std::string *error = nullptr);
bool PropArrayFloat(const FbxProperty &p, std::vector<float> &out, std::string *error = nullptr);
bool PropArrayInt32(const FbxProperty &p, std::vector<int32_t> &out, std::string *error = nullptr);
// The same checks, decoding a stored array piece by piece without keeping
// it: true when PropArray* would succeed, with the number of elements.
bool CheckArrayInt64(const FbxProperty &p, size_t &count, std::string *error = nullptr);
bool CheckArrayFloat(const FbxProperty &p, size_t &count, std::string *error = nullptr);
bool CheckArrayInt32(const FbxProperty &p, size_t &count, std::string *error = nullptr);
// Number of elements of an array property (0 for scalars).
size_t PropArraySize(const FbxProperty &p);

} // namespace fbxfile

#endif
