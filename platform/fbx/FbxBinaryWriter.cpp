// Record tree to the bytes of a binary FBX file.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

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
// the compressed bytes.
bool DeflateBytes(const void *data, size_t size, int level, std::vector<uint8_t> &out)
{
    uLongf len = compressBound(static_cast<uLong>(size));
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
    if (compress2(buf.get(), &len, static_cast<const Bytef *>(data), static_cast<uLong>(size), level) != Z_OK)
        return false;
    out.assign(buf.get(), buf.get() + len);
    return true;
}

// Runs fn(0 .. count - 1) on up to `threads` threads, the calling one
// included, taking the jobs in the order given.
template <typename Fn>
void RunParallel(const std::vector<size_t> &order, unsigned threads, Fn fn)
{
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < order.size();)
            fn(order[k]);
    };
    std::vector<std::thread> helpers;
    const size_t extra = std::min<size_t>(threads ? threads - 1 : 0, order.size() ? order.size() - 1 : 0);
    for (size_t t = 0; t < extra; t++)
        helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers)
        t.join();
}

class Writer
{
public:
    Writer(std::vector<uint8_t> &out, bool wide, const std::vector<std::vector<uint8_t>> &deflated)
        : mOut(out), mWide(wide), mDeflated(deflated)
    {
    }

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
        const uint8_t *b = static_cast<const uint8_t *>(p);
        mOut.insert(mOut.end(), b, b + n);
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
        case 'i': case 'l': case 'f': case 'd': case 'b': case 'c':
        {
            if (p.stored)
            {
                U32(p.count);
                U32(p.encoding);
                U32(p.storedSize);
                Bytes(p.stored, p.storedSize);
                return true;
            }
            const void *data = nullptr;
            size_t count = 0, elemSize = 0;
            ArrayData(p, data, count, elemSize);
            return Array(data, count, elemSize);
        }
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
        // Deflated beforehand, in the order the arrays are written.
        const std::vector<uint8_t> &z = mDeflated[mNextDeflated++];
        if (z.size() > 0xFFFFFFFFu)
            return Fail("array too large for the format");
        U32(1);
        U32((uint32_t)z.size());
        Bytes(z.data(), z.size());
        return true;
    }

    std::vector<uint8_t> &mOut;
    bool mWide;
    const std::vector<std::vector<uint8_t>> &mDeflated;
    size_t mNextDeflated = 0;
    std::string mError;
};

// The arrays that WriteBinary deflates, in the order they are written, and
// the size of the file's records (all but the arrays' deflated bytes).
void CollectArrays(const std::vector<FbxRecord> &records, std::vector<std::pair<const void *, size_t>> &arrays,
                   size_t &size)
{
    for (const FbxRecord &r : records)
    {
        size += 25 + r.name.size() + 25;
        for (const FbxProperty &p : r.props)
        {
            const void *data = nullptr;
            size_t raw = 0, count = 0, elemSize = 0;
            size += 13;
            if (Deflated(p, data, raw))
                arrays.emplace_back(data, raw);
            else if (p.stored)
                size += p.storedSize;
            else if (ArrayData(p, data, count, elemSize))
                size += count * elemSize;
            else
                size += p.str.size();
        }
        CollectArrays(r.children, arrays, size);
    }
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
    // Raw bytes allowed to wait for a thread before the caller of Add
    // compresses some itself.
    static constexpr size_t kMaxWaiting = size_t(8) << 20;

    int level = 1;
    unsigned threads = 1;
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Job> waiting;
    size_t waitingBytes = 0;
    size_t running = 0;
    bool stop = false;
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;

    void Run(Job &job)
    {
        const void *data = nullptr;
        size_t count = 0, elemSize = 0;
        ArrayData(job.raw, data, count, elemSize);
        if (!DeflateBytes(data, count * elemSize, level, *job.out))
            failed = true;
        job.raw = FbxProperty();   // the raw values go as soon as they are compressed
    }

    // Takes a waiting job with the lock held; false when there is none.
    bool Take(Job &job)
    {
        if (waiting.empty())
            return false;
        job = std::move(waiting.front());
        waiting.pop_front();
        waitingBytes -= job.bytes;
        running++;
        return true;
    }

    void Done(std::unique_lock<std::mutex> &lock)
    {
        (void)lock;
        running--;
        if (waiting.empty() && running == 0)
            idle.notify_all();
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
            lock.unlock();
            Run(job);
            job = Job();
            lock.lock();
            Done(lock);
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
        for (unsigned t = 1; t < s.threads; t++)
            s.workers.emplace_back([&s] { s.Work(); });
    s.waitingBytes += job.bytes;
    s.waiting.push_back(std::move(job));
    s.wake.notify_one();
    // Too much waiting: the caller lends a hand instead of building more.
    while (s.waitingBytes > State::kMaxWaiting)
    {
        Job mine;
        if (!s.Take(mine))
            break;
        lock.unlock();
        s.Run(mine);
        mine = Job();
        lock.lock();
        s.Done(lock);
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
        {
            lock.unlock();
            s.Run(mine);
            mine = Job();
            lock.lock();
            s.Done(lock);
        }
        s.idle.wait(lock, [&] { return s.waiting.empty() && s.running == 0; });
    }
    if (s.failed)
    {
        error = "deflate failed";
        return false;
    }
    SetStored(records);
    return true;
}

bool WriteBinary(const std::vector<FbxRecord> &records, uint32_t version, std::vector<uint8_t> &out,
                 std::string &error, int compressionLevel, unsigned threads)
{
    // Every array to deflate is compressed first, the largest first, on
    // every thread; the file is then laid out in one buffer of its size.
    std::vector<std::pair<const void *, size_t>> arrays;
    size_t size = 27 + 25 + 16 + 16 + 8 + 120 + 16;
    CollectArrays(records, arrays, size);
    std::vector<std::vector<uint8_t>> deflated(arrays.size());
    std::vector<size_t> order(arrays.size());
    for (size_t k = 0; k < order.size(); k++)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return arrays[a].second > arrays[b].second; });
    std::atomic<bool> failed{false};
    RunParallel(order, threads ? threads : DefaultDeflateThreads(), [&](size_t k) {
        if (!DeflateBytes(arrays[k].first, arrays[k].second, compressionLevel, deflated[k]))
            failed = true;
    });
    if (failed)
    {
        error = "deflate failed";
        out.clear();
        return false;
    }
    for (const std::vector<uint8_t> &z : deflated)
        size += z.size();

    out.clear();
    out.reserve(size);
    Writer w(out, version >= 7500, deflated);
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
