// XML form of the meshes section: LOD groups, their meshes, and the
// shader-name table that adds a readable comment to meshes named by hash.
#include "g1/G1MGChunk.h"

#include <tinyxml.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Utils.h"
#include "UtilsXmlConvert.h"
#include "debug.h"
#include "g1/G1mShaderNames.h"
#include "g1/G1mXmlIndexed.h"
#include "g1/G1mXmlText.h"

namespace {

const char LOAD_NAMES_SIGNATURE[] =
    "bool load_names_buf(const char*, std::unordered_map<unsigned int, std::basic_string<char> >&)";
const char SHADER_NAMES_FILE[] = "sid_alt_hash.txt";
const char LOD_GROUP_COMMENT[] =
    "If auto = true, Count1 & Count2 will be calculated automatically, and the meshes re-ordered if needed.";

// The field holds 16 bytes; a name of all 16 has no terminating zero.
constexpr size_t SHADER_MAX = 16;

struct MeshTypeName
{
    uint16_t type;
    const char *name;
};
const MeshTypeName MESH_TYPES[] = {{0, "normal"}, {1, "physics1"}, {2, "physics2"}, {4, "soft"}};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits of text from pos up to the first other character; false
// when there is none or the number needs more than 32 bits.
bool HexValue(const std::string &text, size_t pos, uint32_t *value)
{
    uint64_t v = 0;
    size_t start = pos;
    for (; pos < text.size() && HexDigit(text[pos]) >= 0; pos++)
    {
        v = v * 16 + static_cast<uint64_t>(HexDigit(text[pos]));
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (pos == start)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A hash part of the table: "0x" (either case), at least one more character,
// hexadecimal digits up to the first "." or the end. Its value is the digits
// after the prefix (0 when a "." follows the prefix at once).
bool TableHash(const std::string &part, uint32_t *value)
{
    if (part.size() <= 2 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X'))
        return false;
    size_t end = part.find('.', 2);
    if (end == std::string::npos)
        end = part.size();
    for (size_t i = 2; i < end; i++)
        if (HexDigit(part[i]) < 0)
            return false;
    if (end == 2)
    {
        *value = 0;
        return true;
    }
    return HexValue(part, 2, value);
}

// The hash of a shader text "@<hex>": blanks and a "0x" prefix may come
// before the digits, as a hexadecimal scan takes them.
bool ShaderHash(const std::string &shader, uint32_t *hash)
{
    if (shader.size() < 2 || shader[0] != '@')
        return false;
    size_t pos = 1;
    while (pos < shader.size() && (shader[pos] == ' ' || (shader[pos] >= '\t' && shader[pos] <= '\r')))
        pos++;
    if (shader.compare(pos, 2, "0x") == 0 || shader.compare(pos, 2, "0X") == 0)
    {
        if (pos + 2 < shader.size() && HexDigit(shader[pos + 2]) >= 0)
            pos += 2;
    }
    return HexValue(shader, pos, hash);
}

const char *MeshTypeName(uint16_t type)
{
    for (const auto &t : MESH_TYPES)
        if (t.type == type)
            return t.name;
    return nullptr;
}

// "Type" of a mesh: a name (any case) or a number that fits 16 bits.
bool MeshTypeFromText(const TiXmlElement *root, const std::string &text, uint16_t *type)
{
    std::string lower = Utils::ToLowerCase(text);
    for (const auto &t : MESH_TYPES)
    {
        if (lower == t.name)
        {
            *type = t.type;
            return true;
        }
    }

    uint32_t value = 0;
    bool number = Utils::HasOnlyDigits(lower) || Utils::BeginsWith(lower, "0x");
    // An empty text or a bare prefix spells no digit and counts as 0.
    if (number && !lower.empty() && lower != "0x" && !Utils::XmlTextToUnsigned(lower, &value))
        number = false;
    if (!number)
    {
        DebugPrintf("Unrecognized Mesh type \"%s\" (in line %d).\n", lower.c_str(), root->Row());
        return false;
    }
    if (value > 0xFFFF)
    {
        DebugPrintf("Mesh type %s is out of 16 bits limit (in line %d).\n", lower.c_str(), root->Row());
        return false;
    }
    *type = static_cast<uint16_t>(value);
    return true;
}

// The shader of a "Mesh": its "value", or, when the parameter also carries
// "bytes" (written for names that are not plain text) and the value is still
// what was written beside them, those bytes.
bool ShaderFromParam(const TiXmlElement *root, const TiXmlElement *param, const std::string &value,
                     std::string &shader)
{
    shader = value;
    const char *hex = param->Attribute("bytes");
    if (!hex)
        return true;

    std::string digits = hex;
    std::string bytes(digits.size() / 2, '\0');
    if (digits.size() % 2 || bytes.size() > SHADER_MAX ||
        !Utils::BinaryStringToBuf(digits, reinterpret_cast<uint8_t *>(&bytes[0]), bytes.size()) ||
        bytes.find('\0') != std::string::npos)
    {
        DebugPrintf("Invalid \"bytes\" of Shader: \"%s\" (at most %zu bytes, none of them 0, as hexadecimal digits) "
                    "(in object at line %d).\n",
                    hex, SHADER_MAX, root->Row());
        return false;
    }
    if (G1mXml::ToPlainText(bytes) == value)
        shader = bytes;
    return true;
}

bool AutoCalcGivesBack(const G1MGLodGroup &group, const G1MGChunk &chunk)
{
    // The recalculation drops meshes without submeshes and does nothing
    // without submeshes to look at, so those groups keep their counts.
    if (!chunk.submeshes.valid)
        return false;
    for (const auto &m : group.meshes)
        if (m.Submeshes.empty())
            return false;
    return group.CanAutoCalcMeshCounts(chunk);
}

} // namespace

// --- Shader-name table ------------------------------------------------------

G1mShaderMap &G1mShaderNames()
{
    static G1mShaderMap names;
    return names;
}

bool load_names_buf(const char *buf, G1mShaderMap &map)
{
    std::string hash, name;
    bool comma = false, comment = false;
    int line = 1;

    for (const char *p = buf; *p; p++)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n')
        {
            if (!comment && !hash.empty())
            {
                if (!comma)
                    DebugPrintf("%s: Faulty line %d.\n", LOAD_NAMES_SIGNATURE, line);
                uint32_t value;
                if (!TableHash(hash, &value))
                {
                    DebugPrintf("%s: parse error: \"%s\" is not a valid hash. (line %d)\n", LOAD_NAMES_SIGNATURE,
                                hash.c_str(), line);
                    return false;
                }
                map[value] = name;
            }
            hash.clear();
            name.clear();
            comma = comment = false;
            line++;
        }
        else if (comment || c <= 0x20)
        {
        }
        else if ((c == ';' || c == '#') && hash.empty())
            comment = true;
        else if (comma)
            name += static_cast<char>(c);
        else if (c == ',')
            comma = true;
        else
            hash += static_cast<char>(c);
    }
    return true;
}

void G1mLoadShaderNames()
{
    G1mShaderMap &map = G1mShaderNames();
    if (!map.empty())
        return;

    // Asked again for every mesh while the table is empty: a file that
    // cannot be read is reported once.
    static bool reported = false;
    std::string text;
    if (!Utils::FileExists(SHADER_NAMES_FILE) || !Utils::ReadTextFile(SHADER_NAMES_FILE, text, !reported))
    {
        reported = reported || Utils::FileExists(SHADER_NAMES_FILE);
        return;
    }
    load_names_buf(text.c_str(), map);
}

// --- Meshes -------------------------------------------------------------------

TiXmlElement *G1MGMesh::Decompile(TiXmlNode *root, uint32_t idx) const
{
    G1mLoadShaderNames();
    const G1mShaderMap &names = G1mShaderNames();

    TiXmlElement *entry = new TiXmlElement("Mesh");
    entry->SetAttribute("idx", Utils::UnsignedToString(idx));

    uint32_t hash;
    if (!names.empty() && ShaderHash(Shader, &hash))
    {
        auto it = names.find(hash);
        if (it != names.end())
            Utils::WriteComment(entry, "Shader ID is " + G1mXml::ToPlainText(it->second));
    }

    Utils::WriteParamString(entry, "Shader", G1mXml::ToPlainText(Shader));
    if (!G1mXml::IsPlainText(Shader))
    {
        // Bytes that a document cannot hold as text travel beside the readable form.
        entry->LastChild()->ToElement()->SetAttribute(
            "bytes", Utils::BinaryString(reinterpret_cast<const uint8_t *>(Shader.data()), Shader.size()));
    }

    if (const char *type_name = MeshTypeName(Type))
        Utils::WriteParamString(entry, "Type", type_name);
    else
        Utils::WriteParamUnsigned(entry, "Type", Type);
    Utils::WriteParamUnsigned(entry, "U_12", U_12);
    Utils::WriteParamSigned(entry, "External_Section_ID", External_Section_ID);
    Utils::WriteParamMultipleUnsigned(entry, "Submeshes", Submeshes);

    root->LinkEndChild(entry);
    return entry;
}

bool G1MGMesh::Compile(const TiXmlElement *root)
{
    std::string shader_text, type_text;
    const TiXmlElement *shader_param = nullptr;
    if (!Utils::GetParamString(root, "Shader", shader_text, &shader_param) ||
        !Utils::GetParamString(root, "Type", type_text) || !Utils::GetParamUnsigned(root, "U_12", &U_12) ||
        !Utils::GetParamSigned(root, "External_Section_ID", &External_Section_ID) ||
        !Utils::GetParamMultipleUnsigned(root, "Submeshes", Submeshes))
        return false;

    if (!MeshTypeFromText(root, type_text, &Type))
        return false;

    std::string shader;
    if (!ShaderFromParam(root, shader_param, shader_text, shader))
        return false;
    if (shader.size() > SHADER_MAX)
    {
        DebugPrintf("Invalid Shader \"%s\" (string must be <= %zu characters) (in object at line %d).\n",
                    shader.c_str(), SHADER_MAX, root->Row());
        Shader.clear();
        return false;
    }
    Shader = shader;
    return true;
}

// --- LOD groups -----------------------------------------------------------------

TiXmlElement *G1MGLodGroup::Decompile(TiXmlNode *root, const G1MGChunk &chunk, uint32_t idx) const
{
    if (static_cast<uint64_t>(Count1) + Count2 != meshes.size())
    {
        DebugPrintf("LodGroup %u: Count1 + Count2 (%u + %u) is not its number of meshes (%zu); cannot decompile.\n",
                    idx, Count1, Count2, meshes.size());
        return nullptr;
    }

    TiXmlElement *entry = new TiXmlElement("LodGroup");
    entry->SetAttribute("idx", Utils::UnsignedToString(idx));
    entry->SetAttribute("auto", AutoCalcGivesBack(*this, chunk) ? "true" : "false");

    Utils::WriteParamUnsigned(entry, "U_00", U_00);
    Utils::WriteParamUnsigned(entry, "U_04", U_04);
    Utils::WriteParamUnsigned(entry, "U_08", U_08);
    Utils::WriteParamUnsigned(entry, "Count1", Count1);
    Utils::WriteParamUnsigned(entry, "Count2", Count2);
    Utils::WriteParamSigned(entry, "S_14", S_14);
    Utils::WriteParamUnsigned(entry, "U_18", U_18);
    Utils::WriteParamSigned(entry, "S_1C", S_1C);
    Utils::WriteParamUnsigned(entry, "U_20", U_20);

    for (size_t j = 0; j < meshes.size(); j++)
        meshes[j].Decompile(entry, static_cast<uint32_t>(j));

    root->LinkEndChild(entry);
    return entry;
}

bool G1MGLodGroup::Compile(const TiXmlElement *root, bool *auto_calc)
{
    std::string auto_text;
    if (!Utils::ReadAttrString(root, "auto", auto_text))
        auto_text = "true";
    *auto_calc = Utils::GetBoolean(auto_text, false);

    // With auto the counts are left to the recalculation after the document is read.
    Count1 = Count2 = 0;
    if (!Utils::GetParamUnsigned(root, "U_00", &U_00) || !Utils::GetParamUnsigned(root, "U_04", &U_04) ||
        !Utils::GetParamUnsigned(root, "U_08", &U_08))
        return false;
    if (!*auto_calc &&
        (!Utils::GetParamUnsigned(root, "Count1", &Count1) || !Utils::GetParamUnsigned(root, "Count2", &Count2)))
        return false;
    if (!Utils::GetParamSigned(root, "S_14", &S_14) || !Utils::GetParamUnsigned(root, "U_18", &U_18) ||
        !Utils::GetParamSigned(root, "S_1C", &S_1C) || !Utils::GetParamUnsigned(root, "U_20", &U_20))
        return false;

    uint64_t count = Utils::GetElemCount(root, "Mesh");
    if (!*auto_calc && count != static_cast<uint64_t>(Count1) + Count2)
    {
        DebugPrintf("When auto=false, the number of meshes must equal Count1+Count2. (error in object at line %d).\n",
                    root->Row());
        return false;
    }

    meshes.assign(count, G1MGMesh());
    return G1mXml::CompileIndexed(root, "Mesh", count,
                                  [this](const TiXmlElement *elem, uint32_t idx) { return meshes[idx].Compile(elem); });
}

// --- The section ------------------------------------------------------------------

TiXmlElement *G1MGMeshesSection::Decompile(TiXmlNode *root, const G1MGChunk &chunk) const
{
    if (!valid)
        return nullptr;

    TiXmlElement *section = new TiXmlElement("MeshesSection");
    for (size_t i = 0; i < entries.size(); i++)
    {
        Utils::WriteComment(section, LOD_GROUP_COMMENT);
        if (!entries[i].Decompile(section, chunk, static_cast<uint32_t>(i)))
        {
            delete section;
            return nullptr;
        }
    }
    root->LinkEndChild(section);
    return section;
}

bool G1MGMeshesSection::Compile(const TiXmlElement *root, std::vector<bool> &lod_flags)
{
    uint64_t count = Utils::GetElemCount(root, "LodGroup");
    entries.assign(count, G1MGLodGroup());
    lod_flags.assign(count, false);

    // Counting the meshes of an auto group needs the submeshes of the same
    // geometry element: without them the counts would silently stay 0. A
    // group without meshes counts 0 either way.
    const TiXmlNode *parent = root->Parent();
    const TiXmlElement *geometry = parent ? parent->ToElement() : nullptr;
    bool have_submeshes = !geometry || geometry->FirstChildElement("SubmeshesSection") != nullptr;

    bool ok = G1mXml::CompileIndexed(root, "LodGroup", count, [&](const TiXmlElement *elem, uint32_t idx) {
        bool auto_calc = false;
        if (!entries[idx].Compile(elem, &auto_calc))
            return false;
        if (auto_calc && !have_submeshes && !entries[idx].meshes.empty())
        {
            DebugPrintf("auto=true needs a SubmeshesSection in the same G1MG to count the meshes by "
                        "(in object at line %d).\n",
                        elem->Row());
            return false;
        }
        lod_flags[idx] = auto_calc;
        return true;
    });
    if (!ok)
        return false;

    valid = true;
    return true;
}
