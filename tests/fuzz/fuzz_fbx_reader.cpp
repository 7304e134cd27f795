// Binary and ASCII FBX files from outside: parsing must fail cleanly on any damage.
#include "target.h"

#include "fixtures/fbx_bytes.h"
#include "platform/fbx/FbxReader.h"

#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fbxfile::FbxDocument doc;
    std::string error;
    if (!fbxfile::ParseDocument(data, size, doc, error) && error.empty())
        __builtin_trap();   // a failure must say why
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
    for (const char *name : {"maya_transform_animation_7500_binary.fbx", "maya_transform_animation_7500_ascii.fbx"})
    {
        std::ifstream f(std::string(COBALT_SHARED_DIR) + "/fbx-samples/" + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!bytes.empty())
            seeds.push_back(std::move(bytes));
    }
    return seeds;
}
