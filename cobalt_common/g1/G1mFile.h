#ifndef COBALT_G1_G1MFILE_H
#define COBALT_G1_G1MFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "BaseFile.h"
#include "g1/G1MFChunk.h"
#include "g1/G1MGChunk.h"
#include "g1/G1MSChunk.h"
#include "g1/NUNOChunk.h"
#include "platform/d3dx_math.h"

class FbxScene;
class FbxNode;
class FbxMesh;
class FbxVector4;
class FbxVector2;

// The G1M model: a 24-byte file header and a list of chunks, kept grouped by kind.
class G1mFile : public BaseFile
{
public:
    uint32_t version = 37;   // 34, 36 or 37 after a load
    bool auto_g1mf = true;   // Save recomputes the file-info statistics
    bool parse_nuno = true;  // Load parses NUNO/NUNV chunks instead of keeping them raw
    bool load_geometry = true;   // false: Load skips G1MG chunks (for a user of the skeleton alone)

    std::vector<G1MFChunk> g1mf;
    std::vector<G1MSChunk> g1ms;
    std::vector<G1MMChunk> g1mm;
    std::vector<G1MGChunk> g1mg;
    std::vector<UnkChunk> coll;
    std::vector<NUNOChunk> nuno;
    std::vector<NUNVChunk> nunv;
    std::vector<UnkChunk> extr;
    std::vector<UnkChunk> hair;
    std::vector<UnkChunk> soft;
    std::vector<UnkChunk> raw_nuno;
    std::vector<UnkChunk> raw_nunv;

    // Index-buffer number -> index width before a submesh import widened it.
    std::unordered_map<uint64_t, uint64_t> upgraded_ibs;
    // Folder of the buffer files of the XML form.
    std::string bin_dir;
    // The largest file Save writes and a compile accepts: what the 32-bit
    // size word of the header can say. Only tests lower it.
    uint64_t max_file_size = 0xFFFFFFFFull;

    G1mFile();
    ~G1mFile() override;

    void Reset();

    bool Load(const uint8_t *buf, size_t size) override;
    uint8_t *Save(size_t *size) override;
    // The bytes Save would write, counted without building them; false (with
    // Save's message) when a chunk cannot be written.
    bool SavedSize(uint64_t *size) const;
    // The bytes one chunk takes in the file, header included; false when it
    // cannot be written.
    template <typename Chunk>
    static bool ChunkSize(const Chunk &chunk, uint64_t *size);

    // XML form: a document with one element per chunk, and the buffer folder
    // (bin_dir) for the vertex and index buffers and the raw chunks' bytes.
    // Every skeleton chunk must hold its bone names before a decompile.
    // Decompile writes the buffer files together (all or none);
    // DecompileToFile writes them and the document together.
    TiXmlDocument *Decompile() const override;
    bool Compile(TiXmlDocument *doc, bool big_endian = false) override;
    // These set bin_dir from the XML path first.
    bool DecompileToFile(const std::string &path, bool show_errors = true, bool create_path = false) override;
    bool CompileFromFile(const std::string &path, bool show_errors = true, bool big_endian = false) override;
    // The buffer folder of an XML path: "x/model.g1m.xml" -> "x/model",
    // "x/model.xml" -> "x/model.xml_BIN". A compile reads the folder a
    // decompile of the same path writes when it exists, else the one named by
    // the text before ".g1m" ("x/a.g1m.old.xml" -> "x/a").
    static std::string DecompileBinDir(const std::string &xml_path);
    static std::string CompileBinDir(const std::string &xml_path);

    // File-info statistics.
    void UpdateG1MF();

    // Skeleton queries and bone names (first skeleton chunk).
    uint16_t GetNumBones() const;
    size_t GetNumBonesID() const;
    uint16_t BoneIDToIndex(int id) const;
    int BoneIndexToID(uint16_t index) const;
    bool BoneIndexToName(uint16_t index, std::string &name) const;
    bool BoneIDToName(int id, std::string &name) const;
    uint16_t FindBoneIndexByName(const std::string &name) const;
    int BoneNameToID(const std::string &name) const;
    void SetDefaultBoneNames();
    // Whether every bone's parent links end (at a root, or at a parent beyond
    // the bones); a loop is told with the name of a bone on it.
    bool CheckBoneParents() const;
    bool LoadBoneNames(const std::string &path);
    // Model-space transform of a bone (row-major, translation in elements 12..14);
    // false for a bad index, a bad parent or a parent cycle.
    bool GetGlobalTransformDX(uint16_t index, dxmath::Matrix &out) const;
    // The same with the translation negated (a zero stays +0).
    bool GetGlobalTransform(uint16_t index, dxmath::Matrix &out) const;
    bool CopyBone(const G1mFile &other, int id, bool copy_parents, bool verbose);
    bool DebugTest();
    void DebugBonesTest();
    void DebugMatrixTest() const;

    // Submesh hiding.
    bool HideSubmesh(uint64_t submesh);

    // Geometry edits (first geometry chunk).
    void BreakVB(uint64_t vb);
    void MergeVB(uint64_t vb);
    void BreakIB(uint64_t ib);
    void MergeIB(uint64_t ib);
    void UpgradeIB(G1MGIndexBuffer &ib, uint64_t num_vertices);
    uint8_t *UpgradeBuffer(uint8_t *buf, uint64_t *size, uint32_t src_bits, uint32_t dst_bits);
    // chunk: which geometry chunk (the first by default).
    bool RecalcLodGroup(uint64_t lod_group, size_t chunk = 0);
    uint64_t CountBonesMapUsage(uint64_t bones_map) const;
    G1MGBoneMapEntry *FindBoneMapEntry(G1MGBonesMap *map, uint16_t bone);
    bool DebugCheckBonesMap() const;

    // Submesh buffer dumps.
    bool ExportTo3DM(const std::string &folder, bool with_bones);
    bool ImportSubmeshFrom3DM(uint64_t submesh, const std::string &vb_path, const std::string &ib_path,
                              const std::string &vgmap_path);
    bool CreateBonesMapFromVgmapFile(const std::string &path, G1MGBonesMap &result, G1MGBonesMap *current);

    // FBX export (defined with the FBX code).
    bool ExportFbxSkeleton(FbxScene *scene, std::vector<FbxNode *> &nodes);
    // Every submesh, in order. Submeshes drawing from one vertex buffer share
    // the arrays read from it (positions, normals, UVs) instead of each
    // holding a copy. release_buffers: each vertex and index buffer is freed
    // once the last submesh drawing from it has read it, so the model's
    // buffers and the meshes made of them are not all held at once.
    bool ExportFbx(FbxScene *scene, std::vector<FbxNode *> *nodes, bool release_buffers = false);
    bool ExportBonesToFbx(uint16_t parent, FbxNode *parent_node, FbxScene *scene, std::vector<FbxNode *> *nodes);
    // release_vb / release_ib: the data of the submesh's vertex / index
    // buffer is freed as soon as it has been read (for the last submesh that
    // draws from it), so that it is not held beside the whole mesh.
    bool ExportFbxSubmesh(uint64_t submesh, FbxScene *scene, std::vector<FbxNode *> *nodes, bool release_vb = false,
                          bool release_ib = false);
    // weights and indices: four per vertex (indices as the vertex holds them,
    // 8 or 16 bits); used: one flag per vertex of the buffer.
    bool ExportFbxSubmeshSkin(const G1MGBonesMap &bones_map, const std::vector<float> &weights,
                              const std::vector<uint16_t> &indices, const std::vector<bool> &used,
                              std::vector<FbxNode *> *nodes, FbxScene *scene, FbxMesh *mesh);
    // Vertex element decoders: false (with a message) for a format they do not know.
    static bool GetBoneIndices(const uint8_t *data, uint32_t out[4], uint16_t format);
    static bool GetNormal(const uint8_t *data, FbxVector4 &out, uint16_t format);
    static bool GetUV(const uint8_t *data, FbxVector2 &out, uint16_t format);
    static bool GetWeights(const uint8_t *data, float out[4], uint16_t format);

private:
    // Calls f on every chunk Save writes, in the order it writes them (the
    // parsed NUNO/NUNV chunks when there are any, else the raw ones); stops
    // at the first false.
    template <typename F>
    bool ForEachSavedChunk(F &&f) const
    {
        auto all = [&](const auto &chunks) {
            for (const auto &chunk : chunks)
                if (!f(chunk))
                    return false;
            return true;
        };
        return all(g1mf) && all(g1ms) && all(g1mm) && all(g1mg) && all(coll) &&
               (nuno.empty() ? all(raw_nuno) : all(nuno)) && (nunv.empty() ? all(raw_nunv) : all(nunv)) &&
               all(extr) && all(hair) && all(soft);
    }

protected:
    // The buffer files are staged in `files`, to go in place with the document.
    TiXmlDocument *DecompileStaged(Utils::SafeFileGroup &files) const override;
    std::string CompileFolder(const std::string &) const override { return bin_dir; }
    // A load uses the file up to the size its header gives (a 32-bit
    // field), so no more than that is read; the signature is checked first.
    whole_file::Limit LoadLimit() const override;

private:
    // While DecompileToFile saves: bin_dir as derived from the document's
    // path (the document's folder and the folder's name in it).
    std::optional<Utils::DerivedFolder> derived_bin_dir;

    // The bone nodes of an export by name, and the global transforms of the
    // nodes that skins link to: made once for the node list of an export
    // rather than for every bones-map entry. ExportFbxSkeleton and ExportFbx
    // start a new one; a submesh export with another node list or scene
    // makes its own.
    struct FbxSkinLinks;
    std::shared_ptr<FbxSkinLinks> fbx_skin_links;
    FbxSkinLinks &SkinLinks(std::vector<FbxNode *> *nodes, FbxScene *scene);

    // ExportFbxSubmesh with, when `by_vb` is given, the first mesh made of
    // each vertex buffer in this export (by buffer index): a submesh of a
    // buffer that has one shares its arrays, and the first one made of a
    // buffer is recorded there.
    bool ExportFbxSubmesh(uint64_t submesh, FbxScene *scene, std::vector<FbxNode *> *nodes, bool release_vb,
                          bool release_ib, std::vector<const FbxMesh *> *by_vb);
};

#endif
