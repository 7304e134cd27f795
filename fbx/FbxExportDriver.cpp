#include "fbx/FbxExportDriver.h"

#include "debug.h"
#include "Utils.h"
#include "g1/G1mFile.h"
#include "g1/G1aFile.h"
#include "fbxsdk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

std::string exe_dir;

void set_exe_dir(const char *program_path)
{
    std::string path = program_path ? program_path : "";
    if (path.find_first_of("/\\") != std::string::npos)
        exe_dir = Utils::GetDirNameString(path);
    else
        exe_dir = "./";
}

bool is_text_file(const std::string &path)
{
    if (!Utils::FileExists(path))
        return false;

    // A bone-name table larger than any text we read is not one.
    Utils::ReadLimit limit;
    limit.max_size = Utils::MAX_TEXT_FILE_SIZE;
    uint64_t size = 0;
    uint8_t *buf = Utils::ReadFile(path, &size, false, limit);
    if (!buf)
        return false;

    bool text = true;
    for (uint64_t i = 0; i < size; i++)
    {
        if (buf[i] == 0)
        {
            text = false;
            break;
        }
    }
    delete[] buf;
    return text;
}

namespace {

enum class OidKind { None, Costume, Hair, Face };

// The shared file by its bare name in the current folder, else in the
// program's folder; empty when neither exists.
std::string find_shared_oid(const char *name)
{
    if (Utils::FileExists(name))
        return name;
    std::string in_exe_dir = Utils::MakePathString(exe_dir, name);
    if (Utils::FileExists(in_exe_dir))
        return in_exe_dir;
    return std::string();
}

} // namespace

void load_oid_names(const std::string &g1m_path, G1mFile &model)
{
    std::string own = g1m_path.length() >= 3 ? g1m_path.substr(0, g1m_path.length() - 3) + "oid" : "oid";
    std::string costume = find_shared_oid("costume.oid");
    std::string hair = find_shared_oid("hair.oid");
    std::string face = find_shared_oid("face.oid");

    std::string name = Utils::GetFileNameString(g1m_path);
    uint16_t num_ids = static_cast<uint16_t>(model.GetNumBonesID());

    OidKind kind;
    if (name.find("_HAIR_") != std::string::npos)
        kind = OidKind::Hair;
    else if (name.find("_FACE_") != std::string::npos)
        kind = OidKind::Face;
    else if (num_ids >= 800 && num_ids <= 900)
        kind = OidKind::Costume;
    else if (name.find("_COS_") != std::string::npos && name.find("OUTGAME") == std::string::npos &&
             name.find("CHRSEL") == std::string::npos)
        kind = OidKind::Costume;
    else
        kind = OidKind::None;

    if (is_text_file(own) && model.LoadBoneNames(own))
        return;

    model.SetDefaultBoneNames();

    const std::string *shared = nullptr;
    switch (kind)
    {
    case OidKind::Costume: shared = &costume; break;
    case OidKind::Hair: shared = &hair; break;
    case OidKind::Face: shared = &face; break;
    case OidKind::None: break;
    }

    if (shared && !shared->empty())
    {
        if (!model.LoadBoneNames(*shared))
            model.SetDefaultBoneNames();
    }
}

void FbxManagerDeleter::operator()(FbxManager *manager) const
{
    if (manager)
        manager->Destroy();
}

FbxManagerPtr create_fbx_manager()
{
    FbxManagerPtr manager(FbxManager::Create());
    manager->SetIOSettings(FbxIOSettings::Create(manager.get(), "IOSRoot"));
    return manager;
}

bool convert_to_fbx(const std::string &g1m_path, const std::string &fbx_path, const std::string &g1a_path,
                    bool linear, bool unroll, const Utils::DerivedFolder *out_folder)
{
    G1mFile g1m;
    G1aFile g1a;

    g1m.parse_nuno = false;

    // Running out of memory is reported for the file read or written then.
    {
        WorkingFile reading(g1m_path);
        if (!g1m.LoadFromFile(g1m_path, true))
            return false;
    }
    if (!g1a_path.empty())
    {
        WorkingFile reading(g1a_path);
        if (!g1a.LoadFromFile(g1a_path, true))
            return false;
    }

    WorkingFile model_file(g1m_path);
    load_oid_names(g1m_path, g1m);
    if (!g1m.CheckBoneParents())
        return false;

    // Everything FBX of this conversion goes with the manager when it returns,
    // so a folder of models converts in the memory of one.
    FbxManagerPtr manager = create_fbx_manager();
    FbxScene *scene = FbxScene::Create(manager.get(), "Kestrel");

    std::vector<FbxNode *> nodes;

    if (!g1m.ExportFbxSkeleton(scene, nodes))
    {
        DebugPrintf("ExportFbxSkeleton failed.\n");
        return false;
    }

    // Each buffer of the model is freed once its last submesh has read it.
    if (!g1m.ExportFbx(scene, &nodes, true))
    {
        DebugPrintf("ExportFbx failed.\n");
        return false;
    }

    if (!g1a_path.empty())
    {
        WorkingFile animation_file(g1a_path);
        if (!g1a.ExportFbx(scene, g1m, linear, unroll))
        {
            DebugPrintf("Export of g1a failed.\n");
            return false;
        }
    }

    WorkingFile writing(fbx_path);

    int format = manager->GetIOPluginRegistry()->GetNativeWriterFormat();
    FbxExporter *exporter = FbxExporter::Create(manager.get(), "");

    // The library's whole-file write: a temporary file beside the target,
    // renamed into place once complete, so a failed export leaves no
    // truncated file and keeps an older one.
    Utils::SafeFileWriter output;
    FILE *file = output.Open(fbx_path, false, true, out_folder);
    if (!file && output.RefusedDevice())
    {
        Utils::ReportDevice(fbx_path);
        return false;
    }
    if (!file)
    {
        DebugPrintf("FbxExporter::Initialize error:: Cannot create file \"%s\": %s\n\n", fbx_path.c_str(),
                    strerror(errno));
        return false;
    }
    if (!exporter->Initialize(file, fbx_path.c_str(), format, manager->GetIOSettings()))
    {
        DebugPrintf("FbxExporter::Initialize error:: %s\n\n", exporter->GetStatus().GetErrorString());
        return false;
    }

    scene->GetGlobalSettings().SetSystemUnit(FbxSystemUnit::m);
    exporter->SetFileExportVersion("FBX201600", FbxSceneRenamer::eNone);
    // The scene goes with the manager right after: its meshes and skins are
    // freed as they are written rather than held beside the file's arrays.
    exporter->SetReleaseSceneData(true);
    bool written = exporter->Export(scene, false);
    std::string status = exporter->GetStatus().GetErrorString();
    exporter->Destroy();

    if (!written)
    {
        DebugPrintf("FbxExporter::Export error:: %s\n\n", status.c_str());
        return false;
    }

    if (!output.Commit())
    {
        DebugPrintf("Cannot write \"%s\": %s\n", fbx_path.c_str(), strerror(errno));
        output.ReportLeft(fbx_path);
        return false;
    }

    return true;
}
