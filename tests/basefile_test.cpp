/*
 * Tests BaseFile through two small subclasses. One only picks a byte order for the number,
 * offset-table and string helpers; the other logs which overrides run and can be told to fail, so
 * a call can be followed from the path-based wrappers down to the format's own method and its
 * result back up. Files are made in a temporary folder for each test, and the messages on stderr
 * are captured to check both their wording and their absence.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tinyxml.h>
#include <unistd.h>

#include "BaseFile.h"
#include "Utils.h"
#include "temp_dir.h"

namespace {

// A format that records what the base class hands it.
class RecordingFile : public BaseFile
{
public:
    std::string calls;
    std::vector<uint8_t> loaded;
    std::string compiled_root;
    // Returned after the call has been recorded, so a refused load still shows which bytes
    // arrived.
    bool load_result = true;
    bool compile_result = true;
    bool produce = true;        // Save and Decompile give something
    std::string save_data = "saved";

    // Copies the bytes, so a test can compare them without relying on the caller's buffer still
    // being there.
    bool Load(const uint8_t *buf, size_t size) override
    {
        calls += "Load;";
        loaded.assign(buf, buf + size);
        return load_result;
    }
    // Gives a new[] array and keeps no pointer to it, so freeing it falls to the caller. On the
    // null path *size is left unwritten.
    uint8_t *Save(size_t *size) override
    {
        calls += "Save;";
        if (!produce)
            return nullptr;
        uint8_t *buf = new uint8_t[save_data.size()];
        memcpy(buf, save_data.data(), save_data.size());
        *size = save_data.size();
        return buf;
    }
    // Builds a declaration and one empty element, enough for a file that parses again.
    // LinkEndChild hands each node to the document, which deletes them with itself.
    TiXmlDocument *Decompile() const override
    {
        if (!produce)
            return nullptr;
        TiXmlDocument *doc = new TiXmlDocument();
        doc->LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
        doc->LinkEndChild(new TiXmlElement("Recorded"));
        return doc;
    }
    // Records the root's name, or "" for a document without a root, before giving the chosen
    // result.
    bool Compile(TiXmlDocument *doc, bool) override
    {
        calls += "Compile;";
        compiled_root = doc->RootElement() ? doc->RootElement()->Value() : "";
        return compile_result;
    }
    // Logs, then runs the base version, so the real file handling is tested while the order of
    // calls is visible. The three overrides below work the same way.
    bool LoadFromFile(const std::string &path, bool show_errors) override
    {
        calls += "LoadFromFile;";
        return BaseFile::LoadFromFile(path, show_errors);
    }
    bool CompileFromFile(const std::string &path, bool show_errors, bool second) override
    {
        calls += "CompileFromFile;";
        return BaseFile::CompileFromFile(path, show_errors, second);
    }
    bool SaveToFile(const std::string &path, bool show_errors, bool create_path) override
    {
        calls += "SaveToFile;";
        return BaseFile::SaveToFile(path, show_errors, create_path);
    }
    bool DecompileToFile(const std::string &path, bool show_errors, bool create_path) override
    {
        calls += "DecompileToFile;";
        return BaseFile::DecompileToFile(path, show_errors, create_path);
    }
};

// Sets the inherited big_endian flag and overrides nothing, so the base helpers run as they are.
// The expected values assume a little-endian machine.
class Converters : public BaseFile
{
public:
    explicit Converters(bool be) { big_endian = be; }
};

} // namespace

TEST(BaseFileTest, ByteOrderConverters)
{
    Converters le(false), be(true);
    EXPECT_EQ(le.val16(0x1234), 0x1234);
    EXPECT_EQ(be.val16(0x1234), 0x3412);
    EXPECT_EQ(le.val32(0x12345678), 0x12345678u);
    EXPECT_EQ(be.val32(0x12345678), 0x78563412u);
    EXPECT_EQ(be.val64(0x0102030405060708ULL), 0x0807060504030201ULL);
    EXPECT_EQ(le.val64(0x0102030405060708ULL), 0x0102030405060708ULL);
    EXPECT_EQ(le.val_float(1.0f), 1.0f);
    // 1.0f is 0x3F800000; reversed it is 0x0000803F, a tiny denormal, kept bit for bit.
    float swapped = be.val_float(1.0f);
    uint32_t bits;
    // The bits are compared as an integer, which shows the exact pattern where a float comparison
    // would not.
    memcpy(&bits, &swapped, 4);
    EXPECT_EQ(bits, 0x0000803Fu);
    EXPECT_EQ(be.val_float(swapped), 1.0f);

    // The float takes bytes 1 to 4; the spare byte on either side is compared too, so a nonzero
    // write outside the four shows.
    uint8_t buf[6] = {};
    be.copy_float(buf + 1, 1.0f); // unaligned
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), std::vector<uint8_t>({0, 0x3F, 0x80, 0, 0, 0}));
    le.copy_float(buf + 1, 1.0f);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), std::vector<uint8_t>({0, 0, 0, 0x80, 0x3F, 0}));
}

TEST(BaseFileTest, OffsetTables)
{
    Converters le(false), be(true);

    // On a tie the first index wins: 5 stands at 1 and 2, and 1 is returned.
    uint32_t t1[] = {0, 5, 5, 2};
    EXPECT_EQ(le.GetHighestValueIdx(t1, 4, false), 1u);
    // A table of zeros has no highest entry and gives 0xFFFFFFFF, as does a count of 0.
    uint32_t t2[] = {0, 0};
    EXPECT_EQ(le.GetHighestValueIdx(t2, 2, true), 0xFFFFFFFFu);
    EXPECT_EQ(le.GetHighestValueIdx(t1, 0, true), 0xFFFFFFFFu);
    // Stored big-endian: 0x01000000 reads as 1, 0x00000002 as 0x02000000.
    uint32_t t3[] = {0x01000000, 0x00000002};
    EXPECT_EQ(be.GetHighestValueIdx(t3, 2, false), 1u);
    // With true as the last argument the entries are taken unswapped, so 0x01000000 is the larger
    // and index 0 wins.
    EXPECT_EQ(be.GetHighestValueIdx(t3, 2, true), 0u);

    // The amount is signed and the sum wraps: 0x10 - 4 is 0xC, while 2 - 4 becomes 0xFFFFFFFE.
    uint32_t t4[] = {0x10, 0x2};
    le.ModTable(t4, 2, -4);
    EXPECT_EQ(t4[0], 0xCu);
    EXPECT_EQ(t4[1], 0xFFFFFFFEu);
    uint32_t t5[] = {0x10000000}; // 0x10 stored big-endian
    // Each entry is converted, changed and stored back in file order: 0x10 + 4 = 0x14, kept as
    // 0x14000000.
    be.ModTable(t5, 1, 4);
    EXPECT_EQ(t5[0], 0x14000000u);

    const uint8_t block[16] = {};
    EXPECT_EQ(le.GetOffsetPtr(block, 4u, false), block + 4);
    // With false the offset is in the file's byte order, so 0x04000000 means 4; with true, 4 is
    // used directly.
    EXPECT_EQ(be.GetOffsetPtr(block, 0x04000000u, false), block + 4);
    EXPECT_EQ(be.GetOffsetPtr(block, 4u, true), block + 4);
    // This form takes the offset from a table entry: index 1 holds 8.
    const uint32_t table[] = {0, 8};
    EXPECT_EQ(le.GetOffsetPtr(block, table, 1, true), block + 8);

    // Offset 15 is the last byte of the 16-byte block. Offset 16, one past the end, already gives
    // null.
    EXPECT_EQ(le.GetOffsetPtrChecked(block, sizeof(block), 15, true), block + 15);
    EXPECT_EQ(le.GetOffsetPtrChecked(block, sizeof(block), 16, true), nullptr);
    EXPECT_EQ(le.GetOffsetPtrChecked(block, sizeof(block), 0xFFFFFFFF, true), nullptr);
}

TEST(BaseFileTest, StringBlocks)
{
    Converters le(false);

    uint8_t buf[8];
    // The filler makes a write past the five expected bytes visible in buf[5].
    memset(buf, 0xEE, sizeof(buf));
    uint8_t *end = BaseFile::WriteStringList(buf, {"a", "bc"});
    // The returned pointer is just past the last terminator: 2 bytes for "a" and 3 for "bc". An
    // empty list returns the start.
    EXPECT_EQ(end, buf + 5);
    EXPECT_EQ(0, memcmp(buf, "a\0bc\0", 5));
    EXPECT_EQ(buf[5], 0xEE);
    EXPECT_EQ(BaseFile::WriteStringList(buf, {}), buf);

    const std::vector<std::string> list = {"a", "bc", "d"};
    // "a" and "bc" take 2 + 3 bytes with their terminators, so "d" lies at 0x10 + 5 = 0x15.
    EXPECT_EQ(BaseFile::GetStringOffset(0x10, list, "d"), 0x15u);
    EXPECT_EQ(BaseFile::GetStringOffset(0x10, list, "a"), 0x10u);
    EXPECT_EQ(BaseFile::GetStringOffset(0x10, list, "x"), 0xFFFFFFFFu);
    // An empty string gives 0, the offset that means no string, while an absent one gives
    // 0xFFFFFFFF.
    EXPECT_EQ(BaseFile::GetStringOffset(0x10, list, ""), 0u);
    // Only whole strings match, so "b" is not found inside "bc".
    EXPECT_EQ(BaseFile::GetStringOffset(0x10, list, "b"), 0xFFFFFFFFu);

    const char strings[] = "a\0bc\0d";
    EXPECT_EQ(BaseFile::FindString(strings, "bc", 2), strings + 2);
    // The count limits the search: "d" is the third string and only two are looked at.
    EXPECT_EQ(BaseFile::FindString(strings, "d", 2), nullptr);
    EXPECT_EQ(BaseFile::FindString(strings, "a", 0), nullptr);
    EXPECT_EQ(BaseFile::FindStringChecked(strings, sizeof(strings), "d", 3), strings + 5);
    // The count claims more strings than the block holds: the walk stops at its end.
    EXPECT_EQ(BaseFile::FindStringChecked(strings, sizeof(strings), "zz", 100), nullptr);
    const char unterminated[3] = {'a', 0, 'b'};
    // The final "b" has no terminator inside the block, so it is not a match.
    EXPECT_EQ(BaseFile::FindStringChecked(unterminated, sizeof(unterminated), "b", 2), nullptr);

    // Offset 0 means no string, even with one stored at the base.
    const char data[] = "base\0name\0";
    EXPECT_EQ(le.GetString(data, 0, true), "");
    EXPECT_EQ(le.GetString(data, 5, true), "name");

    // Starts with text, so the call with offset 0 must clear it as well as succeed.
    std::string out = "junk";
    EXPECT_TRUE(le.GetStringChecked(data, sizeof(data), 0, true, out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(le.GetStringChecked(data, sizeof(data), 5, true, out));
    EXPECT_EQ(out, "name");
    // Seven bytes reach only as far as "na".
    EXPECT_FALSE(le.GetStringChecked(data, 7, 5, true, out)); // runs past the end
    EXPECT_FALSE(le.GetStringChecked(data, sizeof(data), 100, true, out));

    // 16-bit strings: units as stored, then UTF-8.
    const char16_t wide[] = {u'x', u'A', 0xE9, 0x20AC, 0};
    EXPECT_EQ(le.GetString16(wide, 0, true), u"");
    // The offset counts bytes, not units: 2 steps over the "x".
    EXPECT_EQ(le.GetString16(wide, 2, true), std::u16string(wide + 1));
    // 0xE9 becomes the two bytes C3 A9, and 0x20AC the three bytes E2 82 AC.
    EXPECT_EQ(le.GetString16AsUtf8(wide, 2, true), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(le.GetString16AsUtf8(wide, 0, true), "");
    std::u16string out16;
    EXPECT_TRUE(le.GetString16Checked(wide, sizeof(wide), 2, true, out16));
    EXPECT_EQ(out16, std::u16string(wide + 1));
    EXPECT_FALSE(le.GetString16Checked(wide, sizeof(wide) - 1, 2, true, out16)); // half a terminator
    EXPECT_TRUE(le.GetString16AsUtf8Checked(wide, sizeof(wide), 2, true, out));
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC");
    // Six bytes hold "x", "A" and 0xE9 but no terminator, so the string is refused.
    EXPECT_FALSE(le.GetString16AsUtf8Checked(wide, 6, 2, true, out));
}

TEST(BaseFileTest, LoadAndSaveThroughFiles)
{
    TempDir tmp;
    RecordingFile f;

    const std::string empty = tmp.Put("empty.bin");
    ASSERT_TRUE(f.LoadFromFile(empty, true));
    // An empty file is no error: Load still runs, with no bytes.
    EXPECT_EQ(f.calls, "LoadFromFile;Load;");
    EXPECT_TRUE(f.loaded.empty());

    const std::string data = tmp.Put("data.bin", std::string("a\0b", 3));
    f.load_result = false;
    EXPECT_FALSE(f.LoadFromFile(data, true));
    // The zero in the middle arrives too, so the content is passed by length and not as a C
    // string.
    EXPECT_EQ(f.loaded, std::vector<uint8_t>({'a', 0, 'b'}));

    f.calls.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.LoadFromFile(tmp / "missing.bin", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The file could not be opened, so Load was never reached.
    EXPECT_EQ(f.calls, "LoadFromFile;");

    const std::string out = tmp / "new/dir/out.bin";
    // Must come before the next save, which makes the folders: without create_path their absence
    // is a failure.
    EXPECT_FALSE(f.SaveToFile(out, false, false));
    ASSERT_TRUE(f.SaveToFile(out, true, true));
    EXPECT_EQ(TempDir::Slurp(out), "saved");
    EXPECT_EQ(f.SaveBytes(), std::vector<uint8_t>({'s', 'a', 'v', 'e', 'd'}));

    // A format that saves nothing fails quietly, whatever show_errors says.
    f.produce = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.SaveToFile(out, true, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The file from the earlier save keeps its content when Save gives nothing.
    EXPECT_EQ(TempDir::Slurp(out), "saved");
    EXPECT_TRUE(f.SaveBytes().empty());

    // The base class supports nothing.
    BaseFile base;
    size_t size = 0;
    EXPECT_FALSE(base.Load((const uint8_t *)"x", 1));
    EXPECT_EQ(base.Save(&size), nullptr);
    EXPECT_EQ(base.Decompile(), nullptr);
    TiXmlDocument doc;
    EXPECT_FALSE(base.Compile(&doc, false));
    EXPECT_FALSE(base.LoadFromFile(data, true));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(base.DecompileToFile(tmp / "x.xml", true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Decompilation of file \"" + (tmp / "x.xml") + "\" failed.\n");
    EXPECT_FALSE(Utils::FileExists(tmp / "x.xml"));
}

TEST(BaseFileTest, XmlThroughFiles)
{
    TempDir tmp;
    RecordingFile f;

    const std::string xml = tmp / "deep/er/model.g1m.xml";
    ASSERT_TRUE(f.DecompileToFile(xml, true, true));
    EXPECT_NE(TempDir::Slurp(xml).find("<Recorded />"), std::string::npos);
    // Reads back the file just written, so the root name has gone through both the writer and the
    // parser.
    ASSERT_TRUE(f.CompileFromFile(xml, true, false));
    EXPECT_EQ(f.compiled_root, "Recorded");

    // A bare name is written in the current folder; no folder is made for it.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked; later tests would otherwise start in the temporary folder.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    bool bare = f.DecompileToFile("bare.xml", true, true);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(bare);
    EXPECT_TRUE(Utils::FileExists(tmp / "bare.xml"));

    struct Case
    {
        std::string name;
        std::string content; // empty: no file at all
        bool compile_result;
        std::string message;
    };
    const std::string bad = tmp.Put("bad.xml", "<A>\n  <B>\n</A>\n");
    const std::string good = tmp.Put("good.xml", "<Root/>");
    // A missing file and a folder give the same message. The third file parses, and fails only
    // because Compile returns false.
    const Case cases[] = {
        {tmp / "missing.xml", "", true, "Cannot open file \"" + (tmp / "missing.xml") + "\"\n"},
        {tmp.path(), "", true, "Cannot open file \"" + tmp.path() + "\"\n"},
        {good, "", false, "Compilation of file \"" + good + "\" failed.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.compile_result = c.compile_result;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(f.CompileFromFile(c.name, true, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // The same failure with show_errors off must still return false, but print nothing.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(f.CompileFromFile(c.name, false, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

    // Lets Compile succeed again, so the failure below can come only from parsing.
    f.compile_result = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.CompileFromFile(bad, true, false));
    std::string msg = testing::internal::GetCapturedStderr();
    // Finding the text at position 0 checks the start of the message and leaves tinyxml's own
    // wording open. Row 3 is where </A> arrives while <B> is still open.
    EXPECT_EQ(msg.rfind("Error parsing file \"" + bad + "\". This is what tinyxml has to say: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(". Row=3, col="), std::string::npos) << msg;

    // Decompile failures: no folder for the file, or nothing to write.
    const std::string blocked = tmp.Put("file") + "/sub/x.xml";
    testing::internal::CaptureStderr();
    // A regular file stands where the parent folder would have to be, so the path cannot be made.
    EXPECT_FALSE(f.DecompileToFile(blocked, true, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot create path for file \"" + blocked +
                                                          "\"\nError given by the system: Not a directory\n");
    testing::internal::CaptureStderr();
    // Here create_path is off, so the missing folder is noticed only when the file itself is
    // opened for writing.
    EXPECT_FALSE(f.DecompileToFile(tmp / "nofolder/x.xml", true, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot create/write file \"" + (tmp / "nofolder/x.xml") +
                                                          "\"\nError given by the system: No such file or directory\n");
}

TEST(BaseFileTest, SmartLoadAndSaveChooseByExtension)
{
    TempDir tmp;
    struct Case
    {
        std::string name;
        std::string save_calls;
        std::string load_calls;
    };
    // Only the last extension counts, in upper or lower case: "model.xml.g1m" is saved as binary,
    // and so is "xml", which has no dot and therefore no extension.
    const Case cases[] = {
        {"a.XML", "DecompileToFile;", "CompileFromFile;Compile;"},
        {"b.Xml", "DecompileToFile;", "CompileFromFile;Compile;"},
        {"model.xml.g1m", "SaveToFile;Save;", "LoadFromFile;Load;"},
        {"xml", "SaveToFile;Save;", "LoadFromFile;Load;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so no calls carry over from the one before.
        RecordingFile f;
        ASSERT_TRUE(f.SmartSave(tmp / ("sub/" + c.name), true, true));
        EXPECT_EQ(f.calls, c.save_calls);
        f.calls.clear();
        // Loads the file that SmartSave has just written, so the save has to come first.
        ASSERT_TRUE(f.SmartLoad(tmp / ("sub/" + c.name), true, false));
        EXPECT_EQ(f.calls, c.load_calls);
    }
}
