// Files of our writer read back and written again: nothing the import reads
// is lost or changed on the way, down to the bytes.
#include "platform/fbx/fbxsdk.h"

#include "fixtures/fbx_scenes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string OutPath(const std::string &name)
{
    return std::string(COBALT_BINARY_DIR) + "/fbx_rewrite_" + name + ".fbx";
}

FbxScene *ImportFile(FbxManager *manager, const std::string &path, const char *sceneName, std::string &status)
{
    FbxImporter *importer = FbxImporter::Create(manager, "");
    FbxScene *scene = FbxScene::Create(manager, sceneName);
    const bool ok = importer->Initialize(path.c_str(), -1, manager->GetIOSettings()) && importer->Import(scene);
    status = importer->GetStatus().GetErrorString();
    importer->Destroy();
    return ok ? scene : nullptr;
}

} // namespace

// A scene of bones and curves only (what the import reads back) is written,
// read and written again to the same bytes, in each version we write.
TEST(FbxRewrite, AnimationSceneRewritesToTheSameBytes)
{
    for (const char *version : {"FBX201400", "FBX201600", "FBX201800"})
    {
        SCOPED_TRACE(version);
        FbxManager *manager = FbxManager::Create();
        FbxScene *scene = fbxscenes::AnimationScene(manager, 6, 25);
        const std::string first = OutPath(std::string("first_") + version);
        const std::string second = OutPath(std::string("second_") + version);
        std::string error;
        ASSERT_TRUE(fbxscenes::ExportScene(manager, scene, first, error, version)) << error;
        FbxScene *back = ImportFile(manager, first, scene->GetName(), error);
        ASSERT_NE(back, nullptr) << error;
        ASSERT_TRUE(fbxscenes::ExportScene(manager, back, second, error, version)) << error;
        const std::vector<uint8_t> a = fbxscenes::ReadFileBytes(first), b = fbxscenes::ReadFileBytes(second);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
        std::remove(first.c_str());
        std::remove(second.c_str());
        manager->Destroy();
    }
}

// The skeleton root keeps its kind through the file (its Model says
// "LimbNode", its attribute "Root"); the other bones are limb nodes and the
// mesh node has no skeleton.
TEST(FbxRewrite, SkeletonKindsReadBack)
{
    FbxManager *manager = FbxManager::Create();
    FbxScene *scene = fbxscenes::SkinnedAnimatedScene(manager);
    const std::string path = OutPath("skeleton");
    std::string error;
    ASSERT_TRUE(fbxscenes::ExportScene(manager, scene, path, error, "FBX201800")) << error;
    FbxScene *back = ImportFile(manager, path, "back", error);
    ASSERT_NE(back, nullptr) << error;
    std::remove(path.c_str());
    for (const fbxscenes::BoneInfo &bone : fbxscenes::SkinnedAnimatedBones())
    {
        FbxNode *node = back->FindNodeByName(bone.name.c_str());
        ASSERT_NE(node, nullptr) << bone.name;
        ASSERT_NE(node->GetSkeleton(), nullptr) << bone.name;
        EXPECT_EQ(node->GetSkeleton()->GetSkeletonType(),
                  scene->FindNodeByName(bone.name.c_str())->GetSkeleton()->GetSkeletonType())
            << bone.name;
        EXPECT_EQ(node->GetParent()->GetName(), bone.parent.empty() ? std::string("RootNode") : bone.parent) << bone.name;
    }
    ASSERT_NE(back->FindNodeByName("Mesh0"), nullptr);
    EXPECT_EQ(back->FindNodeByName("Mesh0")->GetSkeleton(), nullptr);
    manager->Destroy();
}
