// Binary and ASCII FBX files from outside: parsing and importing must fail
// cleanly on any damage, and a scene built from what parses must hold together.
// Each input is imported whole, and again as Goshawk imports (first layer,
// some nodes, shared curves): both must succeed or fail alike.
#include "target.h"

#include "fixtures/fbx_bytes.h"
#include "platform/fbx/FbxImporter.h"

#include <string>

namespace {

// Whether importing `data` with a Goshawk-like scope succeeds, with the
// same message as a failure without one.
bool ImportScoped(FbxManager *manager, const uint8_t *data, size_t size, const std::string &whole_error)
{
    FbxImporter *importer = FbxImporter::Create(manager, "");
    FbxAnimationScope scope;
    scope.firstLayerOnly = true;
    scope.animatedNode = [](const char *name) { return name[0] && !name[1]; };   // one-letter names
    scope.shareCurves = true;
    importer->SetAnimationScope(scope);
    bool ok = false;
    if (importer->InitializeFromMemory(data, size))
    {
        ok = importer->Import(FbxScene::Create(manager, "scoped"));
        if (!ok && importer->GetStatus().GetErrorString() != whole_error)
            __builtin_trap();   // the scope leaves out curves, never their checks
    }
    importer->Destroy();
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FbxManager *manager = FbxManager::Create();
    FbxImporter *importer = FbxImporter::Create(manager, "");
    if (importer->InitializeFromMemory(data, size))
    {
        FbxScene *scene = FbxScene::Create(manager, "fuzz");
        const bool imported = importer->Import(scene);
        if (!imported && !importer->GetStatus().Error())
            __builtin_trap();
        if (ImportScoped(manager, data, size, importer->GetStatus().GetErrorString()) != imported)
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
    // ASCII oddities: escapes, bare words, comments inside arrays, Windows NaN.
    const std::string odd =
        "; FBX 7.4.0 project file\n"
        "Objects: {\n"
        "  Model: 7, \"Model::a&quot;b&lf;\", \"LimbNode\" {\n"
        "    Shading: Y\n    Empty: \n    Content: , \"x\"\n"
        "    Properties70: {\n      P: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",1.#IND,-1.#INF,+3e2\n    }\n"
        "  }\n"
        "  AnimationCurve: 9, \"AnimCurve::\", \"\" {\n"
        "    KeyTime: *2 {\n      a: 0,\n; comment\n 46186158000\n    }\n"
        "    KeyValueFloat: *2 {\n      a: 1,2\n    }\n"
        "    KeyAttrDataFloat: *4 {\n      a: 0,0,218434821,0\n    }\n"
        "  }\n"
        "}\n"
        "Connections: {\n  C: \"OO\",7,0\n  C: \"OP\",9,7,\"d|X\"\n  C: \"PP\",7,\"a\",7,\"b\"\n}\n";
    seeds.emplace_back(odd.begin(), odd.end());
    return seeds;
}
