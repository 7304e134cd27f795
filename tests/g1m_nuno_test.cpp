// NUNO and NUNV chunks: parsed and raw round trips, field placement, the
// rewriting rules of the sub-sections, malformed chunks and refused writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "fixtures/byte_words.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"

using namespace g1mfix;

namespace {

// parse_nuno is set before Load because it decides where the chunks end up: in nuno and nunv when
// true, in raw_nuno and raw_nunv when false. Some tests call this again on a G1mFile that already
// holds a model and expect the earlier content to be gone.
bool LoadBytes(G1mFile &f, const std::vector<uint8_t> &bytes, bool parse_nuno = true)
{
    f.parse_nuno = parse_nuno;
    return f.Load(bytes.data(), bytes.size());
}

// Gives the bit pattern of a float so that it can be compared with the raw word the builder
// stored. Comparing as floats would fail for a NaN and would take 0.0 and -0.0 as equal. An
// integer argument is converted to float first, so Bits(1) is 0x3F800000.
uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// Builds a model whose one chunk is a NUNO chunk, starting at byte 24. The version is passed as a
// plain number and VersionWord turns it into ASCII digits: 28 becomes 0x30303238. The sections go
// in as given, valid or not, so the tests use this both for input and for expected output.
std::vector<uint8_t> NunoModel(unsigned version, const std::vector<NunoSection> &sections)
{
    G1mBuilder b;
    b.AddNunoChunk(kNUNO, VersionWord(version), sections);
    return b.Finish();
}

// Does for NUNV what NunoModel does for NUNO. Nothing here ties the sections to the chunk kind,
// which lets a test put a NUNO1 sub-section into a NUNV chunk.
std::vector<uint8_t> NunvModel(unsigned version, const std::vector<NunoSection> &sections)
{
    G1mBuilder b;
    b.AddNunoChunk(kNUNV, VersionWord(version), sections);
    return b.Finish();
}

// A model with a file-info chunk, a NUNO chunk of the version with every kind
// of sub-section, and a NUNV chunk.
std::vector<uint8_t> FullNunoModel(unsigned version)
{
    G1mBuilder b;
    b.AddG1mf(33, 0xEEEEEEEE);
    b.AddNunoChunk(kNUNO, VersionWord(version), SampleNunoSections(version));
    b.AddNunoChunk(kNUNV, VersionWord(11), {Nunv1Section({SampleNunv1(20), SampleNunv1(21, 0), SampleNunv1(22, 3)})});
    return b.Finish();
}

} // namespace

TEST(G1mNuno, EveryKindAndVersionRoundTripsParsedAndRaw)
{
    // These are the NUNO versions the parser accepts; 28, 31 and 33 are refused in
    // MalformedChunksAreRefused. The entry layouts differ between them, so each one needs its own
    // round trip.
    for (unsigned version : {29u, 30u, 32u})
    {
        auto in = FullNunoModel(version);
        for (bool parse : {true, false})
        {
            G1mFile f;
            ASSERT_TRUE(LoadBytes(f, in, parse)) << version << " parse " << parse;
            if (parse)
            {
                // The sizes are asserted, not just expected, because the lines below index element
                // 0 of both lists.
                ASSERT_EQ(f.nuno.size(), 1u);
                ASSERT_EQ(f.nunv.size(), 1u);
                EXPECT_TRUE(f.raw_nuno.empty() && f.raw_nunv.empty());
                EXPECT_EQ(f.nuno[0].version, version);
                EXPECT_EQ(f.nuno[0].nuno1.size(), 2u);
                EXPECT_EQ(f.nuno[0].nuno2.size(), 1u);
                EXPECT_EQ(f.nuno[0].nuno3.size(), 3u);
                EXPECT_EQ(f.nuno[0].nuno4.size(), 2u);
                EXPECT_EQ(f.nunv[0].nunv1.size(), 3u);
                // Each NUNO3 and NUNO4 entry carries its own copy of the chunk's version. Saving
                // compares the two, so an entry loaded without it could not be written back.
                EXPECT_EQ(f.nuno[0].nuno3[1].version, version);
                EXPECT_EQ(f.nuno[0].nuno4[0].version, version);
            }
            else
            {
                EXPECT_TRUE(f.nuno.empty() && f.nunv.empty());
                EXPECT_EQ(f.raw_nuno.size(), 1u);
                EXPECT_EQ(f.raw_nunv.size(), 1u);
            }
            // With auto_g1mf off, the file-info chunk has to come back exactly as it was loaded,
            // so the whole model can be compared with the input byte for byte.
            f.auto_g1mf = false;
            EXPECT_EQ(f.SaveBytes(), in) << version << " parse " << parse;

            // A copy of the container writes the same.
            G1mFile copy;
            // The parsed and the raw lists are both copied so that one block serves both passes:
            // in each pass one pair is empty. The file-info chunk is copied too, since the
            // expected bytes contain it.
            copy.nuno = f.nuno;
            copy.nunv = f.nunv;
            copy.raw_nuno = f.raw_nuno;
            copy.raw_nunv = f.raw_nunv;
            copy.g1mf = f.g1mf;
            copy.auto_g1mf = false;
            EXPECT_EQ(copy.SaveBytes(), in) << version << " parse " << parse;
        }
    }
}

// Each field is read from the offset the format gives it; the builder put a
// different value in every word.
TEST(G1mNuno, FieldsComeFromTheirStoredOffsets)
{
    // These seeds must match the ones FullNunoModel uses for the first entry of each kind, as the
    // expected values are taken from these samples and not from the loaded bytes. For NUNV1 that
    // is the 20 passed there.
    const Nuno1Entry n1 = SampleNuno1(1);
    const Nuno2Entry n2 = SampleNuno2(3);
    const Nunv1Entry v1 = SampleNunv1(20);
    const Nuno4Entry n4 = SampleNuno4(7);

    for (unsigned version : {29u, 30u, 32u})
    {
        G1mFile f;
        ASSERT_TRUE(LoadBytes(f, FullNunoModel(version))) << version;
        const NUNOChunk &c = f.nuno[0];

        const NUNO1 &a = c.nuno1[0];
        EXPECT_EQ(a.parent_bone, n1.parent_bone);
        // The params of a NUNO1 sample start at entry offset 0x18, so a field's index is its
        // offset less 0x18, divided by 4. F_24[8] lies at 0x24 + 8 * 4 = 0x44, which gives
        // params[11]. Checking the last element of an array also catches a wrong array length
        // before it.
        EXPECT_EQ(Bits(a.F_18[1]), n1.params[(0x1C - 0x18) / 4]);
        EXPECT_EQ(a.U_20, n1.params[(0x20 - 0x18) / 4]);
        EXPECT_EQ(Bits(a.F_24[8]), n1.params[(0x44 - 0x18) / 4]);
        EXPECT_EQ(a.U_48, n1.params[(0x48 - 0x18) / 4]);
        EXPECT_EQ(Bits(a.F_4C[0]), n1.params[(0x4C - 0x18) / 4]);
        EXPECT_EQ(a.U_64[3], n1.params[(0x70 - 0x18) / 4]);
        ASSERT_EQ(a.control_points.size(), 2u);
        EXPECT_EQ(Bits(a.control_points[1].value[3]), n1.control_points[1][3]);
        // An influence is six words: p1 to p4 are integers, p5 and p6 floats. Index 3 is therefore
        // p4 and index 5 is p6. The cast avoids comparing a signed with an unsigned value.
        EXPECT_EQ(static_cast<uint32_t>(a.influences[1].p4), n1.influences[1][3]);
        EXPECT_EQ(Bits(a.influences[1].p6), n1.influences[1][5]);
        ASSERT_EQ(a.NunoUnk1.size(), 3u);
        // A NunoUnk1 element is twelve words, eight floats in F_00 followed by four integers in
        // U_20. Words 7 and 11 are the last of each group.
        EXPECT_EQ(Bits(a.NunoUnk1[2].F_00[7]), n1.unk1[2][7]);
        EXPECT_EQ(a.NunoUnk1[2].U_20[3], n1.unk1[2][11]);
        EXPECT_EQ(a.NunoUnk2, n1.unk2);
        EXPECT_EQ(a.NunoUnk3, n1.unk3);
        EXPECT_EQ(a.NunoUnk4, n1.unk4);

        const NUNO2 &b = c.nuno2[0];
        EXPECT_EQ(b.parent_bone, n2.parent_bone);
        EXPECT_EQ(b.dummy, n2.dummy);
        EXPECT_EQ(b.I_04, n2.i_04);
        // NUNO2 params start at offset 0x10, not at 0x18 as in NUNO1. F_38[8] lies at 0x38 + 32 =
        // 0x58, and (0x58 - 0x10) / 4 = 18.
        EXPECT_EQ(Bits(b.F_10[0]), n2.params[0]);
        EXPECT_EQ(b.U_34, n2.params[(0x34 - 0x10) / 4]);
        EXPECT_EQ(Bits(b.F_38[8]), n2.params[18]);
        ASSERT_EQ(b.NunoUnk11.size(), 2u);
        EXPECT_EQ(b.NunoUnk11[1].U_00[0], n2.unk11[1][0]);
        EXPECT_EQ(Bits(b.NunoUnk11[1].F_10[3]), n2.unk11[1][7]);
        EXPECT_EQ(b.NunoUnk2, n2.unk2);

        // NUNO3 with opcode 3 (F_F4 only at version 32) and with opcode 1.
        for (int k : {0, 1})
        {
            // Seed and opcode have to agree with the first two NUNO3 entries of the sample
            // sections: entry 0 has opcode 3, entry 1 opcode 1.
            const Nuno3Entry n3 = k == 0 ? SampleNuno3(4, 3) : SampleNuno3(5, 1);
            const NUNO3 &e = c.nuno3[k];
            SCOPED_TRACE(testing::Message() << "version " << version << " opcode " << n3.opcode);
            EXPECT_EQ(e.parent_bone, n3.parent_bone);
            EXPECT_EQ(e.dummy, n3.dummy);
            EXPECT_EQ(e.U_10, n3.u_10);
            EXPECT_EQ(e.U_1C[3], n3.u_1c[3]);
            EXPECT_EQ(e.Opcode, n3.opcode);
            // U_30 and U_34 are stored from version 30 on. For version 29 they must read as zero
            // and must not take the two words that follow, which belong to F_30.
            EXPECT_EQ(e.U_30, version >= 30 ? n3.u_30 : 0u);
            EXPECT_EQ(e.U_34, version >= 30 ? n3.u_34 : 0u);
            // The block holds the words from F_30 on, in every version. Its index is the offset in
            // the field's name less 0x30, divided by 4: U_BC[6] is at 0xBC + 24 = 0xD4, so (0xD4 -
            // 0x30) / 4 = 41. U_30 and U_34 are kept outside it although their names overlap with
            // F_30.
            EXPECT_EQ(Bits(e.F_30[0]), n3.block[0]);
            EXPECT_EQ(e.U_54, n3.block[0x24 / 4]);
            EXPECT_EQ(e.U_58, n3.block[0x28 / 4]);
            EXPECT_EQ(Bits(e.F_5C[10]), n3.block[0x54 / 4]);
            EXPECT_EQ(e.U_88[0], n3.block[0x58 / 4]);
            EXPECT_EQ(Bits(e.F_98[6]), n3.block[0x80 / 4]);
            EXPECT_EQ(e.U_B4, n3.block[0x84 / 4]);
            EXPECT_EQ(Bits(e.F_B8), n3.block[0x88 / 4]);
            EXPECT_EQ(e.U_BC[6], n3.block[41]);
            EXPECT_EQ(e.U_E0[3], version >= 30 ? n3.u_e0[3] : 0u);
            EXPECT_EQ(e.I_F0, version >= 30 ? n3.i_f0 : 0);
            // F_F4 depends on two conditions, version 32 and opcode 3. In the other combinations
            // it takes no bytes and stays zero, and the lists after it start earlier. The list
            // checks below would fail if the reader skipped it wrongly.
            const bool f4 = version == 32 && n3.opcode == 3;
            EXPECT_EQ(Bits(e.F_F4[4]), f4 ? n3.f_f4[4] : 0u);
            ASSERT_EQ(e.control_points.size(), 2u);
            EXPECT_EQ(Bits(e.control_points[0].value[0]), n3.control_points[0][0]);
            EXPECT_EQ(static_cast<uint32_t>(e.influences[0].p1), n3.influences[0][0]);
            EXPECT_EQ(e.NunoUnk1[2].U_20[0], n3.unk1[2][8]);
            EXPECT_EQ(e.NunoUnk4, n3.unk4);
            ASSERT_EQ(e.NunoUnk5.size(), 3u);
            EXPECT_EQ(e.NunoUnk5[2].u_04, n3.unk5[2][1]);
            ASSERT_EQ(e.NunoUnk6.size(), 2u);
            EXPECT_EQ(Bits(e.NunoUnk6[1].f_08), n3.unk6[1][2]);
        }

        // NUNO4: the version's block is read, the other stays zero.
        const NUNO4 &d = c.nuno4[0];
        EXPECT_EQ(d.parent_bone, n4.parent_bone);
        if (version == 29)
        {
            // Both NUNO4 blocks start at entry offset 0x14. In block29, F_34[15] is at 0x34 + 60 =
            // 0x70, so its index is (0x70 - 0x14) / 4 = 23.
            EXPECT_EQ(Bits(d.block29.F_14), n4.block29[0]);
            EXPECT_EQ(d.block29.U_18, n4.block29[1]);
            EXPECT_EQ(d.block29.U_30, n4.block29[(0x30 - 0x14) / 4]);
            EXPECT_EQ(Bits(d.block29.F_34[15]), n4.block29[23]);
            EXPECT_EQ(d.block30.U_14, 0u);
        }
        else
        {
            // Versions 30 and 32 share this block. F_90[10] is at 0x90 + 40 = 0xB8, so its index
            // is (0xB8 - 0x14) / 4 = 41, well past the last word checked in block29.
            EXPECT_EQ(d.block30.U_14, n4.block30[0]);
            EXPECT_EQ(d.block30.U_38, n4.block30[(0x38 - 0x14) / 4]);
            EXPECT_EQ(d.block30.U_74, n4.block30[(0x74 - 0x14) / 4]);
            EXPECT_EQ(static_cast<uint32_t>(d.block30.U_8C), n4.block30[(0x8C - 0x14) / 4]);
            EXPECT_EQ(Bits(d.block30.F_90[10]), n4.block30[41]);
            EXPECT_EQ(d.block29.U_18, 0u);
        }
        ASSERT_EQ(d.NunoUnk7.size(), 2u);
        EXPECT_EQ(Bits(d.NunoUnk7[1].F_00[6]), n4.unk7[1][6]);
        ASSERT_EQ(d.NunoUnk8.size(), 3u);
        EXPECT_EQ(Bits(d.NunoUnk8[2].f_04), n4.unk8[2][1]);
        EXPECT_EQ(d.NunoUnk9, n4.unk9);
        ASSERT_EQ(d.NunoUnk10.size(), 3u);
        EXPECT_EQ(d.NunoUnk10[0].u_00, n4.unk10[0][0]);

        const NUNV1 &v = f.nunv[0].nunv1[0];
        EXPECT_EQ(v.parent_bone, v1.parent_bone);
        // NUNV1 params start at offset 0x10. F_14[18] is at 0x14 + 72 = 0x5C, index 19, and
        // U_60[4] is at 0x70, index 24.
        EXPECT_EQ(v.U_10, v1.params[0]);
        EXPECT_EQ(Bits(v.F_14[18]), v1.params[19]);
        EXPECT_EQ(v.U_60[4], v1.params[24]);
        EXPECT_EQ(Bits(v.control_points[1].value[1]), v1.control_points[1][1]);
        EXPECT_EQ(Bits(v.influences[1].p5), v1.influences[1][4]);
        EXPECT_EQ(v.NunoUnk1[1].U_20[2], v1.unk1[1][10]);
        EXPECT_EQ(v.NunoUnk4, v1.unk4);
    }
}

// What loading and saving do to the sub-sections: input chunk -> saved chunk.
TEST(G1mNuno, SubSectionsAreRewrittenInIdOrderWithExactSizes)
{
    // Each case loads a NUNO chunk made of the sections in "in" and expects the save to equal one
    // built from "out".
    struct Case
    {
        const char *name;
        std::vector<NunoSection> in;
        std::vector<NunoSection> out;
    };
    // NUNO3 and NUNO4 sections are built for version 32 because their layout depends on it, and
    // the cases put them in a version 32 chunk. NUNO1 and NUNO2 take no version, so s1 can also go
    // into the version 30 chunk further down.
    const NunoSection s1 = Nuno1Section({SampleNuno1(1)});
    const NunoSection s2 = Nuno2Section({SampleNuno2(2)});
    const NunoSection s3 = Nuno3Section({SampleNuno3(3, 3)}, 32);
    const NunoSection s4 = Nuno4Section({SampleNuno4(4)}, 32);
    NunoSection s2_slack = s2;
    // Slack is extra bytes in the sub-section after its last entry. Loading accepts them, but
    // saving works out the size from the entries, so they are gone from the output.
    s2_slack.slack = 12;
    // Has two entries where s1 has one, and other seeds, so the result shows that the later list
    // replaces the earlier one instead of being appended to it.
    const NunoSection s1_later = Nuno1Section({SampleNuno1(9), SampleNuno1(10)});
    const NunoSection s3_empty = Nuno3Section({}, 32);

    const std::vector<Case> cases = {
        {"no sub-section", {}, {}},
        {"reverse order", {s4, s3, s2, s1}, {s1, s2, s3, s4}},
        {"slack after the entries", {s1, s2_slack}, {s1, s2}},
        {"empty sub-section dropped", {s1, s3_empty, s4}, {s1, s4}},
        {"only an empty sub-section", {s3_empty}, {}},
        {"same id twice: the later wins", {s1, s2, s1_later}, {s1_later, s2}},
    };

    for (const Case &c : cases)
    {
        G1mFile f;
        ASSERT_TRUE(LoadBytes(f, NunoModel(32, c.in))) << c.name;
        // auto_g1mf keeps its default here. The input has no file-info chunk, and the comparison
        // also requires that saving does not add one.
        auto out = f.SaveBytes();
        EXPECT_EQ(out, NunoModel(32, c.out)) << c.name;
    }

    // The empty chunk is its 16-byte header: size 16, no sub-section.
    auto empty = NunoModel(32, {});
    // The model header takes 24 bytes. In the chunk header after it, the size is at offset 8 and
    // the number of sub-sections at offset 12; the size counts the header itself.
    ASSERT_EQ(empty.size(), 24u + 16u);
    EXPECT_EQ(Word(empty, 24 + 8), 16u);
    EXPECT_EQ(Word(empty, 24 + 12), 0u);

    // A later sub-section with fewer entries drops the surplus ones.
    G1mFile f;
    ASSERT_TRUE(LoadBytes(f, NunoModel(30, {Nuno1Section({SampleNuno1(1), SampleNuno1(2)}), s1})));
    ASSERT_EQ(f.nuno[0].nuno1.size(), 1u);
    EXPECT_EQ(f.nuno[0].nuno1[0].parent_bone, SampleNuno1(1).parent_bone);

    // NUNV: slack and an empty list.
    NunoSection v_slack = Nunv1Section({SampleNunv1(5)});
    v_slack.slack = 4;
    // f still holds the NUNO chunk of the load above. The save must contain nothing but the NUNV
    // chunk, so this also checks that a load replaces what was there.
    ASSERT_TRUE(LoadBytes(f, NunvModel(11, {v_slack})));
    EXPECT_EQ(f.SaveBytes(), NunvModel(11, {Nunv1Section({SampleNunv1(5)})}));
    ASSERT_TRUE(LoadBytes(f, NunvModel(11, {Nunv1Section({})})));
    EXPECT_EQ(f.SaveBytes(), NunvModel(11, {}));
}

// Malformed chunks fail the parsed load with a message; kept raw, the same
// bytes load and are written back unchanged.
TEST(G1mNuno, MalformedChunksAreRefused)
{
    // make is a function so that a case can build a valid model and then patch single words of it.
    // message is a part of the expected error text, not the whole line.
    struct Case
    {
        const char *name;
        std::function<std::vector<uint8_t>()> make;
        const char *message;
    };
    // A sub-section has a 12-byte header: id at 0, size at 4, entry count at 8. Entries start at
    // 12, so first + 12 + 4 patches the word at offset 4 of the first entry, its control point
    // count.
    const size_t chunk = 24;        // the chunk's offset in a one-chunk model
    const size_t first = chunk + 16; // its first sub-section
    auto nuno1 = [] { return NunoModel(30, {Nuno1Section({SampleNuno1(1)})}); };
    // 0x30005 is one past 0x30004, the id of the NUNO4 sub-section. The contents stay a valid
    // NUNO1 section, so the id alone causes the refusal.
    auto bad_section_id = [] {
        NunoSection s = Nuno1Section({SampleNuno1(1)});
        s.id = 0x30005;
        return s;
    };

    // The huge counts check that sizes are not computed in 32 bits: 0x40000000 control points of
    // 16 bytes are 0x400000000 bytes, which would wrap to 0 and seem to fit. Where the size is
    // lowered by 4, the lists need 260 bytes and 256 are left. A size of 11 is one less than the
    // sub-section header. The version word with a letter is not a decimal number and is reported
    // as -1.
    const std::vector<Case> cases = {
        {"NUNO version 28", [] { return NunoModel(28, {}); }, "NUNO: cannot understand this version of chunk (0x30303238, aka 28)"},
        {"NUNO version 31", [] { return NunoModel(31, {}); }, "NUNO: cannot understand this version of chunk (0x30303331, aka 31)"},
        {"NUNO version 33", [] { return NunoModel(33, {}); }, "aka 33)"},
        {"NUNO version word with a letter", [] { G1mBuilder b; b.AddNunoChunk(kNUNO, 0x30334130, {}); return b.Finish(); }, "aka -1)"},
        {"NUNV version 10", [] { return NunvModel(10, {}); }, "NUNV: cannot understand this version of chunk (0x30303130, aka 10)"},
        {"NUNV version 12", [] { return NunvModel(12, {}); }, "aka 12)"},
        {"unknown NUNO section", [&] { return NunoModel(30, {bad_section_id()}); }, "Unknown NUNO section 0x30005"},
        {"NUNO section in a NUNV chunk", [] { return NunvModel(11, {Nuno1Section({SampleNuno1(1)})}); }, "Unknown NUNV section 0x30001"},
        {"chunk shorter than its header", [] { G1mBuilder b; b.AddRaw(kNUNO, VersionWord(30), {0, 0}); return b.Finish(); }, "too short for its header"},
        {"more sub-sections than stored", [] { G1mBuilder b; b.AddNunoChunk(kNUNO, VersionWord(30), {Nuno1Section({SampleNuno1(1)})}, 2); return b.Finish(); }, "runs past the end of the chunk"},
        {"sub-section count 0xFFFFFFFF", [] { G1mBuilder b; b.AddNunoChunk(kNUNO, VersionWord(30), {}, 0xFFFFFFFF); return b.Finish(); }, "runs past the end of the chunk"},
        {"sub-section size below its header", [&] { auto v = nuno1(); PutWord(v, first + 4, 11); return v; }, "has a bad size (11 bytes)"},
        {"sub-section size beyond the chunk", [&] { auto v = nuno1(); PutWord(v, first + 4, Word(v, first + 4) + 4); return v; }, "has a bad size"},
        {"sub-section size 0xFFFFFFFF", [&] { auto v = nuno1(); PutWord(v, first + 4, 0xFFFFFFFF); return v; }, "has a bad size"},
        {"entry count beyond the sub-section", [&] { auto v = nuno1(); PutWord(v, first + 8, 5); return v; }, "5 entries do not fit in sub-section 0x30001"},
        {"entry count 0xFFFFFFFF", [&] { auto v = nuno1(); PutWord(v, first + 8, 0xFFFFFFFF); return v; }, "entries do not fit"},
        {"control points beyond the sub-section", [&] { auto v = nuno1(); PutWord(v, first + 12 + 4, 0x40000000); return v; }, "run past the end of the data"},
        {"values beyond the sub-section", [&] { auto v = nuno1(); PutWord(v, first + 12 + 0x14, 0xFFFFFFFF); return v; }, "run past the end of the data"},
        {"entry cut short by its sub-section size", [&] { auto v = nuno1(); PutWord(v, first + 4, Word(v, first + 4) - 4); return v; }, "NUNO1::Read(FixedMemoryStream&): the lists of the entry (260 bytes) run past the end of the data (256 bytes left)"},
        {"NUNO1 reserved word 1", [] { Nuno1Entry e = SampleNuno1(1); e.reserved = 1; return NunoModel(30, {Nuno1Section({e})}); }, "NUNO1::Read(FixedMemoryStream&): unexpected value 0x0001"},
        {"NUNV1 reserved word 0xABCD", [] { Nunv1Entry e = SampleNunv1(1); e.reserved = 0xABCD; return NunvModel(11, {Nunv1Section({e})}); }, "NUNV1::Read(FixedMemoryStream&): unexpected value 0xabcd"},
        {"NUNO3 lists beyond the sub-section", [] { auto v = NunoModel(32, {Nuno3Section({SampleNuno3(1, 3)}, 32)}); PutWord(v, 24 + 16 + 12 + 0x18, 0x1000); return v; }, "NUNO3::Read"},
        {"NUNO3 of version 32 written as 30", [] { return NunoModel(32, {Nuno3Section({SampleNuno3(1, 3, 0)}, 30)}); }, "NUNO3::Read(FixedMemoryStream&, uint32_t): the lists of the entry (56 bytes) run past"},
        {"NUNO4 of version 29 in a chunk of 30", [] { return NunoModel(30, {Nuno4Section({SampleNuno4(1, 0)}, 29)}); }, "1 entries do not fit in sub-section 0x30004"},
        {"NUNO4 lists beyond the sub-section", [] { auto v = NunoModel(30, {Nuno4Section({SampleNuno4(1)}, 30)}); PutWord(v, 24 + 16 + 12 + 0x0C, 0x1000); return v; }, "NUNO4::Read"},
        {"NUNV1 control points beyond the sub-section", [] { auto v = NunvModel(11, {Nunv1Section({SampleNunv1(1)})}); PutWord(v, 24 + 16 + 12 + 4, 0x1000); return v; }, "NUNV1::Read"},
    };

    for (const Case &c : cases)
    {
        auto bytes = c.make();
        G1mFile f;
        // The capture is ended before the first check, so that the checks do not run while stderr
        // is still redirected.
        testing::internal::CaptureStderr();
        bool ok = LoadBytes(f, bytes);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        // Exactly one newline means the failure was reported once; a caller that printed its own
        // message after the reader's would make it two.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": one line per failure: " << err;

        G1mFile raw;
        // With parsing off, the contents of the chunk are not examined, so even an unknown version
        // or a bad count must load and come back unchanged.
        ASSERT_TRUE(LoadBytes(raw, bytes, false)) << c.name;
        EXPECT_EQ(raw.SaveBytes(), bytes) << c.name;
    }
}

// A sub-section's entries cannot reach into the next one: the entry reader
// sees only its own sub-section.
TEST(G1mNuno, EntriesStayInsideTheirSubSection)
{
    // The NUNO1 sub-section claims a control point that is not in it, while the
    // next sub-section's bytes would supply one.
    Nuno1Entry e = SampleNuno1(1, 0);
    e.unk1.clear();
    e.unk2.clear();
    e.unk3.clear();
    e.unk4.clear();
    auto v = NunoModel(30, {Nuno1Section({e}), Nuno2Section({SampleNuno2(2)})});
    const size_t first = 24 + 16;
    // One count covers both lists: a control point is 4 words and an influence 6, so 16 + 24 = 40
    // bytes. The sub-section's size is left as it was, and that is the limit the reader has to
    // respect.
    PutWord(v, first + 12 + 4, 1); // one control point and one influence: 40 bytes

    G1mFile f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadBytes(f, v));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("run past the end of the data"), std::string::npos);
}

TEST(G1mNuno, WritesThatWouldCorruptTheChunkAreRefused)
{
    // edit changes a correctly loaded model in memory, so the refusal has to come from the writer
    // and not from the parser.
    struct Case
    {
        const char *name;
        std::function<void(G1mFile &)> edit;
        const char *message;
    };
    // Chunk versions are limited to those the parser can read back. For NUNO3 and NUNO4 the
    // entry's layout must match the chunk's: version 29 has no U_30 or U_34, and version 30 has no
    // F_F4, which an opcode 3 entry needs in a chunk of 32. A default NUNO4 has version 0, so code
    // that adds one must set its version first.
    const std::vector<Case> cases = {
        {"NUNO1 point without influence", [](G1mFile &f) { f.nuno[0].nuno1[0].influences.pop_back(); },
         "NUNO1::Write(MemoryStream&) const: Bad state, control_points.size()!= influences.size()"},
        {"NUNO3 influence without point", [](G1mFile &f) { f.nuno[0].nuno3[0].control_points.pop_back(); },
         "NUNO3::Write(MemoryStream&) const: Bad state"},
        {"NUNV1 unpaired", [](G1mFile &f) { f.nunv[0].nunv1[0].influences.push_back(NUNOInfluence()); },
         "NUNV1::Write(MemoryStream&) const: Bad state"},
        {"NUNO chunk version 31", [](G1mFile &f) { f.nuno[0].version = 31; }, "NUNO: cannot write version 31"},
        {"NUNV chunk version 12", [](G1mFile &f) { f.nunv[0].version = 12; }, "NUNV: cannot write version 12"},
        {"NUNO3 entry laid out for version 29 in a chunk of 32",
         [](G1mFile &f) { f.nuno[0].nuno3[0].version = 29; },
         "NUNO3 entry of version 29 cannot be stored in a chunk of version 32"},
        {"NUNO3 opcode 3 entry of version 30 in a chunk of 32",
         [](G1mFile &f) { f.nuno[0].nuno3[0].version = 30; }, "NUNO3 entry of version 30"},
        {"NUNO4 entry of version 29 in a chunk of 32", [](G1mFile &f) { f.nuno[0].nuno4[0].version = 29; },
         "NUNO4 entry of version 29"},
        {"new NUNO4 entry without a version", [](G1mFile &f) { f.nuno[0].nuno4.push_back(NUNO4()); },
         "NUNO4 entry of version 0"},
    };

    const auto in = FullNunoModel(32);
    for (const Case &c : cases)
    {
        // Each case starts from a fresh load, so that one edit does not cause the failure expected
        // of the next.
        G1mFile f;
        ASSERT_TRUE(LoadBytes(f, in)) << c.name;
        c.edit(f);
        testing::internal::CaptureStderr();
        // A refused save returns an empty buffer, and that is how the caller can tell it failed.
        const bool saved = !f.SaveBytes().empty();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(saved) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }

    // Entries whose layout matches the chunk's are fine whatever their
    // version number: a NUNO3 of version 30 with opcode 1 in a chunk of 32.
    G1mFile f;
    ASSERT_TRUE(LoadBytes(f, in));
    // The check below depends on this opcode: with opcode 3 the same change of version is refused,
    // because version 32 then stores F_F4 and version 30 does not.
    ASSERT_EQ(f.nuno[0].nuno3[1].Opcode, 1u);
    f.nuno[0].nuno3[1].version = 30;
    f.auto_g1mf = false;
    // The entry's own version is not stored, so the output is the same as before the edit.
    EXPECT_EQ(f.SaveBytes(), in);
}

// Entries built in memory are written as the format lays them out.
TEST(G1mNuno, EntriesMadeInMemoryAreWrittenAsStored)
{
    G1mFile f;
    NUNOChunk c;
    c.version = 30;
    NUNO3 e;
    // The entry's version has to be set as well as the chunk's. It selects the layout, and the
    // writer compares it with the chunk.
    e.version = 30;
    e.parent_bone = 5;
    e.Opcode = 3;
    e.U_30 = 0x30;
    // A negative value shows that the signed field is written unchanged, as 0xFFFFFFFE.
    e.I_F0 = -2;
    // A control point and an influence are added together because the writer refuses lists of
    // different lengths.
    e.control_points.push_back(NUNOControlPoint{{1, 2, 3, 4}});
    e.influences.push_back(NUNOInfluence{1, 2, 3, 4, 0.5f, 0.25f});
    e.NunoUnk6.push_back(NUNOUnk6{7, 8, 1.5f});
    c.nuno3.push_back(e);
    f.nuno.push_back(c);

    // Describes the same entry as words for the builder. Fields set on neither side are compared
    // too, so the defaults of NUNO3 and Nuno3Entry have to agree.
    Nuno3Entry x;
    x.parent_bone = 5;
    x.opcode = 3;
    x.u_30 = 0x30;
    x.i_f0 = -2;
    // Floats are given as bit patterns here, while the integer members of the influence and of
    // unk6 go in as plain numbers.
    x.control_points = {{Bits(1), Bits(2), Bits(3), Bits(4)}};
    x.influences = {{1, 2, 3, 4, Bits(0.5f), Bits(0.25f)}};
    x.unk6 = {{7, 8, Bits(1.5f)}};
    EXPECT_EQ(f.SaveBytes(), NunoModel(30, {Nuno3Section({x}, 30)}));
}
