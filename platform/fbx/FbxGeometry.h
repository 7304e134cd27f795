#ifndef COBALT_FBX_GEOMETRY_H
#define COBALT_FBX_GEOMETRY_H

// Meshes with their layer elements, and the skin deformer with its clusters.

#include <memory>
#include <vector>

#include "FbxNode.h"

// Values held by reference, copy on write: arrays made to share their
// values (Share) read one storage until one of them is changed, which first
// takes a copy of its own. For a scene built and written on one thread.
template <class T> class FbxSharedValues
{
public:
    const std::vector<T> &Get() const { return mValues ? *mValues : Empty(); }
    // The values to change: this array's own, copied first when shared.
    std::vector<T> &Edit()
    {
        if (!mValues)
            mValues = std::make_shared<std::vector<T>>();
        else if (mValues.use_count() > 1)
            mValues = std::make_shared<std::vector<T>>(*mValues);
        return *mValues;
    }
    // New values of its own, leaving any shared ones to the others.
    void Assign(size_t count, const T &value) { mValues = std::make_shared<std::vector<T>>(count, value); }
    void Share(const FbxSharedValues &other) { mValues = other.mValues; }
    void Release() { mValues.reset(); }
    // The storage the values lie in: the same for arrays that share them,
    // and told apart from every other storage for as long as the returned
    // reference lives (it does not keep the values). Empty when there are
    // no values.
    std::weak_ptr<const void> Storage() const { return mValues; }

private:
    static const std::vector<T> &Empty()
    {
        static const std::vector<T> empty;
        return empty;
    }
    std::shared_ptr<std::vector<T>> mValues;
};

template <class T> class FbxLayerElementArrayTemplate
{
public:
    int Add(const T &value)
    {
        std::vector<T> &data = mData.Edit();
        data.push_back(value);
        return (int)data.size() - 1;
    }
    int GetCount() const { return (int)Data().size(); }
    void SetCount(int count) { mData.Edit().resize(count > 0 ? (size_t)count : 0); }
    void Resize(int count) { SetCount(count); }
    void Reserve(int count) { if (count > 0) mData.Edit().reserve((size_t)count); }
    void Clear() { mData.Release(); }
    T GetAt(int index) const
    {
        const std::vector<T> &data = Data();
        return index >= 0 && index < (int)data.size() ? data[index] : T();
    }
    bool SetAt(int index, const T &value)
    {
        if (index < 0 || index >= GetCount())
            return false;
        mData.Edit()[index] = value;
        return true;
    }
    T operator[](int index) const { return GetAt(index); }

    const std::vector<T> &Data() const { return mData.Get(); }
    // Writable values (copied first when shared with another array).
    std::vector<T> &Data() { return mData.Edit(); }

    // Holds the same values as `other` without copying them, until either
    // array is changed.
    void Share(const FbxLayerElementArrayTemplate &other) { mData.Share(other.mData); }
    // Frees this array's values (the count becomes 0).
    void Release() { mData.Release(); }
    std::weak_ptr<const void> Storage() const { return mData.Storage(); }

private:
    FbxSharedValues<T> mData;
};

class FbxLayerElement
{
public:
    enum EType
    {
        eUnknown,
        eNormal,
        eBiNormal,
        eTangent,
        eMaterial,
        ePolygonGroup,
        eUV,
        eVertexColor,
        eSmoothing,
        eVertexCrease,
        eEdgeCrease,
        eHole,
        eUserData,
        eVisibility,
        eTextureDiffuse,
        eTextureDiffuseFactor,
        eTextureEmissive,
        eTextureEmissiveFactor,
        eTextureAmbient,
        eTextureAmbientFactor,
        eTextureSpecular,
        eTextureSpecularFactor,
        eTextureShininess,
        eTextureNormalMap,
        eTextureBump,
        eTextureTransparency,
        eTextureTransparencyFactor,
        eTextureReflection,
        eTextureReflectionFactor,
        eTextureDisplacement,
        eTextureDisplacementVector
    };
    enum EMappingMode { eNone, eByControlPoint, eByPolygonVertex, eByPolygon, eByEdge, eAllSame };
    enum EReferenceMode { eDirect, eIndex, eIndexToDirect };

    virtual ~FbxLayerElement() {}

    const char *GetName() const { return mName.c_str(); }
    void SetName(const char *name) { mName = name ? name : ""; }
    EMappingMode GetMappingMode() const { return mMapping; }
    void SetMappingMode(EMappingMode mode) { mMapping = mode; }
    EReferenceMode GetReferenceMode() const { return mReference; }
    void SetReferenceMode(EReferenceMode mode) { mReference = mode; }

protected:
    std::string mName;
    EMappingMode mMapping = eNone;
    EReferenceMode mReference = eDirect;
};

// A layer element with values (the direct array) and, for the indexed
// reference modes, an index array into them.
template <class T> class FbxLayerElementTemplate : public FbxLayerElement
{
public:
    FbxLayerElementArrayTemplate<T> &GetDirectArray() { return mDirect; }
    const FbxLayerElementArrayTemplate<T> &GetDirectArray() const { return mDirect; }
    FbxLayerElementArrayTemplate<int> &GetIndexArray() { return mIndex; }
    const FbxLayerElementArrayTemplate<int> &GetIndexArray() const { return mIndex; }

private:
    FbxLayerElementArrayTemplate<T> mDirect;
    FbxLayerElementArrayTemplate<int> mIndex;
};

class FbxLayerElementNormal : public FbxLayerElementTemplate<FbxVector4>
{
};

class FbxLayerElementUV : public FbxLayerElementTemplate<FbxVector2>
{
public:
    // The texture channel of the UV set (eTextureDiffuse, ...).
    FbxLayerElement::EType GetTextureType() const { return mTextureType; }
    void SetTextureType(FbxLayerElement::EType type) { mTextureType = type; }

private:
    FbxLayerElement::EType mTextureType = eTextureDiffuse;
};

typedef FbxLayerElementNormal FbxGeometryElementNormal;
typedef FbxLayerElementUV FbxGeometryElementUV;

class FbxDeformer;
class FbxSkin;

// Control points and layer elements.
class FbxGeometryBase : public FbxNodeAttribute
{
public:
    FbxGeometryBase(FbxManager &manager, const char *name) : FbxNodeAttribute(manager, name) {}

    // Sets the number of control points; new ones are (0, 0, 0, 1).
    void InitControlPoints(int count);
    int GetControlPointsCount() const { return (int)mControlPoints.Get().size(); }
    // Writable array of GetControlPointsCount() points (null when empty).
    FbxVector4 *GetControlPoints();
    const FbxVector4 *GetControlPoints() const
    {
        return mControlPoints.Get().empty() ? nullptr : mControlPoints.Get().data();
    }
    void SetControlPointAt(const FbxVector4 &point, int index);
    FbxVector4 GetControlPointAt(int index) const;

    // Each call adds an element on the next layer (layer 0 first).
    FbxGeometryElementNormal *CreateElementNormal();
    FbxGeometryElementUV *CreateElementUV(const char *uvSetName,
                                          FbxLayerElement::EType type = FbxLayerElement::eTextureDiffuse);
    int GetElementNormalCount() const { return (int)mNormals.size(); }
    FbxGeometryElementNormal *GetElementNormal(int index = 0) const
    {
        return index >= 0 && index < (int)mNormals.size() ? mNormals[index].get() : nullptr;
    }
    int GetElementUVCount() const { return (int)mUVs.size(); }
    FbxGeometryElementUV *GetElementUV(int index = 0) const
    {
        return index >= 0 && index < (int)mUVs.size() ? mUVs[index].get() : nullptr;
    }
    FbxGeometryElementUV *GetElementUV(const char *uvSetName) const;

    // Holds the control points of `other` without copying them, until
    // either geometry changes its own: meshes drawing one vertex buffer
    // keep it once.
    void ShareControlPoints(const FbxGeometryBase &other) { mControlPoints.Share(other.mControlPoints); }
    // The storage of the control points, the same for geometries that share
    // them (see FbxSharedValues::Storage).
    std::weak_ptr<const void> ControlPointsStorage() const { return mControlPoints.Storage(); }

    // Frees the control points (the count becomes 0), for a writer that
    // consumes the scene as it goes.
    void ReleaseControlPoints() { mControlPoints.Release(); }

private:
    FbxSharedValues<FbxVector4> mControlPoints;
    std::vector<std::unique_ptr<FbxGeometryElementNormal>> mNormals;
    std::vector<std::unique_ptr<FbxGeometryElementUV>> mUVs;
};

class FbxGeometry : public FbxGeometryBase
{
public:
    FbxGeometry(FbxManager &manager, const char *name) : FbxGeometryBase(manager, name) {}

    // Binds a deformer; returns its index, or -1 for null or one already bound.
    int AddDeformer(FbxDeformer *deformer);
    int GetDeformerCount() const;
    int GetDeformerCount(int type) const;   // FbxDeformer::EDeformerType
    FbxDeformer *GetDeformer(int index) const;
    FbxDeformer *GetDeformer(int index, int type, FbxStatus *status = nullptr) const;
};

class FbxMesh : public FbxGeometry
{
    COBALT_FBX_OBJECT(FbxMesh, FbxGeometry)

    FbxNodeAttribute::EType GetAttributeType() const override { return FbxNodeAttribute::eMesh; }

    // Polygons: BeginPolygon, one AddPolygon per corner, EndPolygon.
    // Material, texture, group and legacy arguments are accepted and not kept.
    void BeginPolygon(int material = -1, int texture = -1, int group = -1, bool legacy = true);
    void AddPolygon(int index, int textureUVIndex = -1);
    void EndPolygon();
    // Room for this many polygons / corners in all, so that adding them
    // one by one does not grow the arrays step by step.
    void ReservePolygonCount(int count) { if (count > 0) mPolygonStarts.reserve((size_t)count); }
    void ReservePolygonVertexCount(int count) { if (count > 0) mPolygonVertices.reserve((size_t)count); }

    int GetPolygonCount() const { return (int)mPolygonStarts.size(); }
    int GetPolygonSize(int polygon) const;
    // Control point of one corner, -1 when out of range.
    int GetPolygonVertex(int polygon, int corner) const;
    int GetPolygonVertexCount() const { return (int)mPolygonVertices.size(); }
    // All corners of all polygons in order.
    int *GetPolygonVertices() { return mPolygonVertices.empty() ? nullptr : mPolygonVertices.data(); }
    const std::vector<int> &PolygonVertices() const { return mPolygonVertices; }
    const std::vector<int> &PolygonStarts() const { return mPolygonStarts; }
    // Frees every polygon (the counts become 0).
    void ReleasePolygons()
    {
        std::vector<int>().swap(mPolygonVertices);
        std::vector<int>().swap(mPolygonStarts);
    }

private:
    std::vector<int> mPolygonVertices;
    std::vector<int> mPolygonStarts;
    bool mInPolygon = false;
};

class FbxDeformer : public FbxObject
{
public:
    enum EDeformerType { eUnknown, eSkin, eBlendShape, eVertexCache };

    FbxDeformer(FbxManager &manager, const char *name) : FbxObject(manager, name) {}
    virtual EDeformerType GetDeformerType() const { return eUnknown; }
};

class FbxSubDeformer : public FbxObject
{
public:
    FbxSubDeformer(FbxManager &manager, const char *name) : FbxObject(manager, name) {}
};

class FbxCluster : public FbxSubDeformer
{
    COBALT_FBX_OBJECT(FbxCluster, FbxSubDeformer)

    enum ELinkMode { eNormalize, eAdditive, eTotalOne };

    // The bone node (kept as the cluster's source node).
    void SetLink(FbxNode *node);
    FbxNode *GetLink() const { return GetSrcObject<FbxNode>(); }
    void SetLinkMode(ELinkMode mode) { mLinkMode = mode; }
    ELinkMode GetLinkMode() const { return mLinkMode; }

    // Weights per control point, in the order added.
    void AddControlPointIndex(int index, double weight);
    // Room for this many weights in all.
    void ReserveControlPointIndices(int count)
    {
        if (count > 0)
        {
            mIndices.reserve((size_t)count);
            mWeights.reserve((size_t)count);
        }
    }
    int GetControlPointIndicesCount() const { return (int)mIndices.size(); }
    int *GetControlPointIndices() { return mIndices.empty() ? nullptr : mIndices.data(); }
    double *GetControlPointWeights() { return mWeights.empty() ? nullptr : mWeights.data(); }
    const std::vector<int> &Indices() const { return mIndices; }
    const std::vector<double> &Weights() const { return mWeights; }
    // Frees every weight (the count becomes 0).
    void ReleaseControlPointIndices()
    {
        std::vector<int>().swap(mIndices);
        std::vector<double>().swap(mWeights);
    }

    // The transform matrix is the global matrix of the mesh node at bind
    // time (identity when never set); the transform-link matrix is the
    // global matrix of the linked bone at bind time.
    void SetTransformMatrix(const FbxAMatrix &m) { mTransform = m; mTransformSet = true; }
    FbxAMatrix &GetTransformMatrix(FbxAMatrix &m) const { return m = mTransform; }
    bool IsTransformMatrixSet() const { return mTransformSet; }
    void SetTransformLinkMatrix(const FbxAMatrix &m) { mTransformLink = m; }
    FbxAMatrix &GetTransformLinkMatrix(FbxAMatrix &m) const { return m = mTransformLink; }

private:
    ELinkMode mLinkMode = eNormalize;
    std::vector<int> mIndices;
    std::vector<double> mWeights;
    FbxAMatrix mTransform, mTransformLink;
    bool mTransformSet = false;
};

// The skin: a set of clusters bound to one geometry.
class FbxSkin : public FbxDeformer
{
    COBALT_FBX_OBJECT(FbxSkin, FbxDeformer)

    EDeformerType GetDeformerType() const override { return eSkin; }

    // Returns false for null or a cluster already in the skin.
    bool AddCluster(FbxCluster *cluster);
    FbxCluster *RemoveCluster(FbxCluster *cluster);
    int GetClusterCount() const { return GetSrcObjectCount<FbxCluster>(); }
    FbxCluster *GetCluster(int index) const { return GetSrcObject<FbxCluster>(index); }
    FbxGeometry *GetGeometry() const { return GetDstObject<FbxGeometry>(); }
};

#endif
