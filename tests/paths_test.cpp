/*
 * Tables of inputs and exact outputs pin down how the path helpers treat both kinds of slash, and
 * a failing table row prints its input.
 */
#include "Utils.h"

#include <gtest/gtest.h>

#include <string>

TEST(Paths, FileAndDirNames)
{
    struct Case { std::string path, file, dir; };
    // The last slash of either kind splits the path: "a//b" gives "b" and "a/", so only that one
    // slash is dropped. With no slash, both results are the whole input.
    const Case cases[] = {
        {"a/b\\c.g1m", "c.g1m", "a/b"},
        {"a\\b/c.g1m", "c.g1m", "a\\b"},
        {"c.g1m", "c.g1m", "c.g1m"},
        {"dir/", "", "dir"},
        {"C:\\models\\a.g1m", "a.g1m", "C:\\models"},
        {"/a", "a", ""},
        {"", "", ""},
        {"./x/../y.oid", "y.oid", "./x/.."},
        {"a//b", "b", "a/"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(Utils::GetFileNameString(c.path), c.file) << c.path;
        EXPECT_EQ(Utils::GetDirNameString(c.path), c.dir) << c.path;
    }
}

TEST(Paths, NormalizePath)
{
    struct Case { std::string in, out; };
    // Each run of mixed slashes becomes one "/", even a leading pair, while "..", letter case and
    // a closing slash stay.
    const Case cases[] = {
        {"C:\\models\\\\x.g1m", "C:/models/x.g1m"},
        {"a//", "a/"},
        {"///", "/"},
        {"\\\\server\\share\\f.g1m", "/server/share/f.g1m"},
        {"", ""},
        {"\\", "/"},
        {"a/\\/b", "a/b"},
        {"./Dir/../X.G1M/", "./Dir/../X.G1M/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utils::NormalizePath(c.in), c.out) << c.in;
}

TEST(Paths, MakePathString)
{
    struct Case { std::string folder, name, out; };
    // An empty folder adds no leading slash, but an empty name still leaves "dir/". A name with a
    // drive is appended like any other.
    const Case cases[] = {
        {"dir", "x.oid", "dir/x.oid"},
        {"dir\\", "x.oid", "dir/x.oid"},
        {"", "a\\b", "a/b"},
        {"dir", "/x", "dir/x"},
        {"dir/", "\\x", "dir/x"},
        {"C:\\a\\\\b", "c", "C:/a/b/c"},
        {"dir", "", "dir/"},
        {"dir", "C:/abs", "dir/C:/abs"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utils::MakePathString(c.folder, c.name), c.out) << c.folder << " + " << c.name;
}

TEST(Paths, WindowsPath)
{
    // Slashes are swapped one for one, so the doubled slash stays doubled, unlike in
    // NormalizePath.
    EXPECT_EQ(Utils::WindowsPath("a//b/"), "a\\\\b\\");
    EXPECT_EQ(Utils::WindowsPath("a\\b"), "a\\b");
    EXPECT_EQ(Utils::WindowsPath(""), "");
}
