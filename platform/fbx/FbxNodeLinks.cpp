// The calls of FbxNode.h that reach the classes built on nodes: the curve
// nodes and curves of a property (FbxAnimation.h) and a node's mesh
// (FbxGeometry.h). They live here so that FbxNode.cpp needs nothing above it.
#include "FbxNode.h"

#include <cstring>

#include "FbxAnimation.h"
#include "FbxGeometry.h"
#include "FbxScene.h"

// ---- FbxProperty

namespace {

// Only the three transform properties have a curve node name of their own; any other property
// lends its name to its curve node.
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
    // A match needs both the property's name and a link to this layer, so a property can have a
    // separate curve node on each layer.
    for (FbxObject *o : mOwner->GetPropertyCurveNodes())
    {
        FbxAnimCurveNode *cn = static_cast<FbxAnimCurveNode *>(o);
        if (std::strcmp(cn->GetProperty().GetName(), GetName()) == 0 && cn->IsConnectedDstObject(layer))
            return cn;
    }
    if (!create)
        return nullptr;
    // The layer's scene is preferred to the owner's; with neither, the node is made from the
    // layer's manager alone.
    FbxObject *container = layer->GetScene() ? static_cast<FbxObject *>(layer->GetScene()) : mOwner->GetScene();
    FbxAnimCurveNode *cn = container ? FbxAnimCurveNode::Create(container, CurveNodeName(GetName()))
                                     : FbxAnimCurveNode::Create(layer->GetFbxManager(), CurveNodeName(GetName()));
    if (!cn)
        return nullptr;
    // The channels start from the property's present value, so (1, 2, 3) gives X 1, Y 2 and Z 3.
    FbxDouble3 v = mDouble3 ? *mDouble3 : FbxDouble3();
    cn->AddChannel(FBXSDK_CURVENODE_COMPONENT_X, v[0]);
    cn->AddChannel(FBXSDK_CURVENODE_COMPONENT_Y, v[1]);
    cn->AddChannel(FBXSDK_CURVENODE_COMPONENT_Z, v[2]);
    // The search at the top tests both the layer link and the property, so a node lacking either
    // would not be found again and the next call would make another.
    layer->AddMember(cn);
    cn->SetProperty(*this);
    return cn;
}

FbxAnimCurve *FbxProperty::GetCurve(FbxAnimLayer *layer, const char *channel, bool create)
{
    if (!channel)
        return nullptr;
    // The first look creates nothing, so the channel name can be tested before a node is made.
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

// True for a curve node on whatever layer, even one whose channels have no curve yet.
bool FbxProperty::IsAnimated() const
{
    if (!mOwner)
        return false;
    for (FbxObject *o : mOwner->GetPropertyCurveNodes())
        if (std::strcmp(static_cast<FbxAnimCurveNode *>(o)->GetProperty().GetName(), GetName()) == 0)
            return true;
    return false;
}

// ---- FbxNode

FbxMesh *FbxNode::GetMesh() const
{
    // Null both when the node has no attribute and when the attribute is of another kind.
    return dynamic_cast<FbxMesh *>(GetNodeAttribute());
}
