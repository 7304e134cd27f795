/*
 * Defines the length units as centimetres per unit and keeps the scene's two plain pointers, root
 * node and current animation stack, in step with its creation, unlinking and loss of members.
 */
#include "FbxScene.h"

#include <cstring>

const FbxSystemUnit FbxSystemUnit::mm(0.1);
const FbxSystemUnit FbxSystemUnit::cm(1.0);
const FbxSystemUnit FbxSystemUnit::dm(10.0);
const FbxSystemUnit FbxSystemUnit::m(100.0);
const FbxSystemUnit FbxSystemUnit::km(100000.0);
const FbxSystemUnit FbxSystemUnit::Inch(2.54);
const FbxSystemUnit FbxSystemUnit::Foot(30.48);
const FbxSystemUnit FbxSystemUnit::Yard(91.44);
const FbxSystemUnit FbxSystemUnit::Mile(160934.4);

void FbxScene::OnCreated(FbxObject *container)
{
    FbxCollection::OnCreated(container);
    mRoot = FbxNode::Create(this, "RootNode");
}

void FbxScene::Unlink()
{
    // Cleared ahead of the base call, so code run from it finds neither pointer set.
    mRoot = nullptr;
    mCurrentStack = nullptr;
    FbxCollection::Unlink();
}

void FbxScene::ForgetMember(FbxObject *member)
{
    if (member == mCurrentStack)
        mCurrentStack = nullptr;
}

FbxNode *FbxScene::FindNodeByName(const char *name) const
{
    return mRoot && name ? mRoot->FindNodeByName(name) : nullptr;
}
