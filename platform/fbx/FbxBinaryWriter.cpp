// Record tree to the bytes of a binary FBX file.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include <zlib.h>

#include "FbxParallel.h"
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

// The values of an array property: where they lie, how many, how large.
bool ArrayData(const FbxProperty &p, const void *&data, size_t &count, size_t &elemSize)
{
    switch (p.type)
    {
    case 'i': data = p.ai.data(); count = p.ai.size(); elemSize = 4; return true;
    case 'l': data = p.al.data(); count = p.al.size(); elemSize = 8; return true;
    case 'f': data = p.af.data(); count = p.af.size(); elemSize = 4; return true;
    case 'd': data = p.ad.data(); count = p.ad.size(); elemSize = 8; return true;
    case 'b':
    case 'c': data = p.ab.data(); count = p.ab.size(); elemSize = 1; return true;
    default: return false;
    }
}

// True for an array in memory that is written deflated (one that fits the
// format's 32-bit fields; a larger one fails when written).
bool Deflated(const FbxProperty &p, const void *&data, size_t &raw)
{
    size_t count = 0, elemSize = 0;
    if (p.stored || !ArrayData(p, data, count, elemSize))
        return false;
    raw = count * elemSize;
    return raw > kDeflateThreshold && count <= 0xFFFFFFFFu && raw <= 0xFFFFFFFFu;
}

// compress2 into a buffer that is not zero-filled first; out gets exactly
// the compressed bytes. zlib running out of memory is running out of memory
// (std::bad_alloc), not a failure of the deflate.
bool DeflateBytes(const void *data, size_t size, int level, std::vector<uint8_t> &out)
{
    uLongf len = compressBound(static_cast<uLong>(size));
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
    const int ret = compress2(buf.get(), &len, static_cast<const Bytef *>(data), static_cast<uLong>(size), level);
    if (ret == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (ret != Z_OK)
        return false;
    out.assign(buf.get(), buf.get() + len);
    return true;
}

// Where the bytes of a file go: the end of a buffer (offsets counting from
// its first byte) or a stream.
class Sink
{
public:
    explicit Sink(std::vector<uint8_t> *out, std::FILE *file = nullptr)
        : mOut(out), mFile(file), mWritten(out ? out->size() : 0)
    {
    }

    void Bytes(const void *p, size_t n)
    {
        mWritten += n;
        if (mOut)
        {
            const size_t old = mOut->size();
            mOut->resize(old + n);
            if (n)
                std::memcpy(mOut->data() + old, p, n);
        }
        else if (n && mOk)
            mOk = std::fwrite(p, 1, n, mFile) == n;
    }
    void Zeros(size_t n)
    {
        static const uint8_t zeros[128] = {};
        for (; n > sizeof(zeros); n -= sizeof(zeros))
            Bytes(zeros, sizeof(zeros));
        Bytes(zeros, n);
    }
    void U8(uint8_t v) { Bytes(&v, 1); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    size_t Written() const { return mWritten; }
    bool Ok() const { return mOk; }

private:
    std::vector<uint8_t> *mOut;
    std::FILE *mFile;
    size_t mWritten;
    bool mOk = true;
};

// Lays out the records in two passes: the sizes of every record (checking
// that everything fits the format), then the bytes, in one sequential
// write with each record's end offset known before its header is written.
class Writer
{
public:
    Writer(bool wide, const std::vector<std::vector<uint8_t>> &deflated) : mWide(wide), mDeflated(deflated) {}

    // Sizes of all records, in the order they are written, the first
    // starting at offset `start`; false (with Error()) for something that
    // does not fit the format.
    bool Measure(const FbxRecord *records, size_t count, size_t start, size_t *total = nullptr)
    {
        mSizes.clear();
        mNextDeflated = 0;
        size_t end = start;
        for (size_t k = 0; k < count; k++)
        {
            size_t size = 0;
            if (!MeasureRecord(records[k], end, size))
                return false;
            end += size;
        }
        if (total)
            *total = end - start;
        return true;
    }

    void Write(const FbxRecord *records, size_t count, Sink &sink)
    {
        mNextRecord = 0;
        mNextDeflated = 0;
        for (size_t k = 0; k < count; k++)
            Record(records[k], sink);
    }

    size_t NullRecordSize() const { return mWide ? 25 : 13; }
    const std::string &Error() const { return mError; }

private:
    struct Sizes
    {
        size_t total, props;
    };

    bool Fail(const std::string &e)
    {
        mError = e;
        return false;
    }

    bool MeasureRecord(const FbxRecord &r, size_t at, size_t &size)
    {
        if (r.packed)
        {
            if (r.packed->wide != mWide)
                return Fail(std::string("records laid out for ") + (r.packed->wide ? "64" : "32") +
                            "-bit record offsets in a file with " + (mWide ? "64" : "32") + "-bit ones");
            size = r.packed->bytes.size();
            if (!mWide && at + size > 0xFFFFFFFFu)
                return Fail("file too large for 32-bit record offsets (write version 7500 or later)");
            return true;
        }
        if (r.name.size() > 255)
            return Fail("record name longer than 255 bytes: " + r.name.substr(0, 40) + "...");
        const size_t index = mSizes.size();
        mSizes.push_back({0, 0});
        size_t props = 0;
        for (const FbxProperty &p : r.props)
        {
            size_t n = 0;
            if (!MeasureProperty(p, n))
                return false;
            props += n;
        }
        size = (mWide ? 25 : 13) + r.name.size() + props;
        for (const FbxRecord &c : r.children)
        {
            size_t n = 0;
            if (!MeasureRecord(c, at + size, n))
                return false;
            size += n;
        }
        if (r.block || !r.children.empty())
            size += NullRecordSize();
        if (!mWide && (at + size > 0xFFFFFFFFu || r.props.size() > 0xFFFFFFFFu || props > 0xFFFFFFFFu))
            return Fail("file too large for 32-bit record offsets (write version 7500 or later)");
        mSizes[index] = {size, props};
        return true;
    }

    bool MeasureProperty(const FbxProperty &p, size_t &n)
    {
        switch (p.type)
        {
        case 'C': n = 2; return true;
        case 'Y': n = 3; return true;
        case 'I': case 'F': n = 5; return true;
        case 'L': case 'D': n = 9; return true;
        case 'S':
        case 'R':
            if (p.str.size() > 0xFFFFFFFFu)
                return Fail("string property too long");
            n = 5 + p.str.size();
            return true;
        case 'i': case 'l': case 'f': case 'd': case 'b': case 'c':
        {
            if (p.stored)
            {
                n = 13 + p.storedSize;
                return true;
            }
            const void *data = nullptr;
            size_t count = 0, elemSize = 0;
            ArrayData(p, data, count, elemSize);
            const size_t raw = count * elemSize;
            if (count > 0xFFFFFFFFu || raw > 0xFFFFFFFFu)
                return Fail("array too large for the format");
            if (raw <= kDeflateThreshold)
            {
                n = 13 + raw;
                return true;
            }
            const std::vector<uint8_t> &z = mDeflated[mNextDeflated++];
            if (z.size() > 0xFFFFFFFFu)
                return Fail("array too large for the format");
            n = 13 + z.size();
            return true;
        }
        default:
            return Fail(std::string("unknown property type '") + (char)p.type + "'");
        }
    }

    void Record(const FbxRecord &r, Sink &sink)
    {
        if (r.packed)
        {
            Packed(*r.packed, sink);
            return;
        }
        const Sizes sizes = mSizes[mNextRecord++];
        const uint64_t end = sink.Written() + sizes.total;
        if (mWide)
        {
            const uint64_t v[3] = {end, r.props.size(), sizes.props};
            sink.Bytes(v, 24);
        }
        else
        {
            const uint32_t v[3] = {(uint32_t)end, (uint32_t)r.props.size(), (uint32_t)sizes.props};
            sink.Bytes(v, 12);
        }
        sink.U8((uint8_t)r.name.size());
        sink.Bytes(r.name.data(), r.name.size());
        for (const FbxProperty &p : r.props)
            Property(p, sink);
        for (const FbxRecord &c : r.children)
            Record(c, sink);
        if (r.block || !r.children.empty())
            sink.Zeros(NullRecordSize());
    }

    void Property(const FbxProperty &p, Sink &sink)
    {
        sink.U8((uint8_t)p.type);
        switch (p.type)
        {
        case 'C': sink.U8(p.i ? 1 : 0); return;
        case 'Y': { int16_t v = (int16_t)p.i; sink.Bytes(&v, 2); return; }
        case 'I': { int32_t v = (int32_t)p.i; sink.Bytes(&v, 4); return; }
        case 'L': { int64_t v = p.i; sink.Bytes(&v, 8); return; }
        case 'F': { float v = (float)p.d; sink.Bytes(&v, 4); return; }
        case 'D': { double v = p.d; sink.Bytes(&v, 8); return; }
        case 'S':
        case 'R':
            sink.U32((uint32_t)p.str.size());
            sink.Bytes(p.str.data(), p.str.size());
            return;
        default:
            break;
        }
        if (p.stored)
        {
            sink.U32(p.count);
            sink.U32(p.encoding);
            sink.U32(p.storedSize);
            sink.Bytes(p.stored, p.storedSize);
            return;
        }
        const void *data = nullptr;
        size_t count = 0, elemSize = 0;
        ArrayData(p, data, count, elemSize);
        const size_t raw = count * elemSize;
        sink.U32((uint32_t)count);
        if (raw <= kDeflateThreshold)
        {
            sink.U32(0);
            sink.U32((uint32_t)raw);
            sink.Bytes(data, raw);
            return;
        }
        // Deflated beforehand, in the order the arrays are written.
        const std::vector<uint8_t> &z = mDeflated[mNextDeflated++];
        sink.U32(1);
        sink.U32((uint32_t)z.size());
        sink.Bytes(z.data(), z.size());
    }

    // Packed records, their end offsets moved to where they now start.
    void Packed(const PackedRecords &packed, Sink &sink)
    {
        mScratch.assign(packed.bytes.begin(), packed.bytes.end());
        const uint64_t base = sink.Written();
        for (size_t at = 0; at < mScratch.size();)
            at = Rebase(at, base);
        sink.Bytes(mScratch.data(), mScratch.size());
        mScratch.clear();
    }

    // Adds `base` to the end offset of the packed record at `at` and of
    // those inside it; returns its end (where the next one starts). The
    // bytes are our own, laid out by this writer.
    size_t Rebase(size_t at, uint64_t base)
    {
        uint64_t end = 0, propsSize = 0;
        size_t header;
        if (mWide)
        {
            uint64_t v[3];
            std::memcpy(v, &mScratch[at], 24);
            end = v[0];
            propsSize = v[2];
            v[0] += base;
            std::memcpy(&mScratch[at], v, 8);
            header = 24;
        }
        else
        {
            uint32_t v[3];
            std::memcpy(v, &mScratch[at], 12);
            end = v[0];
            propsSize = v[2];
            v[0] = static_cast<uint32_t>(v[0] + base);
            std::memcpy(&mScratch[at], v, 4);
            header = 12;
        }
        size_t child = at + header + 1 + mScratch[at + header] + propsSize;
        // Children, then the closing null record (none for a leaf).
        if (child < end)
            while (child < end - NullRecordSize())
                child = Rebase(child, base);
        return end;
    }

    bool mWide;
    const std::vector<std::vector<uint8_t>> &mDeflated;
    std::vector<uint8_t> mScratch;
    std::vector<Sizes> mSizes;
    size_t mNextRecord = 0;
    size_t mNextDeflated = 0;
    std::string mError;
};

// The arrays that WriteBinary deflates, in the order they are written.
void CollectArrays(const std::vector<FbxRecord> &records, std::vector<std::pair<const void *, size_t>> &arrays)
{
    for (const FbxRecord &r : records)
    {
        for (const FbxProperty &p : r.props)
        {
            const void *data = nullptr;
            size_t raw = 0;
            if (Deflated(p, data, raw))
                arrays.emplace_back(data, raw);
        }
        CollectArrays(r.children, arrays);
    }
}

// The whole file into the sink: false (with `error`) when something does
// not fit the format, before anything is written.
bool Emit(const std::vector<FbxRecord> &records, uint32_t version, Sink &sink, std::string &error,
          int compressionLevel, unsigned threads)
{
    // Every array to deflate is compressed first, the largest first, on
    // every thread.
    std::vector<std::pair<const void *, size_t>> arrays;
    CollectArrays(records, arrays);
    std::vector<std::vector<uint8_t>> deflated(arrays.size());
    std::vector<size_t> order(arrays.size());
    for (size_t k = 0; k < order.size(); k++)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return arrays[a].second > arrays[b].second; });
    std::atomic<bool> failed{false};
    RunParallel(order.size(), threads ? threads : DefaultDeflateThreads(), [&](size_t i) {
        const size_t k = order[i];
        if (!DeflateBytes(arrays[k].first, arrays[k].second, compressionLevel, deflated[k]))
            failed = true;
    });
    if (failed)
    {
        error = "deflate failed";
        return false;
    }

    const size_t headerSize = 27;
    Writer w(version >= 7500, deflated);
    if (!w.Measure(records.data(), records.size(), headerSize))
    {
        error = w.Error();
        return false;
    }
    static const char magic[] = "Kaydara FBX Binary  ";
    sink.Bytes(magic, 20);
    sink.U8(0x00);
    sink.U8(0x1A);
    sink.U8(0x00);
    sink.U32(version);
    w.Write(records.data(), records.size(), sink);
    sink.Zeros(w.NullRecordSize());

    sink.Bytes(kFooterCode, 16);
    sink.Zeros(16 - sink.Written() % 16);   // 1 to 16, never 0
    sink.U32(0);
    sink.U32(version);
    sink.Zeros(120);
    sink.Bytes(kFooterMagic, 16);
    return true;
}

} // namespace

unsigned DefaultDeflateThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// ---- ArrayDeflater

struct ArrayDeflater::Job
{
    FbxProperty raw;
    std::shared_ptr<std::vector<uint8_t>> out;
    size_t bytes = 0;
};

struct ArrayDeflater::State
{
    // Raw bytes given and not compressed yet (waiting or being compressed)
    // beyond which the caller of Add waits or compresses some itself: the
    // raw arrays held at once stay about this size.
    static constexpr size_t kMaxPending = size_t(24) << 20;

    int level = 1;
    unsigned threads = 1;
    std::mutex mutex;
    std::condition_variable wake, progress;
    std::deque<Job> waiting;
    size_t pendingBytes = 0;
    size_t running = 0;
    bool stop = false;
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;

    // The first exception of a job (running out of memory), for Finish to
    // throw in the caller's thread.
    std::mutex failureMutex;
    std::exception_ptr failure;

    void Run(Job &job)
    {
        const void *data = nullptr;
        size_t count = 0, elemSize = 0;
        ArrayData(job.raw, data, count, elemSize);
        try
        {
            if (!DeflateBytes(data, count * elemSize, level, *job.out))
                failed = true;
        }
        catch (...)
        {
            failed = true;
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
        job.raw = FbxProperty();   // the raw values go as soon as they are compressed
    }

    // Takes a waiting job, with the lock held; false when there is none.
    bool Take(Job &job)
    {
        if (waiting.empty())
            return false;
        job = std::move(waiting.front());
        waiting.pop_front();
        running++;
        return true;
    }

    // Runs a taken job without the lock.
    void RunTaken(std::unique_lock<std::mutex> &lock, Job &job)
    {
        lock.unlock();
        Run(job);
        const size_t bytes = job.bytes;
        job = Job();
        lock.lock();
        running--;
        pendingBytes -= bytes;
        progress.notify_all();
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            wake.wait(lock, [&] { return stop || !waiting.empty(); });
            Job job;
            if (!Take(job))
                return;   // stopping with nothing left
            RunTaken(lock, job);
        }
    }
};

ArrayDeflater::ArrayDeflater(int level, unsigned threads) : mState(new State)
{
    mState->level = level;
    mState->threads = threads ? threads : DefaultDeflateThreads();
}

ArrayDeflater::~ArrayDeflater()
{
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->stop = true;
    }
    mState->wake.notify_all();
    for (std::thread &t : mState->workers)
        t.join();
}

void ArrayDeflater::Add(FbxProperty &p)
{
    const void *data = nullptr;
    size_t raw = 0, count = 0, elemSize = 0;
    if (!Deflated(p, data, raw) || !ArrayData(p, data, count, elemSize))
        return;
    Job job;
    job.out = std::make_shared<std::vector<uint8_t>>();
    job.bytes = raw;
    FbxProperty left;
    left.type = p.type;
    left.count = static_cast<uint32_t>(count);
    left.encoding = 1;
    left.storedBytes = job.out;
    job.raw = std::move(p);
    p = std::move(left);

    State &s = *mState;
    if (s.threads <= 1)
    {
        s.Run(job);
        return;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.workers.empty())
    {
        // A worker that cannot be started leaves its share to the others
        // (and to Finish, which runs what is left).
        s.workers.reserve(s.threads - 1);
        try
        {
            for (unsigned t = 1; t < s.threads; t++)
                s.workers.emplace_back([&s] { s.Work(); });
        }
        catch (const std::system_error &)
        {
        }
    }
    s.pendingBytes += job.bytes;
    s.waiting.push_back(std::move(job));
    s.wake.notify_one();
    // Too much raw data on hand: the caller lends a hand, or waits, instead
    // of building more.
    while (s.pendingBytes > State::kMaxPending)
    {
        Job mine;
        if (s.Take(mine))
            s.RunTaken(lock, mine);
        else
            s.progress.wait(lock);
    }
}

namespace {

void SetStored(std::vector<FbxRecord> &records)
{
    for (FbxRecord &r : records)
    {
        for (FbxProperty &p : r.props)
            if (p.storedBytes && !p.stored)
            {
                p.stored = p.storedBytes->data();
                p.storedSize = static_cast<uint32_t>(p.storedBytes->size());
            }
        SetStored(r.children);
    }
}

} // namespace

bool ArrayDeflater::Finish(std::vector<FbxRecord> &records, std::string &error)
{
    State &s = *mState;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        Job mine;
        while (s.Take(mine))
            s.RunTaken(lock, mine);
        s.progress.wait(lock, [&] { return s.waiting.empty() && s.running == 0; });
    }
    if (s.failure)
        std::rethrow_exception(s.failure);
    if (s.failed)
    {
        error = "deflate failed";
        return false;
    }
    SetStored(records);
    return true;
}

// ---- RecordPacker

namespace {

// The room taken for a run at once: it is handed on when the next record
// does not fit (a larger record gets a run of its own size).
const size_t kPackedRun = size_t(1) << 20;

// True when every array in r is in the form the writer copies as it is.
bool ArraysFinal(const FbxRecord &r)
{
    if (r.packed)
        return true;
    for (const FbxProperty &p : r.props)
    {
        const void *data = nullptr;
        size_t count = 0, elemSize = 0;
        if (p.stored || !ArrayData(p, data, count, elemSize))
            continue;
        if (p.storedBytes || count * elemSize > kDeflateThreshold)
            return false;   // waiting for its deflater, or to be deflated
    }
    for (const FbxRecord &c : r.children)
        if (!ArraysFinal(c))
            return false;
    return true;
}

} // namespace

void RecordPacker::Add(FbxRecord r, std::vector<FbxRecord> &out)
{
    static const std::vector<std::vector<uint8_t>> none;
    Writer w(mWide, none);
    size_t size = 0;
    if (!ArraysFinal(r) || !w.Measure(&r, 1, mRun.size(), &size))
    {
        Flush(out);
        out.push_back(std::move(r));
        return;
    }
    if (mRun.size() + size > mRun.capacity())
    {
        if (!mRun.empty())
        {
            Flush(out);
            w.Measure(&r, 1, 0);   // the same sizes, from the start of a new run
        }
        mRun.reserve(std::max(kPackedRun, size));
    }
    Sink sink(&mRun);
    w.Write(&r, 1, sink);
}

void RecordPacker::Flush(std::vector<FbxRecord> &out)
{
    if (mRun.empty())
        return;
    if (mRun.capacity() - mRun.size() > mRun.size() / 4)
        mRun.shrink_to_fit();
    auto packed = std::make_shared<PackedRecords>();
    packed->wide = mWide;
    packed->bytes = std::move(mRun);
    mRun.clear();
    FbxRecord r;
    r.packed = std::move(packed);
    out.push_back(std::move(r));
}

bool WriteBinary(const std::vector<FbxRecord> &records, uint32_t version, std::vector<uint8_t> &out,
                 std::string &error, int compressionLevel, unsigned threads)
{
    out.clear();
    Sink sink(&out);
    if (!Emit(records, version, sink, error, compressionLevel, threads))
    {
        out.clear();
        return false;
    }
    return true;
}

bool WriteBinary(const std::vector<FbxRecord> &records, uint32_t version, std::FILE *file, std::string &error,
                 int compressionLevel, unsigned threads)
{
    Sink sink(nullptr, file);
    if (!Emit(records, version, sink, error, compressionLevel, threads))
        return false;
    if (!sink.Ok())
    {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace fbxfile
