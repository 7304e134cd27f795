// XML form of a whole model: the "G1M" document with one element per chunk,
// the raw chunks' elements, and the buffer folder beside the XML file.
#include "g1/G1mFile.h"

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "Utils.h"
#include "debug.h"
#include "g1/G1mXmlText.h"

namespace {

const char G1MF_COMMENT[] = "If auto = true, the known values will be automatically calculated by the program.";

// Element names of the chunks kept raw.
const char *RawTagName(uint32_t tag)
{
    switch (tag)
    {
    case COLL_TAG: return "COLL";
    case NUNO_TAG: return "NUNO";
    case NUNV_TAG: return "NUNV";
    case EXTR_TAG: return "EXTR";
    case HAIR_TAG: return "HAIR";
    case SOFT_TAG: return "SOFT";
    default: return nullptr;
    }
}

TiXmlElement *Attach(TiXmlNode *parent, std::unique_ptr<TiXmlElement> elem)
{
    TiXmlElement *raw = elem.release();
    parent->LinkEndChild(raw);
    return raw;
}

// The buffer folder of an XML path: the XML file's folder, and in it the
// file name up to the last occurrence of marker (in any case), or the whole
// file name followed by "_BIN".
Utils::DerivedFolder BinDirParts(const std::string &path, const char *marker)
{
    const bool has_separator = Utils::NormalizePath(path).find('/') != std::string::npos;
    std::string folder = Utils::GetDirNameString(path);
    const std::string file = Utils::GetFileNameString(path);
    if (!has_separator)
        folder = "./";
    else if (folder.empty())
        folder = "/"; // a file at the root of the file system

    const size_t at = Utils::ToLowerCase(file).rfind(marker);
    // A name that is nothing but the marker would make the XML file's own
    // folder the buffer folder.
    const std::string name = (at != std::string::npos && at > 0) ? file.substr(0, at) : file + "_BIN";
    return {folder, name};
}

// A buffer folder's name must name a folder of its own: "", "." or ".."
// would put the buffers among the document's neighbours or above them.
bool BinDirNamed(const std::string &path, const char *marker, bool show_errors)
{
    const std::string name = BinDirParts(path, marker).name;
    if (!name.empty() && name != "." && name != "..")
        return true;
    if (show_errors)
        DebugPrintf("The buffer folder of \"%s\" would be \"%s\", which is not a folder of its own; nothing was "
                    "read or written. Give the document a name with more before \"%s\".\n",
                    path.c_str(), name.c_str(), marker);
    return false;
}

std::string BinDirFor(const std::string &path, const char *marker)
{
    const Utils::DerivedFolder parts = BinDirParts(path, marker);
    return Utils::MakePathString(parts.given, parts.name);
}

// A NUNO or NUNV element in the raw form: a "binary" file and no entries.
bool IsRawForm(const TiXmlElement *elem, std::initializer_list<const char *> entry_names, bool *mixed)
{
    bool has_entries = false;
    for (const char *name : entry_names)
        has_entries = has_entries || elem->FirstChildElement(name);
    const bool has_binary = elem->Attribute("binary") != nullptr;
    *mixed = has_binary && has_entries;
    return has_binary && !has_entries;
}

} // namespace

// --- Raw chunks -------------------------------------------------------------------

TiXmlElement *UnkChunk::Decompile(TiXmlNode *root, const G1mBufferWriter &bin_dir, uint32_t n) const
{
    const char *name = RawTagName(type);
    if (!name)
    {
        DebugPrintf("Not recognized chunk type, shouldn't be here.\n");
        return nullptr;
    }

    auto elem = std::make_unique<TiXmlElement>(name);
    // The version word is four ASCII digits in every known file; another word
    // is written as it is stored so that it comes back unchanged.
    const uint32_t short_version = Utils::GetShortVersion(version);
    if (short_version != 0xFFFFFFFF && Utils::GetLongVersion(short_version) == version)
        elem->SetAttribute("version", Utils::UnsignedToString(short_version));
    else
        elem->SetAttribute("version_word", Utils::UnsignedToString(version, true));

    const std::string file = Utils::UnsignedToString(n) + "." + Utils::ToLowerCase(name);
    elem->SetAttribute("binary", file);
    if (!bin_dir.Write(file, data))
        return nullptr;
    return Attach(root, std::move(elem));
}

bool UnkChunk::Compile(const TiXmlElement *root, const G1mBufferFolder &bin_dir, uint32_t tag)
{
    type = tag;

    const char *word_text = root->Attribute("version_word");
    const char *version_text = root->Attribute("version");
    if (word_text && version_text)
    {
        DebugPrintf("Give \"version\" or \"version_word\", not both (in object at line %d).\n", root->Row());
        return false;
    }
    if (word_text)
    {
        if (!Utils::ReadAttrUnsigned(root, "version_word", &version))
        {
            DebugPrintf("Invalid attribute \"version_word\": \"%s\" is not a 32-bit number (in object at line %d).\n",
                        word_text, root->Row());
            return false;
        }
    }
    else
    {
        if (!version_text)
        {
            DebugPrintf("Missing attribute \"version\". (in object at line %d).\n", root->Row());
            return false;
        }
        uint32_t short_version;
        if (!Utils::ReadAttrUnsigned(root, "version", &short_version) || short_version > 9999)
        {
            DebugPrintf("Invalid attribute \"version\": \"%s\" is not a number of at most 9999 (in object at line "
                        "%d).\n",
                        version_text, root->Row());
            return false;
        }
        version = Utils::GetLongVersion(short_version);
    }

    std::string file;
    if (!Utils::ReadAttrString(root, "binary", file))
    {
        DebugPrintf("Missing attribute \"binary\". (in object at line %d).\n", root->Row());
        return false;
    }
    return bin_dir.Read(root, file, 0xFFFFFFFFull - G1M_CHUNK_HEADER_SIZE, "a chunk", data);
}

// --- The document -------------------------------------------------------------------

TiXmlDocument *G1mFile::Decompile() const
{
    Utils::SafeFileGroup files;
    std::unique_ptr<TiXmlDocument> doc(DecompileStaged(files));
    if (doc && !files.Commit())
    {
        files.Report();
        return nullptr;
    }
    return doc.release();
}

TiXmlDocument *G1mFile::DecompileStaged(Utils::SafeFileGroup &files) const
{
    const G1mBufferWriter writer(bin_dir, files, derived_bin_dir ? &*derived_bin_dir : nullptr);
    if (version != 34 && version != 36 && version != 37)
    {
        DebugPrintf("Not supported version of g1m format (%d)\n", static_cast<int>(version));
        return nullptr;
    }

    auto root = std::make_unique<TiXmlElement>("G1M");
    root->SetAttribute("version", Utils::UnsignedToString(version));
    TiXmlElement *r = root.get();

    for (const G1MFChunk &c : g1mf)
    {
        r->LinkEndChild(new TiXmlComment(G1MF_COMMENT));
        TiXmlElement *elem = c.Decompile(r);
        if (!elem)
            return nullptr;
        elem->SetAttribute("auto", auto_g1mf ? "true" : "false");
    }

    for (size_t i = 0; i < g1ms.size(); i++)
    {
        if (g1ms[i].bones_names.size() != g1ms[i].bones.size())
        {
            DebugPrintf("G1MS chunk %zu has no bone names (%zu names for %zu bones); name its bones before "
                        "decompiling.\n",
                        i, g1ms[i].bones_names.size(), g1ms[i].bones.size());
            return nullptr;
        }
        if (!g1ms[i].Decompile(r))
            return nullptr;
    }
    for (const G1MMChunk &c : g1mm)
        if (!c.Decompile(r))
            return nullptr;

    if (!g1mg.empty())
    {
        if (g1ms.empty())
        {
            DebugPrintf("Umm, this is a weird case of a .g1m with G1MG but without G1MS, cannot decompile!\n");
            return nullptr;
        }
        // The names the skeleton element writes, so that the bone maps name
        // the same bones.
        const G1MBoneNames names = g1ms[0].XmlBoneNames();
        for (size_t i = 0; i < g1mg.size(); i++)
            if (!g1mg[i].Decompile(r, writer, names, static_cast<uint32_t>(i)))
                return nullptr;
    }

    auto raw_all = [&](const std::vector<UnkChunk> &chunks) {
        for (size_t i = 0; i < chunks.size(); i++)
            if (!chunks[i].Decompile(r, writer, static_cast<uint32_t>(i)))
                return false;
        return true;
    };

    if (!raw_all(coll))
        return nullptr;
    if (!nuno.empty())
    {
        for (const NUNOChunk &c : nuno)
            if (!c.Decompile(r, *this))
                return nullptr;
    }
    else if (!raw_all(raw_nuno))
        return nullptr;
    if (!nunv.empty())
    {
        for (const NUNVChunk &c : nunv)
            if (!c.Decompile(r, *this))
                return nullptr;
    }
    else if (!raw_all(raw_nunv))
        return nullptr;
    if (!raw_all(extr) || !raw_all(hair) || !raw_all(soft))
        return nullptr;

    auto doc = std::make_unique<TiXmlDocument>();
    doc->LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    doc->LinkEndChild(root.release());
    return doc.release();
}

bool G1mFile::Compile(TiXmlDocument *doc, bool)
{
    Reset();

    TiXmlHandle handle(doc);
    const TiXmlElement *root = Utils::FindRoot(&handle, "G1M");
    if (!root)
    {
        DebugPrintf("Cannot find\"G1M\" in xml.\n");
        return false;
    }

    if (const char *text = root->Attribute("version"))
    {
        if (!Utils::ReadAttrUnsigned(root, "version", &version))
        {
            DebugPrintf("Not supported version of g1m format (%s) (in object at line %d)\n", text, root->Row());
            return false;
        }
        if (version != 34 && version != 36 && version != 37)
        {
            DebugPrintf("Not supported version of g1m format (%d)\n", static_cast<int>(version));
            return false;
        }
    }
    else
        version = 37;

    bool auto_flag = true;
    // One folder for the whole document, told the model's size before each
    // chunk, so that a file too large for what is left is refused unread.
    G1mBufferFolder folder(bin_dir);
    uint64_t model_size = G1M_FILE_HEADER_SIZE;
    // Counts the bytes Save will write for a compiled chunk.
    auto count = [&](const auto &chunk) {
        uint64_t bytes = 0;
        if (!ChunkSize(chunk, &bytes))
            return false;
        model_size += bytes;
        return true;
    };
    // Keeps a compiled chunk, counted.
    auto keep = [&](auto &list, auto &&chunk) {
        if (!count(chunk))
            return false;
        list.push_back(std::move(chunk));
        return true;
    };

    for (const TiXmlElement *elem = root->FirstChildElement(); elem; elem = elem->NextSiblingElement())
    {
        const std::string &name = elem->ValueStr();
        bool ok = true;
        bool known = true;
        bool mixed = false;
        folder.SetModelSize(model_size + G1M_CHUNK_HEADER_SIZE, max_file_size);

        if (name == "G1MF")
        {
            G1MFChunk c;
            ok = c.Compile(elem, &auto_flag) && keep(g1mf, c);
        }
        else if (name == "G1MS")
        {
            G1MSChunk c;
            ok = c.Compile(elem) && keep(g1ms, std::move(c));
        }
        else if (name == "G1MM")
        {
            G1MMChunk c;
            ok = c.Compile(elem) && keep(g1mm, std::move(c));
        }
        else if (name == "G1MG")
        {
            if (g1ms.empty())
            {
                DebugPrintf("Error: If there is a G1MG, a G1MS must exist and must be specified anywhere BEFORE the "
                            "G1MG.\n");
                ok = false;
            }
            else
            {
                G1MGChunk c;
                std::vector<bool> flags;
                ok = c.Compile(elem, folder, g1ms[0].bones_names, flags);
                if (ok)
                {
                    // Its LOD groups marked auto get their counts before it is counted.
                    g1mg.push_back(std::move(c));
                    for (size_t i = 0; ok && i < flags.size(); i++)
                        if (flags[i] && !RecalcLodGroup(i, g1mg.size() - 1))
                        {
                            DebugPrintf("Failed to auto recalculate meshes (LodGroup idx %zu).\n", i);
                            ok = false;
                        }
                    ok = ok && count(g1mg.back());
                }
            }
        }
        else if (name == "COLL" || name == "EXTR" || name == "HAIR" || name == "SOFT")
        {
            const uint32_t tag = name == "COLL" ? COLL_TAG : name == "EXTR" ? EXTR_TAG : name == "HAIR" ? HAIR_TAG : SOFT_TAG;
            std::vector<UnkChunk> &target = name == "COLL" ? coll : name == "EXTR" ? extr : name == "HAIR" ? hair : soft;
            UnkChunk c;
            ok = c.Compile(elem, folder, tag) && keep(target, std::move(c));
        }
        else if (name == "NUNO" || name == "NUNV")
        {
            const bool is_nuno = name == "NUNO";
            const bool raw = is_nuno ? IsRawForm(elem, {"Nuno1", "Nuno2", "Nuno3", "Nuno4"}, &mixed)
                                     : IsRawForm(elem, {"Nunv1"}, &mixed);
            if (mixed)
            {
                DebugPrintf("A %s element holds either a \"binary\" file or entries, not both (in object at line "
                            "%d).\n",
                            name.c_str(), elem->Row());
                ok = false;
            }
            else if (raw)
            {
                UnkChunk c;
                ok = c.Compile(elem, folder, is_nuno ? NUNO_TAG : NUNV_TAG) &&
                     keep(is_nuno ? raw_nuno : raw_nunv, std::move(c));
            }
            else if (is_nuno)
            {
                NUNOChunk c;
                ok = c.Compile(elem, *this) && keep(nuno, std::move(c));
            }
            else
            {
                NUNVChunk c;
                ok = c.Compile(elem, *this) && keep(nunv, std::move(c));
            }
        }
        else
            known = false;

        if (known && !ok)
        {
            DebugPrintf("G1M: the \"%s\" element at line %d could not be compiled.\n", name.c_str(), elem->Row());
            return false;
        }
    }

    // A model keeps its NUNO (NUNV) chunks either parsed or raw, and writes
    // only the parsed ones when it has both.
    if ((!nuno.empty() && !raw_nuno.empty()) || (!nunv.empty() && !raw_nunv.empty()))
    {
        DebugPrintf("G1M: the %s elements mix the raw form (\"binary\") and entries; a model holds one form.\n",
                    (!nuno.empty() && !raw_nuno.empty()) ? "NUNO" : "NUNV");
        return false;
    }

    // What Save will write, counted as it will write it: a model it would
    // refuse is refused here.
    uint64_t saved = 0;
    if (!SavedSize(&saved))
        return false;
    if (saved > max_file_size)
    {
        DebugPrintf("G1M: the model would be %llu bytes once saved, more than a G1M file can hold (%llu).\n",
                    static_cast<unsigned long long>(saved), static_cast<unsigned long long>(max_file_size));
        return false;
    }

    auto_g1mf = auto_flag;
    return true;
}

// --- Files ----------------------------------------------------------------------------

std::string G1mFile::DecompileBinDir(const std::string &xml_path)
{
    return BinDirFor(xml_path, ".g1m.xml");
}

std::string G1mFile::CompileBinDir(const std::string &xml_path)
{
    const std::string written = DecompileBinDir(xml_path);
    if (Utils::DirExists(written))
        return written;
    return BinDirFor(xml_path, ".g1m");
}

bool G1mFile::DecompileToFile(const std::string &path, bool show_errors, bool create_path)
{
    if (!BinDirNamed(path, ".g1m.xml", show_errors))
        return false;
    bin_dir = DecompileBinDir(path);
    // The buffer folder is named here, not by the caller: a link under its
    // name is followed only when the rule for such folders allows.
    derived_bin_dir = BinDirParts(path, ".g1m.xml");
    struct Forget
    {
        std::optional<Utils::DerivedFolder> &derived;
        ~Forget() { derived.reset(); }
    } forget{derived_bin_dir};
    return BaseFile::DecompileToFile(path, show_errors, create_path);
}

bool G1mFile::CompileFromFile(const std::string &path, bool show_errors, bool big_endian)
{
    if (!BinDirNamed(path, ".g1m.xml", show_errors))
        return false;
    bin_dir = CompileBinDir(path);
    if (bin_dir != DecompileBinDir(path) && !BinDirNamed(path, ".g1m", show_errors))
        return false;
    return BaseFile::CompileFromFile(path, show_errors, big_endian);
}
