/*
 * Checks FileStream against real files on disk, from opening and moving through reading, writing,
 * saving and closing. The fixture gives a test its own folder, and most input files hold counting
 * bytes, so the value read also tells which file offset it came from. Tests drive a stream, then
 * read the file back through a separate handle to see what really reached the disk. Refused calls
 * are often followed by a check of the position, since a failure must not move the stream.
 */
#include "FileStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class FileStreamTest : public ::testing::Test
{
protected:
    std::string dir;

    void SetUp() override
    {
        // The process id and test name keep tests run at the same time in separate processes out
        // of each other's folders.
        dir = ::testing::TempDir() + "filestream_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        std::system(cmd.c_str());
    }

    std::string Path(const std::string &name) const { return dir + "/" + name; }

    // A file whose byte i holds i & 0xFF.
    std::string Counting(const std::string &name, size_t n)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; i++)
            b[i] = uint8_t(i);
        Put(name, b);
        return Path(name);
    }

    void Put(const std::string &name, const Bytes &b)
    {
        std::ofstream f(Path(name), std::ios::binary);
        f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    }

    // A file that cannot be opened gives an empty result, so callers that index into it must check
    // the size first.
    Bytes Get(const std::string &name)
    {
        std::ifstream f(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(FileStreamTest, RegionLimitsSeeksReadsAndWrites)
{
    std::string p = Counting("a.bin", 0x200);
    FileStream fs("r+b");
    ASSERT_TRUE(fs.LoadFromFile(p, false));
    EXPECT_EQ(fs.GetSize(), 0x200u);

    // 0x1F0 + 0x20 is 0x210, past the 0x200 bytes of the file.
    EXPECT_FALSE(fs.SetRegion(0x1F0, 0x20));
    EXPECT_FALSE(fs.SetRegion(UINT64_MAX, 2));  // start + size would wrap
    ASSERT_TRUE(fs.SetRegion(0x100, 0x20));
    EXPECT_EQ(fs.GetSize(), 0x20u);
    EXPECT_EQ(fs.Tell(), 0u);

    uint8_t b[0x21];
    ASSERT_TRUE(fs.Read(b, 2));
    EXPECT_EQ(b[0], 0x00);  // offset 0x100 of the file
    EXPECT_EQ(b[1], 0x01);

    // Seek's second argument is 0 for the region's start and 1 for the current position. The end
    // itself, 0x20, is a valid position; one further is refused.
    EXPECT_TRUE(fs.Seek(0x20, 0));
    EXPECT_FALSE(fs.Seek(0x21, 0));
    EXPECT_EQ(fs.Tell(), 0x20u);

    // The file holds bytes past the region, but the stream does not reach them.
    EXPECT_FALSE(fs.Read(b, 1));
    EXPECT_FALSE(fs.Write(b, 1));
    // Two bytes remain from 0x1E, so a transfer of three fails as a whole instead of moving two.
    ASSERT_TRUE(fs.Seek(0x1E, 0));
    EXPECT_FALSE(fs.Read(b, 3));
    EXPECT_FALSE(fs.Write("xyz", 3));
    EXPECT_EQ(fs.Tell(), 0x1Eu);
    ASSERT_TRUE(fs.Write("xy", 2));
    EXPECT_EQ(fs.GetSize(), 0x20u);

    // Reads and writes after one another land where the position says.
    ASSERT_TRUE(fs.Seek(4, 0));
    // "AB" fills positions 4 and 5, so the next read gives 6, the counting byte at file offset
    // 0x106. That leaves the position at 7, and going back 3 returns to 'A'.
    ASSERT_TRUE(fs.Write("AB", 2));
    ASSERT_TRUE(fs.Read(b, 1));
    EXPECT_EQ(b[0], 0x06);
    ASSERT_TRUE(fs.Seek(-3, 1));
    ASSERT_TRUE(fs.Read(b, 3));
    EXPECT_EQ(Bytes(b, b + 3), (Bytes{ 'A', 'B', 6 }));

    // Reset comes before the file is read back, so the checks don't depend on writes the stream
    // might still hold.
    fs.Reset();
    Bytes file = Get("a.bin");
    ASSERT_EQ(file.size(), 0x200u);
    EXPECT_EQ(file[0x104], 'A');
    EXPECT_EQ(file[0x11E], 'x');
    EXPECT_EQ(file[0x11F], 'y');
    EXPECT_EQ(file[0x120], 0x20);  // just past the region: untouched
    EXPECT_EQ(file[0xFF], 0xFF);
}

TEST_F(FileStreamTest, ReadOnlyWriteFailsAndKeepsPosition)
{
    std::string p = Counting("ro.bin", 16);
    FileStream fs("rb");
    ASSERT_TRUE(fs.LoadFromFile(p, false));
    ASSERT_TRUE(fs.Seek(3, 0));
    EXPECT_FALSE(fs.Write("zz", 2));
    EXPECT_EQ(fs.Tell(), 3u);
    uint8_t b = 0;
    ASSERT_TRUE(fs.Read(&b, 1));
    EXPECT_EQ(b, 3);  // the file's offset stayed with the position

    // Whole-file streams are not limited by their size, only by the file.
    uint8_t big[32];
    ASSERT_TRUE(fs.Seek(10, 0));
    // Six bytes are left from position 10 of 16: asking for seven fails and the position stays.
    EXPECT_FALSE(fs.Read(big, 7));
    EXPECT_EQ(fs.Tell(), 10u);
    ASSERT_TRUE(fs.Read(big, 6));
    EXPECT_EQ(big[5], 15);
    EXPECT_EQ(Get("ro.bin").size(), 16u);
}

TEST_F(FileStreamTest, WriteModeCreatesFoldersTruncatesAndResizes)
{
    std::string p = Path("sub/deeper/w.bin");
    {
        FileStream fs("wb");
        ASSERT_TRUE(fs.LoadFromFile(p, false));
        EXPECT_EQ(fs.GetSize(), 0u);
        ASSERT_TRUE(fs.Write("0123456789", 10));
        EXPECT_EQ(fs.GetSize(), 10u);
        // Shrinking from 10 to 4 pulls the position back from 10 to the new end. The later write
        // makes the stream grow to 6, while the file keeps all its 10 bytes.
        EXPECT_TRUE(fs.Resize(4));
        EXPECT_EQ(fs.Tell(), 4u);
        EXPECT_FALSE(fs.Resize(11));
        ASSERT_TRUE(fs.Write("ab", 2));  // lands at offset 4
        EXPECT_EQ(fs.GetSize(), 6u);
    }
    Bytes b = Get("sub/deeper/w.bin");
    EXPECT_EQ(std::string(b.begin(), b.end()), "0123ab6789");  // the file is not cut

    FileStream again("w+b");
    ASSERT_TRUE(again.LoadFromFile(p, false));
    EXPECT_EQ(again.GetSize(), 0u);  // truncated
}

TEST_F(FileStreamTest, ReopenKeepsPathAndDropsRegion)
{
    std::string p = Counting("re.bin", 64);
    FileStream fs("rb");
    ASSERT_TRUE(fs.LoadFromFile(p, false));
    ASSERT_TRUE(fs.SetRegion(8, 8));
    ASSERT_TRUE(fs.Reopen("r+b"));
    EXPECT_EQ(fs.GetSize(), 64u);
    EXPECT_EQ(fs.Tell(), 0u);
    // Position 60 would be refused if the old region of 8 bytes were still in force.
    ASSERT_TRUE(fs.Seek(60, 0));
    ASSERT_TRUE(fs.Write("W", 1));  // the new mode allows writing, past the old region
    fs.Reset();
    EXPECT_EQ(Get("re.bin")[60], 'W');

    EXPECT_FALSE(fs.Reopen("rb"));  // nothing open
    FileStream missing("rb");
    EXPECT_FALSE(missing.LoadFromFile(Path("nope.bin"), false));
    FileStream empty_mode("");
    EXPECT_FALSE(empty_mode.LoadFromFile(p, false));
}

TEST_F(FileStreamTest, ByteOrderSurvivesOpeningAndReopening)
{
    std::string p = Counting("be.bin", 8);  // bytes 0, 1, 2, ...
    FileStream fs("rb");
    // Set before opening, so loading must not clear it. Read in little-endian order the same four
    // bytes would give 0x03020100.
    fs.SetBigEndian(true);
    ASSERT_TRUE(fs.LoadFromFile(p, false));
    uint32_t v = 0;
    ASSERT_TRUE(fs.Read32(&v));
    EXPECT_EQ(v, 0x00010203u);

    ASSERT_TRUE(fs.Reopen("r+b"));
    ASSERT_TRUE(fs.Read32(&v));
    EXPECT_EQ(v, 0x00010203u);

    fs.Reset();
    EXPECT_FALSE(fs.IsBigEndian());
}

TEST_F(FileStreamTest, SaveReturnsTheRegionAndKeepsThePosition)
{
    std::string p = Counting("s.bin", 0x40);
    FileStream fs("rb");
    ASSERT_TRUE(fs.LoadFromFile(p, false));
    ASSERT_TRUE(fs.SetRegion(0x10, 5));
    ASSERT_TRUE(fs.Seek(2, 0));

    size_t size = 0;
    // Save starts at the region's start, not at position 2, and the caller must free the buffer
    // with delete[].
    uint8_t *buf = fs.Save(&size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(Bytes(buf, buf + size), (Bytes{ 0x10, 0x11, 0x12, 0x13, 0x14 }));
    delete[] buf;
    EXPECT_EQ(fs.Tell(), 2u);
    uint8_t b = 0;
    ASSERT_TRUE(fs.Read(&b, 1));
    // Offset 0x10 + 2: the read after Save still continues from the old position.
    EXPECT_EQ(b, 0x12);

    ASSERT_TRUE(fs.SaveToFile(Path("out/copy.bin"), false, true));
    EXPECT_EQ(Get("out/copy.bin"), (Bytes{ 0x10, 0x11, 0x12, 0x13, 0x14 }));
    EXPECT_EQ(fs.Tell(), 3u);

    ASSERT_TRUE(fs.Resize(0));
    // An empty stream gives nullptr, just as a closed one does, so the pointer alone does not tell
    // them apart.
    EXPECT_EQ(fs.Save(&size), nullptr);
}

TEST_F(FileStreamTest, SavingOntoItsOwnFileIsRefused)
{
    std::string p = Counting("self.bin", 32);
    FileStream fs("rb");
    ASSERT_TRUE(fs.LoadFromFile(p, false));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(fs.SaveToFile(p, true, false));
    // Another spelling of the same path, so comparing the names as text would not catch it.
    // Opening the target for writing could empty the source before it is read, hence the size
    // check below.
    EXPECT_FALSE(fs.SaveToFile(dir + "/./self.bin", false, false));
    std::string msg = testing::internal::GetCapturedStderr();
    EXPECT_NE(msg.find("self.bin"), std::string::npos);
    EXPECT_EQ(Get("self.bin").size(), 32u);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(fs.SaveToFile(Path("no/such/folder/x.bin"), true, false));
    // The message contains the function's full signature, so changing SaveToFile's parameters or
    // name means changing this text too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "virtual bool FileStream::SaveToFile(const string&, bool, bool): Cannot open/create file \"" +
                  Path("no/such/folder/x.bin") + "\"\n");
}

TEST_F(FileStreamTest, ClosedStreamRefusesEverything)
{
    FileStream fs("rb");
    uint8_t b = 0;
    size_t size = 0;
    // Even a read of zero bytes fails when no file is open.
    EXPECT_FALSE(fs.Read(&b, 0));
    EXPECT_FALSE(fs.Write(&b, 1));
    EXPECT_FALSE(fs.Seek(0, 0));
    EXPECT_EQ(fs.Save(&size), nullptr);
    EXPECT_FALSE(fs.SaveToFile(Path("x.bin"), false, false));
    EXPECT_FALSE(fs.Load(&b, 1));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(fs.LoadFromFile(Path("missing.bin"), true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "virtual bool FileStream::LoadFromFile(const string&, bool): Cannot open file \"" + Path("missing.bin") +
                  "\"\n");
}
