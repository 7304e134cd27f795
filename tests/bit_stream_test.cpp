#include "BitStream.h"
#include "FixedBitStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(BitStream, WritesMostSignificantBitFirstAndGrowsByBlocks)
{
    BitStream bs;
    const uint8_t a0 = 0xA0, ff = 0xFF;

    ASSERT_TRUE(bs.Write(&a0, 3));
    EXPECT_EQ(bs.GetCapacityBytes(), 128u);
    EXPECT_EQ(bs.GetSizeBits(), 3u);
    EXPECT_EQ(bs.GetSizeBytes(), 1u);
    const uint8_t *block = bs.GetMemory(false);
    EXPECT_EQ(block[0], 0xA0);

    ASSERT_TRUE(bs.Write(&ff, 8));
    EXPECT_EQ(bs.GetMemory(false), block);  // no reallocation
    EXPECT_EQ(bs.GetSizeBits(), 11u);
    EXPECT_EQ(bs.GetSizeBytes(), 2u);
    EXPECT_EQ(block[0], 0xBF);
    EXPECT_EQ(block[1], 0xE0);

    // Reading sets or clears each bit of the run and keeps the rest of the byte.
    struct Case { uint8_t before, after; };
    for (Case c : { Case{ 0x1F, 0xBF }, Case{ 0x00, 0xA0 }, Case{ 0xFF, 0xBF } })
    {
        ASSERT_TRUE(bs.Seek(0, 0));
        uint8_t out = c.before;
        ASSERT_TRUE(bs.Read(&out, 3));
        EXPECT_EQ(out, c.after) << int(c.before);
        EXPECT_EQ(bs.GetPosBits(), 3u);
    }

    // 8 bits from an unaligned position cross a byte boundary.
    uint8_t out = 0;
    ASSERT_TRUE(bs.Read(&out, 8));
    EXPECT_EQ(out, 0xFF);
    EXPECT_FALSE(bs.Read(&out, 1));  // at the end
    EXPECT_EQ(bs.GetPosBits(), 11u);
}

// Runs of random lengths written back to back read back the same, also with
// partial last bytes and at unaligned positions.
TEST(BitStream, RoundTripOfRandomRuns)
{
    std::mt19937 rng(5);
    BitStream bs;
    std::vector<std::vector<uint8_t>> runs;
    std::vector<uint64_t> lengths;

    for (int i = 0; i < 200; i++)
    {
        uint64_t bits = rng() % 300;
        std::vector<uint8_t> run((bits + 7) / 8);
        for (auto &b : run)
            b = uint8_t(rng());
        if (bits % 8)  // only the run's bits are meaningful
            run.back() &= uint8_t(0xFF << (8 - bits % 8));
        ASSERT_TRUE(bs.Write(run.data(), bits));
        runs.push_back(run);
        lengths.push_back(bits);
    }

    ASSERT_TRUE(bs.Seek(0, 0));
    for (size_t i = 0; i < runs.size(); i++)
    {
        std::vector<uint8_t> out(runs[i].size(), 0);
        ASSERT_TRUE(bs.Read(out.data(), lengths[i]));
        EXPECT_EQ(out, runs[i]) << "run " << i;
    }
    EXPECT_EQ(bs.GetPosBits(), bs.GetSizeBits());
}

TEST(BitStream, WriteInsideKeepsNeighbouringBits)
{
    BitStream bs;
    const uint8_t ones[2] = { 0xFF, 0xFF }, zero[1] = { 0 };
    ASSERT_TRUE(bs.Write(ones, 16));
    ASSERT_TRUE(bs.Seek(5, 0));
    ASSERT_TRUE(bs.Write(zero, 5));
    EXPECT_EQ(bs.GetSizeBits(), 16u);
    EXPECT_EQ(bs.GetMemory(false)[0], 0xF8);
    EXPECT_EQ(bs.GetMemory(false)[1], 0x3F);

    // Writing past the end from inside grows to the run's end.
    ASSERT_TRUE(bs.Seek(-2, 2));
    ASSERT_TRUE(bs.Write(zero, 4));
    EXPECT_EQ(bs.GetSizeBits(), 18u);
    EXPECT_EQ(bs.GetMemory(false)[1], 0x3C);
}

TEST(BitStream, ResizeGrowthAndShrink)
{
    BitStream bs;
    ASSERT_TRUE(bs.Resize(1030));
    EXPECT_EQ(bs.GetCapacityBits(), 1032u);
    EXPECT_EQ(bs.GetCapacityBytes(), 129u);
    EXPECT_EQ(bs.GetSizeBytes(), 129u);

    ASSERT_TRUE(bs.Resize(2000));
    EXPECT_EQ(bs.GetCapacityBits(), 2056u);  // max(1032 + 1024, 2000), rounded to bytes

    // Shrinking keeps the block and pulls the position back.
    ASSERT_TRUE(bs.Seek(1500, 0));
    uint8_t *block = bs.GetMemory(false);
    ASSERT_TRUE(bs.Resize(9));
    EXPECT_EQ(bs.GetMemory(false), block);
    EXPECT_EQ(bs.GetCapacityBits(), 2056u);
    EXPECT_EQ(bs.GetSizeBytes(), 2u);
    EXPECT_EQ(bs.GetPosBits(), 9u);
    EXPECT_EQ(bs.GetPosBytes(), 1u);

    ASSERT_TRUE(bs.Resize(0));
    EXPECT_EQ(bs.GetMemory(false), nullptr);
    EXPECT_EQ(bs.GetCapacityBits(), 0u);
    EXPECT_EQ(bs.GetSizeBits(), 0u);
    EXPECT_EQ(bs.GetPosBits(), 0u);
}

TEST(BitStream, SeekLimitsAndRefusals)
{
    BitStream bs;
    uint8_t b = 0;
    EXPECT_FALSE(bs.Read(&b, 0));  // no block
    EXPECT_TRUE(bs.Seek(0, 0));
    EXPECT_FALSE(bs.Seek(1, 0));

    ASSERT_TRUE(bs.Resize(16));
    struct Case { int64_t off; int whence; bool ok; uint64_t pos; };
    const Case cases[] = {
        { 9, 0, true, 9 }, { 1, 2, false, 9 }, { 0, 2, true, 16 }, { -17, 1, false, 16 },
        { -16, 1, true, 0 }, { -1, 0, false, 0 }, { 3, 3, false, 0 }, { 16, 0, true, 16 },
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(bs.Seek(c.off, c.whence), c.ok) << c.off << "," << c.whence;
        EXPECT_EQ(bs.GetPosBits(), c.pos);
        EXPECT_EQ(bs.GetPosBytes(), c.pos / 8);
    }

    EXPECT_TRUE(bs.Read(&b, 0));  // zero bits at the end of a block
    ASSERT_TRUE(bs.Seek(10, 0));
    EXPECT_FALSE(bs.Read(&b, 7));
    EXPECT_EQ(bs.GetPosBits(), 10u);
    // A length whose end position would wrap is refused, not written.
    EXPECT_FALSE(bs.Write(&b, UINT64_MAX - 3));
    EXPECT_EQ(bs.GetSizeBits(), 16u);
}

TEST(BitStream, GetMemoryTakeHandsOverTheBlock)
{
    BitStream bs;
    const uint8_t v = 0x80;
    ASSERT_TRUE(bs.Write(&v, 1));
    uint8_t *block = bs.GetMemory(true);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0x80);
    EXPECT_EQ(bs.GetMemory(false), nullptr);
    EXPECT_EQ(bs.GetSizeBits(), 0u);
    EXPECT_EQ(bs.GetCapacityBits(), 0u);
    delete[] block;
    EXPECT_EQ(bs.GetMemory(true), nullptr);
}

TEST(FixedBitStream, StaysWithinTheCallersBuffer)
{
    uint8_t buf[3] = { 0, 0, 0x55 };  // the third byte lies outside the stream
    {
        FixedBitStream fs(buf, 12);
        EXPECT_EQ(fs.GetSizeBytes(), 2u);
        EXPECT_EQ(fs.GetCapacityBits(), 16u);
        EXPECT_EQ(fs.GetCapacityBytes(), 2u);

        const uint8_t ones = 0xFF;
        ASSERT_TRUE(fs.Seek(10, 0));
        EXPECT_FALSE(fs.Write(&ones, 4));  // room in the byte, but past size_bits
        EXPECT_EQ(fs.GetPosBits(), 10u);
        EXPECT_TRUE(fs.Write(&ones, 2));
        EXPECT_EQ(buf[1], 0x30);
        EXPECT_FALSE(fs.Resize(4));
        EXPECT_FALSE(fs.Resize(0));
        EXPECT_EQ(fs.GetSizeBits(), 12u);

        // Taking the memory gives back the caller's buffer and frees nothing.
        EXPECT_EQ(fs.GetMemory(true), buf);
        uint8_t b = 0;
        EXPECT_FALSE(fs.Read(&b, 1));
        EXPECT_FALSE(fs.Write(&b, 1));
    }
    {
        FixedBitStream fs(buf, 12);
        uint8_t out[2] = { 0, 0 };
        ASSERT_TRUE(fs.Read(out, 12));
        EXPECT_EQ(out[1], 0x30);
    }  // destructor leaves the stack buffer alone (ASan would catch a free)
    EXPECT_EQ(buf[2], 0x55);
}

namespace {

// Breaks the counts from inside, as a bug in a derived stream could.
class BrokenBitStream : public BitStream
{
public:
    void SizeBeyondCapacity() { size_bytes = capacity_bytes + 1; }
    void PositionWithoutBlock() { pos_bits = 3; }
};

} // namespace

TEST(BitStreamDeathTest, BrokenInvariantStopsTheProgramInEveryBuild)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        BrokenBitStream s;
        const uint8_t byte = 0xAA;
        ASSERT_TRUE(s.Write(&byte, 8));
        s.SizeBeyondCapacity();
        EXPECT_DEATH(s.Resize(1), "size_bytes <= capacity_bytes, file BitStream, line");
    }
    {
        BrokenBitStream s;
        s.PositionWithoutBlock();
        EXPECT_DEATH(s.Resize(1), "size_bits == 0 && pos_bits == 0 && capacity_bits == 0, file BitStream");
    }
}
