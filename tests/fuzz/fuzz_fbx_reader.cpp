// Binary and ASCII FBX files from outside: parsing and importing must fail
// cleanly on any damage, and a scene built from what parses must hold together.
#include "target.h"

#include "fixtures/fbx_bytes.h"
#include "platform/fbx/FbxImporter.h"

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
