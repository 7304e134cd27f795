// Binary and ASCII FBX files from outside: parsing and importing must fail
// cleanly on any damage, and a scene built from what parses must hold together.
// Each input is imported whole, and again as Goshawk imports (first layer,
// some nodes, shared curves): both must succeed or fail alike. Goshawk's
// animation import then runs on the whole scene, for a skeleton whose bones
// are named after the file's nodes, so every curve is played where the
// import plays it.
#include "target.h"

#include "debug.h"
#include "fixtures/fbx_bytes.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1aFile.h"
#include "g1/G1mFile.h"
#include "platform/fbx/FbxImporter.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint16_t kBones = 32;

// A skeleton of kBones bones, ids equal to indices.
G1mFile &Skeleton()
{
    static G1mFile *model = [] {
        g1mfix::Skeleton s;
        s.bones.resize(kBones);
        for (uint16_t i = 0; i < kBones; i++)
        {
            s.id_table.push_back(i);
            if (i)
                s.bones[i].parent = 0;
        }
        g1mfix::G1mBuilder b(37);
        b.AddSkeleton(s);
        std::vector<uint8_t> bytes = b.Finish();
        G1mFile *m = new G1mFile();
        m->parse_nuno = false;
        if (!m->Load(bytes.data(), bytes.size()))
            abort();
        return m;
    }();
    return *model;
}

// Goshawk's import of the scene's animation, for bones named after its
// first nodes (the rest keep their default names). It either succeeds with
// an animation that saves and loads back, or fails with a message and no bones.
void ImportAsGoshawk(FbxScene *scene)
{
    G1mFile &model = Skeleton();
    model.SetDefaultBoneNames();
    std::vector<std::string> &names = model.g1ms[0].bones_names;
    for (int n = 0, bone = 0; n < scene->GetNodeCount() && bone < kBones; n++)
        if (const char *name = scene->GetNode(n)->GetName(); *name)
            names[bone++] = name;

    G1aFile anim;
    const uint64_t said = DebugMessageCount();
    if (!anim.ImportFbx(scene, model))
    {
        if (DebugMessageCount() == said || !anim.bones.empty())
            __builtin_trap();
        return;
    }
    std::vector<uint8_t> bytes = anim.SaveBytes();
    G1aFile back;
    if (bytes.empty() || !back.Load(bytes.data(), bytes.size()))
        __builtin_trap();
}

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
        if (imported)
            ImportAsGoshawk(scene);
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
    // Spine's rotation X as a weighted cubic curve with user slopes, keyed on
    // frames of its own: Goshawk plays it at Z's keys and Z at X's.
    {
        std::vector<fbxfile::FbxRecord> tree = fbxbytes::AnimatedScene(7500, true);
        fbxfile::FbxRecord curve = fbxbytes::Curve(504, {0, 2 * fbxbytes::kSecond}, {-30.0f, 45.0f}, 0x03000408, true);
        const uint32_t weights = 1000u | 6000u << 16;
        float w;
        memcpy(&w, &weights, 4);
        for (fbxfile::FbxRecord &r : curve.children)
            if (r.name == "KeyAttrDataFloat")
                r.props[0] = fbxfile::FbxProperty::Floats({60.0f, -20.0f, w, 0.0f});
        for (fbxfile::FbxRecord &r : tree)
        {
            if (r.name == "Objects")
                r.children.push_back(curve);
            else if (r.name == "Connections")
                r.children.push_back(fbxbytes::C("OP", 504, 401, "d|X"));
        }
        seeds.push_back(fbxbytes::EncodeBinary(tree, 7500, false));
    }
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
