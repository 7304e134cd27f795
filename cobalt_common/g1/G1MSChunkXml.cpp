// XML form of the skeleton chunk (bones by name, with ids, parents and local
// transforms) and of the matrices chunk.
#include "g1/G1MSChunk.h"

#include <tinyxml.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Utils.h"
#include "UtilsXmlConvert.h"
#include "debug.h"
#include "g1/G1mXmlText.h"

namespace {

const char DEFAULT_PREFIX[] = "UnnamedBone#";
constexpr uint32_t MAX_COUNT = 0xFFFF;   // bones, ids and final bones are counted in 16 bits
constexpr uint32_t NO_ID = 0xFFFFFFFF;   // "id" -1: no id refers to the bone
// One value serves as a root's parent, an empty entry of the id table and a failed name lookup.
constexpr uint16_t NO_BONE = 0xFFFF;
// Writing and reading a matrix share these element names, in row order.
const char *const MATRIX_ROWS[4] = {"X1", "X2", "X3", "X4"};

// A name that comes back from the document as itself and can never be taken
// for a number: list items are cut at commas and trimmed, "NULL" is an empty
// item, and digits or "0x" stand for a bone index.
bool NameFitsDocument(const std::string &name)
{
    // The test for an empty name must come first, since front() and back() need a character. A
    // name such as "Arm,L" fails here and XmlBoneNames gives the bone a generated name.
    return !name.empty() && G1mXml::IsPlainText(name) && name.find(',') == std::string::npos &&
           name.front() != ' ' && name.back() != ' ' && name != "NULL" && !Utils::HasOnlyDigits(name) &&
           !Utils::BeginsWith(name, "0x", false);
}

// A bone index written as a number ("parent" beyond the bones, a final bone
// beyond the bones): decimal or "0x" hexadecimal, within 16 bits.
bool BoneNumber(const std::string &text, bool *is_number, uint16_t *index)
{
    *is_number = Utils::HasOnlyDigits(text) || Utils::BeginsWith(text, "0x", false);
    // With is_number false the caller reports an unknown bone; with it true, a number out of
    // range.
    if (!*is_number)
        return false;
    // Lower case lets one comparison catch the bare prefix in either case. "0x1F" gives 31 and
    // "65535" is still accepted, but "70000" is refused and leaves the index untouched.
    std::string lower = Utils::ToLowerCase(text);
    uint32_t value = 0;
    // A bare prefix holds no digit and counts as 0, as does an empty text.
    if (!lower.empty() && lower != "0x" && (!Utils::XmlTextToUnsigned(lower, &value) || value > NO_BONE))
        return false;
    *index = static_cast<uint16_t>(value);
    return true;
}

// Finds bones by name for one compile. It keeps a reference to the chunk and a copy of the names,
// so it must be built after all names are set, and the chunk must outlive it.
struct BoneLookup
{
    const G1MSChunk &chunk;
    std::unordered_map<std::string, uint16_t> exact;

    explicit BoneLookup(const G1MSChunk &c) : chunk(c)
    {
        // emplace keeps the entry already there, so the lowest index wins when a name occurs
        // twice.
        for (size_t i = 0; i < c.bones_names.size(); i++)
            exact.emplace(c.bones_names[i], static_cast<uint16_t>(i));
    }

    // The exact name first, so that Head and head stay two bones; then the
    // name without case, or "UnnamedBone#<index>".
    uint16_t Find(const std::string &name) const
    {
        auto it = exact.find(name);
        return it != exact.end() ? it->second : chunk.NameToIndex(name);
    }
};

// An id of the "id" or "other_ids" attribute: below 65535 (the table holds at
// most 65535 entries), or -1 for none where allowed.
bool ReadBoneId(const std::string &text, bool allow_none, uint32_t *id)
{
    // The text "-1" arrives as 0xFFFFFFFF, which fails the first comparison and passes only
    // through NO_ID. The highest real id is therefore 65534, which makes a table of 65535 entries.
    return Utils::XmlTextToUnsigned(text, id) && (*id < MAX_COUNT || (allow_none && *id == NO_ID));
}

// An absent attribute counts as success and leaves the value alone, so the caller's default
// stands; "present" tells the two cases apart. The limit itself is allowed.
bool AttrUnsignedOrAbsent(const TiXmlElement *root, const char *name, uint32_t limit, uint32_t *value, bool *present)
{
    const char *text = root->Attribute(name);
    *present = text != nullptr;
    if (!text)
        return true;
    uint32_t v;
    if (!Utils::XmlTextToUnsigned(text, &v) || v > limit)
    {
        DebugPrintf("Invalid \"%s\" \"%s\": it must be a number of at most %u (object at line %d)\n", name, text,
                    limit, root->Row());
        return false;
    }
    *value = v;
    return true;
}

// A missing version counts as the expected one. Text that is no number becomes NO_ID, which equals
// neither version asked for here, and the callers then print it as -1. The value is stored even
// when refused, for their messages.
bool CheckVersion(const TiXmlElement *root, uint32_t expected, uint32_t *version)
{
    *version = expected;
    if (!root->Attribute("version"))
        return true;
    if (!Utils::ReadAttrUnsigned(root, "version", version))
        *version = NO_ID;
    return *version == expected;
}

} // namespace

// --- Skeleton -----------------------------------------------------------------

std::vector<std::string> G1MSChunk::XmlBoneNames() const
{
    // Real names are handed out in a first pass and generated ones in a second, so a generated
    // name can never take one that a later bone really has. Of several bones with the same name,
    // the first keeps it.
    std::vector<std::string> out(bones.size());
    std::unordered_set<std::string> taken;
    for (size_t i = 0; i < bones.size() && i < bones_names.size(); i++)
        if (NameFitsDocument(bones_names[i]) && taken.insert(bones_names[i]).second)
            out[i] = bones_names[i];

    for (size_t i = 0; i < out.size(); i++)
    {
        // Empty marks a bone still without a name; NameFitsDocument refuses empty names, so the
        // mark is never mistaken for a real one.
        if (!out[i].empty())
            continue;
        std::string name = DEFAULT_PREFIX + std::to_string(i);
        // If bone 0 is really called "UnnamedBone#1" and bone 1 has no usable name, bone 1 becomes
        // "UnnamedBone#1_2".
        for (unsigned k = 2; taken.count(name); k++)
            name = DEFAULT_PREFIX + std::to_string(i) + "_" + std::to_string(k);
        taken.insert(name);
        out[i] = name;
    }
    return out;
}

// All checks that can fail come before the first element is created, so a null result leaves the
// document as it was. On success the new element belongs to the parent node it is linked to.
TiXmlElement *G1MSChunk::Decompile(TiXmlNode *root) const
{
    if (bones_names.size() != bones.size())
    {
        DebugPrintf("G1MSChunk::Decompile called before bones names set.\n");
        return nullptr;
    }
    if (bones.size() > MAX_COUNT || id_table.size() > MAX_COUNT || final_bones.size() > MAX_COUNT)
    {
        DebugPrintf("G1MS: too many bones or ids to write (%zu bones, %zu ids, %zu final bones; at most 65535 each).\n",
                    bones.size(), id_table.size(), final_bones.size());
        return nullptr;
    }
    // Every float is tested before anything is written, so that a document is produced only when
    // compiling it can give back the same values.
    for (size_t i = 0; i < bones.size(); i++)
    {
        const G1MSBone &b = bones[i];
        if (!G1mXml::FloatsWriteExactly(b.Translation, 4) || !G1mXml::FloatsWriteExactly(b.RotationQ, 4) ||
            !G1mXml::FloatsWriteExactly(b.Scale, 3))
        {
            DebugPrintf("G1MS: bone %zu holds a float (a NaN of its own kind) that XML text cannot give back; "
                        "cannot decompile.\n",
                        i);
            return nullptr;
        }
    }

    const std::vector<std::string> names = XmlBoneNames();
    const size_t n = bones.size();
    // A document whose parents loop is refused by the compile.
    const uint16_t looping = LoopingBone();
    if (looping != NO_BONE)
    {
        DebugPrintf("G1MS: bone \"%s\" is its own ancestor: its parent links loop; cannot decompile.\n",
                    names[looping].c_str());
        return nullptr;
    }

    // Every id of each bone, lowest first; entries naming no existing bone go apart.
    std::vector<std::vector<uint32_t>> ids(n);
    // A flat list of pairs: in a skeleton of 50 bones, id 7 with entry 900 adds 7 and 900. Entries
    // of 0xFFFF are left out, since the compile fills the table with that value first.
    std::vector<uint32_t> unbound;
    for (size_t id = 0; id < id_table.size(); id++)
    {
        uint16_t index = id_table[id];
        if (index < n)
            ids[index].push_back(static_cast<uint32_t>(id));
        else if (index != NO_BONE)
        {
            unbound.push_back(static_cast<uint32_t>(id));
            unbound.push_back(index);
        }
    }

    TiXmlElement *entry = new TiXmlElement("G1MS");
    entry->SetAttribute("version", static_cast<int>(version));
    // The table's length must be written because empty entries appear nowhere else. A table of 10
    // whose last four entries are 0xFFFF would otherwise come back with 6.
    entry->SetAttribute("id_size", static_cast<int>(id_table.size()));
    entry->SetAttribute("u_10", static_cast<int>(u_10));

    std::vector<std::string> final_names;
    // An index beyond the bones is written as a decimal number. It can't be confused with a name,
    // because XmlBoneNames lets no name through that reads as a number.
    for (uint16_t index : final_bones)
        final_names.push_back(index < n ? names[index] : Utils::UnsignedToString(index));
    Utils::WriteParamMultipleStrings(entry, "final_bones", final_names);
    if (!unbound.empty())
    {
        // Pairs of an id and its table entry, for entries beyond the bones.
        Utils::WriteParamMultipleUnsigned(entry, "unbound_ids", unbound);
    }

    for (size_t i = 0; i < n; i++)
    {
        const G1MSBone &b = bones[i];
        TiXmlElement *bone = new TiXmlElement("Bone");
        bone->SetAttribute("name", names[i]);
        // The lowest id goes here and the rest into "other_ids": ids 4, 9 and 12 give "4" here and
        // the other two there.
        bone->SetAttribute("id", ids[i].empty() ? -1 : static_cast<int>(ids[i][0]));
        // The index is written out, so the compile places bones by it and not by the order of the
        // elements.
        bone->SetAttribute("idx", static_cast<int>(i));
        // A root gets no "parent" attribute at all; the compile takes its absence to mean 0xFFFF.
        if (b.parent != NO_BONE)
            bone->SetAttribute("parent", b.parent < n ? names[b.parent] : Utils::UnsignedToString(b.parent));
        // Written whenever it differs from what a bone of its kind gets without it.
        if (b.dummy != (b.parent == NO_BONE ? NO_BONE : 0))
            bone->SetAttribute("dummy", Utils::UnsignedToString(b.dummy, true));
        if (ids[i].size() > 1)
            bone->SetAttribute("other_ids",
                               Utils::ToSingleString(std::vector<uint32_t>(ids[i].begin() + 1, ids[i].end())));

        Utils::WriteParamMultipleFloats(bone, "Translation", std::vector<float>(b.Translation, b.Translation + 4));
        Utils::WriteParamMultipleFloats(bone, "RotationQ", std::vector<float>(b.RotationQ, b.RotationQ + 4));
        Utils::WriteParamMultipleFloats(bone, "Scale", std::vector<float>(b.Scale, b.Scale + 3));
        entry->LinkEndChild(bone);
    }

    root->LinkEndChild(entry);
    return entry;
}

// Goes through the bone elements twice: first for names, indexes, ids and transforms, then for the
// parents, which need every name in place. Tables that refer to bones come last. A false return
// leaves the chunk partly filled.
bool G1MSChunk::Compile(const TiXmlElement *root)
{
    if (!CheckVersion(root, 32, &version))
    {
        DebugPrintf("G1MS: cannot understand this version of chunk (%d) (object at line %d)\n",
                    static_cast<int>(version), root->Row());
        return false;
    }

    uint32_t id_size = 0;
    bool present;
    if (!AttrUnsignedOrAbsent(root, "id_size", MAX_COUNT, &id_size, &present))
        return false;
    // "id_size" is only a starting length; ids beyond it make the table grow.
    id_table.assign(id_size, NO_BONE);

    if (!Utils::ReadAttrUnsigned(root, "u_10", &u_10))
    {
        DebugPrintf("Missing \"u_10\" (object at line %d)", root->Row());
        return false;
    }

    // The count is needed before the loop, as it sizes the arrays and bounds each "idx".
    const uint64_t n = Utils::GetElemCount(root, "Bone");
    if (n > MAX_COUNT)
    {
        DebugPrintf("G1MS: %llu bones are more than a skeleton can hold (65535) (object at line %d)\n",
                    static_cast<unsigned long long>(n), root->Row());
        return false;
    }
    bones.assign(n, G1MSBone());
    bones_names.assign(n, std::string());

    std::unordered_set<std::string> names_seen;
    // The id array has 65535 slots, and both callers of claim_id refuse larger ids beforehand. It
    // is kept apart from the id table because an id may be claimed with the entry 0xFFFF, which in
    // the table looks the same as an unclaimed one.
    std::vector<bool> idx_used(n, false), id_used(MAX_COUNT, false), has_dummy(n, false);

    // Enters one id into the table, for bones and "unbound_ids" alike, so an id given in both
    // places is caught as a duplicate.
    auto claim_id = [&](const TiXmlElement *elem, uint32_t id, uint16_t index) {
        if (id_used[id])
        {
            DebugPrintf("id \"%d\" was used in other bone. (duplication in object at line %d)\n", static_cast<int>(id),
                        elem->Row());
            return false;
        }
        id_used[id] = true;
        // With a table of 4 entries, id 9 extends it to 10, and entries 4 to 8 are set to 0xFFFF.
        if (id >= id_table.size())
            id_table.resize(id + 1, NO_BONE);
        id_table[id] = index;
        return true;
    };

    for (const TiXmlElement *elem = root->FirstChildElement("Bone"); elem; elem = elem->NextSiblingElement("Bone"))
    {
        std::string name;
        if (!Utils::ReadAttrString(elem, "name", name))
        {
            DebugPrintf("Missing attribute \"name\" (object at line %d)\n", elem->Row());
            return false;
        }
        // Names are compared with their case here, so "Head" and "head" may both be present.
        if (!names_seen.insert(name).second)
        {
            DebugPrintf("Name \"%s\" was used in other bone. (duplication in object at line %d)\n", name.c_str(),
                        elem->Row());
            return false;
        }

        uint32_t idx;
        if (!Utils::ReadAttrUnsigned(elem, "idx", &idx))
        {
            DebugPrintf("Missing attribute \"idx\" (object at line %d)\n", elem->Row());
            return false;
        }
        if (idx >= n)
        {
            DebugPrintf("\"idx\" %d is out of bounds (there are %llu bones) (object at line %d)\n", static_cast<int>(idx),
                        static_cast<unsigned long long>(n), elem->Row());
            return false;
        }
        // There are as many elements as slots, so distinct indexes below n fill every slot and no
        // bone is left at its defaults.
        if (idx_used[idx])
        {
            DebugPrintf("\"idx\" %d was already used in other bone (duplication in object at line %d)\n",
                        static_cast<int>(idx), elem->Row());
            return false;
        }
        idx_used[idx] = true;
        bones_names[idx] = name;

        std::string id_text;
        if (!Utils::ReadAttrString(elem, "id", id_text))
        {
            DebugPrintf("Missing attribute \"id\" (object at line %d)\n", elem->Row());
            return false;
        }
        // "other_ids" is optional, so the result of reading it is ignored.
        std::vector<std::string> more_ids;
        Utils::ReadAttrMultipleStrings(elem, "other_ids", more_ids);
        // Putting "id" in front lets one loop handle both attributes. Position 0 is then the only
        // place where -1 is allowed, and it claims nothing in the table.
        more_ids.insert(more_ids.begin(), id_text);
        for (size_t k = 0; k < more_ids.size(); k++)
        {
            uint32_t id;
            if (!ReadBoneId(more_ids[k], k == 0, &id))
            {
                DebugPrintf("Invalid bone id \"%s\": an id is below 65535, or -1 for a bone without one (object at "
                            "line %d)\n",
                            more_ids[k].c_str(), elem->Row());
                return false;
            }
            if (id != NO_ID && !claim_id(elem, id, static_cast<uint16_t>(idx)))
                return false;
        }

        G1MSBone &bone = bones[idx];
        // The default suits a root. The second pass changes it to 0 for a bone with a parent,
        // unless has_dummy records that the document gave a value.
        uint32_t dummy = NO_BONE;
        bool dummy_present;
        if (!AttrUnsignedOrAbsent(elem, "dummy", 0xFFFF, &dummy, &dummy_present))
            return false;
        has_dummy[idx] = dummy_present;

        if (!Utils::GetParamMultipleFloats(elem, "Translation", bone.Translation, 4) ||
            !Utils::GetParamMultipleFloats(elem, "RotationQ", bone.RotationQ, 4) ||
            !Utils::GetParamMultipleFloats(elem, "Scale", bone.Scale, 3))
            return false;
        // Each bone counts as a root until the second pass finds a "parent" attribute.
        bone.parent = NO_BONE;
        bone.dummy = static_cast<uint16_t>(dummy);
    }

    // Parents may name bones whose elements come later.
    const BoneLookup lookup(*this);
    // Lines are stored by bone index, since the elements may come in another order, and let the
    // loop message point to the right bone.
    std::vector<int> rows(n, root->Row());
    for (const TiXmlElement *elem = root->FirstChildElement("Bone"); elem; elem = elem->NextSiblingElement("Bone"))
    {
        uint32_t idx;
        // The result needs no check: the first pass has already refused any element without a
        // readable "idx" within bounds.
        Utils::ReadAttrUnsigned(elem, "idx", &idx);
        rows[idx] = elem->Row();
        std::string parent;
        if (!Utils::ReadAttrString(elem, "parent", parent))
            continue;

        // A name is tried before a number, so digits count as an index only when no bone answers
        // to them. In a skeleton of 50 bones, "300" is then stored as parent 300, beyond the
        // bones.
        uint16_t index = lookup.Find(parent);
        bool is_number = false;
        if (index == NO_BONE && !BoneNumber(parent, &is_number, &index))
        {
            if (is_number)
                DebugPrintf("Parent bone number \"%s\" is out of 16 bits limit (object at line %d)\n", parent.c_str(),
                            elem->Row());
            else
                DebugPrintf("Cannot find parent bone \"%s\" (object at line %d)\n", parent.c_str(), elem->Row());
            return false;
        }
        bones[idx].parent = index;
        if (!has_dummy[idx])
            bones[idx].dummy = 0;
    }
    // This has to wait until all parents are set, because a loop may be closed by the last
    // element.
    const uint16_t looping = LoopingBone();
    if (looping != NO_BONE)
    {
        DebugPrintf("Bone \"%s\" is its own ancestor: its parent links loop (object at line %d)\n",
                    bones_names[looping].c_str(), rows[looping]);
        return false;
    }

    // Id-table entries that name no bone: pairs of an id and its entry.
    if (root->FirstChildElement("unbound_ids"))
    {
        std::vector<uint32_t> unbound;
        if (!Utils::GetParamMultipleUnsigned(root, "unbound_ids", unbound))
            return false;
        for (size_t k = 0; k < unbound.size(); k += 2)
        {
            // The test for a missing partner comes first, so a list of odd length is refused
            // before its last id is paired with an entry past the end.
            if (k + 1 >= unbound.size() || unbound[k] >= MAX_COUNT || unbound[k + 1] > NO_BONE)
            {
                DebugPrintf("\"unbound_ids\" must hold pairs of an id below 65535 and a 16-bit entry (object at "
                            "line %d)\n",
                            root->Row());
                return false;
            }
            if (!claim_id(root, unbound[k], static_cast<uint16_t>(unbound[k + 1])))
                return false;
        }
    }

    std::vector<std::string> final_names;
    if (!Utils::GetParamMultipleStrings(root, "final_bones", final_names))
        return false;
    if (final_names.size() > MAX_COUNT)
    {
        DebugPrintf("G1MS: %zu final bones are more than a skeleton can hold (65535) (object at line %d)\n",
                    final_names.size(), root->Row());
        return false;
    }
    // Messages about a final bone point to the list's own line, or to the chunk's line if there is
    // no such element.
    const TiXmlElement *final_elem = root->FirstChildElement("final_bones");
    const int final_line = final_elem ? final_elem->Row() : root->Row();
    final_bones.clear();
    for (const std::string &name : final_names)
    {
        // The same order of name before number applies as for parents. Entries are added in
        // document order, and repeated bones are kept.
        uint16_t index = lookup.Find(name);
        bool is_number = false;
        if (index == NO_BONE && !BoneNumber(name, &is_number, &index))
        {
            if (is_number)
                DebugPrintf("Final bone number \"%s\" is out of 16 bits limit (object at line %d)\n", name.c_str(),
                            final_line);
            else
                DebugPrintf("Bone \"%s\" referenced in final_bones is not in the bones list. (object at line %d)\n",
                            name.c_str(), final_line);
            return false;
        }
        final_bones.push_back(index);
    }
    return true;
}

// --- Matrices -------------------------------------------------------------------

void G1MMChunk::DecompileMatrix(TiXmlElement *root, const float *matrix)
{
    TiXmlElement *entry = new TiXmlElement("Matrix");
    for (int r = 0; r < 4; r++)
        Utils::WriteParamMultipleFloats(entry, MATRIX_ROWS[r], std::vector<float>(matrix + 4 * r, matrix + 4 * r + 4));
    root->LinkEndChild(entry);
}

bool G1MMChunk::CompileMatrix(const TiXmlElement *root, float *matrix)
{
    for (int r = 0; r < 4; r++)
    {
        std::vector<float> row;
        if (!Utils::GetParamMultipleFloats(root, MATRIX_ROWS[r], row))
            return false;
        // The copy below takes exactly four floats, so a shorter row would be read past its end.
        // When a later row fails, the earlier ones have already been copied to the output.
        if (row.size() != 4)
        {
            DebugPrintf("Invalid size for row \"%s\" (object at line %d)\n", MATRIX_ROWS[r], root->Row());
            return false;
        }
        memcpy(matrix + 4 * r, row.data(), 4 * sizeof(float));
    }
    return true;
}

TiXmlElement *G1MMChunk::Decompile(TiXmlNode *root) const
{
    // The check covers all matrices before any element exists, so a refusal leaves the document
    // unchanged.
    for (size_t i = 0; i < matrices.size(); i++)
    {
        if (!G1mXml::FloatsWriteExactly(matrices[i].m, 16))
        {
            DebugPrintf("G1MM: matrix %zu holds a float (a NaN of its own kind) that XML text cannot give back; "
                        "cannot decompile.\n",
                        i);
            return nullptr;
        }
    }

    TiXmlElement *entry = new TiXmlElement("G1MM");
    entry->SetAttribute("version", Utils::UnsignedToString(version));
    // A matrix has no index attribute; its place among the "Matrix" elements is its index, and
    // moving one renumbers the others.
    for (const auto &m : matrices)
        DecompileMatrix(entry, m.m);
    root->LinkEndChild(entry);
    return entry;
}

bool G1MMChunk::Compile(const TiXmlElement *root)
{
    if (!CheckVersion(root, 20, &version))
    {
        DebugPrintf("G1MM: cannot understand this version of chunk: %d\n", static_cast<int>(version));
        return false;
    }

    // Matrices are appended below, so those from earlier use of the chunk have to go first.
    matrices.clear();
    for (const TiXmlElement *elem = root->FirstChildElement("Matrix"); elem; elem = elem->NextSiblingElement("Matrix"))
    {
        G1MMMatrix m;
        // Success means all four rows were copied, so the uninitialised m is stored only when all
        // 16 floats are set.
        if (!CompileMatrix(elem, m.m))
            return false;
        matrices.push_back(m);
    }
    return true;
}
