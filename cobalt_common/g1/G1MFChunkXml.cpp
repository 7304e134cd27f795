// XML form of the file-info chunk: one parameter per statistics word.
#include "g1/G1MFChunk.h"

#include <tinyxml.h>

#include <cstring>
#include <vector>

#include "Utils.h"
#include "debug.h"

namespace {

// The statistics words in chunk order from offset 0x0C, grouped by the first
// chunk version that has them. MU_130, from version 30 on, is a list.
struct FieldGroup
{
    // Groups must stand in ascending from_version, since both loops over the table stop at the
    // first group that is too new. Version 25, for example, takes the groups of 0, 22 and 24 and
    // stops at 26.
    uint32_t from_version;
    std::vector<const char *> names;
};

// A name's place in the table is its offset: 33 names from 0x0C end at 0x90, where the version 22
// group starts. Inserting or removing a name shifts every later word, and the names must go on
// ending at 0x130.
const FieldGroup FIELD_GROUPS[] = {
    {0,
     {"U_0C", "num_bones", "U_14", "num_matrix", "U_1C", "num_materials", "num_material_attributes", "num_attributes",
      "U_2C", "U_30", "num_vb", "num_layouts", "num_layout_refs", "num_bone_maps", "num_individual_bone_maps",
      "num_non_shared_vb", "num_submeshes", "num_submeshes2", "U_54", "num_meshes", "num_submeshes_in_meshes", "U_60",
      "U_64", "num_nuno2s", "U_6C", "num_nuno2s_unk11", "num_nuno1s", "num_nuno1s_unk4", "num_nuno1s_control_points",
      "num_nuno1s_unk1", "num_nuno1s_unk2_and_unk3", "bones_id_size", "U_8C"}},
    {22,
     {"num_nunv1s", "num_nunv1s_unk4", "num_nunv1s_control_points", "num_nunv1s_unk1", "U_A0", "U_A4", "U_A8", "U_AC",
      "U_B0", "U_B4", "U_B8", "U_BC", "U_C0", "U_C4", "U_C8"}},
    {24,
     {"U_CC", "U_D0", "U_D4", "U_D8", "U_DC", "U_E0", "U_E4", "U_E8", "U_EC", "num_nuno3s", "num_nuno3s_unk4",
      "num_nuno3s_control_points", "num_nuno3s_unk1", "U_100", "U_104", "U_108"}},
    {26, {"U_10C", "U_110"}},
    {27, {"num_nuno4s", "num_nuno4s_unk7", "num_nuno4s_unk8", "num_nuno4s_unk9", "num_nuno4s_unk10", "U_128"}},
    {29, {"U_12C"}},
};

constexpr uint32_t FIRST_FIELD_WORD = 0x0C / 4;
constexpr uint32_t MU_130_WORD = 0x130 / 4;
constexpr uint32_t MU_130_FROM_VERSION = 30;

} // namespace

// Returns null and leaves root unchanged when the version has no stored length. Otherwise root
// owns the returned element.
TiXmlElement *G1MFChunk::Decompile(TiXmlNode *root) const
{
    const uint32_t length = LengthForVersion(version);
    if (length == 0)
    {
        DebugPrintf("G1MF: version %u cannot be written (it is not a stored version).\n", version);
        return nullptr;
    }

    TiXmlElement *entry = new TiXmlElement("G1MF");
    entry->SetAttribute("version", Utils::UnsignedToString(version));
    entry->SetAttribute("auto", "true");

    uint32_t word = FIRST_FIELD_WORD;
    for (const auto &group : FIELD_GROUPS)
    {
        if (version < group.from_version)
            break;
        for (const char *name : group.names)
            Utils::WriteParamUnsigned(entry, name, image[word++]);
    }
    if (version >= MU_130_FROM_VERSION)
    {
        // The list runs to the end of the stored length, so a length of 0x138 would give two
        // words.
        std::vector<uint32_t> list(image + MU_130_WORD, image + length / 4);
        Utils::WriteParamMultipleUnsigned(entry, "MU_130", list);
    }

    root->LinkEndChild(entry);
    return entry;
}

bool G1MFChunk::Compile(const TiXmlElement *root, bool *auto_g1mf)
{
    // Clearing first leaves zero in the words that this version does not read from XML. A false
    // return can leave the image partly filled.
    memset(image, 0, sizeof(image));
    image[0] = G1MF_TAG;

    if (!Utils::ReadAttrUnsigned(root, "version", &version))
    {
        DebugPrintf("\"version\" attribute was ommited (in object at line %d).\n", root->Row());
        return false;
    }
    image[1] = Utils::GetLongVersion(version);

    std::string auto_text;
    if (!Utils::ReadAttrString(root, "auto", auto_text))
        auto_text = "true";
    *auto_g1mf = Utils::GetBoolean(auto_text, false);

    uint32_t word = FIRST_FIELD_WORD;
    for (const auto &group : FIELD_GROUPS)
    {
        if (version < group.from_version)
            break;
        // A parameter missing from any group of this version fails the whole chunk; there are no
        // defaults.
        for (const char *name : group.names)
            if (!Utils::GetParamUnsigned(root, name, &image[word++]))
                return false;
    }

    const uint32_t length = LengthForVersion(version);
    if (length == 0)
    {
        DebugPrintf("Unsupported G1MF version %d\n", static_cast<int>(version));
        return false;
    }
    image[2] = length;

    // The number of values expected is the words left after 0x130, so the length has to be known
    // and nonzero before this subtraction.
    if (version >= MU_130_FROM_VERSION &&
        !Utils::GetParamMultipleUnsigned(root, "MU_130", image + MU_130_WORD, length / 4 - MU_130_WORD))
        return false;
    return true;
}
