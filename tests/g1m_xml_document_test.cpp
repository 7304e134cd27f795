// XML form of a whole model: every chunk kind through a file and its buffer
// folder and back byte for byte, the NUNO and NUNV elements, raw chunks, the
// buffer-folder names, and documents that must be refused.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Utils.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/xml_depth.h"
#include "g1/G1mFile.h"
#include "g1m_geometry_samples.h"
#include "g1m_xml_helpers.h"
#include "temp_dir.h"

using namespace g1mfix;
using namespace g1mxml;

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Six bones: a case twin (1, 2), an empty name (3) and a repeated name (4, 5).
// Bone 2 has a second id (7); id 6 has no bone and id 8 names bone 9, which
// does not exist.
Skeleton TestSkeleton()
{
    Skeleton s;
    s.u_10 = 5;
    s.id_table = {0, 1, 2, 3, 4, 5, 0xFFFF, 2, 9};
    s.final_bones = {4, 5};
    s.bones.resize(6);
    // Starts at 1, so bone 0 keeps its default parent and the others form a chain below it. The
    // differing translations make a swapped bone visible in the saved bytes.
    for (size_t i = 1; i < s.bones.size(); i++)
    {
        s.bones[i].parent = static_cast<uint16_t>(i - 1);
        s.bones[i].translation[1] = static_cast<float>(i);
    }
    return s;
}

// In bone order, one name for each of the six bones of TestSkeleton. Bone 3 has no name and bone 5
// repeats that of bone 4, so the document writes them as UnnamedBone#3 and UnnamedBone#5; "arm"
// alone would lead back to bone 4.
const std::vector<std::string> kNames = {"root", "Spine", "spine", "", "arm", "arm"};

// The NUNO sub-sections of a version, with bones that the document names
// (1, 2, 3, 5), ids it must write as numbers (7 is bone 2's second id, 300
// and 0xFFFF name no bone, 8 an id beyond the bones) and a NUNO4 id beyond
// 16 bits.
std::vector<NunoSection> NunoSections(unsigned version)
{
    Nuno1Entry a = SampleNuno1(1), b = SampleNuno1(2, 1);
    a.parent_bone = 1;
    // Id 7 maps to bone 2. Written as "spine" it would come back as id 2 and change the saved
    // bytes, so the document has to keep the number.
    b.parent_bone = 7;
    Nuno2Entry c = SampleNuno2(3), c0 = SampleNuno2(9, 0);
    c.parent_bone = 300;
    c0.parent_bone = 2;
    // A zero dummy is left out of the document and must come back as 0.
    c0.dummy = 0;
    Nuno3Entry d = SampleNuno3(4, 3), e = SampleNuno3(5, 1), f = SampleNuno3(6, 3, 0);
    d.parent_bone = 5;
    e.parent_bone = 0xFFFF;
    f.parent_bone = 3;
    f.dummy = 0;
    // Both values have the top bit set, and the document shows them as signed numbers, -1 and
    // -2147483648.
    f.unk5 = {{0xFFFFFFFF, 0x80000000}};
    Nuno4Entry g = SampleNuno4(7), h = SampleNuno4(8, 0);
    // 0x00070001 is 7 * 65536 + 1 = 458753. Cut to 16 bits it would be 1 and pass for "Spine", so
    // this id catches a lost upper half.
    g.parent_bone = 0x00070001;
    h.parent_bone = 8;
    // Only the Nuno3 and Nuno4 sections take the version, because their layout changes with it.
    return {Nuno1Section({a, b}), Nuno2Section({c, c0}), Nuno3Section({d, e, f}, version),
            Nuno4Section({g, h}, version)};
}

std::vector<NunoSection> NunvSections()
{
    // The parents cover a named bone (4), an id without a bone (6) and the root (0).
    Nunv1Entry a = SampleNunv1(20), b = SampleNunv1(21, 0), c = SampleNunv1(22, 3);
    a.parent_bone = 4;
    b.parent_bone = 6;
    c.parent_bone = 0;
    return {Nunv1Section({a, b, c})};
}

// Every chunk kind: file info, two skeletons, matrices, three geometry
// chunks (8, 16 and 32-bit indices, every attribute and semantic code, bone
// maps by name and "mapped", LOD groups with auto true and false in a later
// chunk), NUNO chunks of versions 29, 30 and 32, a NUNV chunk, two COLL
// chunks (one with a version word that is not four digits), and EXTR, HAIR
// and an empty SOFT chunk.
std::vector<uint8_t> EveryChunkModel()
{
    // The order of the calls below is the order in which DocumentShapeAndNunoForms expects the
    // elements, so a chunk added here must be added there too.
    G1mBuilder b(37);
    b.AddG1mf(33, 0xEEEEEEEE);
    b.AddSkeleton(TestSkeleton());
    Skeleton second = SkinnedSkeleton();
    b.AddSkeleton(second);
    Matrices m;
    m.matrices = {std::vector<float>(16, 0.5f), std::vector<float>(16, -2.0f)};
    b.AddMatrices(m);
    b.AddGeometry(g1msamples::FullGeometry());
    b.AddGeometry(g1msamples::MeshesGeometry(true));
    SkinnedOptions opt;
    opt.index_bits = 32;
    opt.two_submeshes = true;
    b.AddGeometry(SkinnedGeometry(opt));
    // The raw payloads are 3, 2, 4, 1 and 0 bytes long, so lengths that are no multiple of four,
    // and an empty one, have to survive the trip.
    b.AddRaw(kCOLL, VersionWord(1), {1, 2, 3});
    // This word does not consist of four digits, so the document cannot give it as a plain version
    // and writes it as version_word.
    b.AddRaw(kCOLL, 0xFF000102, {4, 5});
    // The three versions differ in the parameters of their entries; 31 is a version the compile
    // refuses.
    for (unsigned version : {29u, 30u, 32u})
        b.AddNunoChunk(kNUNO, VersionWord(version), NunoSections(version));
    b.AddNunoChunk(kNUNV, VersionWord(11), NunvSections());
    b.AddRaw(kEXTR, VersionWord(10), {9, 9, 9, 9});
    b.AddRaw(kHAIR, VersionWord(2), {7});
    b.AddRaw(kSOFT, VersionWord(1), {});
    return b.Finish();
}

void LoadNamed(G1mFile &f, const std::vector<uint8_t> &bytes, bool parse_nuno)
{
    // Load reads this flag to choose between parsed entries and raw chunks, so it comes first.
    f.parse_nuno = parse_nuno;
    // These assertions leave only this helper. After a failed load the calling test runs on with
    // the model as it is.
    ASSERT_TRUE(f.Load(bytes.data(), bytes.size()));
    ASSERT_EQ(f.g1ms.size(), 2u);
    f.g1ms[0].bones_names = kNames;
    f.g1ms[1].bones_names = {"Root", "Spine", "Head"};
}

struct Result
{
    bool ok = false;
    std::string err;
};

Result Capture(const std::function<bool()> &fn)
{
    Result r;
    // The callable runs inside Stderr, which returns what was printed meanwhile; its flag comes
    // out through the captured r.
    r.err = Stderr([&] { r.ok = fn(); });
    return r;
}

// The whole document of a model as text, its buffer files in bin_dir.
std::string DecompileText(const G1mFile &f)
{
    std::unique_ptr<TiXmlDocument> doc(f.Decompile());
    if (!doc)
    {
        ADD_FAILURE() << "decompile failed";
        return std::string();
    }
    return Print(*doc);
}

Result CompileText(G1mFile &f, const std::string &xml)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // A parse error is reported as such, so that a typing mistake in a test document is not taken
    // for a refusal by Compile.
    EXPECT_FALSE(doc.Error()) << doc.ErrorDesc() << "\n" << xml;
    // Raw chunks are read from f.bin_dir, which the caller has to set beforehand if the document
    // names buffer files.
    return Capture([&] { return f.Compile(&doc); });
}

} // namespace

TEST(G1mXmlDocument, EveryChunkKindRoundTripsThroughFilesAndSmartPaths)
{
    const auto in = EveryChunkModel();
    // Parsed and raw NUNO chunks are combined with recomputed and stored statistics, because each
    // choice travels in the document by its own means.
    for (bool parse : {true, false})
        for (bool automatic : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "parse_nuno " << parse << " auto " << automatic);
            TempDir tmp;
            G1mFile f;
            LoadNamed(f, in, parse);
            // The chunks land in one list or the other, by parse_nuno, and not in both.
            EXPECT_EQ(f.nuno.size(), parse ? 3u : 0u);
            EXPECT_EQ(f.raw_nuno.size(), parse ? 0u : 3u);
            f.auto_g1mf = automatic;
            // The reference is taken before anything is written. Without recomputing it must equal
            // the input, which shows that the binary save alone is exact; with recomputing the
            // filler statistics have changed, so the input cannot serve as reference.
            const auto expected = f.SaveBytes();
            ASSERT_FALSE(expected.empty());
            if (!automatic)
            {
                EXPECT_EQ(expected, in);
            }

            const std::string xml = tmp / "x/model.g1m.xml";
            ASSERT_TRUE(f.DecompileToFile(xml, true, true));
            EXPECT_EQ(f.bin_dir, tmp / "x/model");
            // The number in a file name counts chunks of the same kind, so the two COLL chunks
            // become 0.coll and 1.coll. NUNO and NUNV get files only when they were kept raw.
            std::vector<std::string> want = {"0.coll", "0.extr", "0.hair", "0.soft", "1.coll"};
            if (!parse)
                want.insert(want.begin(), {"0.nuno", "0.nunv"});
            for (const std::string &name : want)
                EXPECT_TRUE(Utils::FileExists(tmp / ("x/model/" + name))) << name;
            // An empty chunk still gets its file, because its element names one and a compile
            // fails when the file is missing.
            EXPECT_TRUE(TempDir::Slurp(tmp / "x/model/0.soft").empty());
            EXPECT_EQ(TempDir::Slurp(tmp / "x/model/1.coll"), std::string("\x04\x05", 2));

            // parse_nuno is left at its default here: whether a NUNO chunk comes back raw or
            // parsed depends on its element, not on the flag.
            G1mFile g;
            ASSERT_TRUE(g.CompileFromFile(xml));
            // The setting comes back through the "auto" attribute of the G1MF element.
            EXPECT_EQ(g.auto_g1mf, automatic);
            EXPECT_EQ(g.nuno.size(), f.nuno.size());
            EXPECT_EQ(g.raw_nuno.size(), f.raw_nuno.size());
            EXPECT_EQ(g.SaveBytes(), expected);

            // The same through the paths that pick the form by the name.
            const std::string smart = tmp / "s.G1M.XML";
            ASSERT_TRUE(f.SmartSave(smart));
            EXPECT_TRUE(Utils::DirExists(tmp / "s.G1M.XML_BIN") || Utils::DirExists(tmp / "s"));
            G1mFile h;
            ASSERT_TRUE(h.SmartLoad(smart));
            EXPECT_EQ(h.SaveBytes(), expected);
            ASSERT_TRUE(h.SmartSave(tmp / "back.g1m"));
            G1mFile k;
            // A binary model stores neither setting, so both are given again: parse_nuno before
            // the load, which uses it, and auto_g1mf after the load, which resets it to true.
            k.parse_nuno = parse;
            ASSERT_TRUE(k.SmartLoad(tmp / "back.g1m"));
            k.auto_g1mf = automatic;
            EXPECT_EQ(k.SaveBytes(), expected);
        }
}

// Buffer folders come in archives, which keep links: a decompile replaces a
// link among the files it writes by a regular file and never writes through
// it, whether it leads out of the folder or to another file in it.
TEST(G1mXmlDocument, DecompileReplacesLinksInTheBufferFolder)
{
    TempDir tmp;
    G1mFile f;
    LoadNamed(f, EveryChunkModel(), false);
    // Put comes before the links because create_symlink makes no folders; writing notes.txt
    // creates x/model.
    const std::string outside = tmp.Put("x/outside.txt", "keep me");
    const std::string inside = tmp.Put("x/model/notes.txt", "mine");
    // A relative link target counts from the folder of the link, so this one leads from x/model to
    // x/outside.txt.
    std::filesystem::create_symlink("../outside.txt", tmp / "x/model/0.coll");
    std::filesystem::create_symlink("notes.txt", tmp / "x/model/0.extr");

    const std::string xml = tmp / "x/model.g1m.xml";
    ASSERT_TRUE(f.DecompileToFile(xml));
    // Writing through a link would have replaced these texts with chunk data.
    EXPECT_EQ(TempDir::Slurp(outside), "keep me");
    EXPECT_EQ(TempDir::Slurp(inside), "mine");
    for (const char *name : {"0.coll", "0.extr"})
    {
        // Both checks are needed: an existence test follows links, so it would also pass for a
        // link that was left in place.
        EXPECT_FALSE(std::filesystem::is_symlink(tmp / ("x/model/" + std::string(name)))) << name;
        EXPECT_TRUE(Utils::FileExists(tmp / ("x/model/" + std::string(name)))) << name;
    }
    G1mFile g;
    ASSERT_TRUE(g.CompileFromFile(xml));
    EXPECT_EQ(g.SaveBytes(), f.SaveBytes());
}

TEST(G1mXmlDocument, DocumentShapeAndNunoForms)
{
    TempDir tmp;
    G1mFile f;
    LoadNamed(f, EveryChunkModel(), true);
    f.auto_g1mf = false;
    f.bin_dir = tmp / "bin";
    const std::string xml = DecompileText(f);
    Doc d(xml);
    ASSERT_NE(d.root(), nullptr);
    EXPECT_EQ(d.root()->ValueStr(), "G1M");
    EXPECT_STREQ(d.root()->Attribute("version"), "37");
    EXPECT_TRUE(Contains(xml, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>")) << xml.substr(0, 80);

    // Chunk elements in the order of the binary file, the comment before the file info.
    std::vector<std::string> order;
    // Walks all child nodes and not just elements, so that the place of the comment is checked as
    // well.
    for (const TiXmlNode *n = d.root()->FirstChild(); n; n = n->NextSibling())
        order.push_back(n->ToComment() ? "#" : n->ValueStr());
    const std::vector<std::string> want = {"#",    "G1MF", "G1MS", "G1MS", "G1MM", "G1MG", "G1MG", "G1MG", "COLL",
                                           "COLL", "NUNO", "NUNO", "NUNO", "NUNV", "EXTR", "HAIR", "SOFT"};
    EXPECT_EQ(order, want);
    EXPECT_STREQ(d.root()->FirstChildElement("G1MF")->Attribute("auto"), "false");
    // Bone maps name the bones as the skeleton element does, by number those beyond it.
    EXPECT_TRUE(Contains(xml, "bone=\"Spine\"")) << xml;
    EXPECT_TRUE(Contains(xml, "bone=\"UnnamedBone#5\"")) << xml;
    EXPECT_TRUE(Contains(xml, "mapped=")) << xml;
    for (const char *bits : {"bits=\"8\"", "bits=\"16\"", "bits=\"32\""})
        EXPECT_TRUE(Contains(xml, bits)) << bits;

    // A version word that is not four digits is written as it is stored.
    const TiXmlElement *coll = d.root()->FirstChildElement("COLL");
    EXPECT_STREQ(coll->Attribute("version"), "1");
    EXPECT_STREQ(coll->Attribute("binary"), "0.coll");
    coll = coll->NextSiblingElement("COLL");
    // A chunk carries either "version" or "version_word"; the compile refuses an element with
    // both.
    EXPECT_EQ(coll->Attribute("version"), nullptr);
    EXPECT_STREQ(coll->Attribute("version_word"), "0xff000102");

    // Bones: a name only where it leads back to the same id.
    const TiXmlElement *nuno = d.root()->FirstChildElement("NUNO");
    EXPECT_STREQ(nuno->Attribute("version"), "29");
    struct Bone
    {
        const char *entry;
        // The position among siblings of the same name, which here is also the order of the
        // entries in NunoSections.
        int idx;
        const char *parent_bone;
    };
    // The numbers are ids that no name leads back to: 7 is the second id of bone 2, 300 and 65535
    // (0xFFFF) name no bone, 458753 is 0x00070001, and 8 lies beyond the six bones.
    const Bone bones[] = {
        {"Nuno1", 0, "Spine"},          {"Nuno1", 1, "7"},     {"Nuno2", 0, "300"},
        {"Nuno2", 1, "spine"},          {"Nuno3", 0, "UnnamedBone#5"}, {"Nuno3", 1, "65535"},
        {"Nuno3", 2, "UnnamedBone#3"}, {"Nuno4", 0, "458753"}, {"Nuno4", 1, "8"},
    };
    for (const Bone &b : bones)
    {
        const TiXmlElement *e = nuno->FirstChildElement(b.entry);
        for (int i = 0; i < b.idx; i++)
            e = e->NextSiblingElement(b.entry);
        ASSERT_NE(e, nullptr) << b.entry << b.idx;
        EXPECT_STREQ(e->Attribute("parent_bone"), b.parent_bone) << b.entry << " " << b.idx;
    }
    const TiXmlElement *nunv1 = d.root()->FirstChildElement("NUNV")->FirstChildElement("Nunv1");
    EXPECT_STREQ(nunv1->Attribute("parent_bone"), "arm");
    // Id 6 is in the table but has no bone, so it stays a number.
    EXPECT_STREQ(nunv1->NextSiblingElement()->Attribute("parent_bone"), "6");

    // Parameters by version; dummy only when not 0; empty lists left out, the
    // empty blocks still counted in their comments.
    const TiXmlElement *n3_29 = nuno->FirstChildElement("Nuno3");
    // The chunks are of versions 29, 30 and 32, so two steps from the first reach version 32.
    const TiXmlElement *nuno32 = nuno->NextSiblingElement("NUNO")->NextSiblingElement("NUNO");
    const TiXmlElement *n3_32 = nuno32->FirstChildElement("Nuno3");
    // The first four parameters belong to versions from 30 on. F_F4 needs version 32 and opcode 3,
    // which the first Nuno3 entry has.
    for (const char *name : {"U_30", "U_34", "U_E0", "I_F0", "F_F4"})
    {
        EXPECT_EQ(n3_29->FirstChildElement(name), nullptr) << name;
        EXPECT_NE(n3_32->FirstChildElement(name), nullptr) << name;
    }
    EXPECT_EQ(n3_32->NextSiblingElement("Nuno3")->FirstChildElement("F_F4"), nullptr); // opcode 1
    EXPECT_NE(n3_29->FirstChildElement("dummy"), nullptr);
    // The third entry has dummy 0 and no control points, which makes it the one to show what is
    // left out.
    const TiXmlElement *n3_empty = n3_29->NextSiblingElement("Nuno3")->NextSiblingElement("Nuno3");
    EXPECT_EQ(n3_empty->FirstChildElement("dummy"), nullptr);
    EXPECT_EQ(n3_empty->FirstChildElement("NunoUnk4"), nullptr);
    const std::string empty_text = Print(*n3_empty);
    EXPECT_TRUE(Contains(empty_text, "<!--Number of Control_Point: 0-->")) << empty_text;
    EXPECT_TRUE(Contains(empty_text, "<!--Number of NunoUnk1: 1-->")) << empty_text;
    // The stored words are unsigned but written as signed decimals; the compile turns -1 back into
    // 0xFFFFFFFF.
    EXPECT_TRUE(Contains(empty_text, "<NunoUnk5 u_00=\"-1\" u_04=\"-2147483648\" />")) << empty_text;

    std::vector<float> f_1c;
    ASSERT_TRUE(Utils::ReadParamMultipleFloats(nuno->FirstChildElement("Nuno4"), "F_1C", f_1c));
    // The same name has another width by version: F_1C holds five floats at 29 and a single one at
    // 32, where F_14 does not exist. Reading F_1C again replaces the contents of the vector.
    EXPECT_EQ(f_1c.size(), 5u);
    EXPECT_EQ(nuno32->FirstChildElement("Nuno4")->FirstChildElement("F_14"), nullptr);
    ASSERT_TRUE(Utils::ReadParamMultipleFloats(nuno32->FirstChildElement("Nuno4"), "F_1C", f_1c));
    EXPECT_EQ(f_1c.size(), 1u);
}

// A skeleton to compile NUNO elements against, and a NUNO element around
// entries given as text.
struct NunoDoc
{
    G1mFile model;
    NunoDoc()
    {
        // The lambda runs at once and returns the finished image, so the builder is gone before
        // the load.
        auto bytes = [] {
            G1mBuilder b;
            b.AddSkeleton(TestSkeleton());
            return b.Finish();
        }();
        EXPECT_TRUE(model.Load(bytes.data(), bytes.size()));
        // The names a compiled skeleton has: those its element wrote.
        model.g1ms[0].bones_names = kNames;
        model.g1ms[0].bones_names = model.g1ms[0].XmlBoneNames();
    }
};

// The parameters a Nuno2 element cannot do without; the malformed cases leave some out to provoke
// the error.
const char kNuno2Params[] = R"(<I_04 value="-3"/><F_10 value="1,2,3,4,5,6,7,8,9"/><U_34 value="0x10"/>)"
                            R"(<F_38 value="1,2,3,4,5,6,7,8,9"/>)";

std::string Nuno2(const std::string &attrs, const std::string &inner = "")
{
    // Extra elements come after the parameters, so a case that passes a bad one fails on that
    // element and not on a missing parameter.
    return "<Nuno2 " + attrs + ">" + kNuno2Params + inner + "</Nuno2>";
}

// The parameters a Nuno3 needs at version 29. The opcode is 3, so at version 32 the entry also
// needs F_F4, which has its own constant for the case that omits it.
const char kNuno3Params29[] =
    R"(<U_10 value="1"/><U_1C value="1,2,3,4"/><Opcode value="3"/><F_30 value="1,2,3,4,5,6,7,8,9"/>)"
    R"(<U_54 value="0"/><U_58 value="0"/><F_5C value="1,2,3,4,5,6,7,8,9,10,11"/><U_88 value="1,2,3,4"/>)"
    R"(<F_98 value="1,2,3,4,5,6,7"/><U_B4 value="0"/><F_B8 value="0.5"/><U_BC value="1,2,3,4,5,6,7"/>)";
const char kNuno3Params30[] = R"(<U_30 value="1"/><U_34 value="2"/><U_E0 value="1,2,3,4"/><I_F0 value="-1"/>)";
const char kF_F4[] = R"(<F_F4 value="1,2,3,4,5"/>)";

TEST(G1mXmlDocument, NunoElementsCompileAsWritten)
{
    NunoDoc nd;
    struct Case
    {
        const char *what;
        std::string xml;
        // Receives the compiled chunk. Its ASSERT calls leave only the check, not the loop over
        // the cases.
        std::function<void(const NUNOChunk &)> check;
    };
    const Case cases[] = {
        {"no version is 29, entries land at their idx",
         "<NUNO>" + Nuno2("idx=\"1\" parent_bone=\"Spine\"") + "<!--c--><Other/>" +
             Nuno2("idx=\"0\" parent_bone=\"arm\"") + "</NUNO>",
         [](const NUNOChunk &c) {
             EXPECT_EQ(c.version, 29u);
             // The document gives idx 1 before idx 0, so the first element ("Spine", bone 1) ends
             // up in nuno2[1] and the second ("arm", bone 4) in nuno2[0]. The comment and the
             // unknown element between them are passed over.
             ASSERT_EQ(c.nuno2.size(), 2u);
             EXPECT_EQ(c.nuno2[0].parent_bone, 4);
             EXPECT_EQ(c.nuno2[1].parent_bone, 1);
             EXPECT_EQ(c.nuno2[1].I_04, -3);
             EXPECT_EQ(c.nuno2[1].U_34, 0x10u);
             EXPECT_EQ(c.nuno2[1].dummy, 0);
         }},
        {"bones by number, by case-free name, by default name, hex and empty",
         "<NUNO version=\"30\">" + Nuno2("idx=\"0\" parent_bone=\"0x1f\"") + Nuno2("idx=\"1\" parent_bone=\"0X1F\"") +
             Nuno2("idx=\"2\" parent_bone=\"\"") + Nuno2("idx=\"3\" parent_bone=\"300\"") +
             Nuno2("idx=\"4\" parent_bone=\"ROOT\"") + Nuno2("idx=\"5\" parent_bone=\"unnamedbone#3\"") +
             Nuno2("idx=\"6\" parent_bone=\"0\"") + "</NUNO>",
         [](const NUNOChunk &c) {
             ASSERT_EQ(c.nuno2.size(), 7u);
             // Numbers are taken without asking the skeleton: 31 (0x1f) and 300 are accepted
             // although it has six bones. Names match whatever their case, so "ROOT" gives bone 0.
             const uint16_t want[] = {31, 31, 0, 300, 0, 3, 0};
             for (size_t i = 0; i < 7; i++)
                 EXPECT_EQ(c.nuno2[i].parent_bone, want[i]) << i;
         }},
        {"a dummy, records in document order",
         "<NUNO version=\"32\"><Nuno4 idx=\"0\" parent_bone=\"4294967295\">"
         R"(<U_14 value="1"/><U_18 value="2"/><F_1C value="3"/><U_20 value="4"/><F_24 value="1,2,3,4,5"/>)"
         R"(<U_38 value="5"/><F_3C value="1,2,3,4,5,6,7,8,9,10,11,12,13,14"/><U_74 value="6"/>)"
         R"(<F_78 value="1,2,3,4,5"/><U_8C value="-7"/><F_90 value="1,2,3,4,5,6,7,8,9,10,11"/>)"
         R"(<NunoUnk8 f_00="1.5" f_04="-2"/><NunoUnk10 u_00="-1" u_04="0x10"/><NunoUnk8 f_00="3" f_04="4"/>)"
         R"(<NunoUnk9 value="1, 2, 3"/><NunoUnk7><F_00 value="1,2,3,4,5,6,7"/></NunoUnk7></Nuno4></NUNO>)",
         [](const NUNOChunk &c) {
             ASSERT_EQ(c.nuno4.size(), 1u);
             const NUNO4 &e = c.nuno4[0];
             EXPECT_EQ(e.version, 32u);
             // Nuno4 keeps its parent in 32 bits, so the largest 32-bit number is accepted here,
             // while the 16-bit parent of a Nuno2 stops at 65535.
             EXPECT_EQ(e.parent_bone, 0xFFFFFFFFu);
             EXPECT_EQ(e.block30.U_8C, -7);
             // The two NunoUnk8 elements stand on both sides of a NunoUnk10. Each kind collects
             // into its own list and keeps its document order there.
             ASSERT_EQ(e.NunoUnk8.size(), 2u);
             EXPECT_EQ(e.NunoUnk8[1].f_00, 3.0f);
             ASSERT_EQ(e.NunoUnk10.size(), 1u);
             EXPECT_EQ(e.NunoUnk10[0].u_00, 0xFFFFFFFFu);
             EXPECT_EQ(e.NunoUnk9, (std::vector<uint32_t>{1, 2, 3}));
             EXPECT_EQ(e.NunoUnk7.size(), 1u);
         }},
        {"a Nuno3 at 32 with opcode 3 and its control points",
         std::string("<NUNO version=\"32\"><Nuno3 idx=\"0\" parent_bone=\"Spine\"><dummy value=\"0x8\"/>") +
             kNuno3Params29 + kNuno3Params30 + kF_F4 +
             R"(<Control_Point value="1, 2, 3, 4" p1="-1" p2="2" p3="3" p4="2147483647" p5="0.5" p6="-0"/>)"
             R"(<NunoUnk6 u_00="1" u_04="2" f_08="0.25"/></Nuno3></NUNO>)",
         [](const NUNOChunk &c) {
             ASSERT_EQ(c.nuno3.size(), 1u);
             const NUNO3 &e = c.nuno3[0];
             EXPECT_EQ(e.dummy, 8);
             EXPECT_EQ(e.I_F0, -1);
             EXPECT_EQ(e.F_F4[4], 5.0f);
             ASSERT_EQ(e.control_points.size(), 1u);
             ASSERT_EQ(e.influences.size(), 1u);
             EXPECT_EQ(e.influences[0].p1, -1);
             EXPECT_EQ(e.influences[0].p4, 2147483647);
             // Negative zero compares equal to zero, so only the sign bit shows that "-0" was
             // kept.
             EXPECT_TRUE(std::signbit(e.influences[0].p6));
             EXPECT_EQ(e.NunoUnk6.at(0).f_08, 0.25f);
         }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        Doc d(c.xml);
        NUNOChunk chunk;
        Result r = Capture([&] { return chunk.Compile(d.root(), nd.model); });
        ASSERT_TRUE(r.ok) << r.err;
        c.check(chunk);
    }

    // NUNV: version 11 by default.
    Doc v("<NUNV/>");
    NUNVChunk nunv;
    // Set to something else first, so that 11 can only come from the compile.
    nunv.version = 0;
    EXPECT_TRUE(nunv.Compile(v.root(), nd.model));
    EXPECT_EQ(nunv.version, 11u);
}

TEST(G1mXmlDocument, MalformedNunoElementsFailWithTheirMessageAndLine)
{
    // A complete entry, so the duplicate case fails on the repeated idx and not on a missing
    // parameter.
    const std::string kNunv1 = "<Nunv1 idx=\"0\" parent_bone=\"5\"><U_10 value=\"1\"/><F_14 value=\"" +
                               std::string("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19") +
                               "\"/><U_60 value=\"1,2,3,4,5\"/></Nunv1>";
    NunoDoc nd;
    const std::string n2 = Nuno2("idx=\"0\" parent_bone=\"root\"");
    struct Case
    {
        const char *what;
        std::string xml;
        std::string message;
        // Selects the chunk class that compiles the text. It stands last with a default, so the
        // NUNO rows can leave it out.
        bool nunv = false;
    };
    // Line breaks in these texts are part of the test: they put the faulty element on the line the
    // message must name. Limits are tried one step beyond: idx 1 with a single entry, 65536 for a
    // 16-bit id, 0x10000 for a 16-bit dummy and 4294967296 for a 32-bit field.
    const Case cases[] = {
        {"version 31", "<NUNO version=\"31\"/>", "Cannot understand NUNO version 31."},
        {"version not a number", "<NUNO version=\"x\"/>", "Cannot understand NUNO version \"x\" (in object at line 1)"},
        {"NUNV version 12", "<NUNV version=\"12\"/>", "Cannot understand NUNV version 12.", true},
        {"missing idx", "<NUNO>\n<Nuno2 parent_bone=\"root\"/></NUNO>", "Missing attribute \"idx\" (in object at line 2)."},
        {"idx out of bounds", "<NUNO>\n" + Nuno2("idx=\"1\" parent_bone=\"root\"") + "</NUNO>",
         "\"idx\" out of bounds (in object at line 2)."},
        {"duplicate idx", "<NUNO>" + n2 + "\n" + n2 + "</NUNO>", "Duplicate Nuno2 idx 0 (duplication at line 2)"},
        {"duplicate Nunv1", "<NUNV>\n" + kNunv1 + "\n" + kNunv1 + "</NUNV>",
         "Duplicate Nunv1 idx 0 (duplication at line 3)", true},
        {"no parent_bone", "<NUNO>\n" + Nuno2("idx=\"0\"") + "</NUNO>",
         "Cannot get attribute \"parent_bone\" (in object at line 2)"},
        {"unknown bone", "<NUNO>\n" + Nuno2("idx=\"0\" parent_bone=\"bone300\"") + "</NUNO>",
         "Cannot find bone \"bone300\" (in object at line 2)"},
        {"bone id beyond 16 bits", "<NUNO>\n" + Nuno2("idx=\"0\" parent_bone=\"65536\"") + "</NUNO>",
         "Bone id \"65536\" is not a number of at most 65535 (in object at line 2)"},
        {"dummy beyond 16 bits", "<NUNO>\n" + Nuno2("idx=\"0\" parent_bone=\"root\"", "<dummy value=\"0x10000\"/>") +
                                     "</NUNO>",
         "dummy"},
        {"a parameter missing", "<NUNO>\n<Nuno2 idx=\"0\" parent_bone=\"root\"><I_04 value=\"1\"/></Nuno2></NUNO>",
         "F_10"},
        {"too few floats", "<NUNO>\n<Nuno2 idx=\"0\" parent_bone=\"root\"><I_04 value=\"1\"/><F_10 value=\"1,2\"/>"
                           "</Nuno2></NUNO>",
         "F_10"},
        {"Control_Point without p6",
         "<NUNO version=\"29\"><Nuno3 idx=\"0\" parent_bone=\"root\">" + std::string(kNuno3Params29) +
             "\n<Control_Point value=\"1,2,3,4\" p1=\"1\" p2=\"2\" p3=\"3\" p4=\"4\" p5=\"1\"/></Nuno3></NUNO>",
         "Failed to compile Control_Point at line 2."},
        {"Control_Point of three values",
         "<NUNO version=\"29\"><Nuno3 idx=\"0\" parent_bone=\"root\">" + std::string(kNuno3Params29) +
             "\n<Control_Point value=\"1,2,3\" p1=\"1\" p2=\"2\" p3=\"3\" p4=\"4\" p5=\"1\" p6=\"1\"/></Nuno3></NUNO>",
         "Failed to compile Control_Point at line 2."},
        {"Control_Point p1 beyond 32 bits",
         "<NUNO version=\"29\"><Nuno3 idx=\"0\" parent_bone=\"root\">" + std::string(kNuno3Params29) +
             "\n<Control_Point value=\"1,2,3,4\" p1=\"4294967296\" p2=\"2\" p3=\"3\" p4=\"4\" p5=\"1\" p6=\"1\"/>"
             "</Nuno3></NUNO>",
         "Failed to compile Control_Point at line 2."},
        {"Nuno3 at 30 without U_30",
         "<NUNO version=\"30\"><Nuno3 idx=\"0\" parent_bone=\"root\">" + std::string(kNuno3Params29) +
             "</Nuno3></NUNO>",
         "U_30"},
        {"Nuno3 at 32, opcode 3, without F_F4",
         "<NUNO version=\"32\"><Nuno3 idx=\"0\" parent_bone=\"root\">" + std::string(kNuno3Params29) +
             kNuno3Params30 + "</Nuno3></NUNO>",
         "F_F4"},
        {"NunoUnk5 without u_04",
         "<NUNO version=\"29\"><Nuno3 idx=\"0\" parent_bone=\"root\">" + std::string(kNuno3Params29) +
             "\n<NunoUnk5 u_00=\"1\"/></Nuno3></NUNO>",
         "Missing attribute \"u_04\" (in object at line 2)."},
        {"NunoUnk6 with a u_00 beyond 32 bits",
         "<NUNO version=\"29\"><Nuno3 idx=\"0\" parent_bone=\"root\">" + std::string(kNuno3Params29) +
             "\n<NunoUnk6 u_00=\"4294967296\" u_04=\"1\" f_08=\"1\"/></Nuno3></NUNO>",
         "Invalid attribute \"u_00\": \"4294967296\" is not a 32-bit number (in object at line 2)."},
        {"NunoUnk8 without f_04",
         "<NUNO version=\"29\"><Nuno4 idx=\"0\" parent_bone=\"root\"><F_14 value=\"1\"/><U_18 value=\"1\"/>"
         "<F_1C value=\"1,2,3,4,5\"/><U_30 value=\"1\"/><F_34 value=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\"/>"
         "\n<NunoUnk8 f_00=\"1\"/></Nuno4></NUNO>",
         "Missing attribute \"f_04\" (in object at line 2)."},
        {"NunoUnk10 without u_00",
         "<NUNO version=\"29\"><Nuno4 idx=\"0\" parent_bone=\"root\"><F_14 value=\"1\"/><U_18 value=\"1\"/>"
         "<F_1C value=\"1,2,3,4,5\"/><U_30 value=\"1\"/><F_34 value=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\"/>"
         "\n<NunoUnk10 u_04=\"1\"/></Nuno4></NUNO>",
         "Missing attribute \"u_00\" (in object at line 2)."},
        {"a value list that does not read",
         "<NUNO>\n" + Nuno2("idx=\"0\" parent_bone=\"root\"", "<NunoUnk2 value=\"1, x\"/>") + "</NUNO>", "NunoUnk2"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        Doc d(c.xml);
        Result r;
        if (c.nunv)
        {
            NUNVChunk chunk;
            r = Capture([&] { return chunk.Compile(d.root(), nd.model); });
        }
        else
        {
            NUNOChunk chunk;
            r = Capture([&] { return chunk.Compile(d.root(), nd.model); });
        }
        EXPECT_FALSE(r.ok);
        // Only a part of the message is looked for, since other text may reach stderr along with
        // it.
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
}

TEST(G1mXmlDocument, DocumentsCompileAndFailAsTheyShould)
{
    TempDir tmp;
    // Only files in "bin" may be named by a document. outside.coll really exists next to that
    // folder, so the cases that point at it fail by the rule on names and not because the file is
    // missing.
    tmp.Put("bin/data.coll", "abc");
    tmp.Put("bin/empty.soft", "");
    tmp.Put("outside.coll", "x");
    // A skeleton with the single bone "root", enough for the geometry and for NUNO entries that
    // name their parent.
    const std::string skeleton = "<G1MS version=\"32\" id_size=\"1\" u_10=\"0\"><final_bones value=\"\"/>"
                                 "<Bone name=\"root\" id=\"0\" idx=\"0\"><Translation value=\"0,0,0,1\"/>"
                                 "<RotationQ value=\"0,0,0,1\"/><Scale value=\"1,1,1\"/></Bone></G1MS>";
    const std::string geometry = "<G1MG version=\"44\" platform=\"DX11\"><Min value=\"0,0,0\"/><Max value=\"0,0,0\"/>"
                                 "</G1MG>";
    const std::string nuno_named = "<NUNO>" + Nuno2("idx=\"0\" parent_bone=\"root\"") + "</NUNO>";
    // A geometry chunk with no submeshes, its one LOD group marked auto.
    auto auto_group = [&](const std::string &meshes) {
        return "<G1M>" + skeleton + "\n<G1MG version=\"44\" platform=\"DX11\"><Min value=\"0,0,0\"/>"
               "<Max value=\"0,0,0\"/><MeshesSection>\n<LodGroup idx=\"0\" auto=\"true\"><U_00 value=\"1\"/>"
               "<U_04 value=\"0\"/><U_08 value=\"0\"/><S_14 value=\"0\"/><U_18 value=\"0\"/><S_1C value=\"0\"/>"
               "<U_20 value=\"0\"/>" + meshes + "</LodGroup></MeshesSection></G1MG></G1M>";
    };

    struct Case
    {
        const char *what;
        std::string xml;
        std::string message; // empty: the compile succeeds
        // Run after a successful compile; null where success or the message says enough.
        std::function<void(const G1mFile &)> check = nullptr;
    };
    const Case cases[] = {
        {"no version is 37", "<G1M><!--x--><Other/><g1ms/></G1M>", "",
         [](const G1mFile &f) {
             // A document without a version or a G1MF element gets 37 and automatic statistics.
             // Element names are matched with their case, so "g1ms" is passed over like any
             // unknown element.
             EXPECT_EQ(f.version, 37u);
             EXPECT_TRUE(f.auto_g1mf);
             EXPECT_TRUE(f.g1ms.empty() && f.coll.empty());
         }},
        {"version 34", "<G1M version=\"34\"/>", "", [](const G1mFile &f) { EXPECT_EQ(f.version, 34u); }},
        {"no root", "<G1m/>", "Cannot find\"G1M\" in xml."},
        {"version 35", "<G1M version=\"35\"/>", "Not supported version of g1m format (35)"},
        {"version not a number", "<G1M version=\"x37\"/>", "Not supported version of g1m format (x37)"},
        {"geometry before the skeleton", "<G1M>\n" + geometry + "\n" + skeleton + "</G1M>",
         "Error: If there is a G1MG, a G1MS must exist and must be specified anywhere BEFORE the G1MG."},
        {"a lower-case skeleton is no skeleton", "<G1M>" + std::string("<g1ms/>\n") + geometry + "</G1M>",
         "the \"G1MG\" element at line 2 could not be compiled"},
        {"raw chunks read their files", "<G1M><COLL version=\"12\" binary=\"data.coll\"/>"
                                        "<SOFT version_word=\"0xFF000102\" binary=\"empty.soft\"/></G1M>",
         "",
         [](const G1mFile &f) {
             ASSERT_EQ(f.coll.size(), 1u);
             EXPECT_EQ(f.coll[0].version, VersionWord(12));
             EXPECT_EQ(f.coll[0].data, (std::vector<uint8_t>{'a', 'b', 'c'}));
             ASSERT_EQ(f.soft.size(), 1u);
             // version_word is stored exactly as written, whereas "version" is a number that is
             // first turned into a version word.
             EXPECT_EQ(f.soft[0].version, 0xFF000102u);
             EXPECT_TRUE(f.soft[0].data.empty());
         }},
        {"a raw NUNO element stays raw", "<G1M><NUNO version=\"30\" binary=\"data.coll\"/></G1M>", "",
         [](const G1mFile &f) {
             // The "binary" attribute alone makes the element raw: this model leaves parse_nuno at
             // its default, and data.coll need not hold valid entries because nothing parses its
             // three bytes.
             EXPECT_TRUE(f.nuno.empty());
             ASSERT_EQ(f.raw_nuno.size(), 1u);
             EXPECT_EQ(f.raw_nuno[0].type, static_cast<uint32_t>(NUNO_TAG));
             EXPECT_EQ(f.raw_nuno[0].data.size(), 3u);
         }},
        {"a NUNO element without bones before the skeleton", "<G1M>\n" + nuno_named + skeleton + "</G1M>",
         "Cannot find bone \"root\""},
        {"a NUNO element after the skeleton", "<G1M>" + skeleton + nuno_named + "</G1M>", "",
         [](const G1mFile &f) { EXPECT_EQ(f.nuno.at(0).nuno2.at(0).parent_bone, 0); }},
        {"raw chunk without version", "<G1M>\n<COLL binary=\"data.coll\"/></G1M>",
         "Missing attribute \"version\". (in object at line 2)."},
        {"raw chunk version beyond four digits", "<G1M>\n<COLL version=\"10000\" binary=\"data.coll\"/></G1M>",
         "is not a number of at most 9999 (in object at line 2)"},
        {"raw chunk with two versions", "<G1M>\n<COLL version=\"1\" version_word=\"1\" binary=\"data.coll\"/></G1M>",
         "not both (in object at line 2)"},
        {"raw chunk without binary", "<G1M>\n<HAIR version=\"1\"/></G1M>",
         "Missing attribute \"binary\". (in object at line 2)."},
        {"raw chunk file outside the folder", "<G1M>\n<EXTR version=\"1\" binary=\"../outside.coll\"/></G1M>",
         "must be a plain file name inside the buffer folder (object at line 2)"},
        {"raw chunk file by an absolute path", "<G1M>\n<EXTR version=\"1\" binary=\"" + tmp / "outside.coll" + "\"/></G1M>",
         "must be a plain file name inside the buffer folder (object at line 2)"},
        {"raw chunk file in a sub-folder", "<G1M>\n<EXTR version=\"1\" binary=\"sub\\x.coll\"/></G1M>",
         "must be a plain file name inside the buffer folder (object at line 2)"},
        {"raw chunk file missing", "<G1M>\n<EXTR version=\"1\" binary=\"none.coll\"/></G1M>", "none.coll"},
        {"a NUNO element with a file and entries", "<G1M>" + skeleton + "\n<NUNO binary=\"data.coll\">" +
                                                       Nuno2("idx=\"0\" parent_bone=\"root\"") + "</NUNO></G1M>",
         "holds either a \"binary\" file or entries, not both (in object at line 2)"},
        {"raw and parsed NUNO elements together",
         "<G1M>" + skeleton + nuno_named + "<NUNO version=\"30\" binary=\"data.coll\"/></G1M>",
         "mix the raw form"},
        {"an empty auto LOD group needs no submeshes", auto_group(""), "",
         [](const G1mFile &f) {
             ASSERT_EQ(f.g1mg.size(), 1u);
             // The chunk has no SubmeshesSection at all. With no meshes there is nothing to count,
             // so the group compiles and both counts are 0, while U_00 is read from the text as
             // usual.
             EXPECT_FALSE(f.g1mg[0].submeshes.valid);
             ASSERT_EQ(f.g1mg[0].meshes.entries.size(), 1u);
             const G1MGLodGroup &g = f.g1mg[0].meshes.entries[0];
             EXPECT_EQ(g.U_00, 1u);
             EXPECT_EQ(g.Count1 + g.Count2, 0u);
             EXPECT_TRUE(g.meshes.empty());
         }},
        {"an auto LOD group with meshes needs submeshes",
         auto_group("<Mesh idx=\"0\"><Shader value=\"s\"/><Type value=\"normal\"/><U_12 value=\"0\"/>"
                    "<External_Section_ID value=\"0\"/><Submeshes value=\"0\"/></Mesh>"),
         "auto=true needs a SubmeshesSection in the same G1MG to count the meshes by (in object at line 3)"},
        {"a broken chunk names its element", "<G1M>\n\n<G1MM version=\"21\"/></G1M>",
         "the \"G1MM\" element at line 3 could not be compiled"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        G1mFile f;
        // The texts are compiled from memory, so the folder is not derived from a path.
        f.bin_dir = tmp / "bin";
        Result r = CompileText(f, c.xml);
        if (c.message.empty())
        {
            ASSERT_TRUE(r.ok) << r.err;
            if (c.check)
                c.check(f);
        }
        else
        {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        }
    }
}

TEST(G1mXmlDocument, BufferFolderNames)
{
    struct Case
    {
        std::string path, decompile, compile;
    };
    // The name is cut at ".g1m.xml" in any case, even with more text behind it, and otherwise gets
    // "_BIN" appended. A path without a folder gains "./" and backslashes become slashes. The bare
    // name ".g1m.xml" would leave nothing after the cut, so it takes the "_BIN" form too.
    const Case cases[] = {
        {"x/model.g1m.xml", "x/model", "x/model"},
        {"body.g1m.xml", "./body", "./body"},
        {"models/body.xml", "models/body.xml_BIN", "models/body.xml_BIN"},
        {"model.XML", "./model.XML_BIN", "./model.XML_BIN"},
        {"x/Body.G1M.Xml", "x/Body", "x/Body"},
        {"a.g1m.xml.bak", "./a", "./a"},
        {"x/a.g1m.old.xml", "x/a.g1m.old.xml_BIN", "x/a"}, // the decompile's folder does not exist here
        {"/m.g1m.xml", "/m", "/m"},
        {"x\\y\\m.g1m.xml", "x/y/m", "x/y/m"},
        {".g1m.xml", "./.g1m.xml_BIN", "./.g1m.xml_BIN"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(G1mFile::DecompileBinDir(c.path), c.decompile) << c.path;
        EXPECT_EQ(G1mFile::CompileBinDir(c.path), c.compile) << c.path;
    }

    // A name with ".g1m" but not ".g1m.xml" comes back from the folder its
    // decompile wrote.
    TempDir tmp;
    G1mFile f;
    // A model with raw chunks, so that the trip depends on the compile finding the right folder.
    LoadNamed(f, EveryChunkModel(), false);
    const auto expected = f.SaveBytes();
    const std::string xml = tmp / "a.g1m.old.xml";
    ASSERT_TRUE(f.DecompileToFile(xml));
    EXPECT_TRUE(Utils::FileExists(tmp / "a.g1m.old.xml_BIN/0.coll"));
    G1mFile g;
    ASSERT_TRUE(g.CompileFromFile(xml));
    // Now that the "_BIN" folder exists it wins over "a", which the table above expects while no
    // such folder is there.
    EXPECT_EQ(g.bin_dir, tmp / "a.g1m.old.xml_BIN");
    EXPECT_EQ(g.SaveBytes(), expected);
}

TEST(G1mXmlDocument, DecompileRefusesWhatTheDocumentCannotCarry)
{
    TempDir tmp;
    struct Case
    {
        const char *what;
        std::function<void(G1mFile &)> edit;
        std::string message;
    };
    const Case cases[] = {
        {"geometry without a skeleton", [](G1mFile &f) { f.g1ms.clear(); },
         "Umm, this is a weird case of a .g1m with G1MG but without G1MS, cannot decompile!"},
        {"a second skeleton without names", [](G1mFile &f) { f.g1ms[1].bones_names.clear(); },
         "G1MS chunk 1 has no bone names"},
        {"the first skeleton without names", [](G1mFile &f) { f.g1ms[0].bones_names.clear(); },
         "G1MS chunk 0 has no bone names"},
        {"a raw chunk of another tag", [](G1mFile &f) { f.coll[1].type = 0x41424344; },
         "Not recognized chunk type, shouldn't be here."},
        {"control points without their influences", [](G1mFile &f) { f.nuno[0].nuno1[0].influences.pop_back(); },
         "Bad state, control_points.size()!= influences.size()"},
        {"a float that text cannot give back",
         [](G1mFile &f) {
             // A NaN with an extra payload bit. Text can say that a value is not a number but not
             // which bits it had, so the bytes would change. memcpy places the exact bits.
             uint32_t bits = 0x7FC00001;
             memcpy(&f.nuno[1].nuno3[0].F_B8, &bits, 4);
         },
         "\"F_B8\" holds a float"},
        {"a NaN in a control point",
         [](G1mFile &f) {
             // A NaN with the sign bit and a payload, this time in a record and not in a named
             // parameter, which has its own message.
             uint32_t bits = 0xFFC12345;
             memcpy(&f.nunv[0].nunv1[0].control_points[0].value[2], &bits, 4);
         },
         "Nunv1: a record holds a float"},
        {"a Nuno3 entry of another layout than its chunk",
         [](G1mFile &f) { f.nuno[2].nuno3[0].version = 30; }, // opcode 3: no F_F4 at 30
         "a Nuno3 entry of version 30 cannot be written in a chunk of version 32"},
        {"a model version that cannot be written", [](G1mFile &f) { f.version = 35; },
         "Not supported version of g1m format (35)"},
    };
    const auto in = EveryChunkModel();
    // The model is loaded anew for each case, because an edit stays in it. Parsing is on, since
    // several edits reach into NUNO and NUNV entries.
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        G1mFile f;
        LoadNamed(f, in, true);
        f.bin_dir = tmp / "bin";
        c.edit(f);
        // Declared outside the lambda so that a document made against expectation can still be
        // freed; deleting null does nothing.
        TiXmlDocument *doc = nullptr;
        Result r = Capture([&] {
            doc = f.Decompile();
            return doc != nullptr;
        });
        delete doc;
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }

    // A buffer folder that cannot be made fails the decompile and writes no XML file.
    G1mFile f;
    LoadNamed(f, in, false);
    tmp.Put("blocked", "a file where the folder should be");
    const std::string xml = tmp / "blocked.xml";
    // "blocked.xml" has no ".g1m.xml" in its name, so its folder would be blocked.xml_BIN. A plain
    // file of that name stands in the way of creating it.
    std::rename((tmp / "blocked").c_str(), (tmp / "blocked.xml_BIN").c_str());
    Result r = Capture([&] { return f.DecompileToFile(xml); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Contains(r.err, "Decompilation of file")) << r.err;
    // An XML file left behind would refer to buffer files that were not written.
    EXPECT_FALSE(Utils::FileExists(xml));
}

TEST(G1mXmlDocument, EachGeometryChunkRecalculatesItsOwnLodGroups)
{
    // The second chunk has groups marked auto; the first has groups whose
    // counts a recalculation would change, so the second chunk's flags must
    // not reach it.
    TempDir tmp;
    G1mBuilder b;
    b.AddSkeleton(TestSkeleton());
    b.AddGeometry(g1msamples::FullGeometry());
    b.AddGeometry(g1msamples::MeshesGeometry(true));
    const auto in = b.Finish();
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    f.g1ms[0].bones_names = kNames;
    f.bin_dir = tmp / "bin";
    std::string xml = DecompileText(f);

    // Confirms the starting point in the text: with the same flag on both chunks the comparison
    // below would prove nothing.
    Doc d(xml);
    const TiXmlElement *first = d.root()->FirstChildElement("G1MG");
    const TiXmlElement *second = first->NextSiblingElement("G1MG");
    EXPECT_STREQ(first->FirstChildElement("MeshesSection")->FirstChildElement("LodGroup")->Attribute("auto"), "false");
    EXPECT_STREQ(second->FirstChildElement("MeshesSection")->FirstChildElement("LodGroup")->Attribute("auto"), "true");

    G1mFile g;
    g.bin_dir = tmp / "bin";
    Result r = CompileText(g, xml);
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_EQ(g.g1mg.size(), 2u);
    // The counts of the first chunk are compared on their own, so a leaked flag is named directly
    // and does not only show up as differing bytes.
    EXPECT_EQ(g.g1mg[0].meshes.entries[0].Count1, f.g1mg[0].meshes.entries[0].Count1);
    EXPECT_EQ(g.g1mg[0].meshes.entries[0].Count2, f.g1mg[0].meshes.entries[0].Count2);
    f.auto_g1mf = g.auto_g1mf = false;
    EXPECT_EQ(g.SaveBytes(), f.SaveBytes());
}

TEST(G1mXmlDocument, NestingDepthIsCountedAsTheParserReadsIt)
{
    struct Case
    {
        const char *text;
        uint64_t depth;
    };
    // Siblings add no depth, and tags inside comments, CDATA or quoted values do not count, while
    // elements left open do. Where a lead byte allows two readings the deeper one is expected: in
    // "<a>\xe9</a><b/>" the byte takes "</" with it, so b still lies inside a and the depth is 2,
    // though read byte by byte it would be 1.
    const Case cases[] = {
        {"", 0},
        {"<a/>", 1},
        {"<a/><a/><a/>", 1},
        {"<a><b><c/></b></a>", 3},
        {"<?xml version=\"1.0\" ?><!-- <x><y> --><a><![CDATA[<x><y>]]><b/></a>", 2},
        {"<a x=\"<b><c>\" y='</a>'><b></b><b><c/></b></a>", 3},
        {"<a x=1><b x=\"/>\"><c></c></b></a>", 3},
        {"<!DOCTYPE a><a><_b><\xc3\xa9><d>", 4},
        {"<a><1><b></b></a>", 2}, // "<1>" is no element for the parser
        // A numeric reference runs to its ";" over quotes and tags.
        {"<a x=\"&#x\"><b><c>x41;\"><d/></a>", 2},
        // Read as UTF-8, a lead byte takes the quote after it into its character.
        {"<a x=\"\xf4\"><b>\"><c/></a>", 3},
        {"<a>\xe9</a><b/>", 2}, // as UTF-8 the end tag is part of a character
        // A character that would run past the end.
        {"<a>\xf4<", UINT64_MAX},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(Utils::XmlNestingDepth(c.text, strlen(c.text)), c.depth) << c.text;
        // This value marks text that ends inside a character and has no depth to compare, so it is
        // not parsed.
        if (c.depth == UINT64_MAX)
            continue;
        TiXmlDocument doc;
        doc.Parse(c.text);
        if (!doc.Error())
        {
            // The count may exceed what the parser builds but must not fall below it; otherwise a
            // document could pass the depth limit and still nest deeper.
            EXPECT_LE(ParsedDepth(doc), c.depth) << c.text;
        }
    }
}

TEST(G1mXmlDocument, DeeplyNestedDocumentFailsWithAMessage)
{
    TempDir tmp;
    // The root adds a level: nested(255) is 256 deep and the deepest accepted, nested(256) is 257
    // deep and refused. Without the closing tags the elements stay open up to the end of the root.
    auto nested = [](size_t depth, bool closed) {
        std::string open_tags, close_tags;
        for (size_t i = 0; i < depth; i++)
        {
            open_tags += "<a x=\"1\">";
            close_tags += "</a>";
        }
        return "<G1M>" + open_tags + (closed ? close_tags : std::string()) + "</G1M>";
    };
    for (const std::string &text : {nested(200000, true), nested(200000, false), nested(256, true)})
    {
        // Each round writes its text to the same file name.
        const std::string path = tmp.Put("deep.g1m.xml", text);
        G1mFile f;
        Result r = Capture([&] { return f.SmartLoad(path); });
        EXPECT_FALSE(r.ok);
        // The printed text is cut to 200 characters, as an error may quote a very long document.
        EXPECT_TRUE(Contains(r.err, "nested more than 256 levels deep")) << r.err.substr(0, 200);
    }

    // 0xE2 0x82 are the first two bytes of a three-byte UTF-8 character, so the text stops in the
    // middle of it. The load has to say so and not report a depth.
    const std::string cut = tmp.Put("cut.g1m.xml", "<?xml version=\"1.0\" encoding=\"utf-8\" ?><G1M>\xe2\x82");
    G1mFile cut_model;
    Result cut_result = Capture([&] { return cut_model.SmartLoad(cut); });
    EXPECT_FALSE(cut_result.ok);
    EXPECT_TRUE(Contains(cut_result.err, "ends inside a multi-byte character")) << cut_result.err;

    // As deep as allowed: the unknown elements are passed over.
    const std::string path = tmp.Put("deep.g1m.xml", nested(255, true));
    G1mFile f;
    Result r = Capture([&] { return f.SmartLoad(path); });
    EXPECT_TRUE(r.ok) << r.err;
}
