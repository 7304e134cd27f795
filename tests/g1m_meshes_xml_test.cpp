// XML form of the meshes section: LOD groups, meshes, the "auto" switch and
// the shader-name table.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/g1m_builder.h"
#include "g1/G1mFile.h"
#include "g1/G1mShaderNames.h"
#include "g1m_geometry_samples.h"
#include "g1m_xml_helpers.h"
#include "temp_dir.h"

using namespace g1mfix;
using namespace g1msamples;
using namespace g1mxml;

namespace {

// Saved with the statistics chunk as loaded, not recomputed.
std::vector<uint8_t> SaveAsLoaded(G1mFile &f)
{
    // With recomputed statistics the saved bytes could differ from the original for reasons
    // unrelated to the meshes.
    f.auto_g1mf = false;
    return f.SaveBytes();
}

// The "G1MG" element as the geometry chunk writes it, reduced to what the
// meshes section looks at: a SubmeshesSection when the chunk has submeshes.
std::string DecompileMeshes(const G1MGChunk &chunk)
{
    TiXmlElement g1mg("G1MG");
    // The empty element stands for the whole section, because the meshes reader looks at its
    // presence when a group is "auto". g1mg takes ownership of it.
    if (chunk.submeshes.valid)
        g1mg.LinkEndChild(new TiXmlElement("SubmeshesSection"));
    EXPECT_NE(chunk.meshes.Decompile(&g1mg, chunk), nullptr);
    return Print(g1mg);
}

// What the document does for an auto group after reading it: meshes without
// submeshes go, plain meshes first, then those whose first submesh has flag 8.
void RecalcGroup(G1MGLodGroup &g, const G1MGChunk &c)
{
    std::vector<G1MGMesh> first, second;
    // The condition groups as (Flags & 8) ? second : first and picks the list to append to. With
    // meshes A (flag 8), B (no submeshes), C and D (no flag), the group becomes C, D, A with
    // Count1 = 2 and Count2 = 1. at() throws if a mesh names a submesh that does not exist.
    for (const auto &m : g.meshes)
        if (!m.Submeshes.empty())
            (c.submeshes.entries.at(m.Submeshes[0]).Flags & 8 ? second : first).push_back(m);
    g.Count1 = static_cast<uint32_t>(first.size());
    g.Count2 = static_cast<uint32_t>(second.size());
    // Appending keeps the order within both lists, so a group that is already sorted and counted
    // comes out unchanged. That is the condition for writing it as "auto".
    first.insert(first.end(), second.begin(), second.end());
    g.meshes = first;
}

// Compiles the section into chunk and recounts the "auto" groups, as the document would. Returns
// false with chunk.meshes untouched when the section is refused.
bool CompileMeshes(const std::string &xml, G1MGChunk &chunk, std::vector<bool> &flags)
{
    Doc d(xml);
    G1MGMeshesSection section;
    if (!section.Compile(d.root()->FirstChildElement("MeshesSection"), flags))
        return false;
    chunk.meshes = section;
    // flags has one entry for each group, at the same index as in entries. The recount reads
    // chunk.submeshes, which still holds what the binary load put there, since the reduced XML has
    // no submesh data.
    for (size_t i = 0; i < flags.size(); i++)
        if (flags[i])
            RecalcGroup(chunk.meshes.entries[i], chunk);
    return true;
}

// Collects the "auto" value of each LodGroup in document order. It relies on the writer giving
// every group that attribute, because a string cannot be built from a null pointer.
std::vector<std::string> AutoAttributes(const std::string &xml)
{
    Doc d(xml);
    std::vector<std::string> out;
    const TiXmlElement *section = d.root()->FirstChildElement("MeshesSection");
    for (const TiXmlElement *g = section->FirstChildElement("LodGroup"); g; g = g->NextSiblingElement("LodGroup"))
        out.push_back(g->Attribute("auto"));
    return out;
}

} // namespace

// Checks two things at once: which groups are marked "auto", and that following the marks restores
// the original bytes. A group wrongly marked true would be re-ordered or recounted and change the
// file.
TEST(G1mMeshesXml, RoundTripsByteForByteAndWritesAutoOnlyWhenItGivesTheGroupBack)
{
    struct Case
    {
        const char *name;
        Geometry geometry;
        std::vector<std::string> autos;
    };
    // One submesh and a list of groups that is present but empty, so the section is written
    // without a LodGroup and no flags may come back.
    Geometry no_groups;
    no_groups.submeshes = std::vector<Submesh>{Submesh()};
    no_groups.lod_groups = std::vector<LodGroup>{};
    // Without submeshes there is nothing to count by, so the two groups that could be "auto"
    // before must now be written as false.
    const Case cases[] = {
        {"with submeshes", MeshesGeometry(true), {"true", "false", "false", "false", "false", "true"}},
        {"without submeshes", MeshesGeometry(false), {"false", "false", "false", "false", "false", "false"}},
        {"no LOD groups", no_groups, {}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        G1mBuilder b;
        b.AddGeometry(c.geometry);
        std::vector<uint8_t> original = b.Finish();

        G1mFile f;
        ASSERT_TRUE(f.Load(original.data(), original.size()));
        std::string xml = DecompileMeshes(f.g1mg[0]);
        EXPECT_EQ(AutoAttributes(xml), c.autos) << xml;

        // Eight leftovers are more than the six groups, so the size check below fails if Compile
        // appends to the list or leaves its tail in place.
        std::vector<bool> flags{true, true, true, true, true, true, true, true};
        // The meshes are compiled into the loaded model itself, so the save below combines them
        // with all its other chunks.
        ASSERT_TRUE(CompileMeshes(xml, f.g1mg[0], flags)) << xml;
        EXPECT_EQ(flags.size(), c.autos.size());
        EXPECT_EQ(SaveAsLoaded(f), original) << xml;
    }
}

// Pins names, order and spelling of the elements, because a round trip would not notice if writer
// and reader changed together.
TEST(G1mMeshesXml, DecompiledFormHasThePartsAFormerReaderExpects)
{
    G1mBuilder b;
    b.AddGeometry(MeshesGeometry(true));
    std::vector<uint8_t> bytes = b.Finish();
    G1mFile f;
    ASSERT_TRUE(f.Load(bytes.data(), bytes.size()));
    Doc d(DecompileMeshes(f.g1mg[0]));
    const TiXmlElement *section = d.root()->FirstChildElement("MeshesSection");

    // The hint on "auto" has to be the first node of the section, before any group.
    const TiXmlNode *first = section->FirstChild();
    ASSERT_NE(first->ToComment(), nullptr);
    EXPECT_STREQ(first->Value(),
                 "If auto = true, Count1 & Count2 will be calculated automatically, and the meshes re-ordered if needed.");

    const TiXmlElement *group = section->FirstChildElement("LodGroup");
    std::vector<std::string> names;
    for (const TiXmlElement *e = group->FirstChildElement(); e; e = e->NextSiblingElement())
        names.push_back(e->Value());
    EXPECT_EQ(names, (std::vector<std::string>{"U_00", "U_04", "U_08", "Count1", "Count2", "S_14", "U_18", "S_1C",
                                               "U_20", "Mesh", "Mesh", "Mesh"}));
    // The two fields have their top bit set and show the sign rule: the first is printed as
    // unsigned, the second as signed.
    EXPECT_STREQ(group->FirstChildElement("U_00")->Attribute("value"), "4294967295");
    EXPECT_STREQ(group->FirstChildElement("S_14")->Attribute("value"), "-2147483648");

    // Types by name where they have one; the shader that is not text keeps its bytes beside a readable value.
    std::vector<std::string> types, shaders;
    for (const TiXmlElement *m = group->FirstChildElement("Mesh"); m; m = m->NextSiblingElement("Mesh"))
    {
        types.push_back(m->FirstChildElement("Type")->Attribute("value"));
        shaders.push_back(m->FirstChildElement("Shader")->Attribute("value"));
    }
    // 65535 and 3 have no type name and stay numbers.
    EXPECT_EQ(types, (std::vector<std::string>{"65535", "3", "soft"}));
    // The bytes FF 01 61 20 62 20 read as two characters that cannot be shown, then "a b" and a
    // blank. Each of the first two becomes '?', so the value alone could not be turned back, and
    // the hex string beside it carries the exact bytes.
    EXPECT_EQ(shaders[2], "??a b ");
    const TiXmlElement *third = group->FirstChildElement("Mesh")->NextSiblingElement("Mesh")->NextSiblingElement("Mesh");
    EXPECT_STREQ(third->FirstChildElement("Shader")->Attribute("bytes"), "FF0161206220");
    // A shader that is plain text gets no "bytes", which leaves one place to edit.
    EXPECT_EQ(group->FirstChildElement("Mesh")->FirstChildElement("Shader")->Attribute("bytes"), nullptr);
}

TEST(G1mMeshesXml, HandEditedSectionCompilesToWhatItSays)
{
    // Groups and meshes out of order, type names in any case and as numbers,
    // auto left out (counts not needed), a shader whose readable value was edited.
    const char *xml = R"(<G1MG><SubmeshesSection/><MeshesSection>
<LodGroup idx="1" auto="false"><U_00 value="1"/><U_04 value="2"/><U_08 value="3"/><Count1 value="0"/><Count2 value="1"/>
<S_14 value="-4"/><U_18 value="0x10"/><S_1C value="5"/><U_20 value="6"/>
<Mesh idx="0"><Shader value="edited" bytes="FF01"/><Type value="PHYSICS1"/><U_12 value="9"/><External_Section_ID value="-1"/><Submeshes value=""/></Mesh>
</LodGroup>
<LodGroup idx="0"><U_00 value="0"/><U_04 value="0"/><U_08 value="0"/><S_14 value="0"/><U_18 value="0"/><S_1C value="0"/><U_20 value="0"/>
<Mesh idx="2"><Shader value="c"/><Type value="0x4"/><U_12 value="0"/><External_Section_ID value="0"/><Submeshes value="3, 4"/></Mesh>
<Mesh idx="0"><Shader value="a"/><Type value="physics1"/><U_12 value="0"/><External_Section_ID value="0"/><Submeshes value="1"/></Mesh>
<Mesh idx="1"><Shader value="b"/><Type value="1"/><U_12 value="0"/><External_Section_ID value="0"/><Submeshes value="2"/></Mesh>
</LodGroup>
</MeshesSection></G1MG>)";
    // The group with idx 1 stands first in the text and the meshes of group 0 stand in the order
    // 2, 0, 1, so each check below also depends on sorting by idx.
    Doc d(xml);
    G1MGMeshesSection s;
    std::vector<bool> flags;
    ASSERT_TRUE(s.Compile(d.root()->FirstChildElement("MeshesSection"), flags));
    EXPECT_TRUE(s.valid);
    // Flags follow idx, not the text: group 0 has no "auto" attribute, which means true, and group
    // 1 says false.
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    ASSERT_EQ(s.entries.size(), 2u);

    const G1MGLodGroup &edited = s.entries[1];
    EXPECT_EQ(edited.Count2, 1u);
    EXPECT_EQ(edited.S_14, -4);
    // "0x10" is read as hexadecimal.
    EXPECT_EQ(edited.U_18, 16u);
    // The readable value wins here because it no longer fits the bytes beside it. An edit would
    // otherwise be lost to the old hex string.
    EXPECT_EQ(edited.meshes[0].Shader, "edited");
    EXPECT_EQ(edited.meshes[0].Type, 1);
    EXPECT_EQ(edited.meshes[0].External_Section_ID, -1);
    // An empty list is valid, unlike a Submeshes element that is not there at all.
    EXPECT_TRUE(edited.meshes[0].Submeshes.empty());

    const G1MGLodGroup &automatic = s.entries[0];
    // Compile leaves the counts at zero for an "auto" group. They are set later by whoever acts on
    // the flags.
    EXPECT_EQ(automatic.Count1 + automatic.Count2, 0u);
    ASSERT_EQ(automatic.meshes.size(), 3u);
    EXPECT_EQ(automatic.meshes[0].Shader + automatic.meshes[1].Shader + automatic.meshes[2].Shader, "abc");
    EXPECT_EQ(automatic.meshes[0].Type, 1);
    EXPECT_EQ(automatic.meshes[1].Type, 1);
    EXPECT_EQ(automatic.meshes[2].Type, 4);
    EXPECT_EQ(automatic.meshes[2].Submeshes, (std::vector<uint32_t>{3, 4}));
}

// Starts from one valid section and spoils one place per case, so each message can be traced to a
// single change.
TEST(G1mMeshesXml, MalformedSectionsFailWithTheirMessageAndLine)
{
    const std::string base = "<G1MG>\n"
                             "<SubmeshesSection/>\n"
                             "<MeshesSection>\n"
                             "<LodGroup idx=\"0\" auto=\"false\"><U_00 value=\"0\"/><U_04 value=\"0\"/><U_08 value=\"0\"/>"
                             "<Count1 value=\"2\"/><Count2 value=\"0\"/><S_14 value=\"0\"/><U_18 value=\"0\"/>"
                             "<S_1C value=\"0\"/><U_20 value=\"0\"/>\n"
                             "<Mesh idx=\"0\"><Shader value=\"s\"/><Type value=\"normal\"/><U_12 value=\"0\"/>"
                             "<External_Section_ID value=\"0\"/><Submeshes value=\"0\"/></Mesh>\n"
                             "<Mesh idx=\"1\"><Shader value=\"t\"/><Type value=\"soft\"/><U_12 value=\"0\"/>"
                             "<External_Section_ID value=\"0\"/><Submeshes value=\"0\"/></Mesh>\n"
                             "</LodGroup>\n"
                             "</MeshesSection></G1MG>\n";
    struct Case
    {
        // from is the text to replace in base, to is its replacement, and message is what must
        // appear on standard error.
        const char *from, *to, *message;
    };
    // Some search texts run across the line break up to the second Mesh tag. Both meshes have the
    // same U_12 and Submeshes text, and the longer match ties the edit to mesh 0. Raising Count2
    // to 1 makes the counts add up to 3 with two meshes present. The unknown type is reported in
    // small letters because it is lowered before the lookup.
    const Case cases[] = {
        {"<LodGroup idx=\"0\"", "<LodGroup", "Cannot get attribute \"idx\" (in object at line 4).\n"},
        {"<LodGroup idx=\"0\"", "<LodGroup idx=\"1\"",
         "idx 1 is out of bounds (there are 1 LodGroup) (in object at line 4).\n"},
        {"<Mesh idx=\"1\"", "<Mesh idx=\"0\"", "idx 0 is duplicated (duplication in object at line 6).\n"},
        {"<Mesh idx=\"1\"", "<Mesh idx=\"2\"", "idx 2 is out of bounds (there are 2 Mesh) (in object at line 6).\n"},
        {"<Count2 value=\"0\"", "<Count2 value=\"1\"",
         "When auto=false, the number of meshes must equal Count1+Count2. (error in object at line 4).\n"},
        {"<Count1 value=\"2\"/>", "", "Cannot read parameter \"Count1\" (object at line 4)\n"},
        {"<U_00 value=\"0\"", "<U_00 value=\"x\"", "Cannot read parameter \"U_00\" (object at line 4)\n"},
        {"value=\"soft\"", "value=\"Bogus\"", "Unrecognized Mesh type \"bogus\" (in line 6).\n"},
        {"value=\"soft\"", "value=\"65536\"", "Mesh type 65536 is out of 16 bits limit (in line 6).\n"},
        {"value=\"s\"", "value=\"seventeen_chars__\"",
         "Invalid Shader \"seventeen_chars__\" (string must be <= 16 characters) (in object at line 5).\n"},
        {"value=\"s\"", "value=\"s\" bytes=\"zz\"", "Invalid \"bytes\" of Shader: \"zz\""},
        {"value=\"s\"", "value=\"s\" bytes=\"7300\"", "Invalid \"bytes\" of Shader: \"7300\""},
        {"<U_12 value=\"0\"/><External_Section_ID value=\"0\"/><Submeshes value=\"0\"/></Mesh>\n<Mesh idx=\"1\"",
         "<U_12 value=\"70000\"/><External_Section_ID value=\"0\"/><Submeshes value=\"0\"/></Mesh>\n<Mesh idx=\"1\"",
         "Parameter \"U_12\" is out of 16 bits limit. (object at line 5)\n"},
        {"<Submeshes value=\"0\"/></Mesh>\n<Mesh idx=\"1\"", "</Mesh>\n<Mesh idx=\"1\"",
         "Cannot read parameter \"Submeshes\" (object at line 5)\n"},
        {"<SubmeshesSection/>\n<MeshesSection>\n<LodGroup idx=\"0\" auto=\"false\">",
         "<Other/>\n<MeshesSection>\n<LodGroup idx=\"0\">",
         "auto=true needs a SubmeshesSection in the same G1MG to count the meshes by (in object at line 4).\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.message);
        Doc d(Edited(base, c.from, c.to));
        G1MGMeshesSection s;
        std::vector<bool> flags;
        // Starts as true, so the test fails if Compile does not give an answer of its own.
        bool ok = true;
        std::string err = Stderr([&] { ok = s.Compile(d.root()->FirstChildElement("MeshesSection"), flags); });
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// Covers the rules of the "hash,name" lines, including what is kept in the map when reading stops
// early.
TEST(G1mMeshesXml, ShaderTableLines)
{
    struct Case
    {
        const char *name;
        std::string text;
        bool result;
        G1mShaderMap names;
        const char *message;
    };
    // Each message begins with the signature of the loading function, so changing its parameters
    // changes the expected text too.
    const std::string sig =
        "bool load_names_buf(const char*, std::unordered_map<unsigned int, std::basic_string<char> >&): ";
    const Case cases[] = {
        {"blanks anywhere are dropped", " 0x00ff , my shader \n", true, {{0xff, "myshader"}}, ""},
        {"comments and CRLF lines", "; note\r\n# 0x1,x\r\n0x1F,skin_main\r\n\r\n", true, {{0x1f, "skin_main"}}, ""},
        {"a later line wins, further commas belong to the name", "0x2,a\n0x2,b,c\n", true, {{2, "b,c"}}, ""},
        {"a line without a comma", "\n0x12\n", true, {{0x12, ""}}, "Faulty line 2.\n"},
        {"upper-case prefix, digits up to a point", "0X1F.abc,n\n0x.5,z\n", true, {{0x1f, "n"}, {0, "z"}}, ""},
        {"a last line without a line feed is ignored", "0x1,a\n0x2,b", true, {{1, "a"}}, ""},
        {"no prefix stops at its line", "0x1,a\n12,name\n0x3,c\n", false, {{1, "a"}},
         "parse error: \"12\" is not a valid hash. (line 2)\n"},
        {"bare prefix", "0x,a\n", false, {}, "parse error: \"0x\" is not a valid hash. (line 1)\n"},
        {"not a digit", "0xG1,a\n", false, {}, "parse error: \"0xG1\" is not a valid hash. (line 1)\n"},
        {"beyond 32 bits", "0x100000000,a\n", false, {}, "parse error: \"0x100000000\" is not a valid hash. (line 1)\n"},
        {"long parts", "0x" + std::string(40, '0') + "7," + std::string(300, 'n') + "\n", true,
         {{7, std::string(300, 'n')}}, ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        G1mShaderMap map;
        bool result = false;
        std::string err = Stderr([&] { result = load_names_buf(c.text.c_str(), map); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(map, c.names);
        // The output is compared in full, so a second message or one in a quiet case fails as
        // well.
        if (*c.message)
            EXPECT_EQ(err, sig + c.message);
        else
            EXPECT_EQ(err, "");
    }
}

// The table is looked up in the current folder and kept for the whole process, so the test changes
// both and has to put both back.
TEST(G1mMeshesXml, ShaderCommentsComeFromTheTableInTheCurrentFolder)
{
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Another test in the same process may already have loaded a table; an empty one makes the
    // next mesh look for the file.
    G1mShaderNames().clear();

    auto comment_of = [](const std::string &shader) {
        G1MGMesh m;
        m.Shader = shader;
        TiXmlElement parent("P");
        m.Decompile(&parent, 0);
        Doc d(Print(parent)); // the comment must leave the document readable
        const TiXmlNode *first = d.root()->FirstChildElement("Mesh")->FirstChild();
        // "(none)" keeps a mesh without a comment apart from one whose comment has no text.
        return first->ToComment() ? std::string(first->Value()) : std::string("(none)");
    };

    // No table yet: no comment, and the next mesh looks again.
    EXPECT_EQ(comment_of("@1F"), "(none)");
    dir.Put("sid_alt_hash.txt", "0x1f,skin_main\n0x12\n0x2d,a--b-\n0x3,\xc3\n");
    std::string loaded;
    std::string err = Stderr([&] { loaded = comment_of("@1F"); });
    EXPECT_EQ(loaded, "Shader ID is skin_main");
    EXPECT_NE(err.find("Faulty line 2."), std::string::npos) << err;
    // A blank and the 0x prefix after the '@' are accepted, and the case of the digits does not
    // matter.
    EXPECT_EQ(comment_of("@ 0x1f"), "Shader ID is skin_main");
    EXPECT_EQ(comment_of("@12"), "Shader ID is ");
    // XML forbids "--" inside a comment and a '-' right before its end, so a blank is put after
    // each dash that would break this.
    EXPECT_EQ(comment_of("@2d"), "Shader ID is a- -b- ");
    // The name is half of a UTF-8 character and would make the document unreadable, so it is shown
    // as '?'.
    EXPECT_EQ(comment_of("@3"), "Shader ID is ?");
    // In turn: no '@', no digits, a hash that is not in the table, and digits that are not
    // hexadecimal.
    for (const char *none : {"1F", "@", "@99", "@zz"})
        EXPECT_EQ(comment_of(none), "(none)") << none;

    // Once loaded, the table is kept even when the file changes.
    dir.Put("sid_alt_hash.txt", "0x1f,other\n");
    EXPECT_EQ(comment_of("@1f"), "Shader ID is skin_main");

    // Clears the names of this test, so later tests do not get comments from a table that is gone.
    G1mShaderNames().clear();
    // Leaves the temporary folder before dir goes out of scope.
    ASSERT_EQ(chdir(cwd), 0);
}
