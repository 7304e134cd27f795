// G1A animation container: packed vectors, load/save round trips on files
// made by the byte-level builder, malformed files and the writer's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/byte_words.h"
#include "fixtures/g1a_builder.h"
#include "g1/G1aFile.h"

namespace {

using g1a_fixture::Packed;

// Stores v with its low byte first and without growing the buffer, so pos + 1 must already lie
// inside b. The tests below use it to overwrite single 16-bit fields of a finished file.
void SetHalf(std::vector<uint8_t> &b, size_t pos, uint16_t v)
{
    b[pos] = static_cast<uint8_t>(v);
    b[pos + 1] = static_cast<uint8_t>(v >> 8);
}

// Builds one channel with a key per entry of frames, in the given order; repeated frames are kept.
// The coefficients follow from the frame and the opcode: for opcode 1 and frame 30, slot 2 gets
// exponent 5 and the mantissas 31, -2 and 2. Even frame 65535 gives 65536, well inside the signed
// 20-bit range.
g1a_fixture::Channel MakeChannel(uint16_t opcode, std::vector<uint16_t> frames)
{
    g1a_fixture::Channel ch;
    ch.opcode = opcode;
    for (uint16_t f : frames)
    {
        g1a_fixture::Key k;
        k.frame = f;
        // Distinct coefficients per key and slot, so a swapped block shows.
        for (int i = 0; i < 4; i++)
            k.c[i] = Packed(static_cast<unsigned>(i + 3), f + 1, -(opcode + 1), i);
        ch.keys.push_back(k);
    }
    return ch;
}

// A skeleton-sized animation touching every layout detail: several bones,
// odd and even key counts (padding), channels given out of opcode order in
// neither file, the highest id, and a bone with no channel at all.
g1a_fixture::Anim RichAnim(uint32_t version)
{
    g1a_fixture::Anim a;
    a.version = version;
    a.framerate = 30.0f;
    a.duration = 90;
    a.bones.push_back({0, {MakeChannel(0, {0, 30, 90}), MakeChannel(1, {0, 90}), MakeChannel(2, {45})}});
    a.bones.push_back({5, {}});
    a.bones.push_back({1023, {MakeChannel(1, {0, 10, 20, 30})}});
    a.bones.push_back({17, {MakeChannel(0, {7}), MakeChannel(2, {1, 2})}});
    return a;
}

} // namespace

// A component is its signed 20-bit mantissa times 2^(e - 15), with one exponent e shared by all
// three. So mantissa 409600 with e = 3 gives 409600 / 4096 = 100, and the lowest mantissa with e =
// 0 gives -524288 / 32768 = -16.
TEST(G1aPackedVector, UnpackAndPackKnownValues)
{
    struct Case { uint64_t packed; float x, y, z; };
    const Case cases[] = {
        {Packed(15, 1, -1, 0), 1.0f, -1.0f, 0.0f},
        {Packed(14, 1, -1, 0), 0.5f, -0.5f, 0.0f},
        {Packed(0, 32768, 0, 0), 1.0f, 0.0f, 0.0f},
        {Packed(3, 409600, 0, 0), 100.0f, 0.0f, 0.0f},
        {Packed(15, -524288, 524287, 0), -524288.0f, 524287.0f, 0.0f},
        {Packed(0, 1, -1, -524288), 1.0f / 32768, -1.0f / 32768, -16.0f},
        {0, 0.0f, 0.0f, 0.0f},
    };
    for (const Case &c : cases)
    {
        // Filled with 9 so that a component which UnpackVector leaves unwritten cannot pass as an
        // expected 0.
        float out[3] = {9, 9, 9};
        G1aFile::UnpackVector(c.packed, out);
        // Exact comparison is right here, since each expected value is a small integer times a
        // power of two and a float holds it without rounding.
        EXPECT_EQ(out[0], c.x) << std::hex << c.packed;
        EXPECT_EQ(out[1], c.y) << std::hex << c.packed;
        EXPECT_EQ(out[2], c.z) << std::hex << c.packed;
    }
    G1aFile::UnpackVector(Packed(15, 1, 1, 1), nullptr); // writes nothing, must not crash

    // The packer picks the smallest exponent at which all three fit.
    const float one[3] = {1, 0, 0}, hundred[3] = {100, 0, 0}, mixed[3] = {0.25f, -3.0f, 16.0f};
    EXPECT_EQ(G1aFile::PackVector(one), Packed(0, 32768, 0, 0));
    // 100 * 2^12 = 409600 fits below 524287, while one exponent lower would need 819200.
    EXPECT_EQ(G1aFile::PackVector(hundred), Packed(3, 409600, 0, 0));
    // 16 needs e = 1 (16 * 2^14 = 262144 fits, 16 * 2^15 does not).
    EXPECT_EQ(G1aFile::PackVector(mixed), Packed(1, 4096, -49152, 262144));
    // Halves round away from zero.
    const float half_step[3] = {0.5f / 32768, -0.5f / 32768, 1.5f / 32768};
    // Rounding halves to even would give 0, 0 and 2 instead, so the first two components tell the
    // two rules apart.
    EXPECT_EQ(G1aFile::PackVector(half_step), Packed(0, 1, -1, 2));
    const float edge[3] = {-524288.0f, 524287.0f, 0};
    // The range is not symmetric: -524288 still fits at the highest exponent, but on the positive
    // side the last whole number is 524287.
    EXPECT_EQ(G1aFile::PackVector(edge), Packed(15, -524288, 524287, 0));
}

// Covers values that do not fit even at e = 15, where one step is 1.0. 524287.5 lies just inside
// the range before rounding, but rounds away from zero to 524288 and is refused; -524289 is one
// step below the lowest mantissa.
TEST(G1aPackedVector, UnpackableValuesGiveZeroWithMessage)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[][3] = {
        {600000.0f, 0, 0}, {0, 524287.5f, 0}, {0, 0, -524289.0f}, {nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}, {3.0e38f, 0, 0},
    };
    for (const auto &v : cases)
    {
        testing::internal::CaptureStderr();
        // The return value 0 also unpacks to a valid zero vector, so a caller can tell failure
        // from a packed zero only by the message. That is why both are checked for each case.
        EXPECT_EQ(G1aFile::PackVector(v), 0u) << v[0] << " " << v[1] << " " << v[2];
        EXPECT_NE(testing::internal::GetCapturedStderr().find("No exponent suitable for"), std::string::npos);
    }
}

// Packing loses precision in the small components when a large one shares the exponent, so the
// allowed error must come from the exponent chosen and cannot be a fixed constant.
TEST(G1aPackedVector, PackThenUnpackIsWithinOneStep)
{
    const float values[][3] = {
        {3.14159265f, -1.5707963f, 0.001f}, {-250.75f, 12.5f, 0}, {1e-6f, -1e-6f, 2.0f}, {65536.0f, -0.1f, 7.7f},
    };
    for (const auto &v : values)
    {
        uint64_t packed = G1aFile::PackVector(v);
        // The exponent sits in the top four bits. For 65536, -0.1 and 7.7 it is 13, so a step is
        // 0.25: -0.1 becomes 0 and 7.7 becomes 7.75, both within the allowed 0.125.
        float step = std::ldexp(1.0f, static_cast<int>(packed >> 60) - 15);
        float out[3];
        G1aFile::UnpackVector(packed, out);
        for (int i = 0; i < 3; i++)
            EXPECT_LE(std::fabs(out[i] - v[i]), step / 2) << v[i];
    }
}

// Evaluates c0 + c1 * t + c2 * t^2 + c3 * t^3 for each component, with t = offset / span. Exponent
// 15 makes the mantissas equal to the values, and the zeros leave x linear, y without a linear
// term and z without a square term, so a mixed-up power changes a result.
TEST(G1aKey, GetValueEvaluatesTheCubicAcrossTheSpan)
{
    G1aKey key;
    key.coefficients[0] = Packed(15, 1, 2, 3);   // value at the key
    key.coefficients[1] = Packed(15, 2, 0, -4);  // linear term
    key.coefficients[2] = Packed(15, 0, 4, 0);   // square term
    key.coefficients[3] = Packed(15, 0, 0, 8);   // cube term

    struct Case { uint16_t offset, span; float x, y, z; };
    // In the last case t = 0.25, which gives x = 1 + 0.5, y = 2 + 4 / 16 and z = 3 - 1 + 8 / 64.
    // The zero span needs its own handling, because offset / span would divide zero by zero.
    const Case cases[] = {
        {0, 1, 1, 2, 3},          // at the key: c0
        {0, 0, 1, 2, 3},          // a zero span stays at the key
        {1, 2, 2, 3, 2},          // t = 0.5: 1+1, 2+1, 3-2+1
        {4, 4, 3, 6, 7},          // t = 1: sum of the coefficients
        {1, 4, 1.5f, 2.25f, 2.125f},
    };
    for (const Case &c : cases)
    {
        float out[3];
        key.GetValue(out, c.offset, c.span);
        EXPECT_FLOAT_EQ(out[0], c.x) << c.offset << "/" << c.span;
        EXPECT_FLOAT_EQ(out[1], c.y) << c.offset << "/" << c.span;
        EXPECT_FLOAT_EQ(out[2], c.z) << c.offset << "/" << c.span;
    }
}

// The width is a minimum: zeros are added on the left and digits are never cut off, so 12345
// survives a width of 4 and a width of 0 still prints the number.
TEST(G1aPaddedString, PadsToWidthAndKeepsLongerText)
{
    EXPECT_EQ(ToPaddedString(50, 4), "0050");
    EXPECT_EQ(ToPaddedString(30, 4), "0030");
    EXPECT_EQ(ToPaddedString(0, 3), "000");
    EXPECT_EQ(ToPaddedString(12345, 4), "12345");
    EXPECT_EQ(ToPaddedString(7, 0), "7");
}

// Tests further down that set no version rely on the default of 50 checked here.
TEST(G1aFile, ConstructedAndResetState)
{
    G1aFile a;
    EXPECT_EQ(a.version, 50u);
    EXPECT_EQ(a.framerate, 60.0f);
    EXPECT_EQ(a.duration, 0);
    EXPECT_TRUE(a.bones.empty());

    // Every field moves away from its default first, so a Reset that forgot one of them would be
    // noticed.
    a.version = 30;
    a.framerate = 24;
    a.duration = 5;
    a.bones.resize(2);
    a.Reset();
    EXPECT_EQ(a.version, 50u);
    EXPECT_EQ(a.framerate, 60.0f);
    EXPECT_EQ(a.duration, 0);
    EXPECT_TRUE(a.bones.empty());
}

// Checks the loader field by field against the description the file was built from, then checks
// the writer by comparing whole files. The first part is needed because a loader and a writer with
// matching mistakes could still reproduce the bytes.
TEST(G1aFile, LoadsBuilderFilesAndSavesTheSameBytes)
{
    struct Case { const char *name; g1a_fixture::Anim anim; };
    g1a_fixture::Anim empty50, empty30;
    empty30.version = 30;
    g1a_fixture::Anim one_bone_no_keys;
    one_bone_no_keys.bones.push_back({3, {}});
    const Case cases[] = {
        {"rich v50", RichAnim(50)},
        {"rich v30", RichAnim(30)},
        {"empty v50", empty50},
        {"empty v30 (bare 28-byte header)", empty30},
        {"bone without channels", one_bone_no_keys},
    };

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = g1a_fixture::Build(c.anim);
        G1aFile a;
        ASSERT_TRUE(a.Load(file.data(), file.size()));

        EXPECT_EQ(a.version, c.anim.version);
        EXPECT_EQ(a.framerate, c.anim.framerate);
        EXPECT_EQ(a.duration, c.anim.duration);
        // Stops the test on a wrong count, since the loop below indexes both lists with the same
        // b.
        ASSERT_EQ(a.bones.size(), c.anim.bones.size());
        for (size_t b = 0; b < a.bones.size(); b++)
        {
            const G1aBone &bone = a.bones[b];
            EXPECT_EQ(bone.id, c.anim.bones[b].id);
            // The order matters: a channel's opcode is the index into this array, with 0 for
            // rotation, 1 for translation and 2 for scale. A fixture channel with a higher opcode
            // would read past its end.
            const std::vector<G1aKey> *slots[3] = {&bone.rotation, &bone.translation, &bone.scale};
            size_t filled = 0;
            for (const auto &ch : c.anim.bones[b].channels)
            {
                const std::vector<G1aKey> &keys = *slots[ch.opcode];
                ASSERT_EQ(keys.size(), ch.keys.size());
                filled++;
                for (size_t k = 0; k < keys.size(); k++)
                {
                    EXPECT_EQ(keys[k].frame, ch.keys[k].frame);
                    for (int i = 0; i < 4; i++)
                        EXPECT_EQ(keys[k].coefficients[i], ch.keys[k].c[i]);
                }
            }
            // Catches keys that were loaded into a slot for which the fixture has no channel. The
            // count works only while each fixture channel has at least one key, because an empty
            // one looks the same as an absent one.
            EXPECT_EQ(filled, (bone.rotation.empty() ? 0u : 1u) + (bone.translation.empty() ? 0u : 1u) +
                                  (bone.scale.empty() ? 0u : 1u));
        }

        // Equality includes padding, block order and header fields, so the writer must place
        // everything just where the builder does.
        EXPECT_EQ(a.SaveBytes(), file);
    }
}

// Pins the version 50 layout word by word: a 32-byte header, one 4-byte record per bone, the
// channel info, then 32 bytes for each key's four packed coefficients. With one bone and three
// keys that is 32 + 4 + 16 + 96 = 148 bytes.
TEST(G1aFile, WriterLayoutOfOneThreeKeyRotation)
{
    G1aFile a;
    a.duration = 60;
    G1aBone bone;
    bone.id = 2;
    for (uint16_t f : {0, 20, 40})
    {
        G1aKey k;
        k.frame = f;
        // The frame number doubles as the x mantissa, so the three blocks differ and a wrong block
        // order would show in the final comparison.
        k.coefficients[0] = Packed(15, f, 0, 0);
        bone.rotation.push_back(k);
    }
    a.bones.push_back(bone);

    std::vector<uint8_t> out = a.SaveBytes();
    ASSERT_EQ(out.size(), 32u + 4 + 16 + 96);
    EXPECT_EQ(memcmp(out.data(), "_A2G0500", 8), 0);
    EXPECT_EQ(Word(out, 0x08), out.size());
    // The bone count occupies the upper twelve bits of the high half-word, hence the factor of 16.
    EXPECT_EQ(Word(out, 0x10), 60u | (16u << 16)); // duration, one bone * 16
    EXPECT_EQ(Word(out, 0x14), 16u);               // 2 + 2 + 4 + 3 * 2 + 2 pad
    EXPECT_EQ(Word(out, 0x18), 3u);                // coefficient blocks
    EXPECT_EQ(Word(out, 0x1C), 0u);
    // The low four bits count the channels, the next ten hold the bone id, and the rest is the
    // channel-info offset in units of four bytes.
    EXPECT_EQ(Word(out, 32), 1u | (2u << 4));      // one channel, id 2, offset 0
    EXPECT_EQ(Word(out, 36), 0u | (3u << 16));     // opcode 0, three keys
    EXPECT_EQ(Word(out, 40), 0u);                  // first block
    EXPECT_EQ(Word(out, 44), 0u | (20u << 16));
    EXPECT_EQ(Word(out, 48), 40u);                 // last frame and the pad
    // The same content through the byte-level builder.
    g1a_fixture::Anim ref;
    ref.duration = 60;
    g1a_fixture::Channel ch;
    for (const G1aKey &k : bone.rotation)
    {
        g1a_fixture::Key fk;
        fk.frame = k.frame;
        fk.c[0] = k.coefficients[0];
        ch.keys.push_back(fk);
    }
    ref.bones.push_back({2, {ch}});
    EXPECT_EQ(out, g1a_fixture::Build(ref));
}

// Version 30 has a 28-byte header, without the word at 0x1C, and keeps the offset in the upper
// half of each record. The test checks both, then saves the same object as version 50.
TEST(G1aFile, Version30KeepsItsHeaderAndRecordLayout)
{
    g1a_fixture::Anim v30 = RichAnim(30);
    std::vector<uint8_t> file = g1a_fixture::Build(v30);
    G1aFile a;
    ASSERT_TRUE(a.Load(file.data(), file.size()));
    std::vector<uint8_t> out = a.SaveBytes();
    ASSERT_GE(out.size(), 28u + 16);
    EXPECT_EQ(memcmp(out.data() + 4, "0300", 4), 0);
    // The second bone's record holds its channel-info offset / 4 in bits 16-31
    // (the first bone's info is 3 channels: 8 + 6 + 2, 8 + 4, 8 + 2 + 2 bytes).
    EXPECT_EQ(Word(out, 28 + 4), (5u << 4) | ((40u / 4) << 16));
    // The third bone has the same offset as the second, because a bone without channels adds no
    // channel info.
    EXPECT_EQ(Word(out, 28 + 8) >> 16, 40u / 4);

    // The version-50 form of the same animation puts the offset at bit 14.
    a.version = 50;
    // Changing the version field is all a conversion takes, since the loaded bones do not depend
    // on the record layout.
    out = a.SaveBytes();
    // Id 1023 sets all ten id bits, so the offset starts directly above it and an overlap of the
    // two fields would alter this word.
    EXPECT_EQ(Word(out, 32 + 8), 1u | (1023u << 4) | ((40u / 4) << 14));
    G1aFile b;
    ASSERT_TRUE(b.Load(out.data(), out.size()));
    EXPECT_EQ(b.version, 50u);
    ASSERT_EQ(b.bones.size(), 4u);
    EXPECT_EQ(b.bones[2].translation.size(), 4u);
}

// Both oddities are reported on stderr while Load still returns true with all bones present.
TEST(G1aFile, WarningsDoNotStopLoading)
{
    g1a_fixture::Anim anim = RichAnim(50);
    anim.unk_1C = 0xABCD;
    std::vector<uint8_t> file = g1a_fixture::Build(anim);
    // Four bones are stored as 0x40, so the field becomes 0x43, the value the warning prints;
    // shifting it right by four bits still gives 4.
    file[0x12] |= 0x3; // stray bits under the bone count

    G1aFile a;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(a.Load(file.data(), file.size()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: value unk_1C different than 0 (0x0000abcd)"), std::string::npos) << err;
    EXPECT_NE(err.find("Warning: This value has something else at bits 0-3 (0x00000043)"), std::string::npos) << err;
    EXPECT_EQ(a.bones.size(), 4u);
}

// Each case damages one place of a valid file and expects Load to return false with a message
// naming the problem.
TEST(G1aFile, MalformedFilesFailWithAMessage)
{
    // RichAnim(50): header 32, records 32..47, channel info from 48.
    const std::vector<uint8_t> good = g1a_fixture::Build(RichAnim(50));
    const size_t info = 48;

    struct Case { const char *name; std::vector<uint8_t> bytes; const char *message; };
    std::vector<Case> cases;
    // Patches a fresh copy of good each time, so no case inherits the damage of an earlier one.
    auto patched = [&](const char *name, const char *message, auto patch) {
        std::vector<uint8_t> b = good;
        patch(b);
        cases.push_back({name, b, message});
    };

    // The signature is printed as a little-endian word, so the altered first byte, 0x5e, appears
    // as the last two digits.
    patched("bad magic", "Unrecognized g1a signature 0x4732415e.", [](auto &b) { b[0] = '^'; });
    patched("unsupported version", "This g1a file has an unsupported version.", [](auto &b) { b[5] = '4'; });
    patched("unknown opcode", "Unrecognized opcode 7", [&](auto &b) { SetHalf(b, info, 7); });
    patched("same channel twice", "Duplicated rotation detected.", [&](auto &b) {
        // The first bone's second channel (translation, after 8 + 6 + 2 bytes) becomes rotation.
        SetHalf(b, info + 16, 0);
    });
    // 0xFFF0 means 4095 bones, whose records alone would need 16380 bytes.
    patched("bone count beyond the file", "truncated", [](auto &b) { SetHalf(b, 0x12, 0xFFF0); });
    // Sets all 18 offset bits, which places the channel info 0x3FFFF * 4 = 1048572 bytes in.
    patched("channel offset beyond the file", "truncated", [](auto &b) { PutWord(b, 32, Word(b, 32) | (0x3FFFFu << 14)); });
    patched("key count beyond the file", "truncated", [&](auto &b) { SetHalf(b, info + 2, 0xFFFF); });
    // This block index times 32 does not fit in 32 bits, so a bounds check must not let a wrapped
    // product pass.
    patched("first block beyond the file", "truncated", [&](auto &b) { PutWord(b, info + 4, 0xFFFFFFFF); });
    patched("info size beyond the file", "truncated", [](auto &b) { PutWord(b, 0x14, 0x7FFFFFF0); });
    cases.push_back({"empty file", {}, "truncated"});
    // 30 bytes would hold the 28-byte header of version 30 but not the 32 bytes that version 50
    // needs, so the limit depends on the version.
    cases.push_back({"short v50 header", std::vector<uint8_t>(good.begin(), good.begin() + 30), "truncated"});

    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        G1aFile a;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(a.Load(c.bytes.data(), c.bytes.size()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// Channel data is reached through offsets, so several records may point at the same bytes and each
// bone gets its own full set of keys. That makes a small file able to expand greatly, which the
// second half bounds.
TEST(G1aFile, ChannelsMaySharePackedKeys)
{
    // Every bone record points at the first bone's three channels.
    std::vector<uint8_t> file = g1a_fixture::Build(RichAnim(50));
    // Each record gets three channels, an id from 10 to 13 and offset 0, the start of the channel
    // info.
    for (uint32_t r = 0; r < 4; r++)
        PutWord(file, 32 + 4 * r, 3u | ((10 + r) << 4));
    G1aFile a;
    ASSERT_TRUE(a.Load(file.data(), file.size()));
    ASSERT_EQ(a.bones.size(), 4u);
    const G1aBone &first = a.bones[0];
    for (uint32_t r = 0; r < 4; r++)
    {
        const G1aBone &bone = a.bones[r];
        EXPECT_EQ(bone.id, 10 + r);
        ASSERT_EQ(bone.rotation.size(), 3u);
        EXPECT_EQ(bone.translation.size(), 2u);
        EXPECT_EQ(bone.scale.size(), 1u);
        for (size_t k = 0; k < 3; k++)
        {
            EXPECT_EQ(bone.rotation[k].frame, first.rotation[k].frame);
            EXPECT_EQ(0, memcmp(bone.rotation[k].coefficients, first.rotation[k].coefficients, 32));
        }
    }

    // Shared or not, a file may not unpack to more than a fixed multiple of
    // its size: here 4095 bones share one channel of 1000 keys.
    g1a_fixture::Anim one;
    one.bones.push_back({0, {MakeChannel(1, std::vector<uint16_t>(1000, 0))}});
    const std::vector<uint8_t> single = g1a_fixture::Build(one);
    // Assembled by hand: the header of the one-bone file, 4095 records in place of its single one,
    // then its channel info and blocks. The result is 50420 bytes, so 64 times its size is
    // 3226880, while 4095 * 1000 keys need over 131 million bytes for the coefficients alone.
    std::vector<uint8_t> shared(single.begin(), single.begin() + 32);
    SetHalf(shared, 0x12, 4095 << 4);
    for (uint32_t r = 0; r < 4095; r++)
    {
        shared.resize(shared.size() + 4);
        // Ids have ten bits, so they wrap after 1023 and repeat; without the mask they would spill
        // into the offset.
        PutWord(shared, shared.size() - 4, 1u | ((r & 0x3FF) << 4));
    }
    // The one-bone file's own record ends at byte 36, and offsets count from the start of the
    // channel info, so offset 0 stays right although that data has moved.
    shared.insert(shared.end(), single.begin() + 36, single.end());

    G1aFile b;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(b.Load(shared.data(), shared.size()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("would unpack to more than 64 times its own size"),
              std::string::npos);
}

// Tries each length from 0 to one byte short of the full file, in both versions. Load must return
// false and also say something, wherever the cut falls: header, records, channel info or
// coefficient blocks.
TEST(G1aFile, EveryTruncationOfAValidFileFails)
{
    for (uint32_t version : {30u, 50u})
    {
        const std::vector<uint8_t> file = g1a_fixture::Build(RichAnim(version));
        for (size_t len = 0; len < file.size(); len++)
        {
            // Copied so that the sanitizer sees the end of the shorter buffer.
            std::vector<uint8_t> part(file.begin(), file.begin() + len);
            G1aFile a;
            testing::internal::CaptureStderr();
            bool ok = a.Load(part.data(), part.size());
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(ok) << "v" << version << " length " << len;
            EXPECT_FALSE(err.empty()) << "v" << version << " length " << len;
        }
    }
}

// Each block tests the largest value that fits its bit field and then the next one, which must
// give an empty result and a message. Ids have ten bits, bone counts twelve and key counts
// sixteen.
TEST(G1aFile, SaveRefusesWhatTheFormatCannotHold)
{
    G1aKey key;

    {
        G1aFile a;
        a.bones.push_back({1023, {key}, {}, {}});
        EXPECT_FALSE(a.SaveBytes().empty());
        a.bones.push_back({1024, {key}, {}, {}});
        testing::internal::CaptureStderr();
        EXPECT_TRUE(a.SaveBytes().empty());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Bone id 1024 greater than 1024, cannot save."),
                  std::string::npos);
    }
    {
        G1aFile a;
        a.bones.resize(4095);
        // Bones without channels cost just their 4-byte record. None of them was given an id, so
        // the writer also accepts equal ids.
        EXPECT_EQ(a.SaveBytes().size(), 32u + 4 * 4095);
        a.bones.resize(4096);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(a.SaveBytes().empty());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Too many bones (4096)"), std::string::npos);
    }
    {
        G1aFile a;
        G1aBone bone;
        bone.scale.resize(65535);
        a.bones.push_back(bone);
        std::vector<uint8_t> out = a.SaveBytes();
        ASSERT_FALSE(out.empty());
        G1aFile back;
        ASSERT_TRUE(back.Load(out.data(), out.size()));
        EXPECT_EQ(back.bones[0].scale.size(), 65535u);

        // 65536 in a 16-bit count would wrap to 0 and silently drop the channel's keys.
        a.bones[0].scale.resize(65536);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(a.SaveBytes().empty());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("65536 keys in one channel"), std::string::npos);
    }
}

TEST(G1aFile, ChannelInfoBeyondTheRecordRangeOverflows)
{
    // Each bone's full channels take 3 * (8 + 2 * 65535 + 2) bytes of channel
    // info, so the third bone starts past 0x10000 * 4 bytes: too far for the
    // 16-bit offsets of version 30, fine for version 50.
    G1aFile a;
    G1aBone bone;
    bone.rotation.resize(65535);
    bone.translation.resize(65535);
    bone.scale.resize(65535);
    for (uint16_t id = 0; id < 3; id++)
    {
        // The bone is copied into the list, so the same object can serve again with the next id.
        bone.id = id;
        a.bones.push_back(bone);
    }

    // Each bone takes 393240 bytes of channel info, so the offsets in units of four bytes are 0,
    // 98310 and 196620. Sixteen bits end at 65535, while the 18 bits of version 50 reach 262143.
    a.version = 30;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(a.SaveBytes().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Animation overflow, try using version 50 of format."),
              std::string::npos);

    a.version = 50;
    std::vector<uint8_t> out = a.SaveBytes();
    ASSERT_FALSE(out.empty());
    G1aFile back;
    ASSERT_TRUE(back.Load(out.data(), out.size()));
    ASSERT_EQ(back.bones.size(), 3u);
    // Checks the last bone, whose offset is the largest; a cut-off offset would make it read
    // another bone's data.
    EXPECT_EQ(back.bones[2].id, 2);
    EXPECT_EQ(back.bones[2].scale.size(), 65535u);
}

// Sends an animation through a real file and compares the reloaded object's bytes with the
// builder's, so a loss in either the file write or the file read shows.
TEST(G1aFile, FileLevelLoadAndSave)
{
    const std::vector<uint8_t> file = g1a_fixture::Build(RichAnim(50));
    std::string path = testing::TempDir() + "g1a_file_level_test.g1a";

    G1aFile a;
    ASSERT_TRUE(a.Load(file.data(), file.size()));
    ASSERT_TRUE(a.SaveToFile(path, true, false));
    G1aFile b;
    ASSERT_TRUE(b.LoadFromFile(path, true));
    EXPECT_EQ(b.SaveBytes(), file);
    std::remove(path.c_str());

    // The format has no XML form.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.DecompileToFile(testing::TempDir() + "g1a_file_level_test.xml", true, false));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Decompilation of file"), std::string::npos);
}
