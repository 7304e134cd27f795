#include "FbxNode.h"

#include <algorithm>
#include <cstring>

#include "FbxAnimation.h"
#include "FbxGeometry.h"
#include "FbxScene.h"

// ---- FbxProperty

namespace {

const char *CurveNodeName(const char *property)
{
    if (std::strcmp(property, "Lcl Translation") == 0)
        return FBXSDK_CURVENODE_TRANSLATION;
    if (std::strcmp(property, "Lcl Rotation") == 0)
        return FBXSDK_CURVENODE_ROTATION;
    if (std::strcmp(property, "Lcl Scaling") == 0)
        return FBXSDK_CURVENODE_SCALING;
    return property;
}

} // namespace

FbxAnimCurveNode *FbxProperty::GetCurveNode(FbxAnimLayer *layer, bool create)
{
    if (!mOwner || !layer)
        return nullptr;
    for (FbxAnimCurveNode *cn : mOwner->GetPropertyCurveNodes())
        if (std::strcmp(cn->GetProperty().GetName(), GetName()) == 0 && cn->IsConnectedDstObject(layer))
            return cn;
    if (!create)
        return nullptr;
    FbxObject *container = layer->GetScene() ? static_cast<FbxObject *>(layer->GetScene()) : mOwner->GetScene();
    FbxAnimCurveNode *cn = container ? FbxAnimCurveNode::Create(container, CurveNodeName(GetName()))
                                     : FbxAnimCurveNode::Create(layer->GetFbxManager(), CurveNodeName(GetName()));
    if (!cn)
        return nullptr;
    FbxDouble3 v = mDouble3 ? *mDouble3 : FbxDouble3();
    cn->AddChannel(FBXSDK_CURVENODE_COMPONENT_X, v[0]);
    cn->AddChannel(FBXSDK_CURVENODE_COMPONENT_Y, v[1]);
    cn->AddChannel(FBXSDK_CURVENODE_COMPONENT_Z, v[2]);
    layer->AddMember(cn);
    cn->SetProperty(*this);
    return cn;
}

FbxAnimCurve *FbxProperty::GetCurve(FbxAnimLayer *layer, const char *channel, bool create)
{
    if (!channel)
        return nullptr;
    FbxAnimCurveNode *cn = GetCurveNode(layer, false);
    if (!cn)
    {
        // Do not leave a curve node behind for a channel that does not exist.
        if (!create || (std::strcmp(channel, "X") && std::strcmp(channel, "Y") && std::strcmp(channel, "Z")))
            return nullptr;
        cn = GetCurveNode(layer, true);
        if (!cn)
            return nullptr;
    }
    int index = cn->GetChannelIndex(channel);
    if (index < 0)
        return nullptr;
    FbxAnimCurve *curve = cn->GetCurve((unsigned)index);
    if (!curve && create)
        curve = cn->CreateCurve(cn->GetName(), (unsigned)index);
    return curve;
}

bool FbxProperty::IsAnimated() const
{
    if (!mOwner)
        return false;
    for (FbxAnimCurveNode *cn : mOwner->GetPropertyCurveNodes())
        if (std::strcmp(cn->GetProperty().GetName(), GetName()) == 0)
            return true;
    return false;
}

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
    for (FbxNode *p = mParent; p; p = p->mParent)
        if (p == child)
            return false;
    if (child->mParent == this)
        return true;
    if (child->mParent)
        child->mParent->RemoveChild(child);
    child->mParent = this;
    mChildren.push_back(child);
    // A node added under a scene's tree belongs to that scene.
    if (GetScene() && !child->GetScene())
        child->JoinScene(GetScene());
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
        for (size_t i = n->mChildren.size(); i-- > 0;)
            stack.push_back(n->mChildren[i]);
    }
    return nullptr;
}

FbxNodeAttribute *FbxNode::SetNodeAttribute(FbxNodeAttribute *attribute)
{
    FbxNodeAttribute *old = mAttribute;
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
    return dynamic_cast<FbxSkeleton *>(mAttribute);
}

FbxMesh *FbxNode::GetMesh() const
{
    return dynamic_cast<FbxMesh *>(mAttribute);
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
