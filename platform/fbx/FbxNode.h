#ifndef COBALT_FBX_NODE_H
#define COBALT_FBX_NODE_H

// Nodes of the scene tree, their properties and their attributes.

#include "FbxObject.h"
#include "FbxTime.h"

class FbxAnimLayer;
class FbxAnimCurve;
class FbxAnimCurveNode;
class FbxNode;
class FbxSkeleton;
class FbxMesh;

#define FBXSDK_CURVENODE_COMPONENT_X "X"
#define FBXSDK_CURVENODE_COMPONENT_Y "Y"
#define FBXSDK_CURVENODE_COMPONENT_Z "Z"
#define FBXSDK_CURVENODE_TRANSLATION "T"
#define FBXSDK_CURVENODE_ROTATION "R"
#define FBXSDK_CURVENODE_SCALING "S"

// A handle on a named property of an object. Copies refer to the same
// property. Its animation lives in curve nodes, one per animation layer.
class FbxProperty
{
public:
    FbxProperty() {}
    FbxProperty(FbxObject *owner, const char *name, FbxDouble3 *value)
        : mOwner(owner), mName(name), mDouble3(value) {}

    bool IsValid() const { return mOwner != nullptr; }
    const char *GetName() const { return mName ? mName : ""; }
    FbxObject *GetFbxObject() const { return mOwner; }
    // The three-double value of the property, or null for another type.
    FbxDouble3 *GetDouble3() const { return mDouble3; }

    // The curve node of the property on a layer; with create, one is made
    // (named "T", "R", "S" for the Lcl properties, else after the property)
    // with channels "X", "Y", "Z" holding the property value and joined to
    // the layer.
    FbxAnimCurveNode *GetCurveNode(FbxAnimLayer *layer, bool create = false);
    // The curve of one channel ("X", "Y" or "Z") on a layer; with create,
    // the curve node and the curve are made when missing. Null for an
    // unknown channel or, without create, when the channel is not animated.
    FbxAnimCurve *GetCurve(FbxAnimLayer *layer, const char *channel, bool create = false);
    // True when the property has a curve node on any layer.
    bool IsAnimated() const;

    bool operator==(const FbxProperty &o) const
    {
        return mOwner == o.mOwner && std::string(GetName()) == o.GetName();
    }

protected:
    FbxObject *mOwner = nullptr;
    const char *mName = nullptr;   // a string literal
    FbxDouble3 *mDouble3 = nullptr;
};

template <class T> class FbxPropertyT;

template <> class FbxPropertyT<FbxDouble3> : public FbxProperty
{
public:
    FbxPropertyT() {}
    FbxPropertyT(FbxObject *owner, const char *name, FbxDouble3 *value) : FbxProperty(owner, name, value) {}

    bool Set(const FbxDouble3 &value)
    {
        if (!mDouble3)
            return false;
        *mDouble3 = value;
        return true;
    }
    FbxDouble3 Get() const { return mDouble3 ? *mDouble3 : FbxDouble3(); }
};

// What a node is: skeleton bone, mesh, ...
class FbxNodeAttribute : public FbxObject
{
public:
    enum EType
    {
        eUnknown,
        eNull,
        eMarker,
        eSkeleton,
        eMesh,
        eNurbs,
        ePatch,
        eCamera,
        eCameraStereo,
        eCameraSwitcher,
        eLight,
        eOpticalReference,
        eOpticalMarker,
        eNurbsCurve,
        eTrimNurbsSurface,
        eBoundary,
        eNurbsSurface,
        eShape,
        eLODGroup,
        eSubDiv,
        eCachedEffect,
        eLine
    };

    FbxNodeAttribute(FbxManager &manager, const char *name) : FbxObject(manager, name) {}
    virtual EType GetAttributeType() const { return eUnknown; }

    // The nodes that carry this attribute.
    int GetNodeCount() const { return (int)mNodes.size(); }
    FbxNode *GetNode(int index = 0) const
    {
        return index >= 0 && index < (int)mNodes.size() ? mNodes[index] : nullptr;
    }

protected:
    void Unlink() override;

private:
    friend class FbxNode;
    std::vector<FbxNode *> mNodes;
};

class FbxSkeleton : public FbxNodeAttribute
{
    COBALT_FBX_OBJECT(FbxSkeleton, FbxNodeAttribute)

    enum EType { eRoot, eLimb, eLimbNode, eEffector };

    FbxNodeAttribute::EType GetAttributeType() const override { return FbxNodeAttribute::eSkeleton; }
    void SetSkeletonType(EType type) { mType = type; }
    EType GetSkeletonType() const { return mType; }
    bool IsSkeletonRoot() const { return mType == eRoot; }

private:
    EType mType = eRoot;
};

class FbxNode : public FbxObject
{
public:
    static FbxNode *Create(FbxManager *manager, const char *name)
    {
        return FbxObject::CreateInstance<FbxNode>(manager, nullptr, name);
    }
    static FbxNode *Create(FbxObject *container, const char *name)
    {
        return FbxObject::CreateInstance<FbxNode>(container ? container->GetFbxManager() : nullptr, container, name);
    }
    FbxNode(FbxManager &manager, const char *name);

    enum EPivotSet { eSourcePivot, eDestinationPivot };

    // Local transform: translation, rotation (Euler XYZ degrees), scaling.
    FbxPropertyT<FbxDouble3> LclTranslation;
    FbxPropertyT<FbxDouble3> LclRotation;
    FbxPropertyT<FbxDouble3> LclScaling;

    // Hierarchy. AddChild moves a node that has a parent; it refuses null,
    // the node itself and its ancestors.
    bool AddChild(FbxNode *child);
    FbxNode *RemoveChild(FbxNode *child);
    FbxNode *GetParent() const { return mParent; }
    int GetChildCount(bool recursive = false) const;
    FbxNode *GetChild(int index) const
    {
        return index >= 0 && index < (int)mChildren.size() ? mChildren[index] : nullptr;
    }
    // A child (recursive: a descendant, depth first) of that exact name.
    FbxNode *FindChild(const char *name, bool recursive = true, bool initial = false) const;
    // This node or the first descendant (depth first, pre-order) of that name.
    FbxNode *FindNodeByName(const char *name);
    FbxNode *FindNodeByName(const std::string &name) { return FindNodeByName(name.c_str()); }

    // Attribute. Setting one returns the one it replaces (or null).
    FbxNodeAttribute *SetNodeAttribute(FbxNodeAttribute *attribute);
    FbxNodeAttribute *GetNodeAttribute() const { return mAttribute; }
    int GetNodeAttributeCount() const { return mAttribute ? 1 : 0; }
    FbxSkeleton *GetSkeleton() const;
    FbxMesh *GetMesh() const;

    // Transforms from the Lcl properties (T * R * S; no pivots, offsets or
    // pre/post rotations). The time is not used: curves are not evaluated.
    // The result stays valid until the next call on this node.
    FbxAMatrix &EvaluateLocalTransform(FbxTime time = FBXSDK_TIME_INFINITE, EPivotSet pivotSet = eSourcePivot,
                                       bool applyTarget = false, bool forceEval = false);
    FbxAMatrix &EvaluateGlobalTransform(FbxTime time = FBXSDK_TIME_INFINITE, EPivotSet pivotSet = eSourcePivot,
                                        bool applyTarget = false, bool forceEval = false);

protected:
    void OnCreated(FbxObject *container) override;
    void Unlink() override;

private:
    friend class FbxNodeAttribute;
    FbxDouble3 mT{0, 0, 0}, mR{0, 0, 0}, mS{1, 1, 1};
    FbxNode *mParent = nullptr;
    std::vector<FbxNode *> mChildren;
    FbxNodeAttribute *mAttribute = nullptr;
    FbxAMatrix mLocalCache, mGlobalCache;
};

#endif
