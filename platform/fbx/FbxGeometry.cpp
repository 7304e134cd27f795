/*
 * Stores mesh data and links it to its skin. Control points live in shared storage that is copied
 * before a change, so writing goes through Edit and reading through Get. Polygons are one flat
 * list of corners plus the offset where each begins, filled by BeginPolygon, AddPolygon and
 * EndPolygon in that order. Deformers, clusters and bones are not stored in members but found
 * through object connections.
 */
#include "FbxGeometry.h"

#include <cstring>

// ---- FbxGeometryBase

void FbxGeometryBase::InitControlPoints(int count)
{
    // Replaces the whole storage: earlier points are dropped, not kept, and geometries that shared
    // them still have theirs. A negative count gives none.
    mControlPoints.Assign(count > 0 ? (size_t)count : 0, FbxVector4(0, 0, 0, 1));
}

FbxVector4 *FbxGeometryBase::GetControlPoints()
{
    // Emptiness is tested through Get, as Edit would allocate storage; Edit then makes sure the
    // caller writes to this geometry's own copy.
    return mControlPoints.Get().empty() ? nullptr : mControlPoints.Edit().data();
}

void FbxGeometryBase::SetControlPointAt(const FbxVector4 &point, int index)
{
    if (index < 0)
        return;
    // Grows to fit: setting index 5 with 3 points gives 6, with 3 and 4 left at (0, 0, 0, 1).
    std::vector<FbxVector4> &points = mControlPoints.Edit();
    if ((size_t)index >= points.size())
        points.resize((size_t)index + 1, FbxVector4(0, 0, 0, 1));
    points[index] = point;
}

FbxVector4 FbxGeometryBase::GetControlPointAt(int index) const
{
    const std::vector<FbxVector4> &points = mControlPoints.Get();
    return index >= 0 && (size_t)index < points.size() ? points[index] : FbxVector4();
}

FbxGeometryElementNormal *FbxGeometryBase::CreateElementNormal()
{
    // Elements are held by pointer, so those handed out earlier stay valid when the vector grows.
    mNormals.emplace_back(new FbxGeometryElementNormal);
    return mNormals.back().get();
}

FbxGeometryElementUV *FbxGeometryBase::CreateElementUV(const char *uvSetName, FbxLayerElement::EType type)
{
    mUVs.emplace_back(new FbxGeometryElementUV);
    FbxGeometryElementUV *uv = mUVs.back().get();
    uv->SetName(uvSetName);
    uv->SetTextureType(type);
    return uv;
}

FbxGeometryElementUV *FbxGeometryBase::GetElementUV(const char *uvSetName) const
{
    for (const auto &uv : mUVs)
        if (uvSetName && std::strcmp(uv->GetName(), uvSetName) == 0)
            return uv.get();
    return nullptr;
}

// ---- FbxGeometry

int FbxGeometry::AddDeformer(FbxDeformer *deformer)
{
    if (!deformer || IsConnectedSrcObject(deformer))
        return -1;
    ConnectSrcObject(deformer);
    return GetSrcObjectCount<FbxDeformer>() - 1;
}

int FbxGeometry::GetDeformerCount() const
{
    return GetSrcObjectCount<FbxDeformer>();
}

int FbxGeometry::GetDeformerCount(int type) const
{
    int n = 0;
    for (int i = 0; FbxDeformer *d = GetSrcObject<FbxDeformer>(i); i++)
        if (d->GetDeformerType() == type)
            n++;
    return n;
}

FbxDeformer *FbxGeometry::GetDeformer(int index) const
{
    return GetSrcObject<FbxDeformer>(index);
}

FbxDeformer *FbxGeometry::GetDeformer(int index, int type, FbxStatus *status) const
{
    // The index counts down only on a type match, because && skips the decrement otherwise. For
    // skin, blend shape, skin, asking for index 1 of eSkin passes the first and returns the third.
    for (int i = 0; FbxDeformer *d = GetSrcObject<FbxDeformer>(i); i++)
        if (d->GetDeformerType() == type && index-- == 0)
        {
            if (status)
                status->Clear();
            return d;
        }
    if (status)
        status->SetCode(FbxStatus::eIndexOutOfRange);
    return nullptr;
}

// ---- FbxMesh

void FbxMesh::BeginPolygon(int, int, int, bool)
{
    // A polygon still open is closed first, so a missing EndPolygon does not merge two polygons.
    if (mInPolygon)
        EndPolygon();
    mPolygonStarts.push_back((int)mPolygonVertices.size());
    mInPolygon = true;
}

void FbxMesh::AddPolygon(int index, int)
{
    if (!mInPolygon)
        return;
    mPolygonVertices.push_back(index);
}

void FbxMesh::EndPolygon()
{
    // Without this check, back() below could be called on an empty list.
    if (!mInPolygon)
        return;
    mInPolygon = false;
    // A polygon without corners is dropped.
    if (mPolygonStarts.back() == (int)mPolygonVertices.size())
        mPolygonStarts.pop_back();
}

int FbxMesh::GetPolygonSize(int polygon) const
{
    if (polygon < 0 || polygon >= (int)mPolygonStarts.size())
        return -1;
    // A polygon ends where the next starts, the last one at the end of the corners: starts 0 and 4
    // with 7 corners give sizes 4 and 3.
    int end = polygon + 1 < (int)mPolygonStarts.size() ? mPolygonStarts[polygon + 1] : (int)mPolygonVertices.size();
    return end - mPolygonStarts[polygon];
}

int FbxMesh::GetPolygonVertex(int polygon, int corner) const
{
    int size = GetPolygonSize(polygon);
    if (size < 0 || corner < 0 || corner >= size)
        return -1;
    return mPolygonVertices[mPolygonStarts[polygon] + corner];
}

// ---- FbxCluster, FbxSkin

void FbxCluster::SetLink(FbxNode *node)
{
    // Every old node has to go, since GetLink returns the first one connected. A null node leaves
    // the cluster without a link.
    while (FbxNode *old = GetSrcObject<FbxNode>())
        DisconnectSrcObject(old);
    if (node)
        ConnectSrcObject(node);
}

void FbxCluster::AddControlPointIndex(int index, double weight)
{
    if (index < 0)
        return;
    // Both arrays grow together, so entry i of one belongs to entry i of the other. A repeated
    // index is kept as a separate entry.
    mIndices.push_back(index);
    mWeights.push_back(weight);
}

bool FbxSkin::AddCluster(FbxCluster *cluster)
{
    if (!cluster || IsConnectedSrcObject(cluster))
        return false;
    return ConnectSrcObject(cluster);
}

FbxCluster *FbxSkin::RemoveCluster(FbxCluster *cluster)
{
    // Only the connection is cut; null is returned when the disconnect fails.
    return DisconnectSrcObject(cluster) ? cluster : nullptr;
}
