// File comparison, the application-data folder and temporary names.
#include "Utils.h"
#include "system_helpers.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace systest;

TEST(SystemCompare, WholeFiles)
{
    TempDir dir;
    // Five bytes more than 0x800000, so the change in the last byte lies beyond that boundary and
    // the change in the first byte lies well before it.
    const std::string big(0x800000 + 5, 'b');
    std::string big_end = big;
    big_end.back() = 'c';
    std::string big_start = big;
    big_start[0] = 'a';
    WriteBytes(dir / "a", "0123456789");
    WriteBytes(dir / "same", "0123456789");
    WriteBytes(dir / "last", "012345678X");
    WriteBytes(dir / "first", "X123456789");
    WriteBytes(dir / "longer", "0123456789a");
    WriteBytes(dir / "empty1", "");
    WriteBytes(dir / "empty2", "");
    WriteBytes(dir / "big1", big);
    WriteBytes(dir / "big2", big);
    WriteBytes(dir / "big_end", big_end);
    WriteBytes(dir / "big_start", big_start);
    mkdir((dir / "folder").c_str(), 0700);

    struct Case { const char *a, *b; bool equal; };
    // A file that is a prefix of the other is unequal in both orders. Two empty files are equal,
    // whereas a folder is not equal even to itself, because only file content can be compared.
    const Case cases[] = {
        {"a", "same", true},
        {"a", "a", true},
        {"a", "last", false},
        {"a", "first", false},
        {"a", "longer", false},
        {"longer", "a", false},
        {"empty1", "empty2", true},
        {"empty1", "a", false},
        {"a", "missing", false},
        {"missing", "a", false},
        {"folder", "folder", false},
        // Across the boundary of the read buffer.
        {"big1", "big2", true},
        {"big1", "big_end", false},
        {"big1", "big_start", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Utils::CompareFiles(dir / c.a, dir / c.b), c.equal);
    }
}

TEST(SystemCompare, LeadingBytes)
{
    TempDir dir;
    WriteBytes(dir / "ten", "0123456789");
    WriteBytes(dir / "twenty", "0123456789abcdefghij");
    WriteBytes(dir / "other", "0123X56789abcdefghij");
    WriteBytes(dir / "empty", "");

    struct Case { const char *a, *b; uint64_t count; bool equal; };
    // Both files must hold at least count bytes: twenty matches itself over 20 but not over 21.
    // The files twenty and other differ at index 4, so four bytes agree and five do not. A count
    // of zero succeeds even for an empty file, but a missing file still fails.
    const Case cases[] = {
        {"ten", "twenty", 10, true},
        {"ten", "twenty", 11, false},
        {"twenty", "ten", 11, false},
        {"ten", "twenty", 0, true},
        {"empty", "twenty", 0, true},
        {"twenty", "other", 4, true},
        {"twenty", "other", 5, false},
        {"twenty", "twenty", 20, true},
        {"twenty", "twenty", 21, false},
        {"ten", "missing", 0, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " over " + std::to_string(c.count));
        EXPECT_EQ(Utils::CompareFilesPartial(dir / c.a, dir / c.b, c.count), c.equal);
    }
}

TEST(SystemAppData, FromTheVariableOrTheConfigurationFolder)
{
    TempDir dir;
    {
        ScopedEnv appdata("APPDATA", "C:\\Users\\me\\AppData\\Roaming");
        EXPECT_EQ(Utils::GetAppData(), "C:\\Users\\me\\AppData\\Roaming");
        // GetAppData returns the variable unchanged, while GetAppDataPath turns backslashes into
        // slashes and adds the one before the name.
        EXPECT_EQ(Utils::GetAppDataPath("a.txt"), "C:/Users/me/AppData/Roaming/a.txt");
    }
    {
        // The folder already ends in a slash, and joining must not add a second one.
        ScopedEnv appdata("APPDATA", (dir.path() + "/").c_str());
        EXPECT_EQ(Utils::GetAppDataPath("a.txt"), dir / "a.txt");
        WriteBytes(dir / "a.txt", "x");
        EXPECT_TRUE(Utils::AppDataFileExists("a.txt"));
        EXPECT_FALSE(Utils::AppDataFileExists("b.txt"));
    }
    {
        // With APPDATA given as null, the configuration folder is used in its place.
        ScopedEnv appdata("APPDATA", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
        EXPECT_EQ(Utils::GetAppData(), dir.path());
        EXPECT_TRUE(Utils::AppDataFileExists("a.txt"));

        // A relative XDG_CONFIG_HOME is passed over, and the result falls back to .config under
        // HOME. This object is destroyed before config, which covers the same variable, so the two
        // overrides unwind in reverse order.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(Utils::GetAppData(), "/home/someone/.config");
    }
}

TEST(SystemTempNames, TempFileIsCreatedPrivatelyAndNeverTwice)
{
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path().c_str());

    std::set<std::string> names;
    for (int i = 0; i < 200; i++)
    {
        std::string name = Utils::GetTempFile("cobalt", ".bin");
        // Failure is reported as this literal text and not as an empty string, so callers have to
        // compare with it.
        ASSERT_NE(name, "<NULL>");
        ASSERT_EQ(name.rfind(dir.path() + "/cob", 0), 0u) << name;
        // The parts are a slash, three letters of the prefix, eight characters that vary, .TMP and
        // the suffix .bin. Only cob is used of cobalt, so a longer prefix does not lengthen the
        // name.
        ASSERT_EQ(name.size(), dir.path().size() + 1 + 3 + 8 + 4 + 4) << name;
        ASSERT_EQ(name.substr(name.size() - 8), ".TMP.bin");
        struct stat st;
        // lstat does not follow links, so a symbolic link at this path would fail the regular-file
        // check.
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The file exists already, empty and open to its owner alone, before the caller writes to
        // it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(name);
    }
    // A repeated name would collapse in the set and make the count smaller.
    EXPECT_EQ(names.size(), 200u);

    // An empty prefix and suffix, and a folder that is not there.
    std::string bare = Utils::GetTempFile("", "");
    // Without prefix and suffix, what remains is the slash, eight characters and .TMP.
    EXPECT_EQ(bare.size(), dir.path().size() + 1 + 8 + 4) << bare;
    // The folder is not created on demand: the call fails and returns the marker text.
    ScopedEnv missing("TMPDIR", (dir / "missing").c_str());
    EXPECT_EQ(Utils::GetTempFile("x", ""), "<NULL>");
}

TEST(SystemTempNames, LocalNamesInTheCurrentOrTempFolder)
{
    TempDir dir;
    // The names below are relative, so the working folder is moved into the temporary one to keep
    // the files together there.
    ScopedCwd cwd(dir.path());

    // The extension may come with or without its dot, and the name must have exactly one in both
    // cases.
    for (const char *ext : {"xml", ".xml"})
    {
        SCOPED_TRACE(ext);
        std::string name = Utils::GetTempFileLocal(ext, false);
        ASSERT_GT(name.size(), 4u);
        EXPECT_EQ(name.substr(name.size() - 4), ".xml");
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find(".."), std::string::npos);
        // The name is not merely proposed: the file has been created by the time it is returned.
        EXPECT_TRUE(Utils::FileExists(name));
        // Digits up to the extension.
        EXPECT_EQ(name.find_first_not_of("0123456789"), name.size() - 4);
    }

    std::set<std::string> names;
    for (int i = 0; i < 100; i++)
    {
        // With true the file goes into a folder called temp below the current one. The folder was
        // not there before, so the call has to create it, and later rounds have to accept that it
        // exists.
        std::string name = Utils::GetTempFileLocal("tmp", true);
        ASSERT_EQ(name.rfind("temp/", 0), 0u) << name;
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        // Files made this way are restricted to their owner as well, like those from GetTempFile.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 100u);
    EXPECT_TRUE(Utils::DirExists("temp"));
}
