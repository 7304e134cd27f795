// Scene model to the record tree of a binary FBX file.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#include "FbxWriter.h"
#include "fbxsdk.h"

namespace fbxfile {

namespace {

const char kCreator[] = "Cobalt tools FBX writer";

// Leaves `block` false, so the record is written without the closing null record that a block
// gets.
FbxRecord Leaf(const char *name, std::vector<FbxProperty> props)
{
    FbxRecord r;
    r.name = name;
    r.props = std::move(props);
    return r;
}

FbxRecord Block(const char *name, std::vector<FbxProperty> props = {})
{
    FbxRecord r = Leaf(name, std::move(props));
    r.block = true;
    return r;
}

// The reference points into parent.children, so the next record added to the same parent may move
// it. Fill the block completely before adding its sibling, as the callers here do.
FbxRecord &AddBlock(FbxRecord &parent, const char *name, std::vector<FbxProperty> props = {})
{
    parent.children.push_back(Block(name, std::move(props)));
    return parent.children.back();
}

void AddLeaf(FbxRecord &parent, const char *name, std::vector<FbxProperty> props)
{
    parent.children.push_back(Leaf(name, std::move(props)));
}

// Joins name and class with the two bytes 0 and 1: "Cube" and "Model" give 4 + 2 + 5 = 11 bytes.
// The zero is appended as a character, since a C string would end there. A null name counts as
// empty.
std::string ObjectName(const char *name, const char *cls)
{
    std::string s = name ? name : "";
    s += '\0';
    s += '\x01';
    s += cls;
    return s;
}

// Properties70 entries.
struct P70
{
    // Callers move this record into its parent once all entries are in, so nothing may be added to
    // the P70 after that.
    FbxRecord rec = Block("Properties70");

    // An entry is four strings followed by its values, so a vector has seven properties and an
    // entry with an empty `v`, such as SourceObject, has just the four strings.
    void Add(const char *name, const char *type, const char *label, const char *flags, std::vector<FbxProperty> v)
    {
        // Sized once: one entry per node property, held until the file is written.
        std::vector<FbxProperty> props;
        props.reserve(4 + v.size());
        props.push_back(FbxProperty::String(name));
        props.push_back(FbxProperty::String(type));
        props.push_back(FbxProperty::String(label));
        props.push_back(FbxProperty::String(flags));
        for (auto &p : v)
            props.push_back(std::move(p));
        rec.children.push_back(Leaf("P", std::move(props)));
    }
    void Int(const char *name, int v) { Add(name, "int", "Integer", "", {FbxProperty::Int(v)}); }
    void Enum(const char *name, int v) { Add(name, "enum", "", "", {FbxProperty::Int(v)}); }
    void Double(const char *name, double v) { Add(name, "double", "Number", "", {FbxProperty::Double(v)}); }
    void Time(const char *name, int64_t v) { Add(name, "KTime", "Time", "", {FbxProperty::Long(v)}); }
    void String(const char *name, const std::string &v) { Add(name, "KString", "", "", {FbxProperty::String(v)}); }
    void Vector(const char *name, const FbxDouble3 &v, bool animated)
    {
        // The property's name serves as its type too. The flag "A+" rather than "A" tells a reader
        // that curves drive the value, which is then the static one.
        Add(name, name, "", animated ? "A+" : "A",
            {FbxProperty::Double(v[0]), FbxProperty::Double(v[1]), FbxProperty::Double(v[2])});
    }
};

FbxProperty Matrix(const FbxAMatrix &m)
{
    return FbxProperty::Doubles(std::vector<double>(m.Buffer(), m.Buffer() + 16));
}

const char *MappingName(FbxLayerElement::EMappingMode m)
{
    switch (m)
    {
    case FbxLayerElement::eByControlPoint: return "ByVertice";
    case FbxLayerElement::eByPolygonVertex: return "ByPolygonVertex";
    case FbxLayerElement::eByPolygon: return "ByPolygon";
    case FbxLayerElement::eByEdge: return "ByEdge";
    case FbxLayerElement::eAllSame: return "AllSame";
    default: return "NoMappingInformation";
    }
}

// Compares bits because one of the values compared is two integers packed into a float, whose
// numeric value means nothing. It also keeps 0.0 and -0.0 apart, which == would merge.
bool SameFloatBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Turns one scene into the top-level records. Objects, connections and counts pile up in the
// members while the scene is walked, and the sections that summarise them are made last. An
// instance serves for one Build, which moves mObjects out and leaves the ids, counts and
// connections filled. The scene's objects are held by plain pointer, so the scene must outlive the
// writer.
class SceneWriter
{
public:
    // With `release`, the arrays of every mesh and cluster go as soon as
    // their records are built (the scene must then be one the caller may
    // change). With a deflater the records are for writing only: objects
    // and connections are laid out as bytes as they are finished.
    SceneWriter(const FbxScene &scene, uint32_t version, ArrayDeflater *deflater, bool release = false)
        : mScene(scene), mVersion(version), mDeflater(deflater), mRelease(release)
    {
        if (mDeflater)
            mObjectPacker.reset(new RecordPacker(version));
    }

    bool Build(std::vector<FbxRecord> &out, std::string &error);

private:
    // Ids start at 1000000000 and rise by one, the first going to the document. None is ever 0,
    // the id that stands for the root node in connections.
    int64_t NewId() { return mNextId++; }
    bool Fail(const std::string &e)
    {
        mError = e;
        return false;
    }
    // The empty property name is what makes Connections write the link as object to object ("OO").
    // A link made by ConnectProperty needs a name that is not empty to come out as "OP".
    void Connect(int64_t child, int64_t parent) { mConnections.push_back({child, parent, ""}); }
    void ConnectProperty(int64_t src, int64_t dst, const std::string &prop) { mConnections.push_back({src, dst, prop}); }
    void Count(const char *type) { mCounts[type]++; }
    // A leaf holding one array, moved in (and handed to the deflater).
    void AddArray(FbxRecord &parent, const char *name, FbxProperty array)
    {
        FbxRecord r;
        r.name = name;
        // The array is put in its final vector before the deflater sees it. Moving `r` into the
        // parent then carries that vector's storage along, so the property keeps its address.
        r.props.push_back(std::move(array));
        if (mDeflater)
            mDeflater->Add(r.props.back());
        parent.children.push_back(std::move(r));
    }
    // A leaf holding the array that `build` makes of the values in
    // `storage`, named `name`. With a deflater, the property it becomes is
    // kept by storage while other holders of the values remain: another mesh
    // holding the same values (shared, not copied) gets that property again,
    // its bytes built and deflated once.
    template <class Build>
    void AddValuesArray(FbxRecord &parent, const char *name, const std::weak_ptr<const void> &storage, Build build)
    {
        // An expired storage is not looked up. Empty weak pointers all compare as equal in the
        // map, so without this test two unrelated arrays without storage could be taken for one
        // another.
        if (mDeflater && !storage.expired())
        {
            auto known = mValueArrays.find(storage);
            // The name must match too, because the same values under another record name may be
            // laid out with a different number of components. Such an array is built anew.
            if (known != mValueArrays.end() && known->second.name == name)
            {
                FbxRecord r;
                r.name = name;
                // This copy is cheap: the map holds properties whose bytes sit behind a shared
                // pointer, so the copy shares the deflated bytes.
                r.props.push_back(known->second.array);
                parent.children.push_back(std::move(r));
                return;
            }
        }
        // Here `build` runs at once, while the mesh still has its values. That is why the callers
        // release the mesh's arrays after this method and not before.
        AddArray(parent, name, build());
        const FbxProperty &added = parent.children.back().props.back();
        // With a single holder no other mesh can ask for these values, so keeping the property
        // would just hold memory. Without storedBytes the values lie in the typed vector, and a
        // copy would duplicate them all. Emplace keeps the first entry of a storage, so a second
        // name for it is not remembered.
        if (mDeflater && storage.use_count() > 1 && added.storedBytes)
            mValueArrays.emplace(storage, ValueArray{name, added});
    }
    void AddObject(FbxRecord r, const char *type)
    {
        // Packed or not, objects end up in mObjects.children in the order they are added. Their
        // number is counted separately by type, because one packed entry there may stand for
        // several records and the size of `children` would then be too small for Definitions.
        if (mObjectPacker)
            mObjectPacker->Add(std::move(r), mObjects.children);
        else
            mObjects.children.push_back(std::move(r));
        Count(type);
    }

    bool WriteNodes();
    void WriteModel(const FbxNode &node, int64_t id, const char *subclass);
    int64_t WriteAttribute(const FbxNodeAttribute &attr);
    bool WriteGeometry(const FbxMesh &mesh, int64_t id);
    bool WriteSkin(const FbxSkin &skin, int numPoints, int64_t geometryId);
    void CollectAnimation();
    void WriteAnimation();
    void WriteCurve(const FbxAnimCurve &curve, double defaultValue, int64_t id);
    FbxTime::EMode ChooseTimeMode(double &customRate) const;
    FbxRecord HeaderExtension() const;
    FbxRecord GlobalSettings() const;
    FbxRecord Documents() const;
    FbxRecord Definitions() const;
    FbxRecord Connections() const;
    FbxRecord Takes() const;

    struct Connection
    {
        // For an object link `src` is the child and `dst` the parent. For a property link `prop`
        // names the property of `dst` that `src` drives.
        int64_t src, dst;
        std::string prop;   // empty: OO
    };
    struct ValueArray
    {
        std::string name;
        FbxProperty array;   // deflated: its bytes are held by reference
    };
    struct StackInfo
    {
        const FbxAnimStack *stack;
        // Times are in ticks. They cover the stack's keys as well as its given span, and go
        // unchanged into the stack object and its take.
        int64_t start = 0, stop = 0;
        std::vector<const FbxAnimLayer *> layers;
    };

    const FbxScene &mScene;
    uint32_t mVersion;
    ArrayDeflater *mDeflater = nullptr;
    bool mRelease = false;
    int64_t mNextId = 1000000000;
    int64_t mDocumentId = 0;
    std::string mError;
    FbxRecord mObjects = Block("Objects");
    std::unique_ptr<RecordPacker> mObjectPacker;
    std::vector<Connection> mConnections;
    std::map<std::string, int> mCounts;
    // Holds the nodes below the root, not the root itself. Skins and animation look their nodes up
    // here and skip what is absent, so no connection names an object that was not written.
    std::map<const FbxNode *, int64_t> mNodeIds;
    // Shared by skeletons and meshes: an attribute used by several nodes is written at its first
    // use and afterwards just connected by its id.
    std::map<const FbxNodeAttribute *, int64_t> mAttributeIds;
    // Arrays already made of shared values, by their storage (a storage
    // freed since stays told apart from any new one: see
    // FbxSharedValues::Storage).
    std::map<std::weak_ptr<const void>, ValueArray, std::owner_less<std::weak_ptr<const void>>> mValueArrays;
    std::vector<StackInfo> mStacks;
    std::vector<int64_t> mAllKeyTimes;   // for the time mode
    int64_t mSpanStart = 0, mSpanStop = 0;
};

// The order of the steps matters. Node ids must exist before WriteAnimation can link curves to
// nodes, and objects must all be added before the packer is flushed and before Definitions reads
// the counts. CollectAnimation gathers the spans and key times that WriteAnimation and
// GlobalSettings use. On failure `out` is left as it was and `error` gets the message.
bool SceneWriter::Build(std::vector<FbxRecord> &out, std::string &error)
{
    mDocumentId = NewId();
    CollectAnimation();
    if (!WriteNodes())
    {
        error = mError;
        return false;
    }
    WriteAnimation();
    if (mObjectPacker)
        mObjectPacker->Flush(mObjects.children);

    out.clear();
    out.push_back(HeaderExtension());
    // The length is given explicitly, so a zero among the 16 bytes would not cut the string short.
    out.push_back(Leaf("FileId", {FbxProperty::Raw(std::string((const char *)kFileId, 16))}));
    out.push_back(Leaf("CreationTime", {FbxProperty::String(kCreationTime)}));
    out.push_back(Leaf("Creator", {FbxProperty::String(kCreator)}));
    out.push_back(GlobalSettings());
    out.push_back(Documents());
    out.push_back(Block("References"));
    out.push_back(Definitions());
    // Moves the largest part of the tree instead of copying it. The sections after this one read
    // the connections and stacks, never mObjects.
    out.push_back(std::move(mObjects));
    out.push_back(Connections());
    out.push_back(Takes());
    return true;
}

// ---- nodes, attributes, meshes, skins

bool SceneWriter::WriteNodes()
{
    // A scene without a root still succeeds: it gives a file with no models.
    const FbxNode *root = mScene.GetRootNode();
    if (!root)
        return true;
    // Depth first, parents before children, without recursion.
    std::vector<const FbxNode *> order;
    std::vector<const FbxNode *> stack;
    // Children are pushed last to first so that the first is popped first. For a root with
    // children A and B, where A has a child A1, the stack goes B, A, then B, A1, and `order` comes
    // out as A, A1, B. The root is not part of it.
    for (int i = root->GetChildCount(); i-- > 0;)
        stack.push_back(root->GetChild(i));
    while (!stack.empty())
    {
        const FbxNode *n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (int i = n->GetChildCount(); i-- > 0;)
            stack.push_back(n->GetChild(i));
    }
    for (const FbxNode *n : order)
        mNodeIds[n] = NewId();

    // Meshes are written after every node has its id (clusters link bones).
    std::vector<std::pair<const FbxNode *, const FbxMesh *>> meshes;
    for (const FbxNode *n : order)
    {
        const int64_t id = mNodeIds[n];
        const FbxNodeAttribute *attr = n->GetNodeAttribute();
        // A node without an attribute, or with one that is neither skeleton nor mesh, is written
        // as "Null". The casts accept a null `attr` and give null back.
        const char *subclass = "Null";
        if (dynamic_cast<const FbxSkeleton *>(attr))
            subclass = "LimbNode";   // also for roots: see the attribute
        else if (dynamic_cast<const FbxMesh *>(attr))
            subclass = "Mesh";
        WriteModel(*n, id, subclass);
        const FbxNode *parent = n->GetParent();
        // The root has no Model object, so its children are connected to id 0. For other nodes the
        // parent was visited earlier in the walk and its id is already in the map; the test also
        // keeps the root from being inserted there.
        Connect(id, parent == root ? 0 : mNodeIds[parent]);
        if (!attr)
            continue;
        if (const FbxMesh *mesh = dynamic_cast<const FbxMesh *>(attr))
        {
            meshes.push_back({n, mesh});
            continue;
        }
        if (dynamic_cast<const FbxSkeleton *>(attr))
            Connect(WriteAttribute(*attr), id);
    }
    for (const auto &nm : meshes)
    {
        const FbxMesh *mesh = nm.second;
        // A mesh placed on several nodes is written once and then connected to each of them. With
        // release this is also needed for correct data, since its arrays are gone after the first
        // writing.
        auto known = mAttributeIds.find(mesh);
        int64_t gid;
        if (known != mAttributeIds.end())
            gid = known->second;
        else
        {
            gid = NewId();
            mAttributeIds[mesh] = gid;
            // Read before WriteGeometry, which may release the control points. WriteSkin checks
            // the cluster indexes against this number afterwards.
            const int numPoints = mesh->GetControlPointsCount();
            if (!WriteGeometry(*mesh, gid))
                return false;
            for (int i = 0; FbxDeformer *d = mesh->GetDeformer(i); i++)
                if (const FbxSkin *skin = dynamic_cast<const FbxSkin *>(d))
                    if (!WriteSkin(*skin, numPoints, gid))
                        return false;
        }
        // Runs for a known mesh as well as a new one. Since all geometries follow all models, the
        // node's id is sure to exist.
        Connect(gid, mNodeIds[nm.first]);
    }
    return true;
}

// Writes the node's own transform and kind. Its parent, attribute and curves are not mentioned
// here: they are tied to `id` by connections the callers make.
void SceneWriter::WriteModel(const FbxNode &node, int64_t id, const char *subclass)
{
    FbxRecord m = Block("Model", {FbxProperty::Long(id), FbxProperty::String(ObjectName(node.GetName(), "Model")),
                                  FbxProperty::String(subclass)});
    AddLeaf(m, "Version", {FbxProperty::Int(232)});
    P70 p;
    p.Enum("RotationOrder", 0);
    p.Enum("InheritType", 1);
    // Refers to the node's attribute by position, so it is left out for a node that has none.
    if (node.GetNodeAttribute())
        p.Int("DefaultAttributeIndex", 0);
    p.Vector("Lcl Translation", node.LclTranslation.Get(), node.LclTranslation.IsAnimated());
    p.Vector("Lcl Rotation", node.LclRotation.Get(), node.LclRotation.IsAnimated());
    p.Vector("Lcl Scaling", node.LclScaling.Get(), node.LclScaling.IsAnimated());
    m.children.push_back(std::move(p.rec));
    AddLeaf(m, "Shading", {FbxProperty::Bool(true)});
    AddLeaf(m, "Culling", {FbxProperty::String("CullingOff")});
    AddObject(std::move(m), "Model");
}

// `attr` must be an FbxSkeleton: the cast below is not checked, and WriteNodes tests the type
// before calling. Returns the id to connect, which is the earlier one when another node already
// used this attribute.
int64_t SceneWriter::WriteAttribute(const FbxNodeAttribute &attr)
{
    auto known = mAttributeIds.find(&attr);
    if (known != mAttributeIds.end())
        return known->second;
    const int64_t id = NewId();
    mAttributeIds[&attr] = id;
    const FbxSkeleton &sk = static_cast<const FbxSkeleton &>(attr);
    const bool root = sk.GetSkeletonType() == FbxSkeleton::eRoot;
    // Here a root is told from other joints, while its Model says "LimbNode" for both. A type
    // other than eRoot and eLimb becomes "LimbNode".
    const char *subclass = root ? "Root" : sk.GetSkeletonType() == FbxSkeleton::eLimb ? "Limb" : "LimbNode";
    FbxRecord a = Block("NodeAttribute", {FbxProperty::Long(id),
                                          FbxProperty::String(ObjectName(attr.GetName(), "NodeAttribute")),
                                          FbxProperty::String(subclass)});
    if (root)
        AddLeaf(a, "TypeFlags", {FbxProperty::String("Null"), FbxProperty::String("Skeleton"),
                                 FbxProperty::String("Root")});
    else
        AddLeaf(a, "TypeFlags", {FbxProperty::String("Skeleton")});
    AddObject(std::move(a), "NodeAttribute");
    return id;
}

// Builds the Geometry record piece by piece and, with release, drops each source array once its
// record exists, so that the two are not held together for the whole mesh. False, with mError set,
// when a polygon corner names a missing point; the control points may have been released by then.
bool SceneWriter::WriteGeometry(const FbxMesh &mesh, int64_t id)
{
    const int numPoints = mesh.GetControlPointsCount();
    const FbxVector4 *points = mesh.GetControlPoints();
    const std::vector<int> &corners = mesh.PolygonVertices();
    const std::vector<int> &starts = mesh.PolygonStarts();
    // The two counts are copied now because the layer elements are checked against them further
    // down, after ReleasePolygons may have emptied the vectors that `corners` and `starts` refer
    // to.
    const size_t numCorners = corners.size();
    const size_t numPolygons = starts.size();
    // Null unless releasing, so it doubles as the switch for every release below. Casting const
    // away relies on the caller having passed a scene it may change.
    FbxMesh *owned = mRelease ? const_cast<FbxMesh *>(&mesh) : nullptr;

    FbxRecord g = Block("Geometry", {FbxProperty::Long(id), FbxProperty::String(ObjectName(mesh.GetName(), "Geometry")),
                                     FbxProperty::String("Mesh")});
    AddLeaf(g, "GeometryVersion", {FbxProperty::Int(124)});

    AddValuesArray(g, "Vertices", mesh.ControlPointsStorage(), [&] {
        // Three numbers per point; the fourth component of the vector is dropped. The size and
        // offsets are computed as size_t because three times a large point count can exceed an
        // int.
        std::vector<double> vertices((size_t)numPoints * 3);
        for (int i = 0; i < numPoints; i++)
        {
            vertices[(size_t)i * 3] = points[i][0];
            vertices[(size_t)i * 3 + 1] = points[i][1];
            vertices[(size_t)i * 3 + 2] = points[i][2];
        }
        return FbxProperty::Doubles(std::move(vertices));
    });
    if (owned)
        owned->ReleaseControlPoints();

    std::vector<int32_t> pvi(corners.begin(), corners.end());
    // Checked on the plain indexes, before the step below makes some of them negative on purpose.
    // A bad corner stops the whole export rather than being skipped, since dropping it would shift
    // the corners that layer elements are matched to.
    for (size_t c = 0; c < pvi.size(); c++)
        if (pvi[c] < 0 || pvi[c] >= numPoints)
            return Fail("mesh \"" + mesh.GetNameStr() + "\": polygon corner " + std::to_string(c) +
                        " names control point " + std::to_string(pvi[c]) + " of " + std::to_string(numPoints));
    for (size_t p = 0; p < starts.size(); p++)
    {
        // A polygon ends where the next one starts, and the last ends with the corner list. With
        // starts 0 and 4 and seven corners, the polygons are corners 0 to 3 and 4 to 6.
        size_t end = p + 1 < starts.size() ? (size_t)starts[p + 1] : pvi.size();
        // The last corner of a polygon is stored as -v - 1, so the corners 0, 1, 2, 3 become 0, 1,
        // 2, -4. The extra -1 lets point 0 be marked too, as -1. An empty polygon is passed over:
        // its end - 1 is the previous polygon's last corner, and encoding -4 again would turn it
        // back into 3.
        if (end > (size_t)starts[p])
            pvi[end - 1] = -pvi[end - 1] - 1;
    }
    AddArray(g, "PolygonVertexIndex", FbxProperty::Ints(std::move(pvi)));
    if (owned)
        owned->ReleasePolygons();

    // Layer elements: only those whose arrays agree with the mesh, so that
    // no reader meets an element without its data.
    auto expected = [&](FbxLayerElement::EMappingMode m) -> long {
        // How many entries an element needs under each mapping. A cube with 8 points, 6 quads and
        // 24 corners needs 8, 24, 6 or 1. Modes not handled here, edges among them, give -1 and
        // their elements are left out.
        switch (m)
        {
        case FbxLayerElement::eByControlPoint: return numPoints;
        case FbxLayerElement::eByPolygonVertex: return (long)numCorners;
        case FbxLayerElement::eByPolygon: return (long)numPolygons;
        case FbxLayerElement::eAllSame: return 1;
        default: return -1;
        }
    };
    auto indexed = [](const FbxLayerElement &e) { return e.GetReferenceMode() != FbxLayerElement::eDirect; };
    auto usable = [&](const FbxLayerElement &e, int directCount, const std::vector<int> &index) {
        // A direct element needs exactly `n` values. An indexed one needs `n` indexes, while its
        // values may be any number but zero as long as the indexes stay within them: 24 corners
        // may share 14 UVs through an index, but 14 UVs without one are refused.
        long n = expected(e.GetMappingMode());
        if (n < 0 || directCount == 0)
            return false;
        if (!indexed(e))
            return directCount == n;
        if ((long)index.size() != n)
            return false;
        for (int i : index)
            if (i < 0 || i >= directCount)
                return false;
        return true;
    };

    // One writer for every kind of layer element: `count` elements got by
    // `element`, written as `type` records holding `components` numbers per
    // value in `dataName` (and `indexName` when indexed).
    std::vector<std::pair<const char *, int>> layerEntries[8];
    int numLayers = 0;
    auto writeElements = [&](int count, auto element, const char *type, const char *dataName, const char *indexName,
                             int components) {
        // Numbers the elements that were written, not those looked at, so a skipped one leaves no
        // gap. It stays below 8, the size of layerEntries, which it indexes.
        int written = 0;
        for (int e = 0; e < count; e++)
        {
            // Read through const: the values may be shared with other meshes.
            auto *mine = element(e);
            const auto &el = *mine;
            // References into the mesh's arrays, not copies. They must not be read after the
            // release at the end of this pass.
            const auto &direct = el.GetDirectArray().Data();
            const auto &index = el.GetIndexArray().Data();
            if (!usable(el, (int)direct.size(), index) || written >= 8)
                continue;
            // `r` lies in g.children and is good until the next block is added to `g`, which
            // happens in the next pass at the earliest.
            FbxRecord &r = AddBlock(g, type, {FbxProperty::Int(written)});
            AddLeaf(r, "Version", {FbxProperty::Int(101)});
            AddLeaf(r, "Name", {FbxProperty::String(el.GetName())});
            AddLeaf(r, "MappingInformationType", {FbxProperty::String(MappingName(el.GetMappingMode()))});
            AddLeaf(r, "ReferenceInformationType", {FbxProperty::String(indexed(el) ? "IndexToDirect" : "Direct")});
            AddValuesArray(r, dataName, el.GetDirectArray().Storage(), [&] {
                // Values are laid out one after another: with two components, value 5 goes to
                // places 10 and 11. Components past the given number are not written, so a normal
                // gives three numbers.
                std::vector<double> data(direct.size() * components);
                for (size_t i = 0; i < direct.size(); i++)
                    for (int k = 0; k < components; k++)
                        data[i * components + k] = direct[i][k];
                return FbxProperty::Doubles(std::move(data));
            });
            if (indexed(el))
                AddArray(r, indexName, FbxProperty::Ints(std::vector<int32_t>(index.begin(), index.end())));
            // Both arrays are released together after both records are made. AddValuesArray has
            // then already looked at how many meshes share the values, a count that a release
            // could lower.
            if (owned)
            {
                mine->GetDirectArray().Release();
                mine->GetIndexArray().Release();
            }
            // Layer `written` takes this element, so the n-th normals and the n-th UVs meet in the
            // same layer.
            layerEntries[written].push_back({type, written});
            numLayers = std::max(numLayers, written + 1);
            written++;
        }
    };
    writeElements(mesh.GetElementNormalCount(), [&](int e) { return mesh.GetElementNormal(e); },
                  "LayerElementNormal", "Normals", "NormalsIndex", 3);
    writeElements(mesh.GetElementUVCount(), [&](int e) { return mesh.GetElementUV(e); },
                  "LayerElementUV", "UV", "UVIndex", 2);
    // With one normal element and two UV elements there are two layers: layer 0 refers to normals
    // 0 and UV 0, layer 1 to UV 1 alone.
    for (int l = 0; l < numLayers; l++)
    {
        FbxRecord &layer = AddBlock(g, "Layer", {FbxProperty::Int(l)});
        AddLeaf(layer, "Version", {FbxProperty::Int(100)});
        for (const auto &entry : layerEntries[l])
        {
            FbxRecord &le = AddBlock(layer, "LayerElement");
            AddLeaf(le, "Type", {FbxProperty::String(entry.first)});
            AddLeaf(le, "TypedIndex", {FbxProperty::Int(entry.second)});
        }
    }
    AddObject(std::move(g), "Geometry");
    return true;
}

// Writes the skin and then its clusters, each linked to the skin and to its bone. `numPoints` is
// the mesh's point count from before any release. A skin whose clusters are all skipped is still
// written and connected.
bool SceneWriter::WriteSkin(const FbxSkin &skin, int numPoints, int64_t geometryId)
{
    const int64_t skinId = NewId();
    FbxRecord s = Block("Deformer", {FbxProperty::Long(skinId), FbxProperty::String(ObjectName(skin.GetName(), "Deformer")),
                                     FbxProperty::String("Skin")});
    AddLeaf(s, "Version", {FbxProperty::Int(101)});
    AddLeaf(s, "Link_DeformAcuracy", {FbxProperty::Double(50.0)});
    AddObject(std::move(s), "Deformer");
    Connect(skinId, geometryId);

    // The clusters in order, in one pass over the skin's sources (asking for
    // the n-th cluster would count them from the first each time).
    for (int src = 0; src < skin.GetSrcObjectCount(); src++)
    {
        const FbxCluster *cluster = dynamic_cast<const FbxCluster *>(skin.GetSrcObject(src));
        if (!cluster)
            continue;
        const FbxCluster &cl = *cluster;
        const FbxNode *bone = cl.GetLink();
        // Finds nothing when the cluster has no bone, when the bone is the root node, or when it
        // is not below this scene's root.
        auto boneId = bone ? mNodeIds.find(bone) : mNodeIds.end();
        if (boneId == mNodeIds.end())
            continue;   // a cluster needs a written bone (readers refuse it otherwise)
        const int64_t id = NewId();
        FbxRecord r = Block("Deformer", {FbxProperty::Long(id), FbxProperty::String(ObjectName(cl.GetName(), "SubDeformer")),
                                         FbxProperty::String("Cluster")});
        AddLeaf(r, "Version", {FbxProperty::Int(100)});
        AddLeaf(r, "UserData", {FbxProperty::String(""), FbxProperty::String("")});
        std::vector<int32_t> indexes;
        std::vector<double> weights;
        const auto &ci = cl.Indices();
        const auto &cw = cl.Weights();
        // Index and weight are kept or dropped as a pair, so the two arrays stay the same length.
        // With 8 points, indexes 2 and 9 and weights 0.5 and 1.0, just 2 and 0.5 remain. If one
        // source array is longer, its surplus is ignored.
        for (size_t k = 0; k < ci.size() && k < cw.size(); k++)
            if (ci[k] >= 0 && ci[k] < numPoints)
            {
                indexes.push_back(ci[k]);
                weights.push_back(cw[k]);
            }
        // A cluster that influences no point gets neither array, but is still written with its
        // matrices and bone.
        if (!indexes.empty())
        {
            AddArray(r, "Indexes", FbxProperty::Ints(std::move(indexes)));
            AddArray(r, "Weights", FbxProperty::Doubles(std::move(weights)));
        }
        if (mRelease)
            const_cast<FbxCluster &>(cl).ReleaseControlPointIndices();
        FbxAMatrix link, meshAtBind;
        cl.GetTransformLinkMatrix(link);
        cl.GetTransformMatrix(meshAtBind);
        // The mesh's bind matrix is stored relative to the bone, so multiplying TransformLink by
        // Transform gives it back. With no rotation or scale, a mesh at x = 2 and a bone at x = 10
        // give a translation of -8.
        AddLeaf(r, "Transform", {Matrix(link.Inverse() * meshAtBind)});
        AddLeaf(r, "TransformLink", {Matrix(link)});
        AddObject(std::move(r), "Deformer");
        Connect(id, skinId);
        // The bone is the child here and the cluster the parent, the reverse of what one might
        // expect from a link that the cluster holds.
        Connect(boneId->second, id);
    }
    return true;
}

// ---- animation

void SceneWriter::CollectAnimation()
{
    // This pass reads keys and writes no objects or ids. It visits every curve of each layer,
    // including those of curve nodes that WriteAnimation skips, so their keys count for the spans
    // and the time mode too.
    bool first = true;
    for (int s = 0; const FbxAnimStack *stack = mScene.GetSrcObject<FbxAnimStack>(s); s++)
    {
        StackInfo info;
        info.stack = stack;
        bool any = false;
        int64_t lo = 0, hi = 0;
        for (int l = 0; const FbxAnimLayer *layer = stack->GetSrcObject<FbxAnimLayer>(l); l++)
        {
            info.layers.push_back(layer);
            for (int n = 0; const FbxAnimCurveNode *cn = layer->GetSrcObject<FbxAnimCurveNode>(n); n++)
                for (unsigned ch = 0; ch < cn->GetChannelsCount(); ch++)
                    if (const FbxAnimCurve *curve = cn->GetCurve(ch))
                        for (const FbxAnimCurveKey &k : curve->Keys())
                        {
                            const int64_t t = k.time.Get();
                            // `any` tells the first key apart, since 0 is a valid key time.
                            // Starting from 0 without it would stretch a clip with keys from 100
                            // to 500 back to 0.
                            lo = any ? std::min(lo, t) : t;
                            hi = any ? std::max(hi, t) : t;
                            any = true;
                            mAllKeyTimes.push_back(t);
                        }
        }
        // Given spans are kept, widened to cover every key.
        int64_t start = lo, stop = hi;
        // Keys from 100 to 500 with a given span of 0 to 300 make 0 to 500. Without keys the given
        // span is taken as it is; with neither, both ends stay 0.
        if (stack->IsLocalTimeSpanSet())
        {
            int64_t a = stack->GetLocalTimeSpan().GetStart().Get(), b = stack->GetLocalTimeSpan().GetStop().Get();
            start = any ? std::min(start, a) : a;
            stop = any ? std::max(stop, b) : b;
        }
        info.start = start;
        info.stop = stop;
        // The file has one timeline span, taken from the first stack. The same stack is named as
        // the active one in Documents and as the current one in Takes.
        if (first)
        {
            mSpanStart = start;
            mSpanStop = stop;
            first = false;
        }
        mStacks.push_back(info);
    }
}

// Works down from stack to layer to curve node to curve, connecting each object to the one above
// it. WriteNodes must have run, because curve nodes are tied to their node's id.
void SceneWriter::WriteAnimation()
{
    for (const StackInfo &info : mStacks)
    {
        const int64_t stackId = NewId();
        FbxRecord s = Block("AnimationStack", {FbxProperty::Long(stackId),
                                               FbxProperty::String(ObjectName(info.stack->GetName(), "AnimStack")),
                                               FbxProperty::String("")});
        P70 p;
        p.Time("LocalStart", info.start);
        p.Time("LocalStop", info.stop);
        p.Time("ReferenceStart", info.start);
        p.Time("ReferenceStop", info.stop);
        s.children.push_back(std::move(p.rec));
        AddObject(std::move(s), "AnimationStack");

        for (const FbxAnimLayer *layer : info.layers)
        {
            const int64_t layerId = NewId();
            AddObject(Block("AnimationLayer", {FbxProperty::Long(layerId),
                                               FbxProperty::String(ObjectName(layer->GetName(), "AnimLayer")),
                                               FbxProperty::String("")}),
                      "AnimationLayer");
            Connect(layerId, stackId);

            for (int n = 0; const FbxAnimCurveNode *cn = layer->GetSrcObject<FbxAnimCurveNode>(n); n++)
            {
                // The leading :: picks the scene model's FbxProperty; without it the name would
                // mean the file record's struct in this namespace.
                const ::FbxProperty prop = cn->GetProperty();
                const FbxNode *owner = dynamic_cast<const FbxNode *>(prop.GetFbxObject());
                auto ownerId = owner ? mNodeIds.find(owner) : mNodeIds.end();
                // Skipped before an id is drawn or a connection made: curve nodes whose property
                // belongs to no written node, and those without animation.
                if (ownerId == mNodeIds.end() || !cn->IsAnimated())
                    continue;
                const int64_t cnId = NewId();
                FbxRecord r = Block("AnimationCurveNode", {FbxProperty::Long(cnId),
                                                           FbxProperty::String(ObjectName(cn->GetName(), "AnimCurveNode")),
                                                           FbxProperty::String("")});
                P70 cp;
                // All channels are listed with their static value, also the ones that have no
                // curve. A reader has that value for them, as the loop below writes nothing for
                // such channels.
                for (unsigned ch = 0; ch < cn->GetChannelsCount(); ch++)
                    cp.Add(("d|" + std::string(cn->GetChannelName((int)ch))).c_str(), "Number", "", "A",
                           {FbxProperty::Double(cn->GetChannelValue(ch, 0.0))});
                r.children.push_back(std::move(cp.rec));
                AddObject(std::move(r), "AnimationCurveNode");
                Connect(cnId, layerId);
                ConnectProperty(cnId, ownerId->second, prop.GetName());

                for (unsigned ch = 0; ch < cn->GetChannelsCount(); ch++)
                {
                    const FbxAnimCurve *curve = cn->GetCurve(ch);
                    if (!curve || curve->KeyGetCount() == 0)
                        continue;
                    const int64_t curveId = NewId();
                    WriteCurve(*curve, cn->GetChannelValue(ch, 0.0), curveId);
                    // The name is built exactly as in the property list above, such as "d|X" for a
                    // channel X, because it is through this name that the curve finds its channel.
                    ConnectProperty(curveId, cnId, "d|" + std::string(cn->GetChannelName((int)ch)));
                }
            }
        }
    }
}

// Writes times and values per key, but flags, slopes and weights per run of equal keys. The three
// attribute arrays therefore go together: four floats and one repeat count for each flag entry,
// with the repeat counts adding up to the number of keys.
void SceneWriter::WriteCurve(const FbxAnimCurve &curve, double defaultValue, int64_t id)
{
    const auto &keys = curve.Keys();
    const size_t n = keys.size();
    std::vector<int64_t> times(n);
    std::vector<float> values(n);
    std::vector<int32_t> flags, refCounts;
    std::vector<float> data;

    for (size_t i = 0; i < n; i++)
    {
        times[i] = keys[i].time.Get();
        values[i] = keys[i].value;
        int32_t f;
        // Stay zero for constant and linear keys, so that neighbouring keys of one such kind have
        // equal attributes and fall into one run.
        float right = 0.0f, nextLeft = 0.0f;
        // Weights as two 16-bit numbers in 1/10000, leaving the key in the
        // low half: unweighted keys carry the default third.
        FbxAnimCurveKeyWeights w;
        switch (keys[i].interpolation)
        {
        case FbxAnimCurveDef::eInterpolationConstant:
            f = FbxAnimCurveDef::eInterpolationConstant;
            break;
        case FbxAnimCurveDef::eInterpolationLinear:
            f = FbxAnimCurveDef::eInterpolationLinear | FbxAnimCurveDef::eTangentAuto |
                FbxAnimCurveDef::eTangentGenericClampProgressive;
            break;
        default:
            f = FbxAnimCurveDef::eInterpolationCubic | keys[i].tangentMode;
            if (keys[i].tangentMode == FbxAnimCurveDef::eTangentAuto)
                f |= FbxAnimCurveDef::eTangentGenericClampProgressive;
            // A key's data describes the span that follows it: the slope leaving this key and the
            // slope arriving at the next one. SpanSlopes gets both, so it needs a next key.
            if (i + 1 < n)
            {
                double leave, arrive;
                curve.SpanSlopes((int)i, leave, arrive);
                right = (float)leave;
                nextLeft = (float)arrive;
            }
            else if (FbxAnimCurveDef::HasOwnSlopes(keys[i].tangentMode))
            {
                right = keys[i].rightSlope;
                nextLeft = keys[i].nextLeftSlope;
            }
            if (curve.HasWeights())
            {
                w = curve.KeyGetWeights(static_cast<int>(i));
                // The mask lets just the weighting bits through, so nothing else in w.mode can
                // disturb the interpolation and tangent flags.
                f |= w.mode & FbxAnimCurveDef::eWeightedAll;
            }
            break;
        }
        // A right weight of 3333 and a next left weight of 5000 give 5000 * 65536 + 3333 =
        // 327683333. The casts come first so that the shift is done on an unsigned 32-bit number.
        const uint32_t weightBits = static_cast<uint32_t>(w.right) | static_cast<uint32_t>(w.nextLeft) << 16;
        float weights;
        // Copies the bits as they are. An assignment would convert the integer to the nearest
        // float and lose the two halves.
        std::memcpy(&weights, &weightBits, 4);
        // Equal attributes of successive keys are stored once.
        if (!flags.empty() && flags.back() == f && SameFloatBits(data[data.size() - 4], right) &&
            SameFloatBits(data[data.size() - 3], nextLeft) && SameFloatBits(data[data.size() - 2], weights))
        {
            // Five linear keys in a row thus end as one flag entry, four floats and a count of 5.
            // Only the latest run is compared, so equal keys that are apart get separate entries.
            refCounts.back()++;
            continue;
        }
        flags.push_back(f);
        // The fourth float is the same for all entries, which is why the comparison above leaves
        // it out. Changing the number of floats here means changing the offsets there.
        data.insert(data.end(), {right, nextLeft, weights, 0.0f});
        refCounts.push_back(1);
    }

    FbxRecord r = Block("AnimationCurve", {FbxProperty::Long(id), FbxProperty::String(ObjectName(curve.GetName(), "AnimCurve")),
                                           FbxProperty::String("")});
    AddLeaf(r, "Default", {FbxProperty::Double(defaultValue)});
    AddLeaf(r, "KeyVer", {FbxProperty::Int(4009)});
    AddArray(r, "KeyTime", FbxProperty::Longs(std::move(times)));
    AddArray(r, "KeyValueFloat", FbxProperty::Floats(std::move(values)));
    AddArray(r, "KeyAttrFlags", FbxProperty::Ints(std::move(flags)));
    AddArray(r, "KeyAttrDataFloat", FbxProperty::Floats(std::move(data)));
    AddArray(r, "KeyAttrRefCount", FbxProperty::Ints(std::move(refCounts)));
    AddObject(std::move(r), "AnimationCurve");
}

// Returns the scene's own mode if one is set, otherwise one deduced from the key times.
// `customRate` is -1 except for eCustom, where it is the scene's custom rate. CollectAnimation
// must have run, or the key list is empty and the answer is 30 frames.
FbxTime::EMode SceneWriter::ChooseTimeMode(double &customRate) const
{
    const FbxGlobalSettings &gs = mScene.GetGlobalSettings();
    customRate = -1.0;
    if (gs.GetTimeMode() != FbxTime::eDefaultMode)
    {
        if (gs.GetTimeMode() == FbxTime::eCustom)
            customRate = gs.GetCustomFrameRate();
        return gs.GetTimeMode();
    }
    if (mAllKeyTimes.empty())
        return FbxTime::eFrames30;
    // The first common rate on whose frames every key lies; 60 first, the
    // rate of our animations (keys at 30 frames per second lie on it too).
    static const FbxTime::EMode modes[] = {FbxTime::eFrames60, FbxTime::eFrames24, FbxTime::eFrames120,
                                           FbxTime::eFrames50, FbxTime::ePAL, FbxTime::eFrames100,
                                           FbxTime::eFrames48, FbxTime::eFrames1000};
    for (FbxTime::EMode mode : modes)
    {
        // A key fits a rate when its time is a whole number of frames. A key at 1/24 second is
        // frame 2.5 at 60 and so rules that rate out, but is frame 1 at 24. Negative times work as
        // well, the remainder of a multiple being 0.
        const int64_t ticksPerFrame = FbxTime::kTicksPerSecond / (int64_t)FbxTime::GetFrameRate(mode);
        bool fits = true;
        for (int64_t t : mAllKeyTimes)
            if (t % ticksPerFrame != 0)
            {
                fits = false;
                break;
            }
        if (fits)
            return mode;
    }
    // No listed rate fits all keys. The mode is then merely nominal: key times are stored in ticks
    // and are not moved to frames.
    return FbxTime::eFrames60;
}

// ---- top-level sections

FbxRecord SceneWriter::HeaderExtension() const
{
    // The time stamp is constant, so this record depends on the version alone and not on when the
    // file is made.
    FbxRecord h = Block("FBXHeaderExtension");
    AddLeaf(h, "FBXHeaderVersion", {FbxProperty::Int(1003)});
    AddLeaf(h, "FBXVersion", {FbxProperty::Int((int32_t)mVersion)});
    AddLeaf(h, "EncryptionType", {FbxProperty::Int(0)});
    // `ts` is filled completely before Creator is added to `h`, as that may move the block it
    // refers to.
    FbxRecord &ts = AddBlock(h, "CreationTimeStamp");
    AddLeaf(ts, "Version", {FbxProperty::Int(1000)});
    AddLeaf(ts, "Year", {FbxProperty::Int(1970)});
    AddLeaf(ts, "Month", {FbxProperty::Int(1)});
    AddLeaf(ts, "Day", {FbxProperty::Int(1)});
    AddLeaf(ts, "Hour", {FbxProperty::Int(10)});
    AddLeaf(ts, "Minute", {FbxProperty::Int(0)});
    AddLeaf(ts, "Second", {FbxProperty::Int(0)});
    AddLeaf(ts, "Millisecond", {FbxProperty::Int(0)});
    AddLeaf(h, "Creator", {FbxProperty::String(kCreator)});
    return h;
}

FbxRecord SceneWriter::GlobalSettings() const
{
    const FbxGlobalSettings &gs = mScene.GetGlobalSettings();
    FbxRecord g = Block("GlobalSettings");
    AddLeaf(g, "Version", {FbxProperty::Int(1000)});
    P70 p;
    // Axes are numbered from 0 for X, so this is Y up with Z to the front and X sideways, the
    // fixed system of FbxGlobalSettings.
    p.Int("UpAxis", 1);
    p.Int("UpAxisSign", 1);
    p.Int("FrontAxis", 2);
    p.Int("FrontAxisSign", 1);
    p.Int("CoordAxis", 0);
    p.Int("CoordAxisSign", 1);
    p.Int("OriginalUpAxis", 1);
    p.Int("OriginalUpAxisSign", 1);
    // Centimetres per unit, so metres give 100. Coordinates are written unscaled elsewhere, and
    // this number is what gives them their size. The original unit equals the current one unless
    // it was set.
    p.Double("UnitScaleFactor", gs.GetSystemUnit().GetScaleFactor());
    p.Double("OriginalUnitScaleFactor", gs.GetOriginalSystemUnit().GetScaleFactor());
    double customRate;
    // Called before the properties are added because it fills `customRate` as well, which is
    // written further down.
    FbxTime::EMode mode = ChooseTimeMode(customRate);
    p.Enum("TimeMode", (int)mode);
    p.Time("TimeSpanStart", mSpanStart);
    p.Time("TimeSpanStop", mSpanStop);
    p.Double("CustomFrameRate", customRate);
    g.children.push_back(std::move(p.rec));
    return g;
}

FbxRecord SceneWriter::Documents() const
{
    FbxRecord d = Block("Documents");
    AddLeaf(d, "Count", {FbxProperty::Int(1)});
    FbxRecord &doc = AddBlock(d, "Document", {FbxProperty::Long(mDocumentId), FbxProperty::String(mScene.GetName()),
                                              FbxProperty::String("Scene")});
    P70 p;
    p.Add("SourceObject", "object", "", "", {});
    // Empty when the scene has no animation stack; otherwise the stack whose span became the
    // timeline span.
    p.String("ActiveAnimStackName", mStacks.empty() ? std::string() : mStacks[0].stack->GetNameStr());
    doc.children.push_back(std::move(p.rec));
    // The same 0 that WriteNodes uses as the parent of top-level nodes.
    AddLeaf(doc, "RootNode", {FbxProperty::Long(0)});
    return d;
}

FbxRecord SceneWriter::Definitions() const
{
    FbxRecord d = Block("Definitions");
    AddLeaf(d, "Version", {FbxProperty::Int(100)});
    // Starts at 1 for the GlobalSettings record, which never passes through AddObject. Two models
    // and one geometry thus make a total of 4.
    int total = 1;
    for (const auto &c : mCounts)
        total += c.second;
    AddLeaf(d, "Count", {FbxProperty::Int(total)});
    FbxRecord &gs = AddBlock(d, "ObjectType", {FbxProperty::String("GlobalSettings")});
    AddLeaf(gs, "Count", {FbxProperty::Int(1)});
    // A new type given to AddObject must be listed here as well. Otherwise it would count in the
    // total without having an ObjectType block of its own.
    static const char *const order[] = {"Model", "NodeAttribute", "Geometry", "Deformer", "AnimationStack",
                                        "AnimationLayer", "AnimationCurveNode", "AnimationCurve"};
    for (const char *type : order)
    {
        auto it = mCounts.find(type);
        if (it == mCounts.end())
            continue;
        FbxRecord &t = AddBlock(d, "ObjectType", {FbxProperty::String(type)});
        AddLeaf(t, "Count", {FbxProperty::Int(it->second)});
    }
    return d;
}

FbxRecord SceneWriter::Connections() const
{
    FbxRecord c = Block("Connections");
    // This packer is separate from the one for objects, since it fills a different parent record.
    // As there, records are packed just when a deflater says they are meant for writing.
    std::unique_ptr<RecordPacker> packer(mDeflater ? new RecordPacker(mVersion) : nullptr);
    for (const Connection &k : mConnections)
    {
        // The object link has three values and the property link four, the last being the
        // property's name. The order is child first, then parent.
        FbxRecord leaf = k.prop.empty() ? Leaf("C", {FbxProperty::String("OO"), FbxProperty::Long(k.src),
                                                     FbxProperty::Long(k.dst)})
                                        : Leaf("C", {FbxProperty::String("OP"), FbxProperty::Long(k.src),
                                                     FbxProperty::Long(k.dst), FbxProperty::String(k.prop)});
        if (packer)
            packer->Add(std::move(leaf), c.children);
        else
            c.children.push_back(std::move(leaf));
    }
    // Must follow the last Add and come before `c` is returned, so that no connection stays behind
    // in the packer.
    if (packer)
        packer->Flush(c.children);
    return c;
}

// Repeats the names and spans of the stacks from the same StackInfo entries that WriteAnimation
// uses, so both places agree.
FbxRecord SceneWriter::Takes() const
{
    FbxRecord t = Block("Takes");
    AddLeaf(t, "Current", {FbxProperty::String(mStacks.empty() ? std::string() : mStacks[0].stack->GetNameStr())});
    for (const StackInfo &info : mStacks)
    {
        FbxRecord &take = AddBlock(t, "Take", {FbxProperty::String(info.stack->GetNameStr())});
        AddLeaf(take, "FileName", {FbxProperty::String(info.stack->GetNameStr() + ".tak")});
        AddLeaf(take, "LocalTime", {FbxProperty::Long(info.start), FbxProperty::Long(info.stop)});
        AddLeaf(take, "ReferenceTime", {FbxProperty::Long(info.start), FbxProperty::Long(info.stop)});
    }
    return t;
}

} // namespace

// Leaves the scene unchanged. With a deflater the records are complete only after Finish, which is
// why its result is part of the answer; without one, a successful Build is enough.
bool SceneToRecords(const FbxScene &scene, uint32_t version, std::vector<FbxRecord> &records, std::string &error,
                    ArrayDeflater *deflater)
{
    SceneWriter w(scene, version, deflater);
    if (!w.Build(records, error))
        return false;
    return !deflater || deflater->Finish(records, error);
}

// Takes the scene as non-const because its meshes and clusters lose their arrays along the way.
// They stay lost even if this returns false, so the scene cannot be exported a second time.
bool SceneToRecordsReleasing(FbxScene &scene, uint32_t version, std::vector<FbxRecord> &records, std::string &error,
                             ArrayDeflater *deflater)
{
    SceneWriter w(scene, version, deflater, true);
    if (!w.Build(records, error))
        return false;
    return !deflater || deflater->Finish(records, error);
}

} // namespace fbxfile
