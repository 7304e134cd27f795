// G1M container: header, chunk list, file-info, raw, skeleton and matrices chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "fixtures/byte_words.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"

using namespace g1mfix;

namespace {

// Two tests pass a temporary from Finish(), which is gone once the call returns, so a loaded
// G1mFile must hold its own copies and never point back into the caller's buffer.
bool LoadBytes(G1mFile &f, const std::vector<uint8_t> &bytes)
{
    return f.Load(bytes.data(), bytes.size());
}

// Load, then save without recomputing statistics.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t> &bytes, bool parse_nuno = false)
{
    G1mFile f;
    f.parse_nuno = parse_nuno;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is recorded
    // and the save still runs. Callers that index into the result check first that it isn't empty.
    EXPECT_TRUE(LoadBytes(f, bytes));
    // Reset turns auto_g1mf back on but leaves parse_nuno alone, which is why parse_nuno goes
    // before the load and this after it.
    f.auto_g1mf = false;
    return f.SaveBytes();
}

// The fields hold unusual values so that a reader or writer which drops, reorders or normalises
// one of them changes the bytes. That includes the fourth translation component and an id of
// 0xFFFF.
Skeleton OddSkeleton()
{
    Skeleton s;
    s.u_10 = 0xCAFEBABE;
    s.id_table = {1, 0xFFFF, 0}; // odd count: two pad bytes before the bones
    Bone root;
    root.dummy = 0x5A5A;
    root.translation[3] = 42.0f;
    Bone child;
    child.parent = 0;
    child.translation[0] = 3.0f;
    s.bones = {root, child};
    return s;
}

} // namespace

TEST(G1mContainer, EmptyFileLoadsAndSavesAsBareHeader)
{
    G1mBuilder b;
    G1mFile f;
    ASSERT_TRUE(LoadBytes(f, b.Finish()));
    EXPECT_TRUE(f.g1mf.empty() && f.g1ms.empty() && f.g1mg.empty() && f.coll.empty());
    auto out = f.SaveBytes();
    // The bare header is six 32-bit words. The word at 8 is the file size and the one at 12 the
    // offset of the first chunk, so both are 24 when nothing follows; the word at 20 is the chunk
    // count.
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(Word(out, 0), kMagic);
    EXPECT_EQ(Word(out, 8), 24u);
    EXPECT_EQ(Word(out, 12), 24u);
    EXPECT_EQ(Word(out, 20), 0u);
}

TEST(G1mContainer, ConstructionAndResetState)
{
    G1mFile f;
    EXPECT_EQ(f.version, 37u);
    EXPECT_TRUE(f.auto_g1mf);
    EXPECT_TRUE(f.parse_nuno);
    // Each value set from here on differs from its default, so the checks after Reset can tell
    // what was restored from what was kept. parse_nuno and bin_dir survive; the version,
    // auto_g1mf, the chunk list and the widened-buffer record do not.
    f.parse_nuno = false;
    f.auto_g1mf = false;
    f.version = 34;
    f.bin_dir = "x";
    f.coll.push_back(UnkChunk());
    f.upgraded_ibs[1] = 8;
    f.Reset();
    EXPECT_EQ(f.version, 37u);
    EXPECT_TRUE(f.auto_g1mf);
    EXPECT_FALSE(f.parse_nuno);
    EXPECT_EQ(f.bin_dir, "x");
    EXPECT_TRUE(f.coll.empty());
    EXPECT_TRUE(f.upgraded_ibs.empty());
}

TEST(G1mContainer, FullModelRoundTripsByteForByte)
{
    SkinnedOptions opt;
    opt.with_extras = true;
    auto in = MakeSkinnedModel(opt);
    G1mFile f;
    // With parsing off, NUNO and NUNV chunks land in raw_nuno and raw_nunv, which are counted
    // below.
    f.parse_nuno = false;
    ASSERT_TRUE(LoadBytes(f, in));
    EXPECT_EQ(f.g1mf.size(), 1u);
    EXPECT_EQ(f.g1ms.size(), 1u);
    EXPECT_EQ(f.g1mm.size(), 1u);
    EXPECT_EQ(f.g1mg.size(), 1u);
    EXPECT_EQ(f.coll.size(), 1u);
    EXPECT_EQ(f.raw_nuno.size(), 1u);
    EXPECT_EQ(f.raw_nunv.size(), 1u);
    EXPECT_EQ(f.extr.size(), 1u);
    EXPECT_EQ(f.hair.size(), 1u);
    EXPECT_EQ(f.soft.size(), 1u);
    EXPECT_EQ(f.g1mm[0].matrices.size(), 3u);
    f.auto_g1mf = false;
    EXPECT_EQ(f.SaveBytes(), in);
}

TEST(G1mContainer, SupportedVersionsAreKept)
{
    for (unsigned v : {34u, 36u, 37u})
    {
        G1mBuilder b(v);
        b.AddRaw(kCOLL, VersionWord(1), {1, 2, 3});
        auto in = b.Finish();
        G1mFile f;
        ASSERT_TRUE(LoadBytes(f, in)) << v;
        EXPECT_EQ(f.version, v);
        // auto_g1mf is still on here, yet the bytes must match: saving a file with no G1MF chunk
        // and no geometry adds no statistics chunk.
        EXPECT_EQ(f.SaveBytes(), in) << v;
    }
}

TEST(G1mContainer, ChunksAreWrittenGroupedByKind)
{
    SkinnedOptions opt;
    opt.with_g1mf = false;
    Skeleton s = SkinnedSkeleton();
    Geometry g = SkinnedGeometry(opt);
    Matrices m;
    m.matrices = {std::vector<float>(16, 2.0f)};

    G1mBuilder scrambled;
    scrambled.AddRaw(kSOFT, VersionWord(1), {9});
    scrambled.AddGeometry(g);
    scrambled.AddRaw(kCOLL, VersionWord(1), {1, 2, 3, 4});
    scrambled.AddMatrices(m);
    scrambled.AddSkeleton(s);
    scrambled.AddG1mf(29, 0);
    // A second COLL chunk, with another version and length, shows that chunks of one kind keep
    // their file order while the kinds themselves are regrouped.
    scrambled.AddRaw(kCOLL, VersionWord(2), {5});

    G1mBuilder ordered;
    ordered.AddG1mf(29, 0);
    ordered.AddSkeleton(s);
    ordered.AddMatrices(m);
    ordered.AddGeometry(g);
    ordered.AddRaw(kCOLL, VersionWord(1), {1, 2, 3, 4});
    ordered.AddRaw(kCOLL, VersionWord(2), {5});
    ordered.AddRaw(kSOFT, VersionWord(1), {9});

    auto out = RoundTrip(scrambled.Finish());
    auto expected = ordered.Finish();
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Word(out, 20), 7u);
}

TEST(G1mContainer, TrailingBytesIgnoredAndShortBufferRefused)
{
    G1mBuilder b;
    b.AddRaw(kEXTR, VersionWord(3), {1, 2, 3, 4});
    auto in = b.Finish();

    auto longer = in;
    // The header's size word still gives the old length, so the two added bytes lie outside the
    // file and are not saved.
    longer.insert(longer.end(), {0xDE, 0xAD});
    EXPECT_EQ(RoundTrip(longer), in);

    G1mFile f;
    testing::internal::CaptureStderr();
    // One byte less than the header's size word claims is enough for a refusal.
    EXPECT_FALSE(f.Load(in.data(), in.size() - 1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("file size"), std::string::npos);
}

TEST(G1mContainer, RawNunoAndNunvKeptByteForByte)
{
    // NUNV goes in first and NUNO second; the saved file has them the other way round.
    G1mBuilder b;
    b.AddRaw(kNUNV, 0x39393939, {0xFF, 0xEE, 0xDD}); // any version, any content when raw
    b.AddRaw(kNUNO, VersionWord(31), {1, 2, 3, 4, 5, 6, 7});
    G1mBuilder ordered;
    ordered.AddRaw(kNUNO, VersionWord(31), {1, 2, 3, 4, 5, 6, 7});
    ordered.AddRaw(kNUNV, 0x39393939, {0xFF, 0xEE, 0xDD});
    EXPECT_EQ(RoundTrip(b.Finish()), ordered.Finish());
}

TEST(G1mContainer, G1mfLengthFollowsVersion)
{
    // Version 22 is left out because the loader refuses it, as the malformed cases below check.
    for (unsigned v : {21u, 23u, 25u, 26u, 28u, 29u, 30u, 31u, 33u})
    {
        G1mBuilder b;
        b.AddG1mf(v, 0x01020304);
        auto in = b.Finish();
        auto out = RoundTrip(in);
        EXPECT_EQ(out, in) << v;
        EXPECT_EQ(out.size(), 24 + G1mfLength(v)) << v;
    }
    G1mBuilder b;
    b.AddG1mf(30, 7);
    G1mFile f;
    ASSERT_TRUE(LoadBytes(f, b.Finish()));
    EXPECT_EQ(f.g1mf[0].version, 30u);
    // The image is indexed in words from the start of the chunk. Words 0 to 2 are the tag, version
    // and size, so word 3 is the first statistic.
    EXPECT_EQ(f.g1mf[0].image[3], 7u);
    EXPECT_EQ(f.g1mf[0].image[76], 7u); // last word of version 30 (offset 0x130)
}

TEST(G1mContainer, G1mfWithLargerStoredSizeIsWrittenWithItsOwnLength)
{
    // A G1MF chunk whose size word covers 8 extra bytes: the next chunk is found
    // after them, and the saved chunk states the length actually written.
    G1mBuilder b;
    // The length counts the whole chunk, so three header words come off; the two words added are
    // the 8 surplus bytes.
    std::vector<uint32_t> stats(G1mfLength(29) / 4 - 3 + 2, 5);
    b.AddG1mfWords(29, stats);
    b.AddRaw(kCOLL, VersionWord(1), {1});
    auto in = b.Finish();
    ASSERT_EQ(Word(in, 24 + 8), G1mfLength(29) + 8);

    auto out = RoundTrip(in);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.size(), in.size() - 8);
    EXPECT_EQ(Word(out, 24 + 8), G1mfLength(29));
    // Loading the result again proves that the corrected size word leads to the COLL chunk: had
    // the old size been kept, the walk would land 8 bytes too far.
    G1mFile again;
    ASSERT_TRUE(LoadBytes(again, out));
    ASSERT_EQ(again.coll.size(), 1u);
    EXPECT_EQ(again.coll[0].data, std::vector<uint8_t>{1});
}

TEST(G1mContainer, LastChunkSizeWordIsNotUsed)
{
    // Nothing follows the last chunk, so a wrong size word there does not
    // stop a reader that finds its data; the saved file states the real size.
    struct Model { const char *name; std::function<void(G1mBuilder &)> add; bool parse_nuno; };
    // Only kinds whose reader works out its own extent belong here. A raw chunk has just its size
    // word to go by, and a last HAIR chunk that claims 17 bytes with 16 left is refused below.
    // NUNO is therefore loaded with parsing on.
    const std::vector<Model> models = {
        {"G1MF", [](G1mBuilder &b) { b.AddG1mf(29, 3); }, false},
        {"G1MS", [](G1mBuilder &b) { b.AddSkeleton(OddSkeleton()); }, false},
        {"G1MM", [](G1mBuilder &b) { Matrices m; m.matrices = {std::vector<float>(16, 2.0f)}; b.AddMatrices(m); }, false},
        {"NUNO", [](G1mBuilder &b) { b.AddNunoChunk(kNUNO, VersionWord(30), SampleNunoSections(30)); }, true},
    };
    for (const Model &m : models)
    {
        G1mBuilder b;
        b.AddRaw(kCOLL, VersionWord(1), {1, 2, 3, 4});
        m.add(b);
        const std::vector<uint8_t> good = b.Finish();
        const size_t last = b.ChunkOffsets().back();
        const uint32_t real = Word(good, last + 8);
        // The reference is the undamaged file after a load and save, so the loop compares one
        // saved file with another and sees only the effect of the size word.
        const std::vector<uint8_t> expected = RoundTrip(good, m.parse_nuno);
        ASSERT_FALSE(expected.empty()) << m.name;

        // 0 and 11 are below the 12-byte chunk header and would be refused in any chunk but the
        // last. The others are a little short, one byte past the file's end, and a value that
        // wraps round if added to an offset in 32 bits.
        for (uint32_t size : {0u, 11u, real - 4, real + 1, 0xFFFFFFFFu})
        {
            auto bytes = good;
            PutWord(bytes, last + 8, size);
            G1mFile f;
            f.parse_nuno = m.parse_nuno;
            EXPECT_TRUE(LoadBytes(f, bytes)) << m.name << " size " << size;
            f.auto_g1mf = false;
            EXPECT_EQ(f.SaveBytes(), expected) << m.name << " size " << size;
        }
    }

    // A reader that needs more than the file holds still fails, with its message.
    G1mBuilder b;
    b.AddG1mf(33);
    auto cut = b.Finish();
    cut.resize(cut.size() - 4);
    // The header is brought into line with the cut, 416 bytes down to 412; otherwise the file size
    // check would refuse it before the G1MF reader ran.
    PutWord(cut, 8, static_cast<uint32_t>(cut.size()));
    G1mFile f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadBytes(f, cut));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("G1MF: the chunk is truncated"), std::string::npos);
}

TEST(G1mSkeleton, OddIdTableIsPaddedAndFieldsKept)
{
    G1mBuilder b;
    b.AddSkeleton(OddSkeleton());
    auto in = b.Finish();
    // Chunk at 24: 28-byte header + 3 ids (6 bytes) = 34, padded to 36.
    EXPECT_EQ(Word(in, 24 + 0x0C), 36u);

    G1mFile f;
    ASSERT_TRUE(LoadBytes(f, in));
    const G1MSChunk &s = f.g1ms[0];
    EXPECT_EQ(s.u_10, 0xCAFEBABEu);
    EXPECT_EQ(s.id_table, (std::vector<uint16_t>{1, 0xFFFF, 0}));
    ASSERT_EQ(s.bones.size(), 2u);
    EXPECT_EQ(s.bones[0].dummy, 0x5A5A);
    EXPECT_EQ(s.bones[0].Translation[3], 42.0f);
    EXPECT_EQ(s.bones[1].parent, 0);
    EXPECT_EQ(s.bones[1].Translation[0], 3.0f);
    // Loading supplies no bone names; a caller that needs them sets them afterwards.
    EXPECT_TRUE(s.bones_names.empty());
    EXPECT_EQ(f.SaveBytes(), in);
}

TEST(G1mSkeleton, EmptyMatricesChunkIsSixteenBytes)
{
    G1mBuilder b;
    b.AddMatrices(Matrices());
    auto in = b.Finish();
    G1mFile f;
    ASSERT_TRUE(LoadBytes(f, in));
    EXPECT_TRUE(f.g1mm[0].matrices.empty());
    auto out = f.SaveBytes();
    // The 16 bytes are the 12-byte chunk header and the matrix count. A chunk with no matrices is
    // still written, not dropped.
    EXPECT_EQ(out.size(), 24u + 16u);
    EXPECT_EQ(out, in);
}

TEST(G1mSkeleton, SaveRefusesCountsBeyondSixteenBits)
{
    G1mFile f;
    G1MSChunk s;
    // 65536 is one more than the 16-bit count field can hold and would be stored as 0. The chunk
    // is built in memory because no file could state such a count.
    s.bones.resize(0x10000);
    f.g1ms.push_back(s);
    f.auto_g1mf = false;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.SaveBytes().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("65535"), std::string::npos);

    // The bone count is made valid again, so the second refusal can only come from the id table.
    f.g1ms[0].bones.resize(1);
    f.g1ms[0].id_table.assign(0x10000, 0);
    EXPECT_TRUE(f.SaveBytes().empty());
}

// Malformed input: every case fails with a message naming the problem.
TEST(G1mContainer, MalformedFilesAreRefusedWithAMessage)
{
    struct Case
    {
        const char *name;
        std::function<std::vector<uint8_t>()> make;
        const char *message;
    };

    // The header takes bytes 0 to 23, COLL 24 to 39 and HAIR 40 to 55. The patches below rely on
    // this: 24 + 16 is the HAIR chunk, which the unknown-tag message gives in hexadecimal as
    // offset 28.
    auto with_coll = [] {
        G1mBuilder b;
        b.AddRaw(kCOLL, VersionWord(1), {1, 2, 3, 4});
        b.AddRaw(kHAIR, VersionWord(1), {5, 6, 7, 8});
        return b.Finish();
    };
    // The COLL chunk behind it keeps G1MF from being last, where its size word would not be used.
    // Here the stated 300 bytes count, and fall short of the 392 that version 33 needs.
    auto with_g1mf_first = [] {
        G1mBuilder b;
        b.AddG1mf(33);
        b.AddRaw(kCOLL, VersionWord(1), std::vector<uint8_t>(100, 0));
        return b.Finish();
    };
    auto one = [](std::function<void(G1mBuilder &)> add) {
        G1mBuilder b;
        add(b);
        return b.Finish();
    };

    // Version words hold ASCII digits, so 0x30303335 reads as 35 and a letter among them gives -1.
    // The two chunk-count failures differ in where they are caught. A count of 3 in the 56-byte
    // file needs 36 bytes of chunk headers where 32 remain, so the count itself is refused. A
    // count of 2 over a single 24-byte chunk leaves room for two 12-byte headers, so it passes
    // that check and fails only when the walk reaches the end of the file.
    const std::vector<Case> cases = {
        {"short header", [] { return std::vector<uint8_t>{0x5F, 0x4D, 0x31, 0x47}; }, "too short"},
        {"bad magic", [&] { auto v = with_coll(); v[0] = 'X'; return v; }, "Not a g1m file."},
        {"version 35", [] { return G1mBuilder(35).Finish(); }, "Not supported version of g1m format (0x30303335, aka 35)"},
        {"version with a letter", [&] { auto v = with_coll(); v[5] = 'a'; return v; }, "aka -1)"},
        {"file size beyond buffer", [&] { auto v = with_coll(); PutWord(v, 8, static_cast<uint32_t>(v.size() + 1)); return v; }, "file size"},
        {"first chunk beyond file", [&] { auto v = with_coll(); PutWord(v, 12, 0x10000); return v; }, "beyond the end"},
        {"chunk count too large", [&] { auto v = with_coll(); PutWord(v, 20, 0x40000000); return v; }, "chunk count"},
        {"chunk count one too many", [&] { auto v = with_coll(); PutWord(v, 20, 3); return v; }, "chunk count"},
        {"chunks end before the count", [&] { auto v = one([](G1mBuilder &b) { b.AddRaw(kCOLL, VersionWord(1), std::vector<uint8_t>(12, 0)); }); PutWord(v, 20, 2); return v; }, "past the end"},
        {"chunk size zero", [&] { auto v = with_coll(); PutWord(v, 24 + 8, 0); return v; }, "bad size"},
        {"chunk size below header", [&] { auto v = with_coll(); PutWord(v, 24 + 8, 11); return v; }, "bad size"},
        {"chunk size beyond file", [&] { auto v = with_coll(); PutWord(v, 24 + 8, 0x7FFFFFFF); return v; }, "bad size"},
        {"last chunk size beyond file", [&] { auto v = with_coll(); PutWord(v, 24 + 16 + 8, 17); return v; }, "bad size"},
        {"unknown tag", [&] { auto v = with_coll(); PutWord(v, 24 + 16, 0x41424344); return v; }, "Unknown chunk 0x41424344 at offset 28"},
        {"G1MF version 22", [&] { return one([](G1mBuilder &b) { b.AddG1mfWords(22, std::vector<uint32_t>(30, 0)); }); }, "Unsupported G1MF version: 30303232 (22)"},
        {"G1MF size below its version", [&] { auto v = with_g1mf_first(); PutWord(v, 24 + 8, 300); return v; }, "G1MF: the chunk is truncated (version 33 has 392 bytes, size word 300)"},
        {"G1MS version 31", [&] { Skeleton s = OddSkeleton(); s.version = 31; return one([&](G1mBuilder &b) { b.AddSkeleton(s); }); }, "G1MS: cannot understand this version of chunk: 0x30303331 (31)"},
        {"G1MS bones beyond chunk", [&] { auto v = one([](G1mBuilder &b) { b.AddSkeleton(OddSkeleton()); }); v[24 + 0x14] = 3; return v; }, "bones do not fit"},
        {"G1MS bone offset beyond chunk", [&] { auto v = one([](G1mBuilder &b) { b.AddSkeleton(OddSkeleton()); }); PutWord(v, 24 + 0x0C, 0x1000); return v; }, "bones do not fit"},
        {"G1MS ids beyond chunk", [&] { auto v = one([](G1mBuilder &b) { b.AddSkeleton(OddSkeleton()); }); v[24 + 0x16] = 0xFF; v[24 + 0x17] = 0xFF; return v; }, "bone-id table"},
        {"G1MS truncated header", [&] { return one([](G1mBuilder &b) { b.AddRaw(kG1MS, VersionWord(32), {0, 0, 0, 0}); }); }, "header is truncated"},
        {"G1MM version 21", [&] { Matrices m; m.version = 21; return one([&](G1mBuilder &b) { b.AddMatrices(m); }); }, "G1MM: cannot understand this version of chunk: 0x30303231 (21))"},
        {"G1MM count beyond chunk", [&] { Matrices m; m.matrices = {std::vector<float>(16, 1.0f)}; auto v = one([&](G1mBuilder &b) { b.AddMatrices(m); }); PutWord(v, 24 + 12, 0xFFFFFFFF); return v; }, "do not fit"},
    };

    for (const Case &c : cases)
    {
        auto bytes = c.make();
        G1mFile f;
        f.parse_nuno = false;
        // Google Test allows one stderr capture at a time, so each pass must end its own before
        // the next begins.
        testing::internal::CaptureStderr();
        bool ok = f.Load(bytes.data(), bytes.size());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.name;
        // The message is matched as a substring, and the full text is printed on a mismatch to
        // show which check refused the file instead.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
}
