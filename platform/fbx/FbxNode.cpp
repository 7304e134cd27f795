/*
 * Keeps the scene tree's links and computes node transforms from the Lcl values. Parent and child,
 * and node and attribute, point at each other, so each change here updates both sides. Transforms
 * are recomputed on every call, and the caches only give the returned references something to
 * refer to.
 */
#include "FbxNode.h"

#include <algorithm>
#include <cstring>

// ---- FbxNodeAttribute

void FbxNodeAttribute::Unlink()
{
    for (FbxNode *n : mNodes)
        if (n->mAttribute == this)
            n->mAttribute = nullptr;
    mNodes.clear();
    FbxObject::Unlink();
}

// ---- FbxNode

FbxNode::FbxNode(FbxManager &manager, const char *name)
    : FbxObject(manager, name),
      LclTranslation(this, "Lcl Translation", &mT),
      LclRotation(this, "Lcl Rotation", &mR),
      LclScaling(this, "Lcl Scaling", &mS)
{
}

void FbxNode::OnCreated(FbxObject *container)
{
    FbxObject::OnCreated(container);
}

void FbxNode::Unlink()
{
    if (mParent)
        mParent->RemoveChild(this);
    // Children are not destroyed; they become parentless. Calling RemoveChild here would change
    // the list during the loop.
    for (FbxNode *c : mChildren)
        c->mParent = nullptr;
    mChildren.clear();
    SetNodeAttribute(nullptr);
    FbxObject::Unlink();
}

bool FbxNode::AddChild(FbxNode *child)
{
    if (!child || child == this)
        return false;
    // An ancestor as child would close a loop, and the walks up and down the tree would not end.
    for (FbxNode *p = mParent; p; p = p->mParent)
        if (p == child)
            return false;
    // Already in place: the child keeps its position among its siblings.
    if (child->mParent == this)
        return true;
    // Leaving the old parent first keeps the node in one child list at a time.
    if (child->mParent)
        child->mParent->RemoveChild(child);
    child->mParent = this;
    mChildren.push_back(child);
    // A node added under a scene's tree belongs to that scene.
    child->JoinSceneOf(this);
    return true;
}

FbxNode *FbxNode::RemoveChild(FbxNode *child)
{
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end())
        return nullptr;
    mChildren.erase(it);
    child->mParent = nullptr;
    return child;
}

int FbxNode::GetChildCount(bool recursive) const
{
    int n = (int)mChildren.size();
    if (recursive)
        for (FbxNode *c : mChildren)
            n += c->GetChildCount(true);
    return n;
}

// Each child's subtree is searched before the next child, so a deep match under the first child
// wins over a direct second child. This node itself is not tested.
FbxNode *FbxNode::FindChild(const char *name, bool recursive, bool initial) const
{
    if (!name)
        return nullptr;
    // `initial` (match names without a namespace) is not needed: names are
    // compared whole.
    (void)initial;
    for (FbxNode *c : mChildren)
    {
        if (std::strcmp(c->GetName(), name) == 0)
            return c;
        if (recursive)
            if (FbxNode *f = c->FindChild(name, true, initial))
                return f;
    }
    return nullptr;
}

FbxNode *FbxNode::FindNodeByName(const char *name)
{
    if (!name)
        return nullptr;
    // Iterative pre-order walk: deep chains of bones must not overflow the stack.
    std::vector<FbxNode *> stack{this};
    while (!stack.empty())
    {
        FbxNode *n = stack.back();
        stack.pop_back();
        if (std::strcmp(n->GetName(), name) == 0)
            return n;
        // Pushed in reverse so that the first child is popped, and therefore visited, first.
        for (size_t i = n->mChildren.size(); i-- > 0;)
            stack.push_back(n->mChildren[i]);
    }
    return nullptr;
}

FbxNodeAttribute *FbxNode::SetNodeAttribute(FbxNodeAttribute *attribute)
{
    FbxNodeAttribute *old = mAttribute;
    // Null here means nothing was replaced, the same result as when there was no attribute before.
    if (old == attribute)
        return nullptr;
    if (old)
    {
        auto &nodes = old->mNodes;
        nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
    }
    mAttribute = attribute;
    if (attribute)
        attribute->mNodes.push_back(this);
    return old;
}

FbxSkeleton *FbxNode::GetSkeleton() const
{
    // Null both without an attribute and with one of another type.
    return dynamic_cast<FbxSkeleton *>(mAttribute);
}

FbxAMatrix &FbxNode::EvaluateLocalTransform(FbxTime, EPivotSet, bool, bool)
{
    mLocalCache.SetTRS(FbxVector4(mT), FbxVector4(mR), FbxVector4(mS));
    return mLocalCache;
}

FbxAMatrix &FbxNode::EvaluateGlobalTransform(FbxTime, EPivotSet, bool, bool)
{
    // Walk up without recursion, then multiply from the top down.
    std::vector<const FbxNode *> chain;
    for (const FbxNode *n = this; n; n = n->mParent)
        chain.push_back(n);
    FbxAMatrix global;
    // The chain ends with the root, so counting down multiplies parents before children. A parent
    // at (10, 0, 0) with scale 2 puts a child at local (1, 0, 0) at (12, 0, 0).
    for (size_t i = chain.size(); i-- > 0;)
    {
        const FbxNode *n = chain[i];
        FbxAMatrix local;
        local.SetTRS(FbxVector4(n->mT), FbxVector4(n->mR), FbxVector4(n->mS));
        global = global * local;
    }
    mGlobalCache = global;
    return mGlobalCache;
}
