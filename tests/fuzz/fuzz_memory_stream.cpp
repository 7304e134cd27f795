// Memory streams driven by arbitrary operation lists, checked against a plain
// model (a byte vector and a position); the checked string helpers over
// arbitrary blocks with offsets taken from the input.
#include "target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FixedMemoryStream.h"
#include "MemoryStream.h"

namespace {

struct Input
{
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t word() { return (uint16_t)(byte() | (byte() << 8)); }
};

#define check(cond)                                                                        \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);             \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

// What a MemoryStream must hold: its block (bytes past `backing` are zero),
// whether it has one, the capacity, the size and the position.
struct Model
{
    std::vector<uint8_t> backing;
    bool block = false;
    uint64_t cap = 0, size = 0, pos = 0;

    void Resize(uint64_t n)
    {
        if (n == 0) {
            *this = Model();
            return;
        }
        if (!block || n > cap) {
            cap = std::max<uint64_t>(cap + MemoryStream::GROW_STEP, n);
            backing.resize(size); // a new block: zero past the content
            block = true;
        }
        size = n;
        if (backing.size() < n)
            backing.resize(n, 0);
        pos = std::min(pos, size);
    }
    bool Write(const uint8_t *src, size_t n)
    {
        if (!block)
            Resize(n);
        else if (n > size - pos)
            Resize(pos + n);
        std::copy(src, src + n, backing.begin() + pos);
        pos += n;
        return true;
    }
};

bool same(MemoryStream &s, const Model &m)
{
    if (s.GetSize() != m.size || s.Tell() != m.pos || s.GetCapacity() != m.cap ||
        (s.GetMemory(false) != nullptr) != m.block)
        return false;
    const uint8_t *p = s.GetMemory(false);
    return m.size == 0 || memcmp(p, m.backing.data(), m.size) == 0;
}

// Bytes that one input can reach: 64 operations of at most 2047 (a resize)
// or 255 bytes (the others) each.
const uint64_t SPAN = 0x8000;

void run_stream(Input &in)
{
    // One stream for every input: a new block costs 4 MiB, which the
    // sanitizers make slow, so the block is kept and its reach cleared.
    static MemoryStream s;
    if (!s.Resize(SPAN))
        __builtin_trap();
    memset(s.GetMemory(false), 0, SPAN);
    check(s.Resize(1) && s.Seek(0, 0));

    Model m;
    m.block = true;
    m.cap = s.GetCapacity();
    m.size = 1;
    m.backing.assign(1, 0);
    std::vector<uint8_t> buf(512);

    for (int steps = 0; in.more() && steps < 64; steps++) {
        // The block is never dropped here (the unit tests cover that): a
        // size of 0 becomes 1.
        const uint8_t op = in.byte() % 9;
        switch (op) {
        case 0: { // Write
            size_t n = in.byte();
            for (size_t i = 0; i < n; i++)
                buf[i] = (uint8_t)(m.pos + i + 1);
            check(s.Write(buf.data(), n));
            m.Write(buf.data(), n);
            break;
        }
        case 1: { // Read
            size_t n = in.byte();
            bool ok = m.block && n <= m.size - m.pos;
            check(s.Read(buf.data(), n) == ok);
            if (ok) {
                check(std::equal(buf.begin(), buf.begin() + n, m.backing.begin() + m.pos));
                m.pos += n;
            }
            break;
        }
        case 2: { // Seek
            int64_t off = (int16_t)in.word();
            int whence = in.byte() % 4;
            uint64_t base = whence == 0 ? 0 : whence == 1 ? m.pos : m.size;
            uint64_t target = base + (uint64_t)off;
            bool ok = whence < 3 && target <= m.size;
            check(s.Seek(off, whence) == ok);
            if (ok)
                m.pos = target;
            break;
        }
        case 3: { // Resize
            size_t n = std::max<size_t>(in.word() % 2048, 1);
            check(s.Resize(n));
            m.Resize(n);
            break;
        }
        case 4: { // Align
            unsigned a = in.byte() % 33;
            check(s.Align(a) == (a != 0));
            if (a != 0 && m.pos % a) {
                std::vector<uint8_t> zeros(a - m.pos % a, 0);
                if (m.block && zeros.size() <= m.cap - m.pos) {
                    // In place, within the block.
                    if (m.backing.size() < m.pos + zeros.size())
                        m.backing.resize(m.pos + zeros.size(), 0);
                    std::fill(m.backing.begin() + m.pos, m.backing.begin() + m.pos + zeros.size(), 0);
                    m.pos += zeros.size();
                    m.size = std::max(m.size, m.pos);
                } else {
                    m.Write(zeros.data(), zeros.size());
                }
            }
            break;
        }
        case 5: { // Grow
            int64_t d = (int8_t)in.byte();
            if (d < 0 && (uint64_t)(-d) == m.size)
                d++;
            bool ok = d >= 0 || (uint64_t)(-d) <= m.size;
            check(s.Grow(d) == ok);
            if (ok)
                m.Resize(m.size + d);
            break;
        }
        case 6: { // Save copies the content
            size_t n = 0;
            uint8_t *copy = s.Save(&n);
            check(copy && n == m.size && memcmp(copy, m.backing.data(), n) == 0);
            delete[] copy;
            break;
        }
        case 7: { // a fixed view of the content, copied into from the stream
            std::vector<uint8_t> view(m.backing.begin(), m.backing.begin() + m.size);
            FixedMemoryStream f(view.data(), view.size());
            size_t n = in.byte();
            bool ok = n == 0 || (n <= view.size() && m.block && n <= m.size - m.pos);
            check(f.Copy(&s, n) == ok);
            if (ok && n) {
                check(std::equal(view.begin(), view.begin() + n, m.backing.begin() + m.pos));
                m.pos += n;
            }
            check(!f.Write(buf.data(), view.size() + 1));
            break;
        }
        case 8: { // FastRead
            size_t n = in.byte();
            uint8_t *p = nullptr;
            bool ok = m.block && n <= m.size - m.pos;
            check(s.FastRead(&p, n) == ok);
            if (ok) {
                check(n == 0 || memcmp(p, m.backing.data() + m.pos, n) == 0);
                m.pos += n;
            }
            break;
        }
        }
        if (!same(s, m))
            fprintf(stderr, "after operation %d: size %zu/%zu, position %zu/%zu\n", op, (size_t)s.GetSize(),
                    (size_t)m.size, (size_t)s.Tell(), (size_t)m.pos);
        check(same(s, m));
    }
}

class Strings : public BaseFile
{
};

void run_strings(Input &in)
{
    const size_t n = in.size - in.pos;
    // An exact-size copy, so that any read past it is caught.
    std::vector<uint8_t> block(in.data + in.pos, in.data + in.size);
    const uint8_t *base = block.empty() ? nullptr : block.data();
    Strings s;
    for (size_t i = 0; i + 4 <= n && i < 64; i += 4) {
        uint32_t off;
        memcpy(&off, base + i, 4);
        off %= (uint32_t)(n + 8);
        std::string out;
        std::u16string out16;
        if (s.GetStringChecked(base, n, off, true, out))
            check(off == 0 || out.size() < n - off);
        s.GetString16Checked(base, n, off, true, out16);
        s.GetString16AsUtf8Checked(base, n, off, true, out);
    }
    BaseFile::FindStringChecked((const char *)base, n, "x", n + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Input in{data + 1, size - 1};
    if (data[0] & 1)
        run_strings(in);
    else
        run_stream(in);
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    return {
        {0, 0, 10, 1, 4, 2, 0xFE, 0xFF, 2, 4, 8, 3, 0x10, 0, 5, 0xF0, 7, 3, 8, 2, 6, 5, 0, 200},
        {0, 3, 0x00, 0x08, 0, 255, 2, 0, 0, 0, 7, 16, 1, 255, 4, 32, 6, 0},
        {1, 8, 0, 0, 0, 'a', 'b', 0, 'c', 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
        {1, 2, 0, 0, 0, 'A', 0, 'B', 0, 0, 0},
    };
}
