// Compression, random numbers, registry store, child processes and
// executable versions.
#include "Utils.h"
#include "system_helpers.h"
#include "fixtures/pe_fixture.h"
#include "platform/pe_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace systest;

namespace {

// Fills each byte from its index alone, so a failing case repeats exactly. Index 100 gives 700 ^ 3
// = 703, cut to the low byte 0xBF. The shifted term changes every 32 bytes, which keeps the data
// from being a plain 256-byte cycle.
std::vector<uint8_t> SampleData(size_t size)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    return data;
}

// Deflates with zlib directly, for the raw and gzip forms.
std::vector<uint8_t> Deflate(const std::vector<uint8_t> &in, int window_bits)
{
    z_stream s;
    // Zeroed allocator fields make zlib use its own malloc and free; deflateInit2 reads them, so
    // this must come first.
    memset(&s, 0, sizeof(s));
    // The window_bits value picks the wrapper: -15 writes raw deflate data, 15 a zlib stream, and
    // 15 + 16 a gzip stream.
    EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after the init call, so it reflects the chosen settings. The whole
    // output has to fit, because deflate is called just once below.
    std::vector<uint8_t> out(deflateBound(&s, in.size()) + 32);
    // The cast is needed where zlib declares next_in without const; deflate does not change its
    // input.
    s.next_in = const_cast<Bytef *>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH, Z_STREAM_END means that all input was used and the trailer written. Z_OK here
    // would mean that the output room ran out.
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Packs through Utils::CompressZlib. The size argument works both ways: it carries the room in and
// the number of bytes written out, so the vector is trimmed to it afterwards.
std::vector<uint8_t> Compress(const std::vector<uint8_t> &in)
{
    unsigned long size = compressBound(in.size());
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(Utils::CompressZlib(out.data(), &size, in.data(), in.size()));
    out.resize(size);
    return out;
}

} // namespace

// ---------------------------------------------------------------- compression

TEST(SystemZlib, RoundTripsInEachStreamForm)
{
    const std::vector<uint8_t> data = SampleData(100000);
    struct Case { const char *form; std::vector<uint8_t> packed; int window_bits; };
    // Adding 32 to the window bits lets zlib tell a zlib header from a gzip one, and adding 16
    // accepts gzip only. Raw deflate has no header to detect, so it has to be asked for with the
    // negative value.
    const Case cases[] = {
        {"zlib", Compress(data), 15},
        {"zlib, detected", Compress(data), 15 + 32},
        {"raw deflate", Deflate(data, -15), -15},
        {"gzip", Deflate(data, 15 + 16), 15 + 16},
        {"gzip, detected", Deflate(data, 15 + 16), 15 + 32},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.form);
        std::vector<uint8_t> out(data.size());
        // The room is exactly the expected length, so the call must succeed without a spare byte.
        // The variable is then overwritten with the length produced.
        unsigned size = static_cast<unsigned>(out.size());
        EXPECT_TRUE(Utils::UncompressZlib(out.data(), &size, c.packed.data(), static_cast<unsigned>(c.packed.size()), c.window_bits));
        EXPECT_EQ(size, data.size());
        EXPECT_EQ(out, data);
    }
}

TEST(SystemZlib, CompressReportsTooSmallRoomAndEmptyInput)
{
    const std::vector<uint8_t> data = SampleData(4096);
    // The zlib header and checksum alone take 6 of these 8 bytes, which leaves 2 for 4096 bytes of
    // data.
    std::vector<uint8_t> out(8);
    unsigned long size = out.size();
    EXPECT_FALSE(Utils::CompressZlib(out.data(), &size, data.data(), data.size()));

    // An empty buffer still makes a valid stream that inflates to nothing.
    std::vector<uint8_t> packed = Compress({});
    EXPECT_FALSE(packed.empty());
    // Gives the call a real address to point at while the room in got is zero.
    uint8_t dummy = 0;
    unsigned got = 0;
    EXPECT_TRUE(Utils::UncompressZlib(&dummy, &got, packed.data(), static_cast<unsigned>(packed.size()), 15));
    EXPECT_EQ(got, 0u);
}

TEST(SystemZlib, IncompleteOrDamagedStreamsAreRefused)
{
    const std::vector<uint8_t> data = SampleData(50000);
    const std::vector<uint8_t> packed = Compress(data);
    std::vector<uint8_t> out(data.size());
    const unsigned room = static_cast<unsigned>(out.size());

    // Output room one byte short: the bytes that fit are produced, but the
    // call fails.
    unsigned size = room - 1;
    // The stream itself is intact, so the missing byte of room is the one cause of failure.
    // Success would hide a cut result from the caller.
    EXPECT_FALSE(Utils::UncompressZlib(out.data(), &size, packed.data(), static_cast<unsigned>(packed.size()), 15));
    EXPECT_EQ(size, room - 1);

    // Truncated input, at several places including the checksum.
    for (size_t cut : {size_t(0), size_t(1), packed.size() / 2, packed.size() - 1})
    {
        // The cuts leave nothing, half a header, half the stream, and all but the last checksum
        // byte. In the last case all the data can be inflated, but the stream still never reaches
        // its end.
        SCOPED_TRACE(cut);
        // Each call overwrites size, so the full room is set again before the next one.
        size = room;
        EXPECT_FALSE(Utils::UncompressZlib(out.data(), &size, packed.data(), static_cast<unsigned>(cut), 15));
    }

    // A flipped bit in the checksum, and a header of the wrong format.
    std::vector<uint8_t> bad = packed;
    // A zlib stream ends with the Adler-32 of the data, so this leaves the compressed part intact
    // and only the final comparison can fail.
    bad.back() ^= 1;
    size = room;
    EXPECT_FALSE(Utils::UncompressZlib(out.data(), &size, bad.data(), static_cast<unsigned>(bad.size()), 15));
    size = room;
    // A gzip header is demanded here, but the stream starts with a zlib one.
    EXPECT_FALSE(Utils::UncompressZlib(out.data(), &size, packed.data(), static_cast<unsigned>(packed.size()), 15 + 16));

    // Window bits zlib does not accept.
    size = room;
    EXPECT_FALSE(Utils::UncompressZlib(out.data(), &size, packed.data(), static_cast<unsigned>(packed.size()), 3));
}

// ---------------------------------------------------------------- random

TEST(SystemRandom, RandomIntStaysInItsRange)
{
    // The upper bound is excluded, so the range from 5 to 6 holds just the number 5. Repeating the
    // draw would expose an occasional 6.
    for (int i = 0; i < 200; i++)
        EXPECT_EQ(Utils::RandomInt(5, 6), 5u);

    // Collects the distinct results, to show that 10, 11, 12 and 13 all turn up. With even draws,
    // the chance of missing one in 2000 tries is negligible.
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000; i++)
    {
        uint64_t v = Utils::RandomInt(10, 14);
        EXPECT_GE(v, 10u);
        EXPECT_LT(v, 14u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 4u);

    // The whole range minus one, as the temporary names use it.
    EXPECT_LT(Utils::RandomInt(0, UINT64_MAX), UINT64_MAX);
}

TEST(SystemRandom, RandomIntRefusesAnEmptyRange)
{
    // Since the upper bound is excluded, equal bounds leave nothing to draw from, just as reversed
    // bounds do.
    EXPECT_THROW(Utils::RandomInt(5, 5), std::invalid_argument);
    EXPECT_THROW(Utils::RandomInt(6, 5), std::invalid_argument);
}

TEST(SystemRandom, ProbabilityAndDataLookRandom)
{
    // The extremes start at the wrong ends, so the first draw replaces both.
    float lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 2000; i++)
    {
        float p = Utils::RandomProbability();
        ASSERT_GE(p, 0.0f);
        // Exactly 1.0 is allowed, unlike the excluded upper bound of RandomInt.
        ASSERT_LE(p, 1.0f);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    // With even draws, the chance that none of 2000 falls below 0.1 is 0.9 to the power 2000, so a
    // failure points to a skewed generator and not to bad luck.
    EXPECT_LT(lo, 0.1f);
    EXPECT_GT(hi, 0.9f);

    // Two large fills are filled throughout and differ.
    std::vector<uint8_t> a(100000, 0), b(100000, 0);
    Utils::GetRandomData(a.data(), a.size());
    Utils::GetRandomData(b.data(), b.size());
    EXPECT_NE(a, b);
    // Looks at the tail, where a fill that stopped early would leave the preset zeros. Random
    // bytes give about 1000 / 256, or 4, zeros here, so the limit of 30 leaves ample slack.
    size_t zeros = std::count(a.end() - 1000, a.end(), 0);
    EXPECT_LT(zeros, 30u);
}

TEST(SystemRandom, RandomStringsUseTheirAlphabets)
{
    std::string s = Utils::RandomString(1000);
    ASSERT_EQ(s.size(), 1000u);
    std::set<char> letters(s.begin(), s.end());
    // This alphabet stops at Y in both cases, which makes 50 letters, while GetRandomString below
    // reaches Z and has 52.
    for (char c : letters)
        EXPECT_TRUE((c >= 'A' && c <= 'Y') || (c >= 'a' && c <= 'y')) << c;
    // A thousand draws from 50 letters should show nearly all of them. The lower limit keeps the
    // test from failing by chance.
    EXPECT_GT(letters.size(), 40u);

    std::set<char> all;
    for (int i = 0; i < 50; i++)
    {
        std::string g = Utils::GetRandomString(100);
        ASSERT_EQ(g.size(), 100u);
        all.insert(g.begin(), g.end());
    }
    // 5000 characters are drawn in total, so each of the 52 letters is expected about 96 times and
    // a missing one means that it cannot be drawn.
    EXPECT_EQ(all.size(), 52u);
    for (char c : all)
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << c;

    EXPECT_EQ(Utils::RandomString(0), "");
}

// ---------------------------------------------------------------- names

TEST(SystemNames, SSSSModelFileName)
{
    EXPECT_EQ(Utils::SSSSModelFileName(0x1A2B, 3, ".g1m"), "0x1a2b_3.g1m");
    // The first number is printed as lower-case hex without padding, the second as signed decimal,
    // so 0xFFFFFFFF becomes -1.
    EXPECT_EQ(Utils::SSSSModelFileName(0, 0xFFFFFFFF, ""), "0x0_-1");
    // Cut to 47 characters.
    std::string longer(100, 'x');
    std::string name = Utils::SSSSModelFileName(0xFFFFFFFF, 0x7FFFFFFF, longer.c_str());
    // The part before the suffix takes 10 + 1 + 10 = 21 characters, so 26 of the 100 x characters
    // remain.
    EXPECT_EQ(name.size(), 47u);
    EXPECT_EQ(name.substr(0, 22), "0xffffffff_2147483647x");
}

// ---------------------------------------------------------------- registry

class SystemRegistry : public ::testing::Test
{
protected:
    // Must stay declared before config, which reads its path while being built. Members are
    // destroyed in reverse order, so the environment is restored before the folder goes. Each test
    // gets its own fixture and so starts with an empty store.
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path().c_str()};

    // Builds the path of a file in the store. The caller writes the key with forward slashes and
    // puts "=" before the value name, as in "K/=V" for value V of key K.
    std::string StorePath(const std::string &rest) const
    {
        return dir.path() + "/cobalt/registry/HKEY_CURRENT_USER/" + rest;
    }
};

TEST_F(SystemRegistry, StoreLivesInTheConfigurationFolder)
{
    EXPECT_EQ(posixreg::StoreFolder(), dir.path() + "/cobalt/registry");
    uint32_t v = 7;
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Level", &v, sizeof(v)));
    // Keys become folders and a value becomes a file whose name starts with "=", so a value and a
    // sub-key of the same name do not collide.
    EXPECT_TRUE(PathExists(StorePath("Software/Cobalt/=Level")));
}

TEST_F(SystemRegistry, BinaryValuesRoundTripAndNeedTheExactSize)
{
    // The zero in the middle and the 0xFF would show up any handling of the bytes as text.
    const uint8_t data[6] = {1, 2, 3, 0, 0xFF, 9};
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Blob", data, sizeof(data)));

    uint8_t out[6] = {};
    EXPECT_TRUE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Blob", out, sizeof(out)));
    EXPECT_EQ(memcmp(out, data, sizeof(data)), 0);

    // Forward slashes name the same value.
    memset(out, 0, sizeof(out));
    EXPECT_TRUE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software/Cobalt/Blob", out, sizeof(out)));
    EXPECT_EQ(memcmp(out, data, sizeof(data)), 0);

    // Asking for more: the stored bytes are read, but the call fails.
    uint8_t bigger[8] = {};
    EXPECT_FALSE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Blob", bigger, sizeof(bigger)));
    // A caller must go by the result and not by the buffer: here 6 valid bytes have arrived
    // although 8 were asked for.
    EXPECT_EQ(memcmp(bigger, data, sizeof(data)), 0);

    // Asking for less fails and writes nothing past the room.
    uint8_t smaller[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Blob", smaller, sizeof(smaller)));

    // Replacing a value, and an empty value.
    const uint8_t two[2] = {5, 6};
    // The new value is shorter than the old 6 bytes. The exact read of 2 below succeeds only if
    // nothing of the old tail is left.
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Blob", two, sizeof(two)));
    uint8_t out2[2] = {};
    EXPECT_TRUE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Blob", out2, sizeof(out2)));
    EXPECT_EQ(out2[1], 6);
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Empty", nullptr, 0));
    // Succeeds because the value exists with length 0, which sets it apart from the missing value
    // below.
    EXPECT_TRUE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Empty", out2, 0));

    // The first lookup fails in a key that exists, the second in a key that was never made.
    EXPECT_FALSE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Missing", out2, sizeof(out2)));
    EXPECT_FALSE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Nothing\\Blob", out2, sizeof(out2)));
    // Roots are kept apart.
    EXPECT_FALSE(Utils::GetRegistryValueBinary(HKEY_LOCAL_MACHINE, "Software\\Cobalt\\Blob", out2, sizeof(out2)));
}

TEST_F(SystemRegistry, StringValues)
{
    using posixreg::Status;
    // Stores the bytes as given, without adding a terminator, so each case below decides for
    // itself whether and where a zero byte appears.
    auto set = [](const std::string &key, const std::string &name, uint32_t type, const std::string &bytes) {
        return posixreg::SetValue(HKEY_CURRENT_USER, key, name, type, bytes.data(), bytes.size());
    };
    // The explicit length keeps the final zero: 8 characters and the terminator make 9 bytes.
    // Built from the literal alone, the string would stop before it.
    ASSERT_EQ(set("Software\\Cobalt", "Path", posixreg::REG_SZ, std::string("C:\\Games\0", 9)), Status::Ok);
    ASSERT_EQ(set("Software\\Cobalt", "Cut", posixreg::REG_SZ, std::string("ab\0cd\0", 6)), Status::Ok);
    ASSERT_EQ(set("Software\\Cobalt", "Unended", posixreg::REG_SZ, "xyz"), Status::Ok);
    // This and the next value mark the limit: 256 stored bytes are accepted, while the same text
    // with a terminator makes 257 and is refused.
    ASSERT_EQ(set("Software\\Cobalt", "Full", posixreg::REG_SZ, std::string(256, 'q')), Status::Ok);
    ASSERT_EQ(set("Software\\Cobalt", "TooLong", posixreg::REG_SZ, std::string(256, 'q') + '\0'), Status::Ok);
    ASSERT_EQ(set("Software\\Cobalt", "Binary", posixreg::REG_BINARY, std::string("bin\0", 4)), Status::Ok);
    ASSERT_EQ(set("Software\\Cobalt", "Expand", posixreg::REG_EXPAND_SZ, std::string("%x%\0", 4)), Status::Ok);

    struct Case { const char *name; bool ok; std::string value; };
    const Case cases[] = {
        {"Path", true, "C:\\Games"},
        {"Cut", true, "ab"},
        {"Unended", true, "xyz"},
        {"Full", true, std::string(256, 'q')},
        {"TooLong", false, ""},
        {"Binary", false, ""},
        {"Expand", false, ""},
        {"Missing", false, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // A marker that must survive a failed read, so callers can put a default in the variable
        // before the call.
        std::string value = "unchanged";
        EXPECT_EQ(Utils::GetRegistryValueString(HKEY_CURRENT_USER, std::string("Software\\Cobalt\\") + c.name, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : "unchanged");
    }
}

TEST_F(SystemRegistry, PathsEndingInASeparatorAddressTheDefaultValue)
{
    const uint8_t a[1] = {'a'}, b[1] = {'b'};
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\", a, 1));
    // A named value in the same key, to show that it does not replace the default one.
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\Named", b, 1));
    uint8_t out = 0;
    size_t size = 1;
    // The trailing separator used for writing means key "Software\Cobalt" with an empty value
    // name, which is how the lower-level call asks for it.
    EXPECT_EQ(posixreg::QueryValue(HKEY_CURRENT_USER, "Software\\Cobalt", "", nullptr, &out, &size), posixreg::Status::Ok);
    EXPECT_EQ(out, 'a');
    EXPECT_TRUE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "Software\\Cobalt\\", &out, 1));
    EXPECT_EQ(out, 'a');

    // A value right below the root, with the key path empty.
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "\\Top", b, 1));
    EXPECT_TRUE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "\\Top", &out, 1));
    EXPECT_EQ(out, 'b');
}

TEST_F(SystemRegistry, RefusedPathsTouchNothing)
{
    const uint8_t v[1] = {1};
    uint8_t out = 0;
    std::string s;
    // Covers a path without a separator, dot and double-dot pieces, and empty pieces. A single
    // leading separator is valid, as "\Top" shows above, but two are not.
    const char *paths[] = {
        "NoSeparator", "..\\..\\escape\\v", "Software\\..\\v", "Software\\.\\v",
        "Software\\\\Double\\v", "\\\\v", "../../etc/v",
    };
    for (const char *p : paths)
    {
        SCOPED_TRACE(p);
        EXPECT_FALSE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, p, v, 1));
        EXPECT_FALSE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, p, &out, 1));
        EXPECT_FALSE(Utils::GetRegistryValueString(HKEY_CURRENT_USER, p, s));
    }
    // Not even the store's top folder may appear, so a path has to be checked before any folder is
    // made. This holds only while nothing in this test has written a valid value first.
    EXPECT_FALSE(PathExists(dir.path() + "/cobalt"));
    EXPECT_FALSE(PathExists(dir.path() + "/escape"));

    // Only the predefined roots are keys.
    EXPECT_FALSE(Utils::SetRegistryValueBinary(nullptr, "Software\\v", v, 1));
    // A non-null handle that is not one of the roots has to be refused as well.
    EXPECT_FALSE(Utils::SetRegistryValueBinary(reinterpret_cast<HKEY>(&out), "Software\\v", v, 1));
}

TEST_F(SystemRegistry, ValuesOfEachTypeAreListedAndDeleted)
{
    using posixreg::Status;
    const std::string key = "Software\\Cobalt\\Types";
    const uint32_t dword = 0x12345678;
    const uint64_t qword = 0x1122334455667788ull;
    // The literal adds its own zero, so sizeof gives 9 bytes: two terminated strings and the
    // closing empty one.
    const char multi[] = "one\0two\0";
    const char sz[] = "text";
    const uint8_t bin[3] = {0, 1, 2};
    // A name with a slash, a percent sign, a dot piece and bytes above 0x7F.
    const std::string odd = "a/b%c..\xC3\xA9";

    struct Case { std::string name; uint32_t type; const void *data; size_t size; };
    const Case cases[] = {
        {"Binary", posixreg::REG_BINARY, bin, sizeof(bin)},
        {"Dword", posixreg::REG_DWORD, &dword, sizeof(dword)},
        {"Multi", posixreg::REG_MULTI_SZ, multi, sizeof(multi)},
        {"Qword", posixreg::REG_QWORD, &qword, sizeof(qword)},
        {"String", posixreg::REG_SZ, sz, sizeof(sz)},
        {odd, posixreg::REG_NONE, nullptr, 0},
    };
    for (const Case &c : cases)
        ASSERT_EQ(posixreg::SetValue(HKEY_CURRENT_USER, key, c.name, c.type, c.data, c.size), Status::Ok) << c.name;

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        uint8_t buf[64];
        size_t size = sizeof(buf);
        // A value that none of the cases uses, so a type that was never written back is noticed.
        uint32_t type = 99;
        ASSERT_EQ(posixreg::QueryValue(HKEY_CURRENT_USER, key, c.name, &type, buf, &size), Status::Ok);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.size);
        // The REG_NONE case has a null data pointer, which must not be handed to memcmp even for
        // zero bytes.
        if (c.size)
        {
            EXPECT_EQ(memcmp(buf, c.data, c.size), 0);
        }

        // Too little room: the length is told, MoreData.
        size = 1;
        // Values of 0 or 1 byte would fit into the room of 1 and could not give MoreData.
        if (c.size > 1)
        {
            EXPECT_EQ(posixreg::QueryValue(HKEY_CURRENT_USER, key, c.name, nullptr, buf, &size), Status::MoreData);
            EXPECT_EQ(size, c.size);
        }
        // No buffer: only the length.
        size = 0;
        // Together with MoreData above, this lets a caller ask for the length first, allocate, and
        // then read.
        EXPECT_EQ(posixreg::QueryValue(HKEY_CURRENT_USER, key, c.name, nullptr, nullptr, &size), Status::Ok);
        EXPECT_EQ(size, c.size);
    }

    std::vector<std::string> names;
    ASSERT_EQ(posixreg::ListValues(HKEY_CURRENT_USER, key, names), Status::Ok);
    // Compared as sets because the listing order is not fixed here. The count check below catches
    // duplicates, which a set would swallow.
    std::set<std::string> listed(names.begin(), names.end());
    std::set<std::string> expected;
    for (const Case &c : cases)
        expected.insert(c.name);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(names.size(), expected.size());

    // Sub-keys are listed apart from values.
    ASSERT_EQ(posixreg::SetValue(HKEY_CURRENT_USER, key + "\\Child", "v", posixreg::REG_DWORD, &dword, 4), Status::Ok);
    ASSERT_EQ(posixreg::ListSubKeys(HKEY_CURRENT_USER, key, names), Status::Ok);
    // The vector still held the value names from before, so equality also shows that listing
    // replaces the old contents instead of adding to them.
    EXPECT_EQ(names, std::vector<std::string>{"Child"});
    ASSERT_EQ(posixreg::ListSubKeys(HKEY_CURRENT_USER, "Software", names), Status::Ok);
    // Only direct children are listed: Types lies one level deeper and does not appear.
    EXPECT_EQ(names, std::vector<std::string>{"Cobalt"});

    // Deleting values, then keys (a key with sub-keys is refused).
    EXPECT_EQ(posixreg::DeleteValue(HKEY_CURRENT_USER, key, odd), Status::Ok);
    EXPECT_EQ(posixreg::DeleteValue(HKEY_CURRENT_USER, key, odd), Status::NotFound);
    size_t size = 0;
    EXPECT_EQ(posixreg::QueryValue(HKEY_CURRENT_USER, key, odd, nullptr, nullptr, &size), Status::NotFound);
    // The sub-key is what blocks this. Once Child is gone the same call succeeds, although the key
    // still holds its remaining values.
    EXPECT_EQ(posixreg::DeleteKey(HKEY_CURRENT_USER, key), Status::NotEmpty);
    EXPECT_EQ(posixreg::DeleteKey(HKEY_CURRENT_USER, key + "\\Child"), Status::Ok);
    EXPECT_FALSE(posixreg::KeyExists(HKEY_CURRENT_USER, key + "\\Child"));
    EXPECT_EQ(posixreg::DeleteKey(HKEY_CURRENT_USER, key), Status::Ok);
    EXPECT_FALSE(posixreg::KeyExists(HKEY_CURRENT_USER, key));
    // Deleting a key leaves its parent in place, even when that was the parent's last sub-key.
    EXPECT_TRUE(posixreg::KeyExists(HKEY_CURRENT_USER, "Software\\Cobalt"));
    EXPECT_EQ(posixreg::ListValues(HKEY_CURRENT_USER, key, names), Status::NotFound);
    EXPECT_EQ(posixreg::DeleteKey(HKEY_CURRENT_USER, key), Status::NotFound);
    // An empty path means the root itself, which cannot be deleted.
    EXPECT_EQ(posixreg::DeleteKey(HKEY_CURRENT_USER, ""), Status::BadPath);
}

TEST_F(SystemRegistry, DamagedValueFilesAreFailures)
{
    const uint8_t v[4] = {1, 2, 3, 4};
    // Creates the key folder and the value file through the normal route, so the blocks below only
    // have to overwrite the contents.
    ASSERT_TRUE(Utils::SetRegistryValueBinary(HKEY_CURRENT_USER, "K\\V", v, 4));
    {
        // The inner block closes the stream, so the bytes are on disk before the query reads them.
        std::ofstream out(StorePath("K/=V"), std::ios::binary | std::ios::trunc);
        out << "CRE";
    }
    uint8_t buf[4];
    size_t size = sizeof(buf);
    EXPECT_EQ(posixreg::QueryValue(HKEY_CURRENT_USER, "K", "V", nullptr, buf, &size), posixreg::Status::Failed);
    {
        std::ofstream out(StorePath("K/=V"), std::ios::binary | std::ios::trunc);
        out << "JUNKJUNKJUNK";
    }
    EXPECT_FALSE(Utils::GetRegistryValueBinary(HKEY_CURRENT_USER, "K\\V", buf, 4));
}

// ---------------------------------------------------------------- processes

TEST(SystemProcess, ExitCodesAndFailuresToStart)
{
    // With the last argument true, the call waits and returns the child's exit code.
    EXPECT_EQ(Utils::RunProgram("sh", {"-c", "exit 3"}, true), 3);
    EXPECT_EQ(Utils::RunCmd("sh", {"-c", "exit 0"}), 0);
    EXPECT_EQ(Utils::RunCmd("false", {}), 1);
    // Ended by a signal: no exit code.
    EXPECT_EQ(Utils::RunProgram("sh", {"-c", "kill -9 $$"}, true), -1);

    // A failed start must be reported even when the caller does not wait, so the launcher has to
    // learn of it before it returns.
    for (bool wait : {true, false})
    {
        SCOPED_TRACE(wait);
        EXPECT_EQ(Utils::RunProgram("cobalt-no-such-program", {}, wait), -1);
        EXPECT_EQ(Utils::RunProgram("/nonexistent/prog", {"x"}, wait), -1);
        EXPECT_EQ(Utils::RunProgram("", {}, wait), -1);
    }
    EXPECT_EQ(Utils::RunCmd("cobalt-no-such-program", {}), -1);
}

TEST(SystemProcess, ArgumentsArePassedLiterally)
{
    TempDir dir;
    // Each argument holds characters a shell would act on.
    const std::vector<std::string> args = {
        dir / "a; touch pwned",
        dir / "$(touch x)`id` \"q\" 'r' | & > *",
    };
    // touch makes one file per argument, so a file with the odd name exists only if the argument
    // arrived whole.
    ASSERT_EQ(Utils::RunCmd("touch", args), 0);
    EXPECT_TRUE(PathExists(args[0]));
    EXPECT_TRUE(PathExists(args[1]));
    // A shell would have run the embedded touch commands. The names are looked for both in the
    // scratch folder and in the current one, where a relative name would land.
    EXPECT_FALSE(PathExists(dir / "pwned"));
    EXPECT_FALSE(PathExists("pwned"));
    EXPECT_FALSE(PathExists(dir / "x"));
    EXPECT_FALSE(PathExists("x"));

    // The child sees exactly the arguments given, empty ones included.
    const std::string out = dir / "args.txt";
    // With sh -c, the first argument after the script becomes $0, here the output path, and the
    // other three become "$@". The brackets make the empty argument visible.
    ASSERT_EQ(Utils::RunProgram("sh", {"-c", "printf '[%s]' \"$@\" > \"$0\"", out, "", "two words", "\"q\""}, true), 0);
    EXPECT_EQ(ReadAll(out), "[][two words][\"q\"]");
}

TEST(SystemProcess, OnlyTheStandardStreamsAreInherited)
{
    TempDir dir;
    int fd = open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);  // no close-on-exec
    // Numbers 0 to 2 are the standard streams, which the child should keep, so the probe needs a
    // higher one.
    ASSERT_GE(fd, 3);
    // The child exits with 7 if it still sees the descriptor and with 8 if its error stream is
    // gone, so the code tells which half failed. It looks in /proc, which ties the test to Linux.
    const std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 7; [ -e /proc/self/fd/2 ] || exit 8; exit 0";
    EXPECT_EQ(Utils::RunCmd("sh", {"-c", probe}), 0);
    close(fd);
}

TEST(SystemProcess, RunWithoutWaitingStartsTheChild)
{
    TempDir dir;
    const std::string flag = dir / "done";
    ASSERT_EQ(Utils::RunProgram("touch", {flag}, false), 0);
    // There is no exit to wait for, so the file is polled for at most 500 * 10 ms, or 5 seconds,
    // and a quick child ends the loop early.
    for (int i = 0; i < 500 && !PathExists(flag); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(PathExists(flag));
}

// ---------------------------------------------------------------- versions

class SystemVersion : public ::testing::Test
{
protected:
    TempDir dir;

    // Writes the bytes to one fixed name, replacing the file of the previous call. The temporary
    // stream is closed at the end of its statement, so the version is read from a complete file.
    float VersionOf(const std::vector<uint8_t> &bytes)
    {
        const std::string path = dir / "file.exe";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return Utils::GetExeVersion(path);
    }
};

TEST_F(SystemVersion, ReadsTheFileVersion)
{
    fixtures::PeVersionOptions o;
    o.major = 2;
    o.minor = 5;
    o.build = 7;
    o.revision = 9;
    // Major + minor / 100 + build / 1000 gives 2 + 0.05 + 0.007; the revision of 9 plays no part.
    EXPECT_FLOAT_EQ(VersionOf(fixtures::BuildPeWithVersion(o)), 2.057f);

    o.pe32plus = true;
    o.major = 10;
    o.minor = 12;
    o.build = 345;
    // The parts can overlap: 0.12 + 0.345 gives 10.465, so the minor number cannot be read back
    // from the result.
    EXPECT_FLOAT_EQ(VersionOf(fixtures::BuildPeWithVersion(o)), 10.0f + 12.0f / 100.0f + 345.0f / 1000.0f);

    // A version entry named other than 1 is still found.
    o.name_id = 7;
    EXPECT_FLOAT_EQ(VersionOf(fixtures::BuildPeWithVersion(o)), 10.465f);

    pever::FixedFileInfo info;
    std::vector<uint8_t> pe = fixtures::BuildPeWithVersion(o);
    ASSERT_EQ(pever::ReadFixedFileInfo(pe.data(), pe.size(), info), pever::VersionStatus::Found);
    // Each word packs two 16-bit numbers, the more significant first: 10 and 12 here, then 345
    // (0x159) and 9 below.
    EXPECT_EQ(info.file_version_ms, 0x000A000Cu);
    EXPECT_EQ(info.file_version_ls, 0x01590009u);
}

TEST_F(SystemVersion, NoVersionGivesZero)
{
    fixtures::PeVersionOptions none;
    none.with_version = false;
    fixtures::PeVersionOptions empty;
    empty.value_length = 0;
    fixtures::PeVersionOptions unsigned_record;
    // Differs from the standard signature 0xFEEF04BD in its last digit, so a record of the right
    // size must still be rejected.
    unsigned_record.signature = 0xFEEF04BC;
    fixtures::PeVersionOptions short_record;
    // Less than the 52 bytes of a full fixed record.
    short_record.value_length = 20;

    // Only the first two bytes match an executable. The header offset at 0x3C then reads as
    // 0x78787878, far beyond the 400 bytes.
    std::vector<uint8_t> not_pe(400, 'x');
    not_pe[0] = 'M';
    not_pe[1] = 'Z';

    EXPECT_EQ(VersionOf(fixtures::BuildPeWithVersion(none)), 0.0f);
    EXPECT_EQ(VersionOf(fixtures::BuildPeWithVersion(empty)), 0.0f);
    EXPECT_EQ(VersionOf(fixtures::BuildPeWithVersion(unsigned_record)), 0.0f);
    EXPECT_EQ(VersionOf(fixtures::BuildPeWithVersion(short_record)), 0.0f);
    EXPECT_EQ(VersionOf(not_pe), 0.0f);
    EXPECT_EQ(VersionOf({}), 0.0f);
    EXPECT_EQ(Utils::GetExeVersion(dir / "missing.exe"), 0.0f);
    EXPECT_EQ(Utils::GetExeVersion(dir.path()), 0.0f);

    pever::FixedFileInfo info;
    std::vector<uint8_t> pe = fixtures::BuildPeWithVersion(empty);
    // The lower-level reader tells an empty version value from none at all, while GetExeVersion
    // turns both into 0.
    EXPECT_EQ(pever::ReadFixedFileInfo(pe.data(), pe.size(), info), pever::VersionStatus::Empty);
}

TEST_F(SystemVersion, DamagedFilesReportNoVersion)
{
    fixtures::PeVersionOptions o;
    o.major = 3;
    const std::vector<uint8_t> pe = fixtures::BuildPeWithVersion(o);
    pever::FixedFileInfo info;

    // Every truncation short of the version record fails cleanly.
    const size_t record_end = fixtures::pe_resource_offset + 0x58 + 40 + 52;
    for (size_t cut = 0; cut < record_end; cut++)
        ASSERT_EQ(pever::ReadFixedFileInfo(pe.data(), cut, info), pever::VersionStatus::None) << cut;
    // One byte more than the last failing cut is enough, so nothing after the record is needed to
    // find it.
    EXPECT_EQ(pever::ReadFixedFileInfo(pe.data(), record_end, info), pever::VersionStatus::Found);

    // Offsets pointing far outside the file.
    struct Patch { const char *what; size_t at; uint32_t value; };
    const size_t r = fixtures::pe_resource_offset;
    // Each patch overwrites one 32-bit field that the reader follows on its way to the record. The
    // section entry is reached through 24 bytes of signature and file header and the 224-byte
    // optional header, which fits only the 32-bit form. The last patch covers two 16-bit counts at
    // once, setting both to 65535.
    const Patch patches[] = {
        {"PE header offset", 0x3C, 0xFFFFFFF0},
        {"section raw offset", fixtures::pe_header_offset + 24 + 224 + 20, 0xFFFFFF00},
        {"resource sub-directory", r + 20, 0xFFFFFFFF},
        {"data entry rva", r + 0x48, 0xFFFFFFFF},
        {"data entry size", r + 0x4C, 0x7FFFFFFF},
        {"entry count", r + 12, 0xFFFFFFFF},
    };
    for (const Patch &p : patches)
    {
        SCOPED_TRACE(p.what);
        // Starts from the intact image each time, so a failure belongs to the one field named in
        // the trace.
        std::vector<uint8_t> bad = pe;
        // Writes the value in the little-endian order of the format: 0xFFFFFFF0 is stored as F0 FF
        // FF FF.
        for (int i = 0; i < 4; i++)
            bad[p.at + i] = static_cast<uint8_t>(p.value >> (8 * i));
        EXPECT_EQ(pever::ReadFixedFileInfo(bad.data(), bad.size(), info), pever::VersionStatus::None);
        EXPECT_EQ(VersionOf(bad), 0.0f);
    }
}
