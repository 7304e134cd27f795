// XML form of the geometry chunk: every section kind, the buffer files,
// hand edits, and malformed documents and buffer files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include <tinyxml.h>

#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"
#include "g1m_geometry_samples.h"
#include "g1m_xml_helpers.h"
#include "temp_dir.h"

using namespace g1mfix;
using namespace g1msamples;

namespace {

// Bone names with a case twin (1, 2), an empty name (3) and a repeated name (4, 5).
const G1MBoneNames kBoneNames = {"root", "Spine", "spine", "", "arm", "arm"};

// The skinned model with LOD-group counts given by hand: the chunk alone
// cannot recount them (the document does that after every chunk is read).
Geometry SkinnedWithCountsGiven(const SkinnedOptions &opt)
{
    Geometry g = SkinnedGeometry(opt);
    // Swapping makes the stored counts disagree with a recount wherever the two differ, so such a
    // group has to be written with its counts spelled out. CompileModel drops the "auto" flags it
    // gets back, so nothing in these helpers would recount a group that relied on them.
    for (LodGroup &lg : *g.lod_groups)
        std::swap(lg.count1, lg.count2);
    return g;
}

// Outcome of one call together with what it printed, so a test can demand both the refusal and its
// message. ok starts as false, so success has to be reported by the call itself.
struct Captured
{
    bool ok = false;
    std::string err;
};

// Runs fn with standard error captured.
Captured Capture(const std::function<bool()> &fn)
{
    Captured c;
    // The lambda stores the result through its reference to c while Stderr collects the text, so
    // this one statement fills both members.
    c.err = g1mxml::Stderr([&] { c.ok = fn(); });
    return c;
}

// Writes the "G1MG" elements of a model's geometry chunks; empty on failure.
std::string DecompileModel(const G1mFile &f, const std::string &bin_dir, const G1MBoneNames &names = kBoneNames)
{
    TiXmlElement root("G1M");
    for (size_t i = 0; i < f.g1mg.size(); i++)
    {
        // The chunk number goes into the buffer file names: chunk 0 writes VB_0.bin, chunk 1
        // writes G1MG1_VB_0.bin. With the same number for all, the chunks of one model would
        // overwrite each other's files in bin_dir.
        if (!f.g1mg[i].Decompile(&root, bin_dir, names, static_cast<uint32_t>(i)))
        {
            // The ASSERT macros need a void function, so the failure is recorded here and the
            // empty string tells the caller to stop.
            ADD_FAILURE() << "decompile of chunk " << i << " failed";
            return std::string();
        }
    }
    return g1mxml::Print(root);
}

// Compiles every "G1MG" element of the text (parsed afresh) into f's chunks.
bool CompileModel(G1mFile &f, const std::string &xml, const std::string &bin_dir,
                  const G1MBoneNames &names = kBoneNames)
{
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // Text that is not well-formed XML counts as a mistake in the test, not as a refusal by
    // Compile. The malformed documents used further down must therefore still parse.
    if (doc.Error() || !doc.RootElement())
    {
        ADD_FAILURE() << "unparsable XML: " << doc.ErrorDesc();
        return false;
    }
    // Replaces the geometry chunks and leaves the rest of f as it was, which lets XmlRoundTrip
    // save a whole model again. When a chunk fails, f keeps the ones compiled before it.
    f.g1mg.clear();
    // Receives the "auto" flags of the LOD groups. They are dropped at the end, so the counts must
    // already be in the text.
    std::vector<bool> lod_flags;
    for (const TiXmlElement *e = doc.RootElement()->FirstChildElement("G1MG"); e; e = e->NextSiblingElement("G1MG"))
    {
        G1MGChunk chunk;
        if (!chunk.Compile(e, bin_dir, names, lod_flags))
            return false;
        f.g1mg.push_back(std::move(chunk));
    }
    return true;
}

// Model file -> XML text -> model file.
std::vector<uint8_t> XmlRoundTrip(const std::vector<uint8_t> &file, const std::string &bin_dir,
                                  std::string *xml_out = nullptr)
{
    G1mFile f;
    f.parse_nuno = false;
    EXPECT_TRUE(f.Load(file.data(), file.size()));
    // Saves the statistics chunk as it was loaded. A recomputed one could differ from the input
    // and spoil the byte comparison.
    f.auto_g1mf = false;
    std::string xml = DecompileModel(f, bin_dir);
    // Handed out before the compile, so the caller can still see the text when reading it back
    // fails.
    if (xml_out)
        *xml_out = xml;
    // Either failure ends in an empty vector, which equals no model file, so the caller's
    // comparison fails as well.
    if (xml.empty() || !CompileModel(f, xml, bin_dir))
        return {};
    return f.SaveBytes();
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Takes each model from bytes to XML and buffer files and back, then compares the whole file. That
// also shows a changed order, a lost empty section or a wrong size, which checks of single fields
// could pass over.
TEST(G1mGeometryXml, EverySectionKindRoundTrips)
{
    struct Case
    {
        const char *name;
        std::vector<Geometry> chunks;
    };
    std::vector<Case> cases;

    cases.push_back({"every section, awkward records", {FullGeometry()}});
    // One model for each index width the reader accepts.
    for (uint32_t bits : {8u, 16u, 32u})
    {
        SkinnedOptions opt;
        opt.index_bits = bits;
        // The assignments run from right to left after the comparison, so both options are on for
        // the 8-bit model and off for the 16-bit and 32-bit ones.
        opt.half_normals = opt.two_submeshes = bits == 8;
        cases.push_back({"skinned model", {SkinnedWithCountsGiven(opt)}});
    }
    {
        Geometry g;
        // emplace() with no arguments makes the section present but with no entries. That is a
        // different file from one without the section, and the XML has to keep the two apart.
        g.section1.emplace();
        g.materials.emplace();
        g.attributes.emplace();
        g.vertex_buffers.emplace();
        g.layouts.emplace();
        g.bone_maps.emplace();
        g.index_buffers.emplace();
        g.submeshes.emplace();
        cases.push_back({"empty sections", {g}});
    }
    {
        Geometry g;
        // The characters sit in the number from the low byte up: 0x44 'D', 0x58 'X', 0x42 'B',
        // then a zero that ends the text.
        g.platform = 0x00425844; // "DXB"
        cases.push_back({"no sections, three-letter platform", {g}});
        // The case above already holds its own copy of g, so changing the platform here does not
        // alter it.
        g.platform = 0;
        cases.push_back({"empty platform", {g}});
    }
    {
        // The middle chunk gets buffers with other contents and sizes than its neighbours. If
        // chunks shared a file name, the last one written would win and the bytes read back would
        // differ. The 24 bytes are two vertices of 12 bytes each.
        Geometry second = FullGeometry();
        (*second.vertex_buffers)[0].data = Counting(24, 100);
        (*second.index_buffers)[0].data = Counting(5, 200);
        cases.push_back({"two geometry chunks", {FullGeometry(), second, FullGeometry()}});
    }

    for (const Case &c : cases)
    {
        // A new folder for each model, so buffer files left by an earlier case cannot stand in for
        // ones that were not written.
        TempDir tmp;
        auto in = MakeGeometryModel(c.chunks);
        EXPECT_EQ(XmlRoundTrip(in, tmp / "bin"), in) << c.name;
    }
}

// Pins the exact text of the records. A round trip alone would also pass if writer and reader
// changed their format together, and documents already written would then stop compiling.
TEST(G1mGeometryXml, RecordForms)
{
    TempDir tmp;
    std::string xml;
    ASSERT_FALSE(XmlRoundTrip(MakeGeometryModel({FullGeometry()}), tmp / "bin", &xml).empty());

    // Values at the edges of their types show whether a field is written signed or unsigned.
    // Attributes fall back to a type number and plain bytes when the typed form would lose
    // something: 1, 0, 192, 127 is the NaN 0x7FC00001, whose low bit text would drop; "short_v3"
    // claims two vectors but has the 12 bytes of one; "long_int" claims one int but has six bytes.
    // Bone 5 is written by number because its name "arm" would lead back to bone 4, and 6 lies
    // past the six names.
    const char *expected[] = {
        "<G1MG version=\"44\" platform=\"11XD\">",
        "<Min value=\"-0.0, -1.0, -1.0\" />",
        "<Texture id=\"65535\" type=\"0\" type2=\"65535\" u_06=\"0\" u_08=\"0\" u_0a=\"65535\" />",
        // Typed attributes.
        "<Attribute name=\"f\" u_08=\"-2147483648\" data_type=\"float\" value=\"1.5, -2.0\" />",
        "<Attribute name=\"f_none\" u_08=\"0\" data_type=\"float\" value=\"\" />",
        "<Attribute name=\"v3\" u_08=\"0\" data_type=\"vector3D\" value=\"{ 1.0, 2.0, 3.0 }, { 4.0, 5.0, 6.0 }\" />",
        "<Attribute name=\"i\" u_08=\"0\" data_type=\"int\" value=\"-1, 0, 2147483647\" />",
        "<Attribute name=\"raw7\" u_08=\"0\" data_type=\"7\" data_count=\"3\" value=\"1, 2, 255\" />",
        // Value bytes that the typed form cannot carry keep the numbered form.
        "<Attribute name=\"nan\" u_08=\"0\" data_type=\"1\" data_count=\"1\" value=\"1, 0, 192, 127\" />",
        ("<Attribute name=\"short_v3\" u_08=\"0\" data_type=\"3\" data_count=\"2\" value=\"0, 0, 128, 63, 0, 0, 0, 64, "
         "0, 0, 64, 64\" />"), // one line, split for width
        "<Attribute name=\"long_int\" u_08=\"0\" data_type=\"5\" data_count=\"1\" value=\"1, 2, 3, 4, 5, 6\" />",
        "<Layout idx=\"0\">",
        "<Refs value=\"0, 4294967295\" />",
        "<Semantic index=\"255\" type=\"SAMPLE\" format=\"R32G32B32A32_FLOAT\" buffer_index=\"1\" offset=\"52\" />",
        "<VB idx=\"0\" vertex_size=\"12\" u_00=\"-2147483648\" u_0c=\"9\" binary=\"VB_0.bin\" />",
        "<IB idx=\"3\" bits=\"16\" u_08=\"0\" binary=\"IB_3.bin\" />",
        // Bone maps: by name where the name leads back to the bone, else by number.
        "<BoneEntry bone=\"Spine\" cloth=\"1\" matrix=\"3\" />",
        "<BoneEntry bone=\"spine\" cloth=\"-2147483648\" matrix=\"6\" />",
        "<BoneEntry bone=\"\" cloth=\"3\" matrix=\"9\" />",
        "<BoneEntry bone=\"arm\" cloth=\"4\" matrix=\"12\" />",
        "<BoneEntry mapped=\"5\" cloth=\"5\" matrix=\"15\" />",
        "<BoneEntry mapped=\"6\" cloth=\"6\" matrix=\"18\" />",
        "<BoneEntry mapped=\"-1\" cloth=\"-1\" matrix=\"-3\" />",
        "<Flags value=\"0x80000001\" />",
        "<VB value=\"-1\" />",
        "<Matpalid value=\"1\" />",
    };
    for (const char *part : expected)
        EXPECT_TRUE(Contains(xml, part)) << part;

    // Sections in the writing order.
    size_t last = 0;
    // The search starts with last at 0, which the first section passes because the G1MG tag stands
    // before it.
    for (const char *section : {"<Section1>", "<MaterialsSection>", "<AttributesSection>", "<VertexSection>",
                                "<LayoutSection>", "<BonesMapSection>", "<IndicesSection>", "<SubmeshesSection>"})
    {
        size_t at = xml.find(section);
        // Must come before the order check: npos is the largest value of its type, so an absent
        // section would pass as being later than the others.
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GT(at, last) << section;
        last = at;
    }
}

// Covers what ends up in the buffer folder: names per chunk, contents, replaced files and files
// that belong to someone else.
TEST(G1mGeometryXml, BufferFiles)
{
    TempDir tmp;
    const std::string bin = tmp / "bin";
    // A shorter first vertex buffer with other values, so the two chunks' files can be told apart
    // by their contents.
    Geometry second = FullGeometry();
    (*second.vertex_buffers)[0].data = Counting(24, 100);
    auto in = MakeGeometryModel({FullGeometry(), second});

    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    tmp.Put("bin/keep.txt", "mine");
    tmp.Put("bin/VB_0.bin", "stale content");
    // The first pass meets a stale VB_0.bin, the second meets its own output. Both must replace
    // the files whole, without appending and without picking new names.
    for (int pass = 0; pass < 2; pass++)
        ASSERT_FALSE(DecompileModel(f, bin).empty());

    auto bytes = [](const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); };
    // 36 bytes are three vertices of 12 bytes, with nothing left of the stale text.
    EXPECT_EQ(TempDir::Slurp(bin + "/VB_0.bin"), bytes(Counting(36)));
    // A buffer without data still gets its file, as the folder listing below confirms, because the
    // XML names one for each buffer.
    EXPECT_EQ(TempDir::Slurp(bin + "/VB_1.bin"), "");
    EXPECT_EQ(TempDir::Slurp(bin + "/IB_0.bin"), bytes(Counting(3)));
    EXPECT_EQ(TempDir::Slurp(bin + "/IB_2.bin"), bytes(Counting(8)));
    // The second chunk's files stand beside the first chunk's.
    EXPECT_EQ(TempDir::Slurp(bin + "/G1MG1_VB_0.bin"), bytes(Counting(24, 100)));
    EXPECT_EQ(TempDir::Slurp(bin + "/keep.txt"), "mine");
    // The listing is compared as a whole, so a temporary file left behind or a buffer without a
    // file fails the test. It holds six files for each chunk and the foreign keep.txt.
    EXPECT_EQ(TempDir::Entries(bin),
              (std::vector<std::string>{"G1MG1_IB_0.bin", "G1MG1_IB_1.bin", "G1MG1_IB_2.bin", "G1MG1_IB_3.bin",
                                        "G1MG1_VB_0.bin", "G1MG1_VB_1.bin", "IB_0.bin", "IB_1.bin", "IB_2.bin",
                                        "IB_3.bin", "VB_0.bin", "VB_1.bin", "keep.txt"}));
}

// Someone editing the XML may move elements around or point a buffer at another file. The place of
// a record comes from its idx and not from its position in the text.
TEST(G1mGeometryXml, HandEditsCompileAsMeant)
{
    TempDir tmp;
    const std::string bin = tmp / "bin";
    auto in = MakeGeometryModel({FullGeometry()});
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    // Needed for the comparison with the input bytes further down.
    f.auto_g1mf = false;
    std::string xml = DecompileModel(f, bin);

    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    TiXmlElement *g1mg = doc.RootElement()->FirstChildElement("G1MG");
    ASSERT_NE(g1mg, nullptr);

    // Sections in reverse order, and the records of every section too.
    auto reverse_children = [](TiXmlElement *parent) {
        // The children are gathered first, because the loop below takes nodes out of the list and
        // would lose its way if it walked the siblings at the same time.
        std::vector<TiXmlNode *> kids;
        for (TiXmlNode *n = parent->FirstChild(); n; n = n->NextSibling())
            kids.push_back(n);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        {
            // The copy has to be made before RemoveChild, which deletes the node. LinkEndChild
            // then hands the copy to the parent. With A, B, C the list becomes A B C', then A C'
            // B', then C' B' A'.
            TiXmlNode *copy = (*it)->Clone();
            parent->RemoveChild(*it);
            parent->LinkEndChild(copy);
        }
    };
    // Min and Max move too, so they end up behind the sections.
    reverse_children(g1mg);
    // Goes one level down: the records of a section change places, but the elements inside a
    // record keep their order, since entries such as those of a bone map have no idx to restore
    // it. Pointers to sections taken before the reversal would be dangling, so the walk starts
    // again from g1mg, which was not replaced itself.
    for (TiXmlElement *s = g1mg->FirstChildElement(); s; s = s->NextSiblingElement())
        if (std::string(s->Value()).find("Section") != std::string::npos)
            reverse_children(s);
    // Makes sure the edit took effect; otherwise the comparison below would prove nothing.
    EXPECT_LT(g1mxml::Print(doc).find("<SubmeshesSection>"), g1mxml::Print(doc).find("<Section1>"));

    ASSERT_TRUE(CompileModel(f, g1mxml::Print(doc), bin));
    // The saved file has its sections and records back in their usual order, whatever order the
    // text had.
    EXPECT_EQ(f.SaveBytes(), in);

    // A buffer file replaced by another file of the folder.
    tmp.Put("bin/edited.bin", std::string(48, 'x'));
    // The document is still reversed, so the buffer with idx 0 is no longer the first VB and has
    // to be searched for.
    TiXmlElement *vb = g1mg->FirstChildElement("VertexSection")->FirstChildElement("VB");
    while (vb && std::string(vb->Attribute("idx")) != "0")
        vb = vb->NextSiblingElement("VB");
    ASSERT_NE(vb, nullptr);
    vb->SetAttribute("binary", "edited.bin");
    // The new file has 48 bytes, four vertices of 12, so it passes the check for whole vertices
    // although its length differs from the 36 bytes before.
    ASSERT_TRUE(CompileModel(f, g1mxml::Print(doc), bin));
    EXPECT_EQ(f.g1mg[0].vertex_buffers.entries[0].data, std::vector<uint8_t>(48, 'x'));
}

namespace {

std::string G1mgText(const std::string &inner, const std::string &attrs = "version=\"44\" platform=\"DX11\"",
                     const std::string &min = "0, 0, 0")
{
    return "<G1M><G1MG " + attrs + ">\n<Min value=\"" + min + "\" />\n<Max value=\"1, 1, 1\" />\n" + inner +
           "</G1MG></G1M>\n";
}

// Compiles text into an empty model and captures the messages. out is filled on success alone and
// keeps its old value otherwise.
Captured CompileText(const std::string &xml, const std::string &bin_dir, G1MGChunk *out = nullptr)
{
    G1mFile f;
    Captured c = Capture([&] { return CompileModel(f, xml, bin_dir); });
    // f ends with this function, so the chunk is copied out. at() throws if the text had no G1MG
    // element.
    if (c.ok && out)
        *out = f.g1mg.at(0);
    return c;
}

} // namespace

// Covers what a shortened, hand-written document may leave out or write differently, and what the
// reader fills in for it.
TEST(G1mGeometryXml, CompileDefaultsNamesAndIgnoredNodes)
{
    TempDir tmp;
    G1MGChunk chunk;
    // The attributes leave out version, and three of the four bone entries leave out cloth.
    // Comments and unknown elements are to be skipped without an error.
    Captured c = CompileText(G1mgText("<!-- a comment -->\n<Unknown />\n"
                                      "<AttributesSection><MaterialAttributes idx=\"0\">"
                                      "<Attribute name=\"a\" u_08=\"0\" data_type=\"VECTOR3d\" value=\"{1,2,3}\" />"
                                      "<Attribute name=\"b\" u_08=\"0\" data_type=\"float\" value=\"1.5, 2\" />"
                                      "</MaterialAttributes></AttributesSection>\n"
                                      "<BonesMapSection><BonesMap idx=\"0\">"
                                      "<BoneEntry bone=\"spine\" matrix=\"1\" />"
                                      "<BoneEntry bone=\"SPINE\" matrix=\"2\" />"
                                      "<BoneEntry bone=\"ARM\" matrix=\"3\" cloth=\"4\" />"
                                      "<BoneEntry bone=\"root\" mapped=\"5\" matrix=\"3\" />"
                                      "</BonesMap></BonesMapSection>\n",
                                      "platform=\"ab\""),
                             tmp.path(), &chunk);
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(chunk.version, 44u);
    // 'a' is 0x61 and goes into the low byte, 'b' is 0x62 in the next one, and the two unused
    // bytes stay zero.
    EXPECT_EQ(chunk.platform, 0x6261u);

    const auto &attrs = chunk.attributes.entries.at(0).attributes;
    ASSERT_EQ(attrs.size(), 2u);
    // "VECTOR3d" is matched without regard to case and gives type code 3.
    EXPECT_EQ(attrs[0].data_type, 3);
    EXPECT_EQ(attrs[0].data_count, 1); // vectors, not floats
    EXPECT_EQ(attrs[0].value, Floats({1, 2, 3}));
    EXPECT_EQ(attrs[1].data_count, 2);
    EXPECT_EQ(attrs[1].value, Floats({1.5f, 2}));

    // Exact name first, then without case; "bone" wins over "mapped".
    const auto &map = chunk.bones_maps.entries.at(0).entries;
    ASSERT_EQ(map.size(), 4u);
    // "spine" fits bone 1 without case and bone 2 exactly; the exact match wins although it comes
    // later in the list.
    EXPECT_EQ(map[0].bone, 2u);
    // "SPINE" has no exact match, so the first bone that fits without case is taken.
    EXPECT_EQ(map[1].bone, 1u);
    // "ARM" fits bones 4 and 5, and the first one wins.
    EXPECT_EQ(map[2].bone, 4u);
    EXPECT_EQ(map[2].cloth, 4u);
    EXPECT_EQ(map[0].cloth, 0u);
    // Bone 0 comes from the name "root"; "mapped" would have given 5.
    EXPECT_EQ(map[3].bone, 0u);

    // A section that is not in the text stays absent, which is not the same as present and empty.
    EXPECT_FALSE(chunk.materials.valid);
    EXPECT_FALSE(chunk.vertex_buffers.valid);
    EXPECT_FALSE(chunk.meshes.valid);

    // A geometry element without meshes hands back no "auto" flags, whatever the list held before.
    TiXmlDocument doc;
    doc.Parse(G1mgText("").c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error());
    // Starts with leftovers from an imagined earlier chunk. Compile is called directly because
    // CompileModel keeps its flags to itself.
    std::vector<bool> flags = {true, false};
    G1MGChunk again;
    EXPECT_TRUE(again.Compile(doc.RootElement()->FirstChildElement("G1MG"), tmp.path(), kBoneNames, flags));
    EXPECT_TRUE(flags.empty());
}

// Each document has one thing wrong and must be refused with a message that names it, so a failure
// for some other reason does not pass.
TEST(G1mGeometryXml, MalformedDocumentsAndBufferFilesFail)
{
    TempDir tmp;
    const std::string bin = tmp / "bin";
    // Files for the size checks with 4-byte vertices and 16-bit indices: 12 bytes fit both, 10
    // bytes leave half a vertex, and 3 bytes leave half an index.
    tmp.Put("bin/v12.bin", std::string(12, 'a'));
    tmp.Put("bin/v10.bin", std::string(10, 'a'));
    tmp.Put("bin/odd.bin", std::string(3, 'a'));
    // Lies next to the buffer folder and has a valid size, so it would compile if a name could
    // reach it.
    tmp.Put("outside.bin", std::string(12, 'a'));

    // These helpers put one record into its section at idx 0. The attributes under test come from
    // the case, the rest is valid.
    auto vb = [](const std::string &attrs) { return "<VertexSection><VB idx=\"0\" " + attrs + " /></VertexSection>\n"; };
    auto ib = [](const std::string &attrs) { return "<IndicesSection><IB idx=\"0\" " + attrs + " /></IndicesSection>\n"; };
    auto bones = [](const std::string &attrs) {
        return "<BonesMapSection><BonesMap idx=\"0\"><BoneEntry " + attrs + " /></BonesMap></BonesMapSection>\n";
    };
    auto attribute = [](const std::string &attrs) {
        return "<AttributesSection><MaterialAttributes idx=\"0\"><Attribute name=\"a\" u_08=\"0\" " + attrs +
               " /></MaterialAttributes></AttributesSection>\n";
    };
    auto semantic = [](const std::string &attrs) {
        return "<LayoutSection><Layout idx=\"0\"><Refs value=\"\" /><Semantic " + attrs +
               " /></Layout></LayoutSection>\n";
    };
    const std::string good_semantic = "buffer_index=\"0\" offset=\"0\"";
    // One zero and 65535 more make 65536 values, one above what a 16-bit count can hold.
    std::string many_ints = "0";
    for (int i = 0; i < 65535; i++)
        many_ints += ",0";

    struct Case
    {
        const char *name;
        std::string xml;
        std::string message;
    };
    // The bounds of idx come from the number of records: with two BonesMap elements 0 and 1 are
    // valid, so 2 is refused. Limits are tested one step beyond the last valid value, such as
    // 65536 for 16 bits and 256 for a byte. The size check of VB needs a vertex_size other than 0,
    // since it divides by it.
    const Case cases[] = {
        {"version 45", G1mgText("", "version=\"45\" platform=\"DX11\""), "cannot understand this version (45)"},
        {"no platform", G1mgText("", "version=\"44\""), "Missing attribute \"platform\" (object at line 1)"},
        {"long platform", G1mgText("", "platform=\"ABCDE\""), "G1MG platform can't be more than 4 chars (line 1)"},
        {"two Min values", G1mgText("", "platform=\"\"", "1, 2"), "\"Min\" must have exactly 3 elements"},
        {"section twice", G1mgText("<MaterialsSection />\n<MaterialsSection />\n"),
         "MaterialsSection was already defined before. (duplication at line 5)"},
        {"no idx", G1mgText("<MaterialsSection><Material /></MaterialsSection>"), "Cannot get attribute \"idx\""},
        {"idx out of bounds",
         G1mgText("<BonesMapSection>\n<BonesMap idx=\"0\" />\n<BonesMap idx=\"2\" />\n</BonesMapSection>"),
         "idx 2 is out of bounds (there are 2 BonesMap) (in object at line 6)"},
        {"idx -1", G1mgText("<SubmeshesSection><Submesh idx=\"-1\" /></SubmeshesSection>"),
         "idx -1 is out of bounds (there are 1 Submesh)"},
        {"idx twice", G1mgText("<BonesMapSection><BonesMap idx=\"0\" /><BonesMap idx=\"0\" /></BonesMapSection>"),
         "idx 0 is duplicated"},
        {"bad base64", G1mgText("<Section1><data><![CDATA[abc]]></data></Section1>"),
         "Failed in getting \"data\" parameter"},
        {"material without U_0C",
         G1mgText("<MaterialsSection><Material idx=\"0\"><Index value=\"0\" /><U_08 value=\"0\" />"
                  "</Material></MaterialsSection>"),
         "Cannot read parameter \"U_0C\""},
        {"texture field above 16 bits",
         G1mgText("<MaterialsSection><Material idx=\"0\"><Index value=\"0\" /><U_08 value=\"0\" /><U_0C value=\"0\" />"
                  "<Texture id=\"1\" type=\"0\" type2=\"0\" u_06=\"0\" u_08=\"0\" u_0a=\"65536\" />"
                  "</Material></MaterialsSection>"),
         "Missing attribute \"u_0a\""},
        {"float not a number", G1mgText(attribute("data_type=\"float\" value=\"1, x\"")), "Failed to compile Attribute"},
        {"vector text", G1mgText(attribute("data_type=\"vector2D\" value=\"{1, 2, 3}\"")),
         "Failed to compile Attribute"},
        {"65536 ints", G1mgText(attribute("data_type=\"int\" value=\"" + many_ints + "\"")),
         "Failed to compile Attribute"},
        {"data_count above 16 bits", G1mgText(attribute("data_type=\"7\" data_count=\"65536\" value=\"\"")),
         "Failed to compile Attribute"},
        {"data_type code above 16 bits", G1mgText(attribute("data_type=\"65536\" data_count=\"0\" value=\"\"")),
         "Failed to compile Attribute"},
        {"byte above 255", G1mgText(attribute("data_type=\"7\" data_count=\"1\" value=\"256\"")),
         "Failed to compile Attribute"},
        {"semantic index 256", G1mgText(semantic("index=\"256\" type=\"POSITION\" format=\"R32_FLOAT\" " + good_semantic)),
         "Cannot read attribute \"index\""},
        {"semantic offset above 16 bits",
         G1mgText(semantic("index=\"0\" type=\"POSITION\" format=\"R32_FLOAT\" buffer_index=\"0\" offset=\"65536\"")),
         "Cannot read attribute \"offset\""},
        {"semantic type in small letters",
         G1mgText(semantic("index=\"0\" type=\"position\" format=\"R32_FLOAT\" " + good_semantic)),
         "Unrecognized type \"position\""},
        {"semantic format unknown",
         G1mgText(semantic("index=\"0\" type=\"POSITION\" format=\"R8G8B8A8_UNORM\" " + good_semantic)),
         "Unrecognized format \"R8G8B8A8_UNORM\""},
        {"bone entry without bone", G1mgText(bones("matrix=\"0\"")), "Missing attribute \"bone\" or \"mapped\""},
        {"bone entry without matrix", G1mgText(bones("bone=\"root\"")), "Missing attribute \"matrix\""},
        {"unknown bone", G1mgText(bones("bone=\"leg\" matrix=\"0\"")), "Cannot recognize bone \"leg\""},
        {"mapped not a number", G1mgText(bones("mapped=\"x\" matrix=\"0\"")), "Cannot read attribute \"mapped\""},
        {"cloth not a number", G1mgText(bones("mapped=\"1\" matrix=\"0\" cloth=\"x\"")),
         "Cannot read attribute \"cloth\""},
        {"submesh without VB",
         G1mgText("<SubmeshesSection><Submesh idx=\"0\"><Flags value=\"0x1\" /></Submesh></SubmeshesSection>"),
         "Cannot read parameter \"VB\""},
        {"VB without vertex_size", G1mgText(vb("u_00=\"0\" u_0c=\"0\" binary=\"v12.bin\"")),
         "Cannot read parameter \"vertex\""},
        {"VB without binary", G1mgText(vb("vertex_size=\"4\" u_00=\"0\" u_0c=\"0\"")),
         "Cannot read parameter \"binary\""},
        {"VB file missing", G1mgText(vb("vertex_size=\"4\" u_00=\"0\" u_0c=\"0\" binary=\"missing.bin\"")),
         "missing.bin"},
        {"VB size not whole vertices", G1mgText(vb("vertex_size=\"4\" u_00=\"0\" u_0c=\"0\" binary=\"v10.bin\"")),
         "Size of file \"" + bin + "/v10.bin\" is not multiple of vertex_size (object at line 4)"},
        {"VB vertex_size 0", G1mgText(vb("vertex_size=\"0\" u_00=\"0\" u_0c=\"0\" binary=\"v12.bin\"")),
         "vertex_size is 0"},
        {"IB without u_08", G1mgText(ib("bits=\"16\" binary=\"v12.bin\"")), "Cannot read parameter \"u_08\""},
        {"IB bits 12", G1mgText(ib("bits=\"12\" u_08=\"0\" binary=\"v12.bin\"")), "IB bits must be 8, 16 or 32, not 12"},
        {"IB odd size", G1mgText(ib("bits=\"16\" u_08=\"0\" binary=\"odd.bin\"")), "is not multiple of 16-bit indices"},
    };
    for (const Case &c : cases)
    {
        Captured r = CompileText(c.xml, bin);
        EXPECT_FALSE(r.ok) << c.name;
        // Compared as a part of the output, because a message may go on with a position or be
        // followed by others.
        EXPECT_TRUE(Contains(r.err, c.message)) << c.name << ": " << r.err;
    }

    // Buffer names that leave the folder are refused before anything is read.
    const std::string names[] = {"../outside.bin", tmp / "outside.bin", "sub/v12.bin", "..\\outside.bin", "..", ".",
                                 "", "C:v12.bin"};
    // Names with either kind of slash, a drive prefix, the two dot names and an empty name are all
    // refused. Since outside.bin exists with 12 bytes, the refusal must come from the name itself
    // and not from a failed read.
    for (const std::string &name : names)
    {
        Captured r = CompileText(G1mgText(vb("vertex_size=\"4\" u_00=\"0\" u_0c=\"0\" binary=\"" + name + "\"")), bin);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_TRUE(Contains(r.err, "must be a plain file name inside the buffer folder")) << name << ": " << r.err;
    }
}

// Binary values that would come back changed from the text must stop the writer, because a silent
// loss would show up much later, in the rebuilt model.
TEST(G1mGeometryXml, DecompileRefusesWhatTextCannotCarry)
{
    struct Case
    {
        const char *name;
        std::function<void(Geometry &)> edit;
        std::string message;
    };
    // The platform 0x42004100 is the bytes 00 41 00 42: as text it ends at once, and 'A' and 'B'
    // would be lost. The attribute name ends in 0xC3, which starts a two-byte UTF-8 character that
    // never gets its second byte.
    const Case cases[] = {
        {"semantic type 14", [](Geometry &g) { (*g.layouts)[0].semantics[0].type = 14; }, "Unrecognized semantic  14"},
        {"format without a name", [](Geometry &g) { (*g.layouts)[0].semantics[0].format = 4; },
         "Unrecognized data type 4"},
        {"bytes after the platform's zero", [](Geometry &g) { g.platform = 0x42004100; }, "platform 0x42004100"},
        {"NaN with a payload in Max",
         [](Geometry &g) {
             uint32_t w = 0x7F800001;
             // Copies the bits as they are. Assigning w to the float would convert the number and
             // store a large ordinary value instead of a NaN.
             memcpy(&g.max[1], &w, 4);
         },
         "\"Max\" cannot be kept"},
        {"attribute name that reads back otherwise",
         [](Geometry &g) { (*g.attributes)[0][0].name = "bad\xC3"; }, "material attribute \"bad\xC3\""},
    };
    for (const Case &c : cases)
    {
        TempDir tmp;
        Geometry g = FullGeometry();
        c.edit(g);
        auto in = MakeGeometryModel({g});
        G1mFile f;
        // The edited model must load, so that the refusal below belongs to the XML writer and not
        // to the binary reader.
        ASSERT_TRUE(f.Load(in.data(), in.size())) << c.name;

        TiXmlElement root("G1M");
        Captured r = Capture([&] { return f.g1mg[0].Decompile(&root, tmp / "bin", kBoneNames) != nullptr; });
        EXPECT_FALSE(r.ok) << c.name;
        // After a refusal the parent must be as it was; half a G1MG element could otherwise be
        // saved with the document.
        EXPECT_EQ(root.FirstChild(), nullptr) << c.name;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.name << ": " << r.err;
    }

    // A buffer folder that cannot be made: the write's message, nothing appended.
    TempDir tmp;
    // A regular file takes the place of the parent folder, so creating "bin" below it fails for
    // every user, which removing write permission would not ensure.
    std::string blocker = tmp.Put("blocker", "x");
    auto in = MakeGeometryModel({FullGeometry()});
    G1mFile f;
    ASSERT_TRUE(f.Load(in.data(), in.size()));
    TiXmlElement root("G1M");
    Captured r = Capture([&] { return f.g1mg[0].Decompile(&root, blocker + "/bin", kBoneNames) != nullptr; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(root.FirstChild(), nullptr);
    EXPECT_TRUE(Contains(r.err, "VB_0.bin")) << r.err;
}
