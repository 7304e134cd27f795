// Binary and ASCII FBX files from outside: parsing and importing must fail
// cleanly on any damage, and a scene built from what parses must hold together.
#include "target.h"

#include "fixtures/fbx_bytes.h"
#include "platform/fbx/FbxImporter.h"

#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FbxManager *manager = FbxManager::Create();
    FbxImporter *importer = FbxImporter::Create(manager, "");
    if (importer->InitializeFromMemory(data, size))
    {
        FbxScene *scene = FbxScene::Create(manager, "fuzz");
        if (!importer->Import(scene) && !importer->GetStatus().Error())
            __builtin_trap();
        // Walk what was built: every layer's curves on every node.
        for (int s = 0; s < scene->GetSrcObjectCount<FbxAnimStack>(); s++)
        {
            FbxAnimStack *stack = scene->GetSrcObject<FbxAnimStack>(s);
            for (int l = 0; l < stack->GetSrcObjectCount<FbxAnimLayer>(); l++)
                for (int n = 0; n < scene->GetNodeCount(); n++)
                    for (const char *axis : {"X", "Y", "Z"})
                        if (FbxAnimCurve *curve = scene->GetNode(n)->LclRotation.GetCurve(stack->GetSrcObject<FbxAnimLayer>(l), axis))
                            for (int k = 0; k < curve->KeyGetCount(); k++)
                                (void)curve->KeyGetTime(k).GetSecondDouble();
        }
    }
    else if (!importer->GetStatus().Error() || !*importer->GetStatus().GetErrorString())
        __builtin_trap();   // a failure must say why
    manager->Destroy();
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back(fbxbytes::EncodeBinary(fbxbytes::AnimatedScene(7400, true), 7400, false));
    seeds.push_back(fbxbytes::EncodeBinary(fbxbytes::AnimatedScene(7500, true), 7500, true));
    for (uint32_t version : {7100u, 7500u})
    {
        const std::string text = fbxbytes::EncodeAscii(fbxbytes::AnimatedScene(version, false), version);
        seeds.emplace_back(text.begin(), text.end());
    }
    // One real file: what Maya writes beyond our own scenes.
    for (const char *name : {"maya_anim_interpolation_7700_ascii.fbx"})
    {
        std::ifstream f(std::string(COBALT_SHARED_DIR) + "/fbx-samples/" + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!bytes.empty())
            seeds.push_back(std::move(bytes));
    }
    return seeds;
}
