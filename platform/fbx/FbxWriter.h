#ifndef COBALT_FBX_WRITER_H
#define COBALT_FBX_WRITER_H

// The two steps of writing a binary FBX file: scene model to record tree,
// record tree to bytes.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FbxRecord.h"

class FbxScene;

namespace fbxfile {

// The fixed creation time, file id and footer code written into every file
// (they belong together).
extern const char kCreationTime[];
extern const uint8_t kFileId[16];
extern const uint8_t kFooterCode[16];
extern const uint8_t kFooterMagic[16];

// Arrays whose data is larger than this many bytes are deflated.
const size_t kDeflateThreshold = 128;

// The number of threads that deflate arrays when none is given: one per core.
unsigned DefaultDeflateThreads();

// Deflates the large arrays of records while they are being built: each one
// given is compressed on a worker thread (or on the calling thread when
// there are none, or when too many raw bytes wait) and its values are
// released once compressed, so the raw arrays of a whole file are never held
// at once. The bytes are those WriteBinary would write for the array at the
// same level, whatever the number of threads.
class ArrayDeflater
{
public:
    // `threads` compress in all, the calling thread included (0: one per core).
    explicit ArrayDeflater(int level = 1, unsigned threads = 0);
    ~ArrayDeflater();
    ArrayDeflater(const ArrayDeflater &) = delete;
    ArrayDeflater &operator=(const ArrayDeflater &) = delete;

    // An array property of more than kDeflateThreshold bytes: its values go
    // to be compressed and p keeps its type, count and encoding 1, its bytes
    // coming with Finish. Anything else is left as it is.
    void Add(FbxProperty &p);

    // Waits for every array given and sets their stored bytes in the
    // properties of `records` that were given to Add. False (with `error`)
    // when zlib failed.
    bool Finish(std::vector<FbxRecord> &records, std::string &error);

private:
    struct Job;
    struct State;
    std::unique_ptr<State> mState;
};

// Lays records out as file bytes as soon as they are finished, so that many
// small records take about their size in the file rather than that of their
// tree (a property alone takes over 200 bytes). The records given go, in
// order, to the end of one list: runs of laid-out records as single records
// holding them (FbxRecord::packed), the others as they are. The list is for
// WriteBinary, which writes the same bytes as for the records themselves.
class RecordPacker
{
public:
    // For a file of this version (the width of its record headers).
    explicit RecordPacker(uint32_t version) : mWide(version >= 7500) {}

    // Adds r at the end of `out`: laid out in the current run, or, when it
    // holds an array not in its file form yet (above kDeflateThreshold bytes
    // and not deflated, or still with an ArrayDeflater) or something that
    // does not fit the format (WriteBinary says what), moved there as it is
    // after the run so far.
    void Add(FbxRecord r, std::vector<FbxRecord> &out);

    // Ends the current run: moves it to the end of `out`. Every Add is to
    // be followed by a Flush to the same list before the list is used.
    void Flush(std::vector<FbxRecord> &out);

private:
    bool mWide;
    std::vector<uint8_t> mRun;
};

// The top-level records of a binary file for the scene. False (with a
// message in `error`) for a scene that cannot be written as it is, such as
// a polygon naming a control point that does not exist. With a deflater,
// the records are for WriteBinary only: the large arrays come deflated by
// it (see ArrayDeflater), as they are built, and the objects and
// connections come laid out as file bytes where they can (see
// RecordPacker). On failure the records are unspecified (and not to be
// written).
bool SceneToRecords(const FbxScene &scene, uint32_t version, std::vector<FbxRecord> &records, std::string &error,
                    ArrayDeflater *deflater = nullptr);

// The same records, the scene's bulk arrays freed as they are turned into
// records: each mesh's control points, polygons and layer element values,
// and each cluster's weights, once that mesh or cluster is written (even
// when the call fails later). The meshes and clusters are left empty, for a
// caller that has no further use for the scene; its other objects are kept.
bool SceneToRecordsReleasing(FbxScene &scene, uint32_t version, std::vector<FbxRecord> &records,
                             std::string &error, ArrayDeflater *deflater = nullptr);

// The bytes of a binary FBX file: header, records (64-bit record headers
// from version 7500 on, 32-bit below), the closing null record and the
// footer. False (with `error`) when something does not fit the format
// (a name longer than 255 bytes, an array or file too large for its fields).
// Arrays in their file form (FbxProperty::stored) are written as they are;
// the others above kDeflateThreshold bytes are deflated at
// `compressionLevel` on `threads` threads (0: one per core). The bytes do
// not depend on the number of threads.
bool WriteBinary(const std::vector<FbxRecord> &records, uint32_t version, std::vector<uint8_t> &out,
                 std::string &error, int compressionLevel = 1, unsigned threads = 0);

// The same bytes written to a stream as they are laid out, without holding
// the file in memory. False (with `error`) for records that do not fit the
// format (nothing is written then) or a failed write.
bool WriteBinary(const std::vector<FbxRecord> &records, uint32_t version, std::FILE *file, std::string &error,
                 int compressionLevel = 1, unsigned threads = 0);

} // namespace fbxfile

#endif
