// XML form of the vertex and index buffers: the records name buffer files
// that hold the bytes, one file per buffer in the buffer folder.
#include "g1/G1MGChunk.h"

#include <functional>

#include "g1/G1MGXml.h"

using g1mg_xml::Attach;
using g1mg_xml::SetNumber;

namespace {

// Writes the buffer file and appends the record; nothing is appended when
// the file cannot be written.
TiXmlElement *AttachWithFile(TiXmlNode *root, std::unique_ptr<TiXmlElement> elem, const G1mBufferWriter &bin_dir,
                             const std::string &file_name, const std::vector<uint8_t> &data)
{
    // The file is written before the record is attached, so the XML never names a buffer that
    // failed to write. On that failure the unique_ptr frees the element.
    elem->SetAttribute("binary", file_name);
    if (!bin_dir.Write(file_name, data))
        return nullptr;
    return Attach(root, std::move(elem));
}

// Reads "binary" and the whole file it names, of at most max_size bytes and
// of a size that check_size accepts (it is shown the size before anything is
// read); the path read is left in *path.
bool ReadBufferFile(const TiXmlElement *root, const G1mBufferFolder &bin_dir, const char *what,
                    const std::function<bool(uint64_t)> &check_size, std::vector<uint8_t> &data, std::string *path)
{
    // A missing attribute is reported here; later failures are left to the folder's Read, which
    // gets the element and the description for that purpose.
    std::string file_name;
    if (!Utils::ReadAttrString(root, "binary", file_name))
    {
        DebugPrintf("Cannot read parameter \"binary\" (object at line %d).\n", root->Row());
        return false;
    }
    // The size limit is the same for vertex and index buffers; what differs between them is the
    // check_size callback.
    return bin_dir.Read(root, file_name, G1MG_MAX_BUFFER_BYTES, what, data, path, check_size);
}

} // namespace

// --- Vertex buffers --------------------------------------------------------------

TiXmlElement *G1MGVertexBuffer::Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, uint32_t idx,
                                          const std::string &name_prefix) const
{
    // The vertex count is not written, because it follows from the file size and vertex_size.
    auto elem = std::make_unique<TiXmlElement>("VB");
    SetNumber(elem.get(), "idx", idx);
    SetNumber(elem.get(), "vertex_size", vertex_size);
    SetNumber(elem.get(), "u_00", u_00);
    SetNumber(elem.get(), "u_0c", u_0c);
    // The index in the name keeps buffers of one model apart, and the prefix keeps models apart:
    // prefix "a_" with index 2 gives "a_VB_2.bin".
    return AttachWithFile(root, std::move(elem), bin_dir, name_prefix + "VB_" + Utils::ToString(idx) + ".bin", data);
}

// Fails on the first missing attribute or unusable file. The numbers may have changed by then, but
// data is replaced only after the whole file has been read and accepted.
bool G1MGVertexBuffer::Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir)
{
    // The first string is the attribute to look up and the second is the word shown in the
    // message. The order must match that of values below, as the two arrays are walked by one
    // index.
    const std::pair<const char *, const char *> fields[] = {{"vertex_size", "vertex"}, {"u_00", "u_00"}, {"u_0c", "u_0c"}};
    uint32_t *values[] = {&vertex_size, &u_00, &u_0c};
    for (size_t i = 0; i < 3; i++)
        if (!Utils::ReadAttrUnsigned(root, fields[i].first, values[i]))
        {
            DebugPrintf("Cannot read parameter \"%s\" (object at line %d).\n", fields[i].second, root->Row());
            return false;
        }

    std::vector<uint8_t> bytes;
    std::string path;
    // Captures by reference, so it tests against the vertex_size read above and prints whatever
    // path has been filled in by the time it is called.
    auto whole_vertices = [&](uint64_t size) {
        // A vertex_size of 0 is handled apart to avoid a division by zero, and then only an empty
        // file passes. With a size of 24, a file of 120 bytes passes as 5 vertices and one of 125
        // is refused.
        if (vertex_size == 0 ? size == 0 : size % vertex_size == 0)
            return true;
        if (vertex_size == 0)
            DebugPrintf("File \"%s\" holds %llu bytes but vertex_size is 0 (object at line %d).\n", path.c_str(),
                        static_cast<unsigned long long>(size), root->Row());
        else
            DebugPrintf("Size of file \"%s\" is not multiple of vertex_size (object at line %d).\n", path.c_str(),
                        root->Row());
        return false;
    };
    if (!ReadBufferFile(root, bin_dir, "a vertex buffer", whole_vertices, bytes, &path))
        return false;
    data = std::move(bytes);
    return true;
}

TiXmlElement *G1MGVertexSection::Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir,
                                           const std::string &name_prefix) const
{
    // The callback turns a null element, which means the buffer file could not be written, into
    // the false that reports failure to the shared section code.
    return g1mg_xml::DecompileIndexed(root, "VertexSection", *this,
                                      [&](const G1MGVertexBuffer &vb, TiXmlElement *parent, uint32_t idx) {
                                          return vb.Decompile(parent, bin_dir, idx, name_prefix) != nullptr;
                                      });
}

bool G1MGVertexSection::Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir)
{
    // The shared code finds the "VB" elements and hands over one record at a time; only the
    // reading of a single buffer is supplied here.
    return g1mg_xml::CompileIndexed(root, "VB", *this, [&](G1MGVertexBuffer &vb, const TiXmlElement *elem) {
        return vb.Compile(elem, bin_dir);
    });
}

// --- Index buffers -----------------------------------------------------------------

TiXmlElement *G1MGIndexBuffer::Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, uint32_t idx,
                                         const std::string &name_prefix) const
{
    // As with vertex buffers, the index count is left out, since it follows from the file size and
    // bits.
    auto elem = std::make_unique<TiXmlElement>("IB");
    SetNumber(elem.get(), "idx", idx);
    SetNumber(elem.get(), "bits", bits);
    SetNumber(elem.get(), "u_08", u_08);
    return AttachWithFile(root, std::move(elem), bin_dir, name_prefix + "IB_" + Utils::ToString(idx) + ".bin", data);
}

bool G1MGIndexBuffer::Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir)
{
    // The pairs hold pointers to the members, so each attribute is stored straight into this
    // object, even if a later one turns out to be missing.
    for (const auto &f : {std::make_pair("bits", &bits), std::make_pair("u_08", &u_08)})
        if (!Utils::ReadAttrUnsigned(root, f.first, f.second))
        {
            DebugPrintf("Cannot read parameter \"%s\" (object at line %d).\n", f.first, root->Row());
            return false;
        }

    // A model can only store 8, 16 and 32-bit indices.
    if (bits != 8 && bits != 16 && bits != 32)
    {
        // This test has to come before the size check below, which divides by bits / 8; a value
        // under 8 would make that divisor zero.
        DebugPrintf("IB bits must be 8, 16 or 32, not %u (object at line %d).\n", bits, root->Row());
        return false;
    }

    std::vector<uint8_t> bytes;
    std::string path;
    // For 16-bit indices the width is 2 bytes, so a file of 10 bytes passes as 5 indices and one
    // of 11 is refused. An empty file passes for each width.
    auto whole_indices = [&](uint64_t size) {
        if (size % (bits / 8) == 0)
            return true;
        DebugPrintf("Size of file \"%s\" is not multiple of %u-bit indices (object at line %d).\n", path.c_str(), bits,
                    root->Row());
        return false;
    };
    if (!ReadBufferFile(root, bin_dir, "an index buffer", whole_indices, bytes, &path))
        return false;
    // Moved in only after success, so a failed read keeps the previous index bytes.
    data = std::move(bytes);
    return true;
}

TiXmlElement *G1MGIndexBufferSection::Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir,
                                                const std::string &name_prefix) const
{
    // Stops being a success as soon as one buffer file cannot be written, by the same
    // null-to-false step as in the vertex section.
    return g1mg_xml::DecompileIndexed(root, "IndicesSection", *this,
                                      [&](const G1MGIndexBuffer &ib, TiXmlElement *parent, uint32_t idx) {
                                          return ib.Decompile(parent, bin_dir, idx, name_prefix) != nullptr;
                                      });
}

bool G1MGIndexBufferSection::Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir)
{
    return g1mg_xml::CompileIndexed(root, "IB", *this, [&](G1MGIndexBuffer &ib, const TiXmlElement *elem) {
        return ib.Compile(elem, bin_dir);
    });
}
