#include "fbx/FbxImportDriver.h"

#include "debug.h"
#include "Utils.h"
#include "g1/G1mFile.h"
#include "g1/G1aFile.h"
#include "fbxsdk.h"
#include "FbxImporter.h"


FbxScene *import_fbx_scene(FbxManager *manager, const std::string &path)
{
    FbxImporter *importer = FbxImporter::Create(manager, "");
    if (!importer->Initialize(path.c_str(), -1, manager->GetIOSettings()))
    {
        DebugPrintf("FBX: import Initialize failed.\n");
        return nullptr;
    }

    FbxScene *scene = FbxScene::Create(manager, "Goshawk");
    importer->Import(scene, false);
    importer->Destroy();
    return scene;
}

bool convert_to_g1a(const std::string &fbx_path, const std::string &g1a_path, const std::string &g1m_path)
{
    G1aFile g1a;
    G1mFile g1m;

    g1m.parse_nuno = false;

    if (!g1m.LoadFromFile(g1m_path, true))
        return false;

    load_oid_names(g1m_path, g1m);

    FbxManager *manager = FbxManager::Create();
    FbxIOSettings *ios = FbxIOSettings::Create(manager, "IOSRoot");
    manager->SetIOSettings(ios);

    FbxScene *scene = import_fbx_scene(manager, fbx_path);
    if (!scene)
        return false;

    if (!g1a.ImportFbx(scene, g1m))
    {
        DebugPrintf("Import failed.\n");
        return false;
    }

    // SaveToFile replaces the file only once the whole animation is written.
    return g1a.SaveToFile(g1a_path, true, false);
}
