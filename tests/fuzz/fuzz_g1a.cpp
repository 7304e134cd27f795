// G1aFile::Load on arbitrary bytes. A file that loads must also save, and the
// saved form must load back and save to the very same bytes; it is then
// exported onto the skeleton of the builder's model (ids 0, 2, 3), with the
// unroll filter, which must not fail for an animation of those ids alone.
#include "target.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fixtures/g1a_builder.h"
#include "fixtures/g1m_builder.h"
#include "g1/G1aFile.h"
#include "g1/G1mFile.h"
#include "platform/fbx/fbxsdk.h"

namespace {

std::vector<uint8_t> SaveOrDie(G1aFile &anim)
{
    std::vector<uint8_t> out = anim.SaveBytes();
    if (out.empty())
        abort();
    return out;
}

g1a_fixture::Channel Channel(uint16_t opcode, std::initializer_list<uint16_t> frames)
{
    g1a_fixture::Channel ch;
    ch.opcode = opcode;
    for (uint16_t f : frames)
    {
        g1a_fixture::Key k;
        k.frame = f;
        k.c[0] = g1a_fixture::Packed(14, f, -f, 3);
        k.c[1] = g1a_fixture::Packed(2, 1, 2, 3);
        ch.keys.push_back(k);
    }
    return ch;
}

const G1mFile &Model()
{
    static G1mFile *model = [] {
        G1mFile *m = new G1mFile();
        std::vector<uint8_t> bytes = g1mfix::MakeSkinnedModel();
        m->parse_nuno = false;
        if (!m->Load(bytes.data(), bytes.size()))
            abort();
        m->SetDefaultBoneNames();
        return m;
    }();
    return *model;
}

void Export(const G1aFile &anim)
{
    const G1mFile &model = Model();
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = FbxScene::Create(manager, "Harrier");
    for (uint16_t i = 0; i < model.GetNumBones(); i++)
    {
        std::string name;
        model.BoneIndexToName(i, name);
        scene->GetRootNode()->AddChild(FbxNode::Create(scene, name.c_str()));
    }

    bool known_ids = true;
    for (const G1aBone &bone : anim.bones)
        known_ids = known_ids && (bone.id == 0 || bone.id == 2 || bone.id == 3);
    bool valid_rate = anim.framerate > 0 && std::isfinite(anim.framerate);

    bool ok = anim.ExportFbx(scene, model, false, true);
    manager->Destroy();
    if (known_ids && valid_rate && !ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so any read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    G1aFile anim;
    if (!anim.Load(input.data(), input.size()))
        return 0;

    std::vector<uint8_t> first = SaveOrDie(anim);
    G1aFile again;
    if (!again.Load(first.data(), first.size()))
        abort();
    if (SaveOrDie(again) != first)
        abort();

    Export(anim);
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (uint32_t version : {30u, 50u})
    {
        g1a_fixture::Anim a;
        a.version = version;
        a.duration = 40;
        a.bones.push_back({2, {Channel(0, {0, 10, 40}), Channel(1, {0, 40}), Channel(2, {20})}});
        a.bones.push_back({0, {}});
        a.bones.push_back({version == 30 ? uint16_t(3) : uint16_t(1023), {Channel(2, {0, 1, 2, 3})}});
        seeds.push_back(g1a_fixture::Build(a));
    }
    g1a_fixture::Anim empty;
    seeds.push_back(g1a_fixture::Build(empty));
    return seeds;
}
