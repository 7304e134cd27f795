#include "fbx/FbxImportDriver.h"

#include "debug.h"
#include "Utils.h"
#include "g1/G1mFile.h"
#include "g1/G1aFile.h"
#include "fbxsdk.h"
#include "FbxImporter.h"


FbxAnimationScope g1a_animation_scope(const G1mFile &model)
{
    FbxAnimationScope scope;
    scope.firstLayerOnly = true;
    scope.animatedNode = [&model](const char *name) { return model.BoneNameToID(name) >= 0; };
    scope.shareCurves = true;
    return scope;
}

FbxScene *import_fbx_scene(FbxManager *manager, const std::string &path, const FbxAnimationScope *scope)
{
    FbxImporter *importer = FbxImporter::Create(manager, "");
    if (scope)
        importer->SetAnimationScope(*scope);
    if (!importer->Initialize(path.c_str(), -1, manager->GetIOSettings()))
    {
        // The status names the fault and where it is (offset or line).
        DebugPrintf("FBX: import Initialize failed.\n%s\n", importer->GetStatus().GetErrorString());
        importer->Destroy();
        return nullptr;
    }

    FbxScene *scene = FbxScene::Create(manager, "Goshawk");
    if (!importer->Import(scene, false))
    {
        // A scene the import gave up on is not handed on half filled.
        DebugPrintf("FBX: import failed.\n%s\n", importer->GetStatus().GetErrorString());
        importer->Destroy();
        scene->Destroy(true);
        return nullptr;
    }
    importer->Destroy();
    return scene;
}

bool convert_to_g1a(const std::string &fbx_path, const std::string &g1a_path, const std::string &g1m_path)
{
    G1aFile g1a;
    G1mFile g1m;

    g1m.parse_nuno = false;
    g1m.load_geometry = false;   // the animation needs the skeleton only

    // Running out of memory is reported for the file read or written then.
    {
        WorkingFile reading(g1m_path);
        if (!g1m.LoadFromFile(g1m_path, true))
            return false;
        load_oid_names(g1m_path, g1m);
    }

    // The scene goes with the manager when the conversion ends.
    FbxManagerPtr manager = create_fbx_manager();

    // Only what ImportFbx reads is built: a file that repeats its curves on
    // many layers and nodes costs the curves it holds, not their uses.
    const FbxAnimationScope scope = g1a_animation_scope(g1m);
    {
        WorkingFile reading(fbx_path);
        FbxScene *scene = import_fbx_scene(manager.get(), fbx_path, &scope);
        if (!scene)
            return false;

        if (!g1a.ImportFbx(scene, g1m))
        {
            DebugPrintf("Import failed.\n");
            return false;
        }
    }

    // SaveToFile replaces the file only once the whole animation is written.
    WorkingFile writing(g1a_path);
    return g1a.SaveToFile(g1a_path, true, false);
}
