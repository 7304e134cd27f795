// XML form of the file-info, skeleton and matrices chunks.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Utils.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"
#include "g1m_xml_helpers.h"

using namespace g1mfix;
using namespace g1mxml;

namespace {

// Saved with the statistics chunk as loaded, not recomputed.
std::vector<uint8_t> SaveAsLoaded(G1mFile &f)
{
    // The fixtures' statistics are made-up words, so recomputing them would break the byte
    // comparisons. The flag stays off in the caller's model afterwards.
    f.auto_g1mf = false;
    return f.SaveBytes();
}

// Returns void because ASSERT_TRUE needs that. A failure leaves this helper but does not by itself
// stop the test that called it.
void Load(G1mFile &f, const std::vector<uint8_t> &bytes)
{
    ASSERT_TRUE(f.Load(bytes.data(), bytes.size()));
}

// Every file-info, skeleton and matrices chunk to text and back in its place;
// returns the text.
std::string XmlRoundTrip(G1mFile &f)
{
    TiXmlElement g1m("G1M");
    for (const auto &c : f.g1mf)
        EXPECT_NE(c.Decompile(&g1m), nullptr);
    for (const auto &c : f.g1ms)
        EXPECT_NE(c.Decompile(&g1m), nullptr);
    for (const auto &c : f.g1mm)
        EXPECT_NE(c.Decompile(&g1m), nullptr);
    std::string xml = Print(g1m);

    // Parsing the printed text again, instead of reading the tree in memory, puts number
    // formatting and escaping to the test as well.
    Doc d(xml);
    size_t i = 0;
    for (const TiXmlElement *e = d.root()->FirstChildElement("G1MF"); e; e = e->NextSiblingElement("G1MF"))
    {
        G1MFChunk c;
        bool automatic = false;
        EXPECT_TRUE(c.Compile(e, &automatic)) << xml;
        EXPECT_TRUE(automatic);
        // Replaces the chunk at the same position, which keeps the order for the later byte
        // comparison. at() throws if the text has more elements than the model has chunks.
        f.g1mf.at(i++) = c;
    }
    i = 0;
    for (const TiXmlElement *e = d.root()->FirstChildElement("G1MS"); e; e = e->NextSiblingElement("G1MS"))
    {
        G1MSChunk c;
        EXPECT_TRUE(c.Compile(e)) << xml;
        // The compiled chunk brings the names from the text with it, so bones_names changes here
        // along with the bones.
        f.g1ms.at(i++) = c;
    }
    i = 0;
    for (const TiXmlElement *e = d.root()->FirstChildElement("G1MM"); e; e = e->NextSiblingElement("G1MM"))
    {
        G1MMChunk c;
        EXPECT_TRUE(c.Compile(e)) << xml;
        f.g1mm.at(i++) = c;
    }
    return xml;
}

// Compiles text whose root element is the chunk's; returns the messages.
template <typename Chunk>
std::string CompileError(const std::string &xml)
{
    Doc d(xml);
    Chunk c;
    // Starts as true, so the check below passes only if Compile itself returned false.
    bool ok = true;
    std::string err = Stderr([&] {
        // The file-info chunk's Compile takes an extra output argument. The branch not chosen is
        // not instantiated, so each chunk type needs only its own form of the call.
        if constexpr (std::is_same<Chunk, G1MFChunk>::value)
        {
            bool automatic;
            ok = c.Compile(d.root(), &automatic);
        }
        else
            ok = c.Compile(d.root());
    });
    EXPECT_FALSE(ok) << xml;
    return err;
}

// The printed element of a file-info chunk whose statistics words all hold fill.
std::string FileInfoText(unsigned version, uint32_t fill)
{
    G1mBuilder b;
    b.AddG1mf(version, fill);
    std::vector<uint8_t> bytes = b.Finish();
    G1mFile f;
    EXPECT_TRUE(f.Load(bytes.data(), bytes.size()));
    // The element belongs to this parent, so it has to be printed before the function returns and
    // the parent is destroyed.
    TiXmlElement parent("P");
    const TiXmlElement *elem = f.g1mf.empty() ? nullptr : f.g1mf[0].Decompile(&parent);
    return elem ? Print(*elem) : std::string();
}

// The x translation carries the float under test; fields not set here keep the fixture's defaults.
Bone MakeBone(uint16_t parent, uint16_t dummy, float x)
{
    Bone b;
    b.parent = parent;
    b.dummy = dummy;
    b.translation[0] = x;
    return b;
}

// Copies the bit pattern instead of converting the number, which gives access to exact values:
// Bits(1) is the smallest denormal, not 1.0f.
float Bits(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

} // namespace

// --- File info ------------------------------------------------------------------

TEST(G1mChunksXml, FileInfoOfEveryVersionRoundTrips)
{
    for (unsigned version : {21u, 23u, 25u, 26u, 28u, 29u, 30u, 31u, 33u})
    {
        SCOPED_TRACE(version);
        // Takes the chunk's length in words less the three header words. Version 21 has 144 bytes,
        // so 36 words and 33 statistics.
        std::vector<uint32_t> stats(G1mfLength(version) / 4 - 3);
        // Each word gets a different value, so two swapped fields would show. The first ones,
        // 0x80000000 and 0x81010101, do not fit a signed 32-bit number, so they also test unsigned
        // reading.
        for (size_t k = 0; k < stats.size(); k++)
            stats[k] = static_cast<uint32_t>(0x80000000u + k * 0x01010101u);
        G1mBuilder b;
        b.AddG1mfWords(version, stats);
        std::vector<uint8_t> original = b.Finish();

        G1mFile f;
        Load(f, original);
        std::string xml = XmlRoundTrip(f);
        EXPECT_EQ(SaveAsLoaded(f), original) << xml;

        Doc d(xml);
        const TiXmlElement *g1mf = d.root()->FirstChildElement("G1MF");
        EXPECT_STREQ(g1mf->Attribute("auto"), "true");
        size_t params = 0;
        for (const TiXmlElement *e = g1mf->FirstChildElement(); e; e = e->NextSiblingElement())
            params++;
        // Indexed by version - 29: one value for version 30, six for 31 and 22 for 33. Slot 0 is
        // not used, since earlier versions take the other branch.
        const size_t mu_values[] = {0, 1, 6, 0, 22};
        size_t list = version >= 30 ? mu_values[version - 29] : 0;
        // Each element stands for one word except MU_130, which packs its whole list into one. For
        // version 33 its 22 words count as a single element, so 21 are added back.
        EXPECT_EQ(params + (list ? list - 1 : 0), stats.size());
        if (list)
        {
            std::vector<std::string> items;
            Utils::GetMultipleStrings(g1mf->FirstChildElement("MU_130")->Attribute("value"), items);
            EXPECT_EQ(items.size(), list);
        }
    }
}

TEST(G1mChunksXml, FileInfoCompileReadsAutoAndRefusesWhatItCannotStore)
{
    // A version 21 element with every field of its group; a parameter of a
    // later group in it is passed over.
    const std::string v21 = Edited(FileInfoText(21, 5), "<U_0C", "<num_nunv1s value=\"9\" /><U_0C");
    // A null text stands for an absent attribute, which counts as true, like "1" and "TRUE".
    for (const auto &[text, expected] : std::vector<std::pair<const char *, bool>>{
             {nullptr, true}, {"false", false}, {"no", false}, {"0", false}, {"TRUE", true}, {"1", true}})
    {
        std::string xml = Edited(v21, " auto=\"true\"", text ? std::string(" auto=\"") + text + "\"" : "");
        Doc d(xml);
        G1MFChunk c;
        // Starts as the opposite of the expected value, so a Compile that failed to set it would
        // be caught.
        bool automatic = !expected;
        ASSERT_TRUE(c.Compile(d.root(), &automatic));
        EXPECT_EQ(automatic, expected) << (text ? text : "(absent)");
        EXPECT_EQ(c.image[0], 0x47314D46u);
        EXPECT_EQ(c.image[2], 144u);
        // The header takes words 0 to 2, so the statistics run from word 3 to word 35.
        for (size_t word = 3; word < 144 / 4; word++)
            EXPECT_EQ(c.image[word], 5u) << word;
        // Word 36 is the first one past the 144 bytes. It must stay 0 although the element also
        // offers num_nunv1s with the value 9.
        EXPECT_EQ(c.image[0x90 / 4], 0u);
    }

    auto with = [&](const std::string &from, const std::string &to) { return Edited(v21, from, to); };
    EXPECT_EQ(CompileError<G1MFChunk>(with("version=\"21\"", "")),
              "\"version\" attribute was ommited (in object at line 1).\n");
    EXPECT_EQ(CompileError<G1MFChunk>(with("<num_bones value=\"5\" />", "")),
              "Cannot read parameter \"num_bones\" (object at line 1)\n");
    // 22 is no stored version: its group is read (here num_nunv1s is only one of them).
    EXPECT_EQ(CompileError<G1MFChunk>(with("version=\"21\"", "version=\"22\"")),
              "Cannot read parameter \"num_nunv1s_unk4\" (object at line 1)\n");

    // Holds the fields that the version 21 text lacked for 22, so reading gets past them and
    // reaches the version check. Together the two cases show that missing parameters are reported
    // before an unsupported version.
    const std::string v30 = FileInfoText(30, 1);
    EXPECT_EQ(CompileError<G1MFChunk>(Edited(v30, "version=\"30\"", "version=\"22\"")),
              "Unsupported G1MF version 22\n");
    // MU_130 must hold exactly as many values as the version stores, which is one for version 30;
    // two are refused.
    EXPECT_EQ(CompileError<G1MFChunk>(Edited(v30, "<MU_130 value=\"1\"", "<MU_130 value=\"1, 2\"")),
              "Cannot read parameter \"MU_130\" (object at line 1)\n");
}

// --- Skeleton -----------------------------------------------------------------------

TEST(G1mChunksXml, SkeletonRoundTripsWhatThePlainFormLoses)
{
    // Collects values that a simple text form would drop or change: negative zero, a denormal,
    // infinity, NaN, unusual dummies, and references to bones that do not exist.
    Skeleton s;
    s.u_10 = 0x80000001;
    s.bones = {
        MakeBone(0xFFFF, 0, -0.0f),       // root with dummy 0
        MakeBone(0, 0xFFFF, Bits(1)),     // child with dummy 0xFFFF; a denormal
        MakeBone(0, 0x1234, 0.1f),        // child with a dummy of its own
        MakeBone(0xFFFF, 0xFFFF, 3e38f),  // root as usual
        MakeBone(200, 0, -1.5f),          // parent beyond the bones
        MakeBone(3, 0, std::numeric_limits<float>::infinity()),
        MakeBone(3, 0, std::numeric_limits<float>::quiet_NaN()),
        MakeBone(3, 0, 2.0f),
        MakeBone(3, 0, 2.0f),
        MakeBone(3, 0, 2.0f),
    };
    // Bone 0 has ids 0 and 3, id 1 names no bone, id 4 a bone that does not
    // exist, bones 1, 8 and 9 have no id; final bones name one beyond the bones.
    s.id_table = {0, 0xFFFF, 2, 0, 300, 3, 4, 5, 6, 7};
    // Neither sorted nor all valid: order and the out-of-range 77 must both come back unchanged.
    s.final_bones = {3, 77, 0};

    G1mBuilder b;
    b.AddSkeleton(s);
    Matrices m;
    std::vector<float> odd(16, 0.5f);
    odd[3] = -0.0f;
    // A quiet NaN without payload bits, which the text can give back; NaNs with a payload are
    // refused in a later test.
    odd[7] = Bits(0x7fc00000);
    odd[15] = 1e-40f;
    m.matrices = {std::vector<float>(16, 1.0f), odd};
    b.AddMatrices(m);
    std::vector<uint8_t> original = b.Finish();

    G1mFile f;
    Load(f, original);
    // Names that a document cannot give back as they are: duplicates, an
    // empty name, list separators, NULL, a number, bytes that are not text,
    // and a name that another bone's default would take.
    f.g1ms[0].bones_names = {"Head", "Head", "head", "", "a,b", " padded", "NULL", "12", "\xff", "UnnamedBone#3"};
    // A name that cannot be kept is replaced by the bone's default. Bone 3's default is already
    // held by bone 9, so it gets the suffix _2. "head" stays beside "Head", since names that
    // differ in case count as different.
    std::vector<std::string> written = f.g1ms[0].XmlBoneNames();
    EXPECT_EQ(written, (std::vector<std::string>{"Head", "UnnamedBone#1", "head", "UnnamedBone#3_2", "UnnamedBone#4",
                                                 "UnnamedBone#5", "UnnamedBone#6", "UnnamedBone#7", "UnnamedBone#8",
                                                 "UnnamedBone#3"}));

    std::string xml = XmlRoundTrip(f);
    EXPECT_EQ(SaveAsLoaded(f), original) << xml;
    // The awkward names are not restored: after the round trip the model holds the replacements
    // that were written.
    EXPECT_EQ(f.g1ms[0].bones_names, written);

    // The unnamed bones of the default names (no id refers to them) come back too.
    G1mFile g;
    Load(g, original);
    // No id refers to bones 1, 8 and 9, so their default names are empty and the text has to give
    // them substitutes without binding an id to them.
    g.SetDefaultBoneNames();
    xml = XmlRoundTrip(g);
    EXPECT_EQ(SaveAsLoaded(g), original) << xml;
}

TEST(G1mChunksXml, HandEditedSkeletonCompilesToWhatItSays)
{
    // Bones out of order, parents named later, by case or as numbers, ids in
    // hexadecimal, a bone without id, no id_size, an empty final_bones.
    const char *xml = R"(<G1MS u_10="7">
<final_bones value=""/>
<Bone name="head" id="0x2" idx="3" parent="Head"><Translation value="0,0,0,1"/><RotationQ value="0,0,0,1"/><Scale value="1,1,1"/></Bone>
<Bone name="Tail" id="5" idx="1" parent="head" dummy="0xffff"><Translation value="0,0,0,1"/><RotationQ value="0,0,0,1"/><Scale value="1,1,1"/></Bone>
<Bone name="Head" id="1" idx="2" parent="hips"><Translation value="0,0,0,1"/><RotationQ value="0,0,0,1"/><Scale value="1,1,1"/></Bone>
<Bone name="Hips" id="-1" idx="0"><Translation value="1,2,3,4"/><RotationQ value="0,0,0,1"/><Scale value="1,1,1"/></Bone>
<Bone name="Fin" id="4" idx="4" parent="0X1F"><Translation value="0,0,0,1"/><RotationQ value="0,0,0,1"/><Scale value="1,1,1"/></Bone>
</G1MS>)";
    Doc d(xml);
    G1MSChunk s;
    ASSERT_TRUE(s.Compile(d.root()));
    EXPECT_EQ(s.u_10, 7u);
    // The names follow idx, not the order of the elements in the text.
    EXPECT_EQ(s.bones_names, (std::vector<std::string>{"Hips", "Tail", "Head", "head", "Fin"}));
    // Without id_size the table ends at the highest id used, 5, and so has six entries. Ids 0 and
    // 3 belong to no bone, and Hips with id -1 does not appear.
    EXPECT_EQ(s.id_table, (std::vector<uint16_t>{0xFFFF, 2, 3, 0xFFFF, 4, 1}));
    EXPECT_TRUE(s.final_bones.empty());

    // "head" is bone 3 although "Head" (bone 2) matches it without case.
    std::vector<uint16_t> parents, dummies;
    for (const auto &bone : s.bones)
    {
        parents.push_back(bone.parent);
        dummies.push_back(bone.dummy);
    }
    // Tail's "head" matches bone 3 exactly. Head's "hips" has no exact match and is found without
    // case as bone 0. Fin's 0X1F is taken as a number and kept, although there are only five
    // bones.
    EXPECT_EQ(parents, (std::vector<uint16_t>{0xFFFF, 3, 0, 2, 0x1F}));
    // Without the attribute, a root gets dummy 0xFFFF and a child gets 0. Tail is a child that
    // states 0xffff, which is kept.
    EXPECT_EQ(dummies, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0, 0, 0}));
    EXPECT_EQ(s.bones[0].Translation[3], 4.0f);
}

TEST(G1mChunksXml, MalformedSkeletonsFailWithTheirMessageAndLine)
{
    // The chunk, the final_bones list and the two bones each start on a line of their own, so the
    // line number in a message shows which element was blamed.
    const std::string base = "<G1MS version=\"32\" id_size=\"2\" u_10=\"0\">\n"
                             "<final_bones value=\"A\"/>\n"
                             "<Bone name=\"A\" id=\"0\" idx=\"0\"><Translation value=\"0,0,0,1\"/>"
                             "<RotationQ value=\"0,0,0,1\"/><Scale value=\"1,1,1\"/></Bone>\n"
                             "<Bone name=\"B\" id=\"1\" idx=\"1\" parent=\"A\"><Translation value=\"0,0,0,1\"/>"
                             "<RotationQ value=\"0,0,0,1\"/><Scale value=\"1,1,1\"/></Bone>\n"
                             "</G1MS>\n";
    // Each case makes one replacement in the valid text above and gives the full message expected
    // for it.
    struct Case
    {
        const char *from, *to, *message;
    };
    // The limits are tried just outside the range: id_size 65536, dummy 0x10000 (also 65536), and
    // id 65535, which is refused because 0xFFFF marks an entry without a bone.
    const Case cases[] = {
        {"version=\"32\"", "version=\"31\"", "G1MS: cannot understand this version of chunk (31) (object at line 1)\n"},
        {" u_10=\"0\"", "", "Missing \"u_10\" (object at line 1)"},
        {"id_size=\"2\"", "id_size=\"65536\"",
         "Invalid \"id_size\" \"65536\": it must be a number of at most 65535 (object at line 1)\n"},
        {"name=\"B\"", "", "Missing attribute \"name\" (object at line 4)\n"},
        {"name=\"B\"", "name=\"A\"", "Name \"A\" was used in other bone. (duplication in object at line 4)\n"},
        {"idx=\"1\"", "", "Missing attribute \"idx\" (object at line 4)\n"},
        {"idx=\"1\"", "idx=\"2\"", "\"idx\" 2 is out of bounds (there are 2 bones) (object at line 4)\n"},
        {"idx=\"1\"", "idx=\"0\"", "\"idx\" 0 was already used in other bone (duplication in object at line 4)\n"},
        {"id=\"1\"", "", "Missing attribute \"id\" (object at line 4)\n"},
        {"id=\"1\"", "id=\"0\"", "id \"0\" was used in other bone. (duplication in object at line 4)\n"},
        {"id=\"1\"", "id=\"1\" other_ids=\"0\"", "id \"0\" was used in other bone. (duplication in object at line 4)\n"},
        {"id=\"1\"", "id=\"65535\"",
         "Invalid bone id \"65535\": an id is below 65535, or -1 for a bone without one (object at line 4)\n"},
        {"id=\"1\"", "id=\"-2\"",
         "Invalid bone id \"-2\": an id is below 65535, or -1 for a bone without one (object at line 4)\n"},
        {"id=\"1\"", "id=\"x\"",
         "Invalid bone id \"x\": an id is below 65535, or -1 for a bone without one (object at line 4)\n"},
        {"parent=\"A\"", "parent=\"C\"", "Cannot find parent bone \"C\" (object at line 4)\n"},
        {"parent=\"A\"", "parent=\"70000\"", "Parent bone number \"70000\" is out of 16 bits limit (object at line 4)\n"},
        // Parent links that loop: a bone its own parent, two bones each other's.
        {"parent=\"A\"", "parent=\"B\"", "Bone \"B\" is its own ancestor: its parent links loop (object at line 4)\n"},
        {"idx=\"0\">", "idx=\"0\" parent=\"B\">",
         "Bone \"A\" is its own ancestor: its parent links loop (object at line 3)\n"},
        {"parent=\"A\"", "dummy=\"0x10000\"",
         "Invalid \"dummy\" \"0x10000\": it must be a number of at most 65535 (object at line 4)\n"},
        {"value=\"A\"", "value=\"A, C\"",
         "Bone \"C\" referenced in final_bones is not in the bones list. (object at line 2)\n"},
        {"value=\"A\"", "value=\"A, 70000\"",
         "Final bone number \"70000\" is out of 16 bits limit (object at line 2)\n"},
        {"<final_bones value=\"A\"/>", "", "Cannot read parameter \"final_bones\" (object at line 1)\n"},
        {"<Scale value=\"1,1,1\"/></Bone>\n</G1MS>", "<Scale value=\"1,1\"/></Bone>\n</G1MS>",
         "Cannot read parameter \"Scale\" (object at line 4)\n"},
        {"<final_bones value=\"A\"/>", "<final_bones value=\"A\"/><unbound_ids value=\"5\"/>",
         "\"unbound_ids\" must hold pairs of an id below 65535 and a 16-bit entry (object at line 1)\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.message);
        // Comparing the whole output also catches a second message printed after the first error.
        EXPECT_EQ(CompileError<G1MSChunk>(Edited(base, c.from, c.to)), c.message);
    }
}

TEST(G1mChunksXml, DecompileRefusesWhatTheDocumentCannotGiveBack)
{
    G1MSChunk s;
    s.bones.resize(2);
    // One name for two bones: the name list must match the bones before a skeleton can be written.
    s.bones_names = {"only one"};
    TiXmlElement parent("P");
    const TiXmlElement *out = &parent;
    std::string err = Stderr([&] { out = s.Decompile(&parent); });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, "G1MSChunk::Decompile called before bones names set.\n");

    s.bones_names = {"a", "b"};
    // Text can say that a value is NaN but not which payload bits it has, so writing this one
    // would lose data. The refusal names the bone.
    s.bones[1].Scale[2] = Bits(0x7fc00001); // a NaN with a payload
    err = Stderr([&] { out = s.Decompile(&parent); });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(err.find("bone 1 holds a float"), std::string::npos) << err;

    // Mends the float first; otherwise that refusal could hide the one for the parent loop set up
    // next.
    s.bones[1].Scale[2] = 1.0f;
    s.bones[0].parent = 1;
    s.bones[1].parent = 0;
    err = Stderr([&] { out = s.Decompile(&parent); });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, "G1MS: bone \"a\" is its own ancestor: its parent links loop; cannot decompile.\n");

    G1MMChunk m;
    m.matrices.resize(1);
    m.matrices[0].m[5] = Bits(0xffc00002);
    err = Stderr([&] { out = m.Decompile(&parent); });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(err.find("matrix 0 holds a float"), std::string::npos) << err;
    // None of the refused calls may leave a partly built element behind in the parent.
    EXPECT_EQ(parent.FirstChild(), nullptr);
}

// --- Matrices -----------------------------------------------------------------------

TEST(G1mChunksXml, MatricesCompileByRowsAndRefuseBadOnes)
{
    const std::string rows = "<X1 value=\"1,2,3,4\"/><X2 value=\"5,6,7,8\"/><X3 value=\"9,10,11,12\"/>"
                             "<X4 value=\"13,14,15,16\"/>";
    // Unknown elements are passed over, both beside the matrices (Other) and inside one (X5).
    Doc d("<G1MM>\n<Other/>\n<Matrix>" + rows + "<X5 value=\"0\"/></Matrix>\n</G1MM>");
    G1MMChunk m;
    ASSERT_TRUE(m.Compile(d.root()));
    ASSERT_EQ(m.matrices.size(), 1u);
    // Rows are stored one after another: X1 fills elements 0 to 3 and X2 starts at element 4 with
    // the value 5.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m.matrices[0].m[i], static_cast<float>(i + 1));

    // The matrix text above has no version and is accepted, but a version that is given must be
    // one the chunk understands.
    EXPECT_EQ(CompileError<G1MMChunk>("<G1MM version=\"21\"/>"), "G1MM: cannot understand this version of chunk: 21\n");
    EXPECT_EQ(CompileError<G1MMChunk>("<G1MM>\n<Matrix>" + Edited(rows, "5,6,7,8", "5,6,7") + "</Matrix></G1MM>"),
              "Invalid size for row \"X2\" (object at line 2)\n");
    // X4 is the last row, so cutting the text where it begins removes that row alone and leaves
    // the other three valid.
    std::string no_x4 = rows.substr(0, rows.find("<X4"));
    EXPECT_EQ(CompileError<G1MMChunk>("<G1MM>\n\n<Matrix>" + no_x4 + "</Matrix></G1MM>"),
              "Cannot read parameter \"X4\" (object at line 3)\n");
}
