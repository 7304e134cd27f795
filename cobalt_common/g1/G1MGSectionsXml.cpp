// XML form of the geometry sections other than the buffers and the meshes:
// the raw first section, materials, material attributes, layouts, bone maps
// and submeshes.
#include "g1/G1MGChunk.h"

#include <cstring>

#include "g1/G1MGXml.h"

using g1mg_xml::Attach;
using g1mg_xml::SetNumber;

namespace {

// Names of the typed forms of a material attribute, by data-type code (1..5),
// and the number of 32-bit items in one of its values.
const char *const ATTRIBUTE_TYPE_NAMES[] = {nullptr, "float", "vector2D", "vector3D", "vector4D", "int"};
// Indexed by the same code as the names, with slot 0 unused in both tables so that no offset is
// needed. The width gives the byte size a typed value must have: two "vector3D" items take 2 * 3 *
// 4 = 24 bytes.
const unsigned ATTRIBUTE_TYPE_WIDTH[] = {0, 1, 2, 3, 4, 1};

// Guards the indexing of both tables above. A data_type read from a file can be any 16-bit number,
// so this must pass before it is used as an index.
bool IsTypedAttributeCode(unsigned code)
{
    return code >= 1 && code <= 5;
}

// The typed code of a lower-cased "data_type" text; 0 for none.
unsigned TypedAttributeCode(const std::string &lower)
{
    // Starts at 1 because slot 0 is a null pointer, which cannot be turned into a string. The
    // table names are lower-cased too, since "vector2D" would otherwise never equal the
    // lower-cased input.
    for (unsigned code = 1; code <= 5; code++)
        if (Utils::ToLowerCase(ATTRIBUTE_TYPE_NAMES[code]) == lower)
            return code;
    // G1MGAttribute::Compile takes 0 as the sign to read the numbered form instead, so it is not
    // an error here.
    return 0;
}

std::vector<float> BytesToFloats(const std::vector<uint8_t> &bytes)
{
    std::vector<float> out(bytes.size() / 4);
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!out.empty())
        memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

template <typename T>
std::vector<uint8_t> ItemsToBytes(const std::vector<T> &items)
{
    static_assert(sizeof(T) == 4, "attribute items are 32-bit");
    std::vector<uint8_t> out(items.size() * 4);
    if (!out.empty())
        memcpy(out.data(), items.data(), out.size());
    return out;
}

// The "value" text of a typed attribute for data_count items of the code.
std::string TypedValueText(unsigned code, const std::vector<uint8_t> &value)
{
    std::vector<float> floats = BytesToFloats(value);
    // The vector writers take a number of vectors, not of floats: 24 bytes of code 3 are 6 floats,
    // passed as 2 vectors.
    switch (code)
    {
    case 1:
        return Utils::ToSingleString(floats);
    case 2:
        return Utils::Vectors2DToString(floats.data(), floats.size() / 2);
    case 3:
        return Utils::Vectors3DToString(floats.data(), floats.size() / 3);
    case 4:
        return Utils::Vectors4DToString(floats.data(), floats.size() / 4);
    // Reached for code 5, as the caller lets only 1 to 5 through. The floats serve just to count
    // the items here; each int is taken from the original bytes, so its bits never pass through a
    // float conversion.
    default:
    {
        std::string out;
        for (size_t i = 0; i < floats.size(); i++)
        {
            int32_t v;
            memcpy(&v, &value[i * 4], 4);
            if (i != 0)
                out += ", ";
            out += Utils::SignedToString(v);
        }
        return out;
    }
    }
}

// Reads the "value" of a typed attribute: its bytes and its number of items
// (floats, vectors or ints). False when the text does not read.
bool ReadTypedValue(unsigned code, const TiXmlElement *elem, std::vector<uint8_t> &bytes, uint64_t *count)
{
    // The count is in items of the type, while the byte vector holds every component. For code 1
    // the two agree, one float per item; for code 4 a count of 2 goes with 8 floats, or 32 bytes.
    if (code == 1)
    {
        std::vector<float> floats;
        if (!Utils::ReadAttrMultipleFloats(elem, "value", floats))
            return false;
        *count = floats.size();
        bytes = ItemsToBytes(floats);
        return true;
    }
    if (code == 5)
    {
        std::vector<int32_t> ints;
        if (!Utils::ReadAttrMultipleSigned(elem, "value", ints))
            return false;
        *count = ints.size();
        bytes = ItemsToBytes(ints);
        return true;
    }

    std::string text;
    if (!Utils::ReadAttrString(elem, "value", text))
        return false;
    std::vector<float> floats;
    // The parsers return how many vectors they read and put the components in one flat list. A
    // negative result means the text did not parse, so it is tested before the conversion to
    // unsigned.
    int n = code == 2   ? Utils::GetVectors2DFromString(text, floats)
            : code == 3 ? Utils::GetVectors3DFromString(text, floats)
                        : Utils::GetVectors4DFromString(text, floats);
    if (n < 0)
        return false;
    *count = static_cast<uint64_t>(n);
    bytes = ItemsToBytes(floats);
    return true;
}

// First bone of that name: exact match first, then without regard to case.
bool FindBoneByName(const G1MBoneNames &names, const std::string &name, uint32_t *bone)
{
    // The exact pass covers the whole list before case is ignored, so names differing only in case
    // stay distinct. With "ARM" at 0 and "arm" at 1, asking for "arm" gives 1, not 0.
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
        {
            *bone = static_cast<uint32_t>(i);
            return true;
        }
    std::string lower = Utils::ToLowerCase(name);
    for (size_t i = 0; i < names.size(); i++)
        if (Utils::ToLowerCase(names[i]) == lower)
        {
            *bone = static_cast<uint32_t>(i);
            return true;
        }
    // The output is left unwritten when nothing matches, so a caller may use it only after a true
    // result.
    return false;
}

// Reads an optional 32-bit attribute: absent leaves *value alone; present
// but not a number is a failure with a message.
bool ReadOptionalNumber(const TiXmlElement *elem, const char *name, uint32_t *value)
{
    // The presence test comes first, so the number reader runs only on an attribute that exists.
    // Success therefore does not prove that a value was stored; callers set a default or check
    // presence themselves.
    if (!elem->Attribute(name) || Utils::ReadAttrUnsigned(elem, name, value))
        return true;
    DebugPrintf("Cannot read attribute \"%s\" (in object at line %d).\n", name, elem->Row());
    return false;
}

} // namespace

// --- First section -----------------------------------------------------------

TiXmlElement *G1MGUnkSection1::Decompile(TiXmlNode *root) const
{
    // A section that was never filled writes no element and prints no message. The null result
    // here means absent rather than broken.
    if (!valid)
        return nullptr;
    auto elem = std::make_unique<TiXmlElement>("Section1");
    Utils::WriteComment(elem.get(), "Section 1 is currently not parsed. Raw base64 ahead.");
    Utils::WriteParamBlob(elem.get(), "data", data.data(), data.size());
    return Attach(root, std::move(elem));
}

bool G1MGUnkSection1::Compile(const TiXmlElement *root)
{
    uint64_t size;
    // The decoded buffer is an array owned by the smart pointer, freed on each way out. The
    // section keeps its own copy of the bytes.
    std::unique_ptr<uint8_t[]> buf(Utils::GetParamBlob(root, "data", &size));
    if (!buf)
    {
        DebugPrintf("Failed in getting \"data\" parameter (in object at line %d)\n", root->Row());
        return false;
    }
    data.assign(buf.get(), buf.get() + size);
    valid = true;
    return true;
}

// --- Materials -----------------------------------------------------------------

TiXmlElement *G1MGMaterial::Decompile(TiXmlNode *root, uint32_t idx) const
{
    // The smart pointer owns the element until Attach passes it to the parent. A half-built
    // element is thus never visible in the tree.
    auto elem = std::make_unique<TiXmlElement>("Material");
    SetNumber(elem.get(), "idx", idx);
    Utils::WriteParamUnsigned(elem.get(), "Index", Index);
    Utils::WriteParamUnsigned(elem.get(), "U_08", U_08);
    Utils::WriteParamUnsigned(elem.get(), "U_0C", U_0C);
    for (const G1MGTexture &t : textures)
    {
        // Linking gives ownership to the Material element, which frees its children. No return
        // lies between the allocation and the link.
        TiXmlElement *tex = new TiXmlElement("Texture");
        SetNumber(tex, "id", t.id);
        SetNumber(tex, "type", t.type);
        SetNumber(tex, "type2", t.type2);
        SetNumber(tex, "u_06", t.u_06);
        SetNumber(tex, "u_08", t.u_08);
        SetNumber(tex, "u_0a", t.u_0a);
        elem->LinkEndChild(tex);
    }
    return Attach(root, std::move(elem));
}

bool G1MGMaterial::Compile(const TiXmlElement *root)
{
    // Reading stops at the first parameter that fails, and those before it have already been
    // stored. A material whose Compile returned false is therefore partly overwritten.
    if (!Utils::GetParamUnsigned(root, "Index", &Index) || !Utils::GetParamUnsigned(root, "U_08", &U_08) ||
        !Utils::GetParamUnsigned(root, "U_0C", &U_0C))
        return false;

    // Textures carry no idx, so document order becomes their order in the list. A material without
    // Texture elements compiles to an empty list.
    return g1mg_xml::CompileList(root, "Texture", textures, [](G1MGTexture &t, const TiXmlElement *tex) {
        const std::pair<const char *, uint16_t *> fields[] = {{"id", &t.id},     {"type", &t.type},
                                                              {"type2", &t.type2}, {"u_06", &t.u_06},
                                                              {"u_08", &t.u_08}, {"u_0a", &t.u_0a}};
        for (const auto &f : fields)
            if (!Utils::ReadAttrUnsigned(tex, f.first, f.second))
            {
                DebugPrintf("Missing attribute \"%s\" (in object at line %d)\n", f.first, tex->Row());
                return false;
            }
        return true;
    });
}

TiXmlElement *G1MGMaterialSection::Decompile(TiXmlNode *root) const
{
    return g1mg_xml::DecompileIndexed(root, "MaterialsSection", *this,
                                      [](const G1MGMaterial &m, TiXmlElement *parent, uint32_t idx) {
                                          // A null from one record becomes false, which makes the
                                          // helper drop the whole section rather than write it
                                          // with a gap.
                                          return m.Decompile(parent, idx) != nullptr;
                                      });
}

bool G1MGMaterialSection::Compile(const TiXmlElement *root)
{
    // The list is sized from the number of Material elements and filled by idx, so the elements
    // may stand in any order in the document. The section becomes valid only after every record
    // has read.
    return g1mg_xml::CompileIndexed(root, "Material", *this,
                                    [](G1MGMaterial &m, const TiXmlElement *elem) { return m.Compile(elem); });
}

// --- Material attributes ---------------------------------------------------------

TiXmlElement *G1MGAttribute::Decompile(TiXmlNode *root) const
{
    // The name has no fallback form, unlike the value below. Refusing it here makes the enclosing
    // MaterialAttributes fail, and with it the whole section.
    if (!G1mXml::IsPlainText(name))
    {
        DebugPrintf("G1MG: the name of material attribute \"%s\" cannot be kept in XML text.\n", name.c_str());
        return nullptr;
    }

    auto elem = std::make_unique<TiXmlElement>("Attribute");
    elem->SetAttribute("name", name);
    SetNumber(elem.get(), "u_08", u_08);

    // The typed form is written only when it gives back exactly these bytes
    // (value bytes of data_count whole items, floats that survive as text);
    // anything else keeps its bytes in the numbered form.
    if (IsTypedAttributeCode(data_type) &&
        value.size() == static_cast<uint64_t>(data_count) * ATTRIBUTE_TYPE_WIDTH[data_type] * 4)
    {
        // The text goes onto the real element first because ReadTypedValue reads from an element.
        // The check thus runs the same code that Compile will use later. Code 3 with a data_count
        // of 2 gets here only with exactly 24 bytes; 20 bytes go straight to the numbered form.
        elem->SetAttribute("data_type", ATTRIBUTE_TYPE_NAMES[data_type]);
        elem->SetAttribute("value", TypedValueText(data_type, value));

        // Bytes are compared rather than floats, so a value whose text loses precision, or a zero
        // that loses its sign, falls back as well. The count must also agree, since the typed form
        // does not store data_count.
        std::vector<uint8_t> back;
        uint64_t count;
        if (ReadTypedValue(data_type, elem.get(), back, &count) && count == data_count && back == value)
            return Attach(root, std::move(elem));

        // The typed texts must go before the numbered form is written. New attributes are
        // appended, so removing them also lets data_type, data_count and value come out in that
        // order.
        elem->RemoveAttribute("data_type");
        elem->RemoveAttribute("value");
    }

    // Writing the code as a number is what tells Compile to read raw bytes. An attribute of code 3
    // that failed the check is written as "3", not "vector3D", and so comes back through the
    // numbered branch.
    SetNumber(elem.get(), "data_type", data_type);
    SetNumber(elem.get(), "data_count", data_count);
    elem->SetAttribute("value", Utils::ToSingleString(value));
    return Attach(root, std::move(elem));
}

bool G1MGAttribute::Compile(const TiXmlElement *root)
{
    std::string type_text;
    // All three reads run before any result is tested, so name and u_08 may have changed even when
    // the compile fails. The old value is cleared in every case.
    bool have_name = Utils::ReadAttrString(root, "name", name);
    bool have_u08 = Utils::ReadAttrUnsigned(root, "u_08", &u_08);
    bool have_type = Utils::ReadAttrString(root, "data_type", type_text);
    value.clear();

    bool ok = have_name && have_u08 && have_type;
    if (ok)
    {
        // Type names are accepted in any case. A number such as "3" matches no name and gives 0,
        // even though 3 is a valid typed code.
        unsigned code = TypedAttributeCode(Utils::ToLowerCase(type_text));
        if (code != 0)
        {
            uint64_t count = 0;
            // data_count is 16 bits wide, so the limit is checked before the narrowing below.
            // Without it, 65536 items would be stored as a count of 0.
            ok = ReadTypedValue(code, root, value, &count) && count <= 0xFFFF;
            data_type = static_cast<uint16_t>(code);
            data_count = static_cast<uint16_t>(ok ? count : 0);
        }
        else
        {
            ok = Utils::ReadAttrUnsigned(root, "data_type", &data_type) &&
                 Utils::ReadAttrUnsigned(root, "data_count", &data_count) &&
                 Utils::ReadAttrMultipleUnsigned(root, "value", value);
        }
    }

    if (!ok)
    {
        DebugPrintf("Failed to compile Attribute at line %d.\n", root->Row());
        return false;
    }
    return true;
}

TiXmlElement *G1MGMaterialAttributes::Decompile(TiXmlNode *root, uint32_t idx) const
{
    auto elem = std::make_unique<TiXmlElement>("MaterialAttributes");
    SetNumber(elem.get(), "idx", idx);
    // Returning early frees the partly filled element together with the attributes already linked
    // to it, so nothing reaches root.
    for (const G1MGAttribute &a : attributes)
        if (!a.Decompile(elem.get()))
            return nullptr;
    return Attach(root, std::move(elem));
}

bool G1MGMaterialAttributes::Compile(const TiXmlElement *root)
{
    // Attributes are kept in document order, and the first one that fails ends the reading.
    return g1mg_xml::CompileList(root, "Attribute", attributes,
                                 [](G1MGAttribute &a, const TiXmlElement *elem) { return a.Compile(elem); });
}

TiXmlElement *G1MGAttributesSection::Decompile(TiXmlNode *root) const
{
    return g1mg_xml::DecompileIndexed(root, "AttributesSection", *this,
                                      [](const G1MGMaterialAttributes &a, TiXmlElement *parent, uint32_t idx) {
                                          return a.Decompile(parent, idx) != nullptr;
                                      });
}

bool G1MGAttributesSection::Compile(const TiXmlElement *root)
{
    return g1mg_xml::CompileIndexed(root, "MaterialAttributes", *this,
                                    [](G1MGMaterialAttributes &a, const TiXmlElement *elem) {
                                        return a.Compile(elem);
                                    });
}

// --- Layouts -------------------------------------------------------------------------

TiXmlElement *G1MGSemantic::Decompile(TiXmlNode *root) const
{
    // Both names are looked up before the element is allocated, because it is held by a plain
    // pointer that an early return would leak. There is no numeric fallback: Compile accepts only
    // known names, so an unknown code stops the layout from being written.
    const char *type_name = G1MGSemanticName(type);
    if (!type_name)
    {
        DebugPrintf("TiXmlElement* G1MGSemantic::Decompile(TiXmlNode*) const: Unrecognized semantic  %d\n", type);
        return nullptr;
    }
    const char *format_name = G1MGFormatName(format);
    if (!format_name)
    {
        DebugPrintf("TiXmlElement* G1MGSemantic::Decompile(TiXmlNode*) const: Unrecognized data type %d\n", format);
        return nullptr;
    }

    TiXmlElement *elem = new TiXmlElement("Semantic");
    SetNumber(elem, "index", index);
    elem->SetAttribute("type", type_name);
    elem->SetAttribute("format", format_name);
    SetNumber(elem, "buffer_index", buffer_index);
    SetNumber(elem, "offset", offset);
    root->LinkEndChild(elem);
    return elem;
}

bool G1MGSemantic::Compile(const TiXmlElement *root)
{
    // Everything is read into locals first, so a failure at any point leaves this semantic as it
    // was.
    uint8_t new_index;
    std::string type_text, format_text;
    uint16_t new_buffer_index, new_offset;

    // The chain stops at the first attribute that does not read and yields its name for the
    // message; null means all five were read. An attribute with unreadable content is reported the
    // same way as an absent one.
    const char *missing = !Utils::ReadAttrUnsigned(root, "index", &new_index)              ? "index"
                          : !Utils::ReadAttrString(root, "type", type_text)                ? "type"
                          : !Utils::ReadAttrString(root, "format", format_text)            ? "format"
                          : !Utils::ReadAttrUnsigned(root, "buffer_index", &new_buffer_index) ? "buffer_index"
                          : !Utils::ReadAttrUnsigned(root, "offset", &new_offset)          ? "offset"
                                                                                           : nullptr;
    if (missing)
    {
        DebugPrintf("Cannot read attribute \"%s\" (in object at line %d).\n", missing, root->Row());
        return false;
    }

    unsigned new_type, new_format;
    if (!G1MGSemanticFromName(type_text, &new_type))
    {
        DebugPrintf("Unrecognized type \"%s\" (in object at line %d).\n", type_text.c_str(), root->Row());
        return false;
    }
    if (!G1MGFormatFromName(format_text, &new_format))
    {
        DebugPrintf("Unrecognized format \"%s\" (in object at line %d).\n", format_text.c_str(), root->Row());
        return false;
    }

    // Reached only when every attribute and both names are good. The codes come back as unsigned
    // and are narrowed to the stored widths here.
    index = new_index;
    type = static_cast<uint8_t>(new_type);
    format = static_cast<uint16_t>(new_format);
    buffer_index = new_buffer_index;
    offset = new_offset;
    return true;
}

TiXmlElement *G1MGLayout::Decompile(TiXmlNode *root, uint32_t idx) const
{
    auto elem = std::make_unique<TiXmlElement>("Layout");
    SetNumber(elem.get(), "idx", idx);
    Utils::WriteParamMultipleUnsigned(elem.get(), "Refs", Refs);
    for (const G1MGSemantic &s : semantics)
        if (!s.Decompile(elem.get()))
            return nullptr;
    return Attach(root, std::move(elem));
}

bool G1MGLayout::Compile(const TiXmlElement *root)
{
    // Refs is required, while a layout with no Semantic elements is accepted and gets an empty
    // list.
    if (!Utils::GetParamMultipleUnsigned(root, "Refs", Refs))
        return false;

    return g1mg_xml::CompileList(root, "Semantic", semantics,
                                 [](G1MGSemantic &s, const TiXmlElement *elem) { return s.Compile(elem); });
}

TiXmlElement *G1MGLayoutSection::Decompile(TiXmlNode *root) const
{
    return g1mg_xml::DecompileIndexed(root, "LayoutSection", *this,
                                      [](const G1MGLayout &l, TiXmlElement *parent, uint32_t idx) {
                                          return l.Decompile(parent, idx) != nullptr;
                                      });
}

bool G1MGLayoutSection::Compile(const TiXmlElement *root)
{
    return g1mg_xml::CompileIndexed(root, "Layout", *this,
                                    [](G1MGLayout &l, const TiXmlElement *elem) { return l.Compile(elem); });
}

// --- Bone maps -----------------------------------------------------------------------

TiXmlElement *G1MGBoneMapEntry::Decompile(TiXmlNode *root, const G1MBoneNames &bone_names) const
{
    TiXmlElement *elem = new TiXmlElement("BoneEntry");

    // By name only when the name leads back to this very bone; a bone whose
    // name an earlier bone shares, or that XML text cannot hold, goes by number.
    uint32_t found;
    // The range check must come first, as it protects the lookups by index. With the names "hip",
    // "HIP", "hip", bones 0 and 1 are written by name; bone 2 finds bone 0 first, so it is written
    // as mapped 2. A bone past the end of the list is also written by number.
    if (bone < bone_names.size() && FindBoneByName(bone_names, bone_names[bone], &found) && found == bone &&
        G1mXml::IsPlainText(bone_names[bone]))
        elem->SetAttribute("bone", bone_names[bone]);
    else
        SetNumber(elem, "mapped", bone);

    SetNumber(elem, "cloth", cloth);
    SetNumber(elem, "matrix", matrix);
    root->LinkEndChild(elem);
    return elem;
}

bool G1MGBoneMapEntry::Compile(const TiXmlElement *root, const G1MBoneNames &bone_names)
{
    std::string bone_name;
    // A name takes precedence: when both "bone" and "mapped" are present, the number is not read
    // at all.
    bool by_name = Utils::ReadAttrString(root, "bone", bone_name);
    if (!by_name)
    {
        // Presence is tested separately because ReadOptionalNumber treats an absent attribute as
        // success, which would leave bone holding its previous value.
        if (!root->Attribute("mapped"))
        {
            DebugPrintf("Missing attribute \"bone\" or \"mapped\" (in object at line %d).\n", root->Row());
            return false;
        }
        if (!ReadOptionalNumber(root, "mapped", &bone))
            return false;
    }

    if (!Utils::ReadAttrUnsigned(root, "matrix", &matrix))
    {
        DebugPrintf("Missing attribute \"matrix\" (in object at line %d).\n", root->Row());
        return false;
    }

    // Must precede the read, which leaves the field alone when the attribute is absent. An entry
    // without "cloth" therefore gets 0.
    cloth = 0;
    if (!ReadOptionalNumber(root, "cloth", &cloth))
        return false;

    // The lookup ignores case if no exact match exists, so a hand-edited name need not match in
    // case. On failure bone keeps its old value.
    if (by_name && !FindBoneByName(bone_names, bone_name, &bone))
    {
        DebugPrintf("Cannot recognize bone \"%s\" (in object at line %d).\n", bone_name.c_str(), root->Row());
        return false;
    }
    return true;
}

TiXmlElement *G1MGBonesMap::Decompile(TiXmlNode *root, const G1MBoneNames &bone_names, uint32_t idx) const
{
    auto elem = std::make_unique<TiXmlElement>("BonesMap");
    SetNumber(elem.get(), "idx", idx);
    // The result needs no check, since an entry falls back to the bone number and always returns
    // an element.
    for (const G1MGBoneMapEntry &e : entries)
        e.Decompile(elem.get(), bone_names);
    return Attach(root, std::move(elem));
}

bool G1MGBonesMap::Compile(const TiXmlElement *root, const G1MBoneNames &bone_names)
{
    return g1mg_xml::CompileList(root, "BoneEntry", entries, [&](G1MGBoneMapEntry &e, const TiXmlElement *elem) {
        return e.Compile(elem, bone_names);
    });
}

// The names decide what the document means. If it is later compiled with a different list, entries
// written by name follow the name to its new position, while "mapped" entries keep their number.
TiXmlElement *G1MGBonesMapSection::Decompile(TiXmlNode *root, const G1MBoneNames &bone_names) const
{
    return g1mg_xml::DecompileIndexed(root, "BonesMapSection", *this,
                                      [&](const G1MGBonesMap &m, TiXmlElement *parent, uint32_t idx) {
                                          return m.Decompile(parent, bone_names, idx) != nullptr;
                                      });
}

bool G1MGBonesMapSection::Compile(const TiXmlElement *root, const G1MBoneNames &bone_names)
{
    // The name list is captured by reference and used only while this call runs. One unknown bone
    // name fails the section, which is then not marked valid by this call.
    return g1mg_xml::CompileIndexed(root, "BonesMap", *this, [&](G1MGBonesMap &m, const TiXmlElement *elem) {
        return m.Compile(elem, bone_names);
    });
}

// --- Submeshes -----------------------------------------------------------------------

TiXmlElement *G1MGSubmesh::Decompile(TiXmlNode *root, uint32_t idx) const
{
    auto elem = std::make_unique<TiXmlElement>("Submesh");
    TiXmlElement *e = elem.get();
    SetNumber(e, "idx", idx);
    Utils::WriteParamUnsigned(e, "Flags", Flags, true);
    // Fields written as signed show high values as negatives: 0xFFFFFFFF appears as -1. The choice
    // of signed or unsigned for each field must match the table in Compile.
    Utils::WriteParamSigned(e, "VB", static_cast<int32_t>(VB));
    Utils::WriteParamSigned(e, "Bones_map", static_cast<int32_t>(Bones_map));
    Utils::WriteComment(e, "If you want a submesh to use the material of other, replace the Matpalid, U_10, "
                           "Attribute and Material. Matpalid matches the number in the .mtl of the game.");
    Utils::WriteParamUnsigned(e, "Matpalid", Matpalid);
    Utils::WriteParamUnsigned(e, "U_10", U_10);
    Utils::WriteParamSigned(e, "Attribute", static_cast<int32_t>(Attribute));
    Utils::WriteParamSigned(e, "Material", static_cast<int32_t>(Material));
    Utils::WriteParamSigned(e, "IB", static_cast<int32_t>(IB));
    Utils::WriteParamUnsigned(e, "U_20", U_20);
    Utils::WriteParamUnsigned(e, "IB_format", IB_format);
    Utils::WriteParamUnsigned(e, "VB_Start", VB_Start);
    Utils::WriteParamUnsigned(e, "NumVertices", NumVertices);
    Utils::WriteParamUnsigned(e, "IB_Start", IB_Start);
    Utils::WriteParamUnsigned(e, "NumIndices", NumIndices);
    return Attach(root, std::move(elem));
}

bool G1MGSubmesh::Compile(const TiXmlElement *root)
{
    struct Field
    {
        const char *name;
        uint32_t *value;
        bool is_signed;
    };
    const Field fields[] = {{"Flags", &Flags, false},         {"VB", &VB, true},
                           {"Bones_map", &Bones_map, true},   {"Matpalid", &Matpalid, false},
                           {"U_10", &U_10, false},            {"Attribute", &Attribute, true},
                           {"Material", &Material, true},     {"IB", &IB, true},
                           {"U_20", &U_20, false},            {"IB_format", &IB_format, false},
                           {"VB_Start", &VB_Start, false},    {"NumVertices", &NumVertices, false},
                           {"IB_Start", &IB_Start, false},    {"NumIndices", &NumIndices, false}};
    // Values go straight into the members, so a missing parameter leaves the earlier rows changed
    // and the later ones untouched. All fourteen are required.
    for (const Field &f : fields)
    {
        if (f.is_signed)
        {
            // The signed text is read into a temporary and converted back to the same 32 bits, so
            // -1 becomes 0xFFFFFFFF again.
            int32_t v;
            if (!Utils::GetParamSigned(root, f.name, &v))
                return false;
            *f.value = static_cast<uint32_t>(v);
        }
        else if (!Utils::GetParamUnsigned(root, f.name, f.value))
        {
            return false;
        }
    }
    return true;
}

TiXmlElement *G1MGSubmeshesSection::Decompile(TiXmlNode *root) const
{
    // Each submesh gets its position as idx, which is what Compile uses to put it back in the same
    // place.
    return g1mg_xml::DecompileIndexed(root, "SubmeshesSection", *this,
                                      [](const G1MGSubmesh &s, TiXmlElement *parent, uint32_t idx) {
                                          return s.Decompile(parent, idx) != nullptr;
                                      });
}

bool G1MGSubmeshesSection::Compile(const TiXmlElement *root)
{
    return g1mg_xml::CompileIndexed(root, "Submesh", *this,
                                    [](G1MGSubmesh &s, const TiXmlElement *elem) { return s.Compile(elem); });
}
