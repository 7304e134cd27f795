/*
 * Pins down how memory-backed streams behave at their edges: byte order, growth, seeking,
 * alignment, files, ownership and copying. MemoryStream owns a block that grows on demand, while
 * FixedMemoryStream works in a buffer lent by the caller and refuses what does not fit. Many tests
 * run a chain of calls on one stream, so the position and size left by one step are the start of
 * the next and the order of the lines matters. ProbeStream opens up inherited counters, and
 * Content copies the bytes out for comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FixedMemoryStream.h"
#include "MemoryStream.h"
#include "Utils.h"
#include "temp_dir.h"

namespace {

// Exposes the counts that the interface does not show.
class ProbeStream : public MemoryStream
{
public:
    uint64_t Capacity() const { return capacity; }
    uint8_t *Block() const { return memory; }
    // Puts the size one past the capacity, a state that the stream's own checks treat as fatal.
    void Corrupt() { file_size = capacity + 1; }
};

// Copies the bytes out and leaves the block with the stream; a null block reads as an empty
// vector.
std::vector<uint8_t> Content(MemoryStream &s)
{
    uint8_t *p = s.GetMemory(false);
    return p ? std::vector<uint8_t>(p, p + s.GetSize()) : std::vector<uint8_t>();
}

// Writes one field of each width through the converters, as the formats do.
void WriteFields(Stream &s)
{
    uint8_t b = 0x01;
    ASSERT_TRUE(s.Write(&b, 1));
    ASSERT_TRUE(s.Write16(0x0203));
    ASSERT_TRUE(s.Write32(0x04050607));
    ASSERT_TRUE(s.Write64(0x08090A0B0C0D0E0FULL));
    uint8_t f[4];
    // The converter puts the float into f in the stream's byte order, so the plain Write that
    // follows must not swap it again.
    s.copy_float(f, 1.5f); // 0x3FC00000
    ASSERT_TRUE(s.Write(f, 4));
}

} // namespace

TEST(MemoryStreamTest, TypedFieldsRoundTripInBothByteOrders)
{
    // The fields take 1 + 2 + 4 + 8 + 4 = 19 bytes. Within each field the order is reversed
    // between the two tables, while the order of the fields is the same.
    const std::vector<uint8_t> little = {0x01, 0x03, 0x02, 0x07, 0x06, 0x05, 0x04, 0x0F, 0x0E, 0x0D,
                                         0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x00, 0x00, 0xC0, 0x3F};
    const std::vector<uint8_t> big = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                      0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x3F, 0xC0, 0x00, 0x00};

    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        MemoryStream out;
        out.SetBigEndian(be);
        WriteFields(out);
        std::vector<uint8_t> bytes = Content(out);
        EXPECT_EQ(bytes, be ? big : little);

        // Reads directly from the vector's storage, so bytes must neither be resized nor destroyed
        // while this stream is in use.
        FixedMemoryStream in(bytes.data(), bytes.size());
        in.SetBigEndian(be);
        uint8_t b = 0;
        uint16_t h = 0;
        uint32_t w = 0;
        uint64_t q = 0;
        float f = 0;
        ASSERT_TRUE(in.Read(&b, 1));
        ASSERT_TRUE(in.Read16(&h));
        ASSERT_TRUE(in.Read32(&w));
        ASSERT_TRUE(in.Read64(&q));
        ASSERT_TRUE(in.Read(&f, 4));
        EXPECT_EQ(b, 0x01);
        EXPECT_EQ(h, 0x0203);
        EXPECT_EQ(w, 0x04050607u);
        EXPECT_EQ(q, 0x08090A0B0C0D0E0FULL);
        // Read moved the four bytes as they were stored, so f holds a usable number only after
        // val_float has put them into host order.
        EXPECT_EQ(in.val_float(f), 1.5f);

        // At the end: every read fails and the position stays.
        EXPECT_EQ(in.Tell(), bytes.size());
        EXPECT_FALSE(in.Read32(&w));
        EXPECT_FALSE(in.Read(&b, 1));
        // A read of nothing succeeds even at the end, because the stream does have a block.
        EXPECT_TRUE(in.Read(&b, 0));
        // Leaves three bytes for a four-byte read. The failure must not consume them, and the same
        // is tried below with seven bytes for eight and one for two.
        ASSERT_TRUE(in.Seek(-3, 2));
        EXPECT_FALSE(in.Read32(&w));
        EXPECT_EQ(in.Tell(), bytes.size() - 3);
        ASSERT_TRUE(in.Seek(-7, 2));
        EXPECT_FALSE(in.Read64(&q));
        EXPECT_EQ(in.Tell(), bytes.size() - 7);
        ASSERT_TRUE(in.Seek(-1, 2));
        EXPECT_FALSE(in.Read16(&h));
        EXPECT_EQ(in.Tell(), bytes.size() - 1);
    }
}

TEST(MemoryStreamTest, ResizeGrowsInStepsAndKeepsTheBlockWhenShrinking)
{
    ProbeStream s;
    ASSERT_TRUE(s.Resize(10));
    // A small request is rounded up to a first block of 0x400000 bytes, while the larger request
    // below gets exactly what it asks for.
    EXPECT_EQ(s.Capacity(), 0x400000u);
    EXPECT_EQ(Content(s), std::vector<uint8_t>(10, 0));

    ProbeStream big;
    ASSERT_TRUE(big.Resize(0x500000));
    EXPECT_EQ(big.Capacity(), 0x500000u);

    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(s.Seek(0, 0));
    ASSERT_TRUE(s.Write(data, 8));
    uint8_t *block = s.Block();
    ASSERT_TRUE(s.Resize(3));
    // The position was 8 after the write and is pulled back to the new end.
    EXPECT_EQ(s.Tell(), 3u);
    EXPECT_EQ(s.Capacity(), 0x400000u);
    // Growing back to 8 stays within the capacity, so bytes 3 to 7 reappear: shrinking changed the
    // size and did not erase them.
    ASSERT_TRUE(s.Resize(8));
    EXPECT_EQ(s.Block(), block);
    EXPECT_EQ(Content(s), std::vector<uint8_t>(data, data + 8));

    // Growing past the capacity keeps the content and the position.
    ASSERT_TRUE(s.Resize(0x400001));
    // One byte over the capacity adds a further 0x400000, which spares a reallocation for each
    // small growth.
    EXPECT_EQ(s.Capacity(), 0x800000u);
    EXPECT_EQ(s.Tell(), 3u);
    EXPECT_EQ(0, memcmp(s.GetMemory(false), data, 8));

    // A new block: whatever part of it comes into use reads as zero, also
    // when the growth stays within the capacity.
    ProbeStream fresh;
    // Uses three bytes, then shrinks to one. After growing to the full capacity, y and z are still
    // there and the bytes from index 3 on, which were not written before, are zero.
    ASSERT_TRUE(fresh.Write("xyz", 3));
    ASSERT_TRUE(fresh.Resize(1));
    ASSERT_TRUE(fresh.Resize(0x400000));
    EXPECT_EQ(fresh.Block()[1], 'y');
    EXPECT_EQ(fresh.Block()[2], 'z');
    std::vector<uint8_t> rest(fresh.Block() + 3, fresh.Block() + 0x400000);
    EXPECT_EQ(rest, std::vector<uint8_t>(0x400000 - 3, 0));
    ASSERT_TRUE(fresh.Resize(0x400001));
    // The first byte beyond the old block is zero too, so the added part is cleared when the block
    // is replaced.
    EXPECT_EQ(fresh.Block()[0x400000], 0);

    ASSERT_TRUE(s.Resize(0));
    // Size zero releases the block instead of keeping it for reuse, unlike the shrink to 3 above.
    EXPECT_EQ(s.Block(), nullptr);
    EXPECT_EQ(s.Capacity(), 0u);

    // The stream is empty here, so a negative growth would take the size below zero.
    EXPECT_FALSE(s.Grow(-1));
    ASSERT_TRUE(s.Grow(4));
    EXPECT_TRUE(s.Grow(-4));
    EXPECT_EQ(s.GetSize(), 0u);
}

TEST(MemoryStreamTest, ReadSeekWriteAtTheEdges)
{
    MemoryStream empty;
    uint8_t b;
    EXPECT_FALSE(empty.Read(&b, 0)); // no block at all

    MemoryStream s;
    ASSERT_TRUE(s.Write("abcdef", 6));
    // The position is at the end, yet zero bytes can be read; the empty stream above refused the
    // same call for lack of a block.
    EXPECT_TRUE(s.Read(&b, 0));

    struct Case
    {
        int64_t offset;
        int whence;
        bool ok;
        uint64_t pos;
    };
    // The rows run in order on one stream, each starting where the one before ended. For example
    // {3, 0} goes to 3, {2, 1} moves on to 5, and a second {2, 1} would reach 7 in a stream of 6
    // bytes, so it fails and stays at 5. Unknown origins and an offset of INT64_MIN are refused in
    // the same way.
    const Case cases[] = {
        {0, 2, true, 6}, {1, 2, false, 6}, {-1, 0, false, 6}, {-6, 2, true, 0}, {-7, 2, false, 0},
        {3, 0, true, 3}, {2, 1, true, 5},  {2, 1, false, 5},  {-5, 1, true, 0}, {0, 3, false, 0},
        {0, -1, false, 0}, {INT64_MIN, 1, false, 0},
    };
    ASSERT_TRUE(s.Seek(6, 0));
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Seek(" << c.offset << ", " << c.whence << ")");
        EXPECT_EQ(s.Seek(c.offset, c.whence), c.ok);
        EXPECT_EQ(s.Tell(), c.pos);
    }

    // A read past the end moves nothing; sizes that would wrap are refused.
    ASSERT_TRUE(s.Seek(4, 0));
    uint8_t buf[4] = {};
    EXPECT_FALSE(s.Read(buf, 3));
    // With the position at 4, a 64-bit sum 4 + SIZE_MAX wraps to 3, which would look like a valid
    // end below the size of 6. The length has to be compared with what remains instead.
    EXPECT_FALSE(s.Read(buf, SIZE_MAX));
    uint8_t *ptr = nullptr;
    EXPECT_FALSE(s.FastRead(&ptr, UINT64_MAX));
    EXPECT_EQ(s.Tell(), 4u);
    // buf has only four bytes, so the refusal has to come before anything is read from it.
    EXPECT_FALSE(s.Write(buf, SIZE_MAX));
    EXPECT_EQ(s.GetSize(), 6u);

    // Four bytes at size - 2 add two.
    ASSERT_TRUE(s.Write("WXYZ", 4));
    EXPECT_EQ(s.GetSize(), 8u);
    EXPECT_EQ(Content(s), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'W', 'X', 'Y', 'Z'}));

    ASSERT_TRUE(s.Seek(2, 0));
    // FastRead hands out a pointer into the block instead of copying, and still advances the
    // position by three.
    ASSERT_TRUE(s.FastRead(&ptr, 3));
    EXPECT_EQ(0, memcmp(ptr, "cdW", 3));
    EXPECT_EQ(s.Tell(), 5u);
}

TEST(MemoryStreamTest, WriteFromItsOwnBlockSurvivesReallocation)
{
    MemoryStream s;
    std::vector<uint8_t> data(0x400000, 0x5A);
    // Fills 0x400000 bytes, the size of a first block, so that the next write cannot fit into it.
    ASSERT_TRUE(s.Write(data.data(), data.size()));
    // The source is the stream's own block, which this write has to replace.
    ASSERT_TRUE(s.Write(s.GetMemory(false), 0x400000));
    EXPECT_EQ(s.GetSize(), 0x800000u);
    EXPECT_EQ(Content(s), std::vector<uint8_t>(0x800000, 0x5A));
}

TEST(MemoryStreamTest, AlignPadsWithZeroBytes)
{
    struct Case
    {
        uint64_t pos;
        unsigned alignment;
        bool ok;
        uint64_t new_pos;
    };
    // An alignment of 1 accepts any position, 0 is refused without moving, and a position that is
    // already a multiple gets no padding.
    const Case cases[] = {{5, 4, true, 8}, {8, 4, true, 8}, {5, 1, true, 5}, {5, 0, false, 5}, {0, 16, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Align(" << c.alignment << ") at " << c.pos);
        MemoryStream s;
        // Bytes of 0xFF make the zero padding stand out from the content before it.
        std::vector<uint8_t> ones(c.pos, 0xFF);
        ASSERT_TRUE(s.Write(ones.data(), ones.size()));
        EXPECT_EQ(s.Align(c.alignment), c.ok);
        EXPECT_EQ(s.Tell(), c.new_pos);
        EXPECT_EQ(s.GetSize(), std::max(c.pos, c.new_pos));
        std::vector<uint8_t> expect = ones;
        expect.resize(c.new_pos, 0);
        if (c.new_pos) {
            EXPECT_EQ(Content(s), expect);
        }
    }

    // Padding that overwrites bytes already there, inside the content.
    MemoryStream s;
    ASSERT_TRUE(s.Write("abcdefgh", 8));
    ASSERT_TRUE(s.Seek(1, 0));
    // Going from 1 to 4 overwrites b, c and d with zeros. The padding ends inside the content, so
    // the size stays 8.
    ASSERT_TRUE(s.Align(4));
    EXPECT_EQ(s.GetSize(), 8u);
    EXPECT_EQ(Content(s), std::vector<uint8_t>({'a', 0, 0, 0, 'e', 'f', 'g', 'h'}));

    // The base algorithm (through Write) on a fixed stream runs out of room.
    uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
    FixedMemoryStream f(buf, sizeof(buf));
    // From 5 the next multiple of 8 needs three bytes and the buffer has room for one. That byte
    // becomes zero and the position moves to 6, although the call reports failure; it is the final
    // 0 in the last comparison.
    ASSERT_TRUE(f.Seek(5, 0));
    EXPECT_FALSE(f.Align(8)); // the one byte that fitted stays written
    EXPECT_EQ(f.Tell(), 6u);
    ASSERT_TRUE(f.Seek(1, 0));
    EXPECT_TRUE(f.Align(4));
    EXPECT_EQ(f.Tell(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), std::vector<uint8_t>({9, 0, 0, 0, 9, 0}));
}

TEST(MemoryStreamTest, SaveLoadAndFiles)
{
    TempDir tmp;
    MemoryStream s;
    size_t size = 123;
    // Without a block there is nothing to copy, and null is returned.
    EXPECT_EQ(s.Save(&size), nullptr);

    // An empty stream writes an empty file, which loads back as no block.
    const std::string empty = tmp / "empty.bin";
    ASSERT_TRUE(s.SaveToFile(empty, true, false));
    EXPECT_TRUE(Utils::FileExists(empty));
    EXPECT_EQ(TempDir::Slurp(empty), "");
    MemoryStream loaded;
    // Gives the stream old content, so that loading the empty file has to discard it.
    ASSERT_TRUE(loaded.Write("xyz", 3));
    ASSERT_TRUE(loaded.LoadFromFile(empty, true));
    EXPECT_EQ(loaded.GetSize(), 0u);
    EXPECT_EQ(loaded.GetMemory(false), nullptr);

    ASSERT_TRUE(s.Write("hello", 5));
    const std::string path = tmp / "sub/hello.bin";
    // The folder sub does not exist yet: with both flags false the save fails, and with both true
    // the folder is made and the file written.
    EXPECT_FALSE(s.SaveToFile(path, false, false));
    ASSERT_TRUE(s.SaveToFile(path, true, true));
    ASSERT_TRUE(loaded.LoadFromFile(path, true));
    EXPECT_EQ(Content(loaded), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));

    // Save returns a separate array made with new[], which the caller has to delete.
    uint8_t *saved = s.Save(&size);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(0, memcmp(saved, "hello", 5));
    delete[] saved;

    // Load copies and keeps the position (clamped).
    ASSERT_TRUE(loaded.Seek(4, 0));
    ASSERT_TRUE(loaded.Load((const uint8_t *)"ab", 2));
    EXPECT_EQ(loaded.Tell(), 2u);
    EXPECT_EQ(Content(loaded), std::vector<uint8_t>({'a', 'b'}));

    struct Case
    {
        std::string path;
        std::string message;
    };
    // The second path is a folder: it exists and passes the stat step, so the failure comes from
    // opening it and carries the other message.
    const Case failures[] = {
        {tmp / "missing.bin", "virtual bool MemoryStream::LoadFromFile(const string&, bool): Cannot stat file \"" +
                                  (tmp / "missing.bin") + "\"\n"},
        {tmp.path(), "virtual bool MemoryStream::LoadFromFile(const string&, bool): Cannot open file \"" + tmp.path() +
                         "\".\n"},
    };
    for (const Case &c : failures) {
        // Only one capture can be active at a time, so the text is fetched before the next one
        // starts. The second argument decides whether a failure is printed; the return value is
        // false either way.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(loaded.LoadFromFile(c.path, true));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(loaded.LoadFromFile(c.path, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(MemoryStreamTest, MemoryHandOverAndCopies)
{
    MemoryStream s;
    ASSERT_TRUE(s.Write("abcdef", 6));
    uint8_t *kept = s.GetMemory(false);
    EXPECT_EQ(s.GetSize(), 6u);
    EXPECT_EQ(s.Tell(), 6u);

    // Passing true gives the block to the caller and resets the stream to size and position zero.
    // The pointer is the same one as before, so nothing was copied.
    uint8_t *taken = s.GetMemory(true);
    EXPECT_EQ(taken, kept);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.Tell(), 0u);
    EXPECT_EQ(s.GetMemory(false), nullptr);
    EXPECT_EQ(s.GetMemory(true), nullptr);

    // Adopted back; the position is clamped to the new size.
    MemoryStream t;
    ASSERT_TRUE(t.Write("0123456789", 10));
    // From here t owns the block that came from s, so the test must not delete it.
    t.SetMemory(taken, 4);
    EXPECT_EQ(t.Tell(), 4u);
    EXPECT_EQ(Content(t), std::vector<uint8_t>({'a', 'b', 'c', 'd'}));
    // Its own block again: nothing is freed, the size cannot pass the block.
    t.SetMemory(t.GetMemory(false), 2);
    EXPECT_EQ(Content(t), std::vector<uint8_t>({'a', 'b'}));
    // The size had been cut to 2, but the block was adopted with four bytes, so 1000 is limited to
    // 4 and not to 2.
    t.SetMemory(t.GetMemory(false), 1000);
    EXPECT_EQ(t.GetSize(), 4u);

    MemoryStream c;
    c.Copy(t);
    // The copy has its own block, so the two streams can change and be destroyed independently;
    // the position is carried over too.
    EXPECT_NE(c.GetMemory(false), t.GetMemory(false));
    EXPECT_EQ(Content(c), Content(t));
    EXPECT_EQ(c.Tell(), t.Tell());
    // Copying onto itself must not release the block before reading from it.
    c.Copy(c);
    EXPECT_EQ(Content(c), Content(t));
    MemoryStream none;
    // An empty source leaves the target without a block, rather than with old bytes and a size of
    // zero.
    c.Copy(none);
    EXPECT_EQ(c.GetSize(), 0u);
    EXPECT_EQ(c.GetMemory(false), nullptr);
}

TEST(MemoryStreamTest, CopyBetweenStreams)
{
    MemoryStream src;
    // Five bytes more than one 0x1000000 piece, so the copy below needs a second, short round.
    std::vector<uint8_t> data(0x1000000 + 5);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7);
    ASSERT_TRUE(src.Write(data.data(), data.size()));
    ASSERT_TRUE(src.Seek(0, 0));

    MemoryStream dst;
    EXPECT_TRUE(dst.Copy(&src, 0));
    EXPECT_EQ(src.Tell(), 0u);
    ASSERT_TRUE(dst.Copy(&src, data.size())); // two pieces
    EXPECT_EQ(Content(dst), data);
    EXPECT_FALSE(dst.Copy(&src, 1)); // source exhausted

    // Copying a stream into itself reads at the position and writes after it.
    MemoryStream self;
    ASSERT_TRUE(self.Write("abc", 3));
    ASSERT_TRUE(self.Seek(0, 0));
    // The read moves the shared position from 0 to 3, so the write appends at 3 instead of
    // overwriting what was read.
    ASSERT_TRUE(self.Copy(&self, 3));
    EXPECT_EQ(Content(self), std::vector<uint8_t>({'a', 'b', 'c', 'a', 'b', 'c'}));

    // The digest and cipher modes are not part of the plain copy.
    ASSERT_TRUE(src.Seek(0, 0));
    MemoryStream plain;
    EXPECT_TRUE(plain.CopyEx(&src, 4, Stream::HASH_NONE, nullptr, Stream::CIPHER_NONE, nullptr, 0,
                             Stream::CIPHER_NONE, nullptr, 0));
    EXPECT_EQ(Content(plain), std::vector<uint8_t>(data.begin(), data.begin() + 4));
}

TEST(FixedMemoryStreamTest, StaysWithinTheCallersBuffer)
{
    uint8_t buf[8] = {};
    {
        // Lives in an inner scope so that its destructor runs before buf is checked again below.
        FixedMemoryStream f(buf, sizeof(buf));
        EXPECT_TRUE(f.Write("ABCDEFGH", 8));
        EXPECT_EQ(0, memcmp(buf, "ABCDEFGH", 8));
        EXPECT_FALSE(f.Write("I", 1));
        EXPECT_EQ(f.Tell(), 8u);
        EXPECT_EQ(f.GetSize(), 8u);

        ASSERT_TRUE(f.Seek(6, 0));
        // Two bytes are left and three are offered. Nothing is written in part, and the position
        // stays at 6.
        EXPECT_FALSE(f.Write("xyz", 3));
        EXPECT_EQ(f.Tell(), 6u);
        EXPECT_FALSE(f.Load((const uint8_t *)"x", 1));
        EXPECT_FALSE(f.LoadFromFile("/dev/null", true));
        // Both the size and the storage belong to the caller, so even shrinking is refused.
        EXPECT_FALSE(f.Resize(4));
        EXPECT_FALSE(f.Resize(0));
        EXPECT_FALSE(f.Grow(1));
        EXPECT_EQ(f.GetSize(), 8u);

        // Copy reads straight into the buffer, never past its end.
        MemoryStream src;
        ASSERT_TRUE(src.Write("1234", 4));
        ASSERT_TRUE(src.Seek(0, 0));
        ASSERT_TRUE(f.Seek(2, 0));
        ASSERT_TRUE(f.Copy(&src, 4));
        EXPECT_EQ(f.Tell(), 6u);
        EXPECT_EQ(0, memcmp(buf, "AB1234GH", 8));
        ASSERT_TRUE(src.Seek(0, 0));
        // The target has two bytes left. The refusal comes before the source is read, which is why
        // its position is still 0.
        EXPECT_FALSE(f.Copy(&src, 3));
        EXPECT_EQ(src.Tell(), 0u);
        ASSERT_TRUE(f.Seek(0, 0));
        EXPECT_FALSE(f.Copy(&src, 5)); // the source has only 4
        EXPECT_EQ(f.Tell(), 0u);
        // An empty copy still asks the source: one without a block refuses a read of 0 bytes.
        MemoryStream no_block;
        EXPECT_FALSE(f.Copy(&no_block, 0));
        EXPECT_TRUE(f.Copy(&src, 0));

        // Into itself: through a work buffer, and only while it fits.
        ASSERT_TRUE(f.Copy(&f, 4));
        // The read takes AB12 and moves to 4, then the write replaces 34GH and ends at 8. A
        // further copy of one byte has nothing left to read.
        EXPECT_EQ(0, memcmp(buf, "AB12AB12", 8));
        EXPECT_FALSE(f.Copy(&f, 1));

        // Saving copies; taking the memory hands over nothing and leaves the stream empty.
        size_t size = 0;
        uint8_t *copy = f.Save(&size);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(size, 8u);
        delete[] copy;
        // The pointer returned is the caller's own array, not something to delete, and the stream
        // refuses reads and writes from then on.
        EXPECT_EQ(f.GetMemory(true), buf);
        uint8_t b;
        EXPECT_FALSE(f.Read(&b, 1));
        EXPECT_FALSE(f.Write("x", 1));
        EXPECT_EQ(f.GetSize(), 0u);
    }
    // The buffer is still the caller's (a stack array: freeing it would be caught).
    EXPECT_EQ(0, memcmp(buf, "AB12AB12", 8));

    // A null buffer counts as having no block, so even a read of zero bytes fails.
    FixedMemoryStream none(nullptr, 0);
    uint8_t b;
    EXPECT_FALSE(none.Read(&b, 0));
    EXPECT_FALSE(none.Write("x", 1));
}

TEST(MemoryStreamDeathTest, BrokenInvariantStopsTheProgramInEveryBuild)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which is more robust when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ProbeStream s;
    ASSERT_TRUE(s.Write("ab", 2));
    s.Corrupt();
    // Resize(1) would be an ordinary shrink, so it is the size check that has to stop the process.
    // The text is a pattern searched for in the child's error output.
    EXPECT_DEATH(s.Resize(1), "file_size <= capacity, file MemoryStream");
}
