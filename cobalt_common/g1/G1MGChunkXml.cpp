// XML form of the geometry chunk: the "G1MG" element around its sections.
#include "g1/G1MGChunk.h"

#include <cstring>

#include "g1/G1MGXml.h"

namespace {

// The platform tag as text: its bytes up to the first zero. False when the
// text would not give the same four bytes back.
bool PlatformText(uint32_t platform, std::string *text)
{
    // The bytes are taken in memory order, the same order in which Compile copies the text back,
    // so the round trip does not depend on the value's numeric meaning.
    char bytes[4];
    memcpy(bytes, &platform, 4);
    size_t len = 0;
    while (len < 4 && bytes[len] != 0)
        len++;
    // Compile fills everything after the text with zeros, so a nonzero byte behind the first zero
    // would be lost: 'A', 0, 'B', 0 would come back as 'A', 0, 0, 0 and is refused here.
    for (size_t i = len; i < 4; i++)
        if (bytes[i] != 0)
            return false;
    // The explicit length matters because a tag that uses all four bytes has no terminating zero.
    text->assign(bytes, len);
    return G1mXml::IsPlainText(*text);
}

// Min and Max are written as text; a value that text would change (a NaN
// with a payload, say) is refused rather than altered.
bool WriteBounds(TiXmlElement *elem, const char *name, const float *values)
{
    if (!G1mXml::FloatsWriteExactly(values, 3))
    {
        DebugPrintf("G1MG: the values of \"%s\" cannot be kept in XML text.\n", name);
        return false;
    }
    Utils::WriteParamMultipleFloats(elem, name, std::vector<float>(values, values + 3));
    return true;
}

// On success both vectors hold exactly three floats. Compile relies on this when it copies 12
// bytes out of each without a further check.
bool ReadBounds(const TiXmlElement *root, std::vector<float> &min, std::vector<float> &max)
{
    if (!Utils::GetParamMultipleFloats(root, "Min", min) || !Utils::GetParamMultipleFloats(root, "Max", max))
        return false;
    for (const auto &p : {std::make_pair("Min", &min), std::make_pair("Max", &max)})
        if (p.second->size() != 3)
        {
            DebugPrintf("\"%s\" must have exactly 3 elements (error in object at line %d).\n", p.first, root->Row());
            return false;
        }
    return true;
}

// The values index both SECTION_ELEMENTS and the seen array in Compile, so a new section needs its
// enumerator and its element name at the same position, before K_COUNT. K_COUNT also stands for
// "no such section".
enum SectionKind
{
    K_SECTION1,
    K_MATERIALS,
    K_ATTRIBUTES,
    K_VERTEX,
    K_LAYOUTS,
    K_BONES_MAPS,
    K_INDICES,
    K_SUBMESHES,
    K_MESHES,
    K_COUNT
};

const char *const SECTION_ELEMENTS[K_COUNT] = {"Section1",      "MaterialsSection", "AttributesSection",
                                               "VertexSection", "LayoutSection",    "BonesMapSection",
                                               "IndicesSection", "SubmeshesSection", "MeshesSection"};

} // namespace

// Runs the other overload with a file group of its own and commits the staged buffer files only
// once the whole element exists.
TiXmlElement *G1MGChunk::Decompile(TiXmlNode *root, const std::string &bin_dir, const G1MBoneNames &bone_names,
                                   uint32_t chunk_idx) const
{
    Utils::SafeFileGroup files;
    TiXmlElement *elem = Decompile(root, G1mBufferWriter(bin_dir, files), bone_names, chunk_idx);
    if (elem && !files.Commit())
    {
        files.Report();
        // The element is already attached to root at this point. RemoveChild also deletes it, so
        // elem must not be used afterwards.
        root->RemoveChild(elem);
        return nullptr;
    }
    return elem;
}

// The element is built detached and handed to root only in the last step, so an early return frees
// it and leaves root as it was. Committing the staged files is left to the owner of the bin_dir
// writer.
TiXmlElement *G1MGChunk::Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, const G1MBoneNames &bone_names,
                                   uint32_t chunk_idx) const
{
    std::string platform_text;
    if (!PlatformText(platform, &platform_text))
    {
        DebugPrintf("G1MG: platform 0x%08X cannot be kept in XML text.\n", platform);
        return nullptr;
    }

    auto elem = std::make_unique<TiXmlElement>("G1MG");
    g1mg_xml::SetNumber(elem.get(), "version", version);
    elem->SetAttribute("platform", platform_text);
    if (!WriteBounds(elem.get(), "Min", Min) || !WriteBounds(elem.get(), "Max", Max))
        return nullptr;

    // The first chunk's buffer files keep the plain names; later chunks put
    // their position in front so that they do not replace them.
    std::string prefix = chunk_idx == 0 ? std::string() : "G1MG" + Utils::ToString(chunk_idx) + "_";

    TiXmlElement *e = elem.get();
    // Sections that are not valid are skipped, while a null from a valid one means failure and
    // ends the chain. The meshes receive the whole chunk because each LOD group's "auto" attribute
    // is worked out from the submeshes.
    if ((section1.valid && !section1.Decompile(e)) || (materials.valid && !materials.Decompile(e)) ||
        (attributes.valid && !attributes.Decompile(e)) ||
        (vertex_buffers.valid && !vertex_buffers.Decompile(e, bin_dir, prefix)) ||
        (layouts.valid && !layouts.Decompile(e)) || (bones_maps.valid && !bones_maps.Decompile(e, bone_names)) ||
        (index_buffers.valid && !index_buffers.Decompile(e, bin_dir, prefix)) ||
        (submeshes.valid && !submeshes.Decompile(e)) || (meshes.valid && !meshes.Decompile(e, *this)))
        return nullptr;

    return g1mg_xml::Attach(root, std::move(elem));
}

// Fills the chunk in place, so after a false return it may be partly changed. A section without an
// element keeps its earlier state, which for a newly constructed chunk means not valid.
bool G1MGChunk::Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir, const G1MBoneNames &bone_names,
                        std::vector<bool> &lod_flags)
{
    lod_flags.clear();
    // The attribute is optional and defaults to 44, the one value accepted.
    version = 44;
    if (const char *text = root->Attribute("version"))
    {
        if (!Utils::ReadAttrUnsigned(root, "version", &version) || version != 44)
        {
            DebugPrintf("G1MG: cannot understand this version (%s) (error in object at line %d)\n", text, root->Row());
            return false;
        }
    }

    std::string platform_text;
    if (!Utils::ReadAttrString(root, "platform", platform_text))
    {
        DebugPrintf("Missing attribute \"platform\" (object at line %d).\n", root->Row());
        return false;
    }
    if (platform_text.size() > 4)
    {
        DebugPrintf("G1MG platform can't be more than 4 chars (line %d).\n", root->Row());
        return false;
    }
    // Clearing first gives short texts their trailing zeros: "AB" becomes the bytes 'A', 'B', 0,
    // 0.
    platform = 0;
    memcpy(&platform, platform_text.data(), platform_text.size());

    std::vector<float> min, max;
    if (!ReadBounds(root, min, max))
        return false;
    memcpy(Min, min.data(), sizeof(Min));
    memcpy(Max, max.data(), sizeof(Max));

    bool seen[K_COUNT] = {};
    for (const TiXmlElement *child = root->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        int kind = K_COUNT;
        for (int k = 0; k < K_COUNT; k++)
            if (child->ValueStr() == SECTION_ELEMENTS[k])
                kind = k;
        // Elements with other names are ignored rather than treated as errors.
        if (kind == K_COUNT)
            continue;

        // A second element of the same kind would overwrite the entries of the first, so it is
        // refused.
        if (seen[kind])
        {
            DebugPrintf("%s was already defined before. (duplication at line %d).\n", SECTION_ELEMENTS[kind],
                        child->Row());
            return false;
        }
        seen[kind] = true;

        bool ok = false;
        // Sections are compiled in document order, so none may count on another being filled
        // already. The meshes section therefore looks for a SubmeshesSection element in the XML,
        // not in this chunk.
        switch (kind)
        {
        case K_SECTION1: ok = section1.Compile(child); break;
        case K_MATERIALS: ok = materials.Compile(child); break;
        case K_ATTRIBUTES: ok = attributes.Compile(child); break;
        case K_VERTEX: ok = vertex_buffers.Compile(child, bin_dir); break;
        case K_LAYOUTS: ok = layouts.Compile(child); break;
        case K_BONES_MAPS: ok = bones_maps.Compile(child, bone_names); break;
        case K_INDICES: ok = index_buffers.Compile(child, bin_dir); break;
        case K_SUBMESHES: ok = submeshes.Compile(child); break;
        // Groups flagged here as auto still have Count1 and Count2 at 0; the counts must be
        // calculated after the document is read.
        case K_MESHES: ok = meshes.Compile(child, lod_flags); break;
        }
        if (!ok)
            return false;
    }
    return true;
}
