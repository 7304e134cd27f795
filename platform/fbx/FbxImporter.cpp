/*
 * Turns an FBX 7.x file or memory block into scene objects in two stages. An Initialize call
 * parses the data into a record tree, checks its version and marks the importer ready; Import then
 * hands that tree to a builder that lives for one call. The builder checks the curve keys, creates
 * nodes, stacks and layers, links them from the connection records, and fills the animation curves
 * last. Records refer to each other by 64-bit ids, so the id maps of the builder are what its
 * steps share, and each step relies on the maps filled before it.
 */
#include "FbxImporter.h"

#include "FbxParallel.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using fbxfile::FbxDocument;
using fbxfile::FbxRecord;

namespace {

// Whether the first bytes of a file already rule out both forms of FBX. The
// ASCII form may start with any number of blank and comment lines: a head
// made only of those decides nothing.
bool SurelyNotFbx(const uint8_t *head, size_t size)
{
    // A head that either form recognises is settled here; the scan below only judges the rest, and
    // answers false whenever it can't be sure.
    if (fbxfile::IsBinaryFbx(head, size) || fbxfile::IsAsciiFbx(head, size))
        return false;
    // A UTF-8 byte order mark takes three bytes before the text proper, so the scan starts after
    // it.
    size_t i = size >= 3 && memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    // Stops at the first byte that is neither blank nor part of a comment. In a head of 100 bytes
    // with that byte at 30, 70 bytes remain and the file is ruled out; with it at 40, only 60
    // remain and the question stays open.
    while (i < size)
    {
        const uint8_t c = head[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            i++;
        else if (c == ';')
            while (i < size && head[i] != '\n')
                i++;
        else
            return size - i > 64;   // "FBXHeaderExtension:" would have fitted
    }
    return false;
}

// The object name without its class: "Name\0\1Class" (binary) or
// "Class::Name" (ASCII).
std::string ObjectName(const FbxRecord &rec, const char *cls)
{
    // Property 0 holds the id and property 1 the name, as text ('S') or raw bytes ('R'). Without a
    // usable name the object simply gets an empty one.
    if (rec.props.size() < 2 || (rec.props[1].type != 'S' && rec.props[1].type != 'R'))
        return std::string();
    const std::string &s = rec.props[1].str;
    // The length is given because the separator begins with a zero byte, at which a plain C string
    // would end.
    const size_t mark = s.find(std::string("\0\1", 2));
    if (mark != std::string::npos)
        return s.substr(0, mark);
    // With cls "Model", "Model::Hips" gives "Hips". A name with some other prefix, or none, is
    // returned whole.
    const std::string prefix = std::string(cls) + "::";
    if (s.compare(0, prefix.size(), prefix) == 0)
        return s.substr(prefix.size());
    return s;
}

// A text first property is refused before any conversion, so a record that starts with a name is
// not taken to have an id. Callers skip records for which this is false.
bool ObjectId(const FbxRecord &rec, int64_t &id)
{
    return !rec.props.empty() && rec.props[0].type != 'S' && fbxfile::PropInt64(rec.props[0], id);
}

// A missing property and one of another type both read as an empty string, so callers can compare
// the result without checking the count first.
std::string StringProp(const FbxRecord &rec, size_t index)
{
    return index < rec.props.size() && rec.props[index].type == 'S' ? rec.props[index].str : std::string();
}

// Calls fn(name, record) for each "P" entry of the record's Properties70.
template <typename F>
void ForEachP70(const FbxRecord &rec, F fn)
{
    const FbxRecord *p70 = fbxfile::FindChild(rec, "Properties70");
    if (!p70)
        return;
    // Entries come in file order and repeats are passed on too, so for a callback that assigns,
    // the last valid entry wins.
    for (const FbxRecord &p : p70->children)
        if (p.name == "P" && !p.props.empty() && p.props[0].type == 'S')
            fn(p.props[0].str, p);
}

// The numeric values of a "P" entry (after name, type, label and flags).
bool PValue(const FbxRecord &p, size_t k, double &out)
{
    // Value k sits at property 4 + k, so a vector with three values needs seven properties. A
    // missing value returns false and the caller must not use `out`.
    return 4 + k < p.props.size() && fbxfile::PropDouble(p.props[4 + k], out);
}

// Times are read through here, not through PValue: a double holds whole numbers exactly only up to
// 2^53, and times are 64-bit.
bool PValueInt(const FbxRecord &p, size_t k, int64_t &out)
{
    return 4 + k < p.props.size() && fbxfile::PropInt64(p.props[4 + k], out);
}

// The keys of one AnimationCurve record, checked.
struct CurveData
{
    // Parallel to `values`: ParseCurve refuses a curve whose two lengths differ, so one index is
    // valid in both.
    std::vector<int64_t> times;
    std::vector<float> values;
    // Run-length form: entry i of the flags holds for counts[i] keys in a row. FillKeys expands it
    // to one entry per key.
    std::vector<int32_t> flags, counts;   // KeyAttrFlags and KeyAttrRefCount
    // Stays empty unless some key has slopes of its own or weights to read from it.
    std::vector<float> attrData;          // KeyAttrDataFloat, four per flag
    // Borrowed from the document, and kept so that BuildAnimation can parse the curve a second
    // time.
    const FbxRecord *rec = nullptr;
    // Whether the keys were kept, or only checked (a curve the scope leaves out).
    bool kept = false;
    // The scene curve first filled with these keys, which are then released:
    // a later use copies or shares it.
    FbxAnimCurve *filled = nullptr;
};

// What the connections say about one AnimationCurveNode record. ApplyConnections gathers it in
// whatever order the links come, and BuildAnimation then makes a scene curve node for each pairing
// of a layer with a target.
struct CurveNodeData
{
    const FbxRecord *rec = nullptr;
    std::string name;
    std::vector<std::pair<int64_t, std::string>> targets;   // model id, property
    std::vector<std::pair<int64_t, std::string>> curves;    // curve id, channel ("d|X")
    // May hold the same layer twice if the file repeats a connection; the `done` set in
    // BuildAnimation absorbs that.
    std::vector<int64_t> layers;
};

// The order is tied to LclProperty: position 0, 1 or 2 here selects the matching property there,
// so both must change together.
const char *const kLclNames[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};

// The match is exact, including case and the space. Callers use -1 to filter out every property
// other than these three.
int LclIndex(const std::string &property)
{
    for (int k = 0; k < 3; k++)
        if (property == kLclNames[k])
            return k;
    return -1;
}

// Any index other than 0 or 1 yields the scaling, so a caller must rule out the -1 of LclIndex
// first.
FbxPropertyT<FbxDouble3> *LclProperty(FbxNode *node, int index)
{
    switch (index)
    {
    case 0: return &node->LclTranslation;
    case 1: return &node->LclRotation;
    default: return &node->LclScaling;
    }
}

// The scene builder of one Import.
class SceneBuilder
{
public:
    // Keeps references to the document and the scope, not copies, so both must outlive the
    // builder.
    SceneBuilder(const FbxDocument &doc, FbxScene *scene, const FbxAnimationScope &scope)
        : mDoc(doc), mScene(scene), mScope(scope)
    {
    }

    // Only damaged curve data makes this return false. Other records that are incomplete or refer
    // to unknown ids are skipped, and the import goes on.
    bool Build(std::string &error)
    {
        // Settings go to the scene before the curve check, so they are set even when that check
        // then fails.
        ReadGlobalSettings();
        const FbxRecord *objects = fbxfile::FindRecord(mDoc.records, "Objects");
        const FbxRecord *connections = fbxfile::FindRecord(mDoc.records, "Connections");
        // Curves are checked first, so a damaged one fails the import
        // before anything is added to the scene.
        if (objects && !ReadCurves(*objects, connections, error))
            return false;
        // All objects have to exist before the connections are applied, since a connection looks
        // up both of its ends by id and may name them in any order.
        if (objects)
            CollectObjects(*objects);
        if (connections)
            ApplyConnections(*connections);
        // Models that no connection places hang under the root.
        for (const auto &m : modelOrder_)
        {
            // Goes through the models in file order, which the map does not keep, so the root's
            // children come out the same way each time. A model whose parent was unknown or
            // refused also ends up here.
            FbxNode *node = mModels[m];
            if (!node->GetParent())
                mScene->GetRootNode()->AddChild(node);
        }
        // Needs the finished links: curve nodes without a layer or a target produce nothing, and
        // OnlyLayer looks at the layers already joined to a stack.
        BuildAnimation();
        // Index 0 is the first stack of the scene, which is not one from this file if the scene
        // already had stacks.
        if (mScene->GetSrcObjectCount<FbxAnimStack>() > 0)
            mScene->SetCurrentAnimationStack(mScene->GetSrcObject<FbxAnimStack>(0));
        return true;
    }

private:
    void ReadGlobalSettings()
    {
        const FbxRecord *gs = fbxfile::FindRecord(mDoc.records, "GlobalSettings");
        if (!gs)
            return;
        FbxGlobalSettings &settings = mScene->GetGlobalSettings();
        int64_t start = 0, stop = 0;
        bool haveStart = false, haveStop = false;
        ForEachP70(*gs, [&](const std::string &name, const FbxRecord &p) {
            double d = 0;
            int64_t i = 0;
            // A scale must be positive and a time mode within the enum's range; otherwise the
            // entry is passed over and the scene keeps the value it has.
            if (name == "UnitScaleFactor" && PValue(p, 0, d) && d > 0)
                settings.SetSystemUnit(FbxSystemUnit(d));
            else if (name == "OriginalUnitScaleFactor" && PValue(p, 0, d) && d > 0)
                settings.SetOriginalSystemUnit(FbxSystemUnit(d));
            else if (name == "TimeMode" && PValueInt(p, 0, i) && i >= 0 && i < FbxTime::eModesCount)
                settings.SetTimeMode(static_cast<FbxTime::EMode>(i));
            else if (name == "CustomFrameRate" && PValue(p, 0, d))
                settings.SetCustomFrameRate(d);
            else if (name == "TimeSpanStart" && PValueInt(p, 0, i))
                start = i, haveStart = true;
            else if (name == "TimeSpanStop" && PValueInt(p, 0, i))
                stop = i, haveStop = true;
        });
        // One bound is enough, and the other then counts as 0: a lone TimeSpanStop gives a span
        // from 0 to that time. With neither, the scene's own span is left alone.
        if (haveStart || haveStop)
            settings.SetTimelineDefaultTimeSpan(FbxTimeSpan(FbxTime(start), FbxTime(stop)));
    }

    void CollectObjects(const FbxRecord &objects)
    {
        for (const FbxRecord &rec : objects.children)
        {
            int64_t id = 0;
            if (!ObjectId(rec, id))
                continue;
            if (rec.name == "Model")
            {
                // Of several models with one id the first counts. Skipping before Create also
                // keeps a stray node out of the scene.
                if (mModels.count(id))
                    continue;
                FbxNode *node = FbxNode::Create(mScene, ObjectName(rec, "Model").c_str());
                ForEachP70(rec, [&](const std::string &name, const FbxRecord &p) {
                    // All three values must be readable before the property is set, so a short
                    // entry leaves the node's default whole instead of changing one axis.
                    const int k = LclIndex(name);
                    double v[3];
                    if (k >= 0 && PValue(p, 0, v[0]) && PValue(p, 1, v[1]) && PValue(p, 2, v[2]))
                        LclProperty(node, k)->Set(FbxDouble3(v[0], v[1], v[2]));
                });
                // The subtype in property 2 is enough to make a joint, even if no attribute record
                // is ever connected to the model.
                const std::string sub = StringProp(rec, 2);
                if (sub == "LimbNode" || sub == "Limb" || sub == "Root")
                    SetSkeleton(node, sub);
                mModels[id] = node;
                modelOrder_.push_back(id);
            }
            else if (rec.name == "NodeAttribute")
                mAttributes.emplace(id, &rec);
            else if (rec.name == "AnimationStack")
            {
                if (mStacks.count(id))
                    continue;
                // The class in the name differs from the record's name: the record is
                // AnimationStack, but the prefix to strip is "AnimStack::". Layers and curve nodes
                // have the same difference.
                FbxAnimStack *stack = FbxAnimStack::Create(mScene, ObjectName(rec, "AnimStack").c_str());
                int64_t t[4] = {0, 0, 0, 0};
                bool have[4] = {false, false, false, false};
                static const char *const spans[4] = {"LocalStart", "LocalStop", "ReferenceStart", "ReferenceStop"};
                // The four times share one array: slots 0 and 1 are the local span, 2 and 3 the
                // reference span. A bound that is absent stays 0 if its partner is given.
                ForEachP70(rec, [&](const std::string &name, const FbxRecord &p) {
                    for (int k = 0; k < 4; k++)
                        if (name == spans[k] && PValueInt(p, 0, t[k]))
                            have[k] = true;
                });
                if (have[0] || have[1])
                    stack->SetLocalTimeSpan(FbxTimeSpan(FbxTime(t[0]), FbxTime(t[1])));
                if (have[2] || have[3])
                    stack->SetReferenceTimeSpan(FbxTimeSpan(FbxTime(t[2]), FbxTime(t[3])));
                mStacks[id] = stack;
            }
            else if (rec.name == "AnimationLayer")
            {
                // The id is checked before Create, so a repeated layer record adds no second
                // object to the scene.
                if (!mLayers.count(id))
                    mLayers[id] = FbxAnimLayer::Create(mScene, ObjectName(rec, "AnimLayer").c_str());
            }
            else if (rec.name == "AnimationCurveNode")
            {
                if (curveNodes_.count(id))
                    continue;
                // Only noted for now: the scene's curve node belongs to a property and a layer,
                // and those are known only after the connections.
                CurveNodeData &cn = curveNodes_[id];
                cn.rec = &rec;
                cn.name = ObjectName(rec, "AnimCurveNode");
                curveNodeOrder_.push_back(id);
            }
        }
    }

    // Can run twice for one node, first for the model's subtype and then for a connected
    // attribute. The second run reuses the skeleton and only changes its type, so the attribute
    // has the last word.
    static void SetSkeleton(FbxNode *node, const std::string &kind)
    {
        FbxSkeleton *skeleton = nullptr;
        if (FbxSkeleton *existing = node->GetSkeleton())
            skeleton = existing;
        else
        {
            skeleton = FbxSkeleton::Create(node->GetScene(), node->GetName());
            node->SetNodeAttribute(skeleton);
        }
        skeleton->SetSkeletonType(kind == "Root" ? FbxSkeleton::eRoot
                                  : kind == "Limb" ? FbxSkeleton::eLimb
                                                   : FbxSkeleton::eLimbNode);
    }

    // What a link means is decided by which map its source id is in. Each match ends the handling
    // of that link, even if its destination turns out to be unknown.
    void ApplyConnections(const FbxRecord &connections)
    {
        std::unordered_set<int64_t> parented;
        for (const FbxRecord &c : connections.children)
        {
            // A link holds its kind, source and destination, in that order; the property name in
            // fourth place is read only for "OP".
            if (c.name != "C" || c.props.size() < 3)
                continue;
            const std::string kind = StringProp(c, 0);
            int64_t src = 0, dst = 0;
            if (!fbxfile::PropInt64(c.props[1], src) || !fbxfile::PropInt64(c.props[2], dst))
                continue;
            if (kind == "OO")
            {
                auto model = mModels.find(src);
                if (model != mModels.end())
                {
                    // The first parent given counts; loops are refused by AddChild.
                    if (parented.count(src))
                        continue;
                    // Destination 0 stands for the scene root. Any other id must belong to a known
                    // model, or the link places nothing.
                    FbxNode *parent = dst == 0 ? mScene->GetRootNode() : nullptr;
                    auto p = mModels.find(dst);
                    if (p != mModels.end())
                        parent = p->second;
                    // Only a parent that was accepted is noted, so after a refused one a later
                    // link may still place the model.
                    if (parent && parent->AddChild(model->second))
                        parented.insert(src);
                    continue;
                }
                auto attribute = mAttributes.find(src);
                if (attribute != mAttributes.end())
                {
                    auto m = mModels.find(dst);
                    // The attribute record itself never becomes a scene object; its subtype only
                    // decides whether the connected model is a joint, and of which kind.
                    const std::string sub = StringProp(*attribute->second, 2);
                    if (m != mModels.end() && (sub == "LimbNode" || sub == "Limb" || sub == "Root"))
                        SetSkeleton(m->second, sub);
                    continue;
                }
                auto layer = mLayers.find(src);
                if (layer != mLayers.end())
                {
                    auto stack = mStacks.find(dst);
                    // The check keeps a repeated link from adding a layer twice. Layers join in
                    // link order, which decides the one that OnlyLayer finds first.
                    if (stack != mStacks.end() && !stack->second->IsConnectedSrcObject(layer->second))
                        stack->second->AddMember(layer->second);
                    continue;
                }
                auto cn = curveNodes_.find(src);
                if (cn != curveNodes_.end() && mLayers.count(dst))
                    cn->second.layers.push_back(dst);
            }
            else if (kind == "OP")
            {
                const std::string property = StringProp(c, 3);
                auto cn = curveNodes_.find(src);
                if (cn != curveNodes_.end())
                {
                    // Curve nodes that drive anything other than the three Lcl properties get no
                    // target, and so are never built.
                    if (mModels.count(dst) && LclIndex(property) >= 0)
                        cn->second.targets.emplace_back(dst, property);
                    continue;
                }
                // ReadCurves has already filled this map, with the curves outside the scope as
                // well, so their links are recorded like the others.
                if (mCurves.count(src))
                {
                    auto node = curveNodes_.find(dst);
                    if (node != curveNodes_.end())
                        node->second.curves.emplace_back(src, property);
                }
            }
            // PP, PO and anything else: not needed.
        }
    }

    // The one layer whose curve nodes are built, when the scope names one.
    FbxAnimLayer *OnlyLayer() const
    {
        // Null when there is no stack or when the first one has no layers; later stacks are not
        // tried.
        FbxAnimStack *stack = mScene->GetSrcObjectCount<FbxAnimStack>() ? mScene->GetSrcObject<FbxAnimStack>(0) : nullptr;
        return stack && stack->GetSrcObjectCount<FbxAnimLayer>() ? stack->GetSrcObject<FbxAnimLayer>(0) : nullptr;
    }

    void BuildAnimation()
    {
        FbxAnimLayer *only = mScope.firstLayerOnly ? OnlyLayer() : nullptr;
        // A scope limited to the first layer, with no such layer, means no animation at all, not
        // all of it.
        if (mScope.firstLayerOnly && !only)
            return;
        std::set<std::tuple<FbxNode *, int, FbxAnimLayer *>> done;
        // File order matters here: if two curve nodes drive the same property in the same layer,
        // the earlier one is built.
        for (int64_t id : curveNodeOrder_)
        {
            const CurveNodeData &data = curveNodes_[id];
            for (int64_t layerId : data.layers)
            {
                FbxAnimLayer *layer = mLayers[layerId];
                if (only && layer != only)
                    continue;
                for (const auto &target : data.targets)
                {
                    FbxNode *node = mModels[target.first];
                    // A node left out by the filter is skipped before its key goes into `done` and
                    // before any curve node is created for it.
                    if (mScope.animatedNode && !mScope.animatedNode(node->GetName()))
                        continue;
                    const int k = LclIndex(target.second);
                    // One curve node per property and layer; a second one is ignored.
                    if (!done.insert(std::make_tuple(node, k, layer)).second)
                        continue;
                    FbxPropertyT<FbxDouble3> *prop = LclProperty(node, k);
                    FbxAnimCurveNode *cn = prop->GetCurveNode(layer, true);
                    if (!cn)
                        continue;
                    // These are the constant values of the channels, for those that have no curve
                    // linked to them.
                    ForEachP70(*data.rec, [&](const std::string &name, const FbxRecord &p) {
                        double v = 0;
                        const int channel = ChannelIndex(name);
                        if (channel >= 0 && PValue(p, 0, v))
                            cn->SetChannelValue(static_cast<unsigned>(channel), v);
                    });
                    for (const auto &link : data.curves)
                    {
                        const int channel = ChannelIndex(link.second);
                        // The first curve linked to a channel stays. Links with an unknown channel
                        // name are passed over.
                        if (channel < 0 || cn->GetCurve(static_cast<unsigned>(channel)))
                            continue;
                        CurveData &curveData = mCurves[link.first];
                        // With sharing, all channels fed by this record hold the same curve
                        // object, so a later edit to one shows in the others.
                        if (mScope.shareCurves && curveData.filled)
                        {
                            cn->ConnectToChannel(curveData.filled, static_cast<unsigned>(channel));
                            continue;
                        }
                        static const char *const names[3] = {"X", "Y", "Z"};
                        FbxAnimCurve *curve = prop->GetCurve(layer, names[channel], true);
                        if (!curve)
                            continue;
                        // A curve only checked is read again when used after all
                        // (into a scene that had stacks of its own).
                        std::string unused;
                        // A curve that is already filled has given up its arrays but needs no
                        // second parse, because FillCurve copies from the scene's curve.
                        if (!curveData.kept && !curveData.filled)
                            curveData.kept = ParseCurve(*curveData.rec, link.first, curveData, true, unused);
                        FillCurve(curveData, curve);
                    }
                }
            }
        }
    }

    // The keys of every curve, decoded on every core when there is much to
    // inflate; a damaged curve fails with the first one in file order.
    // Curves that the scope leaves out are checked the same way but not
    // kept.
    bool ReadCurves(const FbxRecord &objects, const FbxRecord *connections, std::string &error)
    {
        std::unordered_set<int64_t> used;
        // Without connections, or with a scope that takes everything, each curve is kept;
        // otherwise `used` lists the ones whose keys are worth holding.
        const bool all = !connections || !ScopedCurves(objects, *connections, used);
        std::vector<std::pair<int64_t, CurveData *>> order;
        size_t stored = 0;
        for (const FbxRecord &rec : objects.children)
        {
            int64_t id = 0;
            if (rec.name != "AnimationCurve" || !ObjectId(rec, id) || mCurves.count(id))
                continue;
            // Growing an unordered_map does not move its elements, so the pointers stored in
            // `order` stay valid while more curves are added.
            CurveData &data = mCurves[id];
            data.rec = &rec;
            data.kept = all || used.count(id);
            order.emplace_back(id, &data);
            // Counts only the data still held in stored form, which is where the decoding time
            // goes; plain values add nothing.
            for (const FbxRecord &c : rec.children)
                for (const fbxfile::FbxProperty &p : c.props)
                    stored += p.stored ? p.storedSize : 0;
        }
        std::vector<std::string> errors(order.size());
        // Bytes and not vector<bool>, which packs its elements into shared words: threads writing
        // neighbouring results would then race.
        std::vector<char> failed(order.size(), 0);
        // Below a few hundred kilobytes of compressed keys, threads cost more
        // than they save.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // Never more threads than curves: with 8 cores and 3 curves, 3 run.
        const size_t threads = stored < (size_t(256) << 10) ? 1 : std::min<size_t>(cores, order.size());
        // Each task touches only its own curve, error text and failed entry, so no lock is needed.
        fbxfile::RunParallel(order.size(), threads, [&](size_t k) {
            CurveData &data = *order[k].second;
            failed[k] = !ParseCurve(*data.rec, order[k].first, data, data.kept, errors[k]);
        });
        // The results are searched in file order after all tasks are done, so the reported curve
        // does not depend on which thread finished first.
        for (size_t k = 0; k < order.size(); k++)
            if (failed[k])
            {
                const FbxRecord &rec = *order[k].second->rec;
                error = errors[k];
                if (rec.at)
                    error += (mDoc.binary ? " (record at offset " : " (record at line ") + std::to_string(rec.at) + ")";
                return false;
            }
        return true;
    }

    // The interpolation of a key from its KeyAttrFlags.
    static FbxAnimCurveDef::EInterpolationType Interpolation(int32_t flags)
    {
        // The order of the tests settles mixed flags: constant wins over linear, and a key with
        // neither bit, such as flags of 0, is cubic.
        if (flags & FbxAnimCurveDef::eInterpolationConstant)
            return FbxAnimCurveDef::eInterpolationConstant;
        if (flags & FbxAnimCurveDef::eInterpolationLinear)
            return FbxAnimCurveDef::eInterpolationLinear;
        return FbxAnimCurveDef::eInterpolationCubic;
    }

    // A cubic key with a weighted tangent.
    static bool WeightedCubic(int32_t flags)
    {
        // Weight bits on a constant or linear key are ignored, as they have no meaning there.
        return (flags & FbxAnimCurveDef::eWeightedAll) &&
               Interpolation(flags) == FbxAnimCurveDef::eInterpolationCubic;
    }

    // "d|X" (or plain "X") to 0, 1, 2; -1 for anything else.
    static int ChannelIndex(const std::string &name)
    {
        // Only one leading "d|" is taken off, so "d|X" and "X" both give 0 while "d|d|X" gives -1.
        std::string n = name.compare(0, 2, "d|") == 0 ? name.substr(2) : name;
        if (n == "X") return 0;
        if (n == "Y") return 1;
        if (n == "Z") return 2;
        return -1;
    }

    // The keys of a curve into `out`; with `keep` false only the checks,
    // nothing kept.
    static bool ParseCurve(const FbxRecord &rec, int64_t id, CurveData &out, bool keep, std::string &error)
    {
        // Keys are never bytes: such an array would be widened many times
        // over (to 64-bit times, to floats) from a few compressed bytes.
        for (const char *name : {"KeyTime", "KeyValueFloat", "KeyAttrFlags", "KeyAttrRefCount"})
            if (const FbxRecord *r = fbxfile::FindChild(rec, name))
                if (!r->props.empty() && (r->props[0].type == 'b' || r->props[0].type == 'c'))
                    return Damaged(error, id, (std::string(name) + " is an array of bytes, not of numbers").c_str());
        // A missing or empty array counts as zero keys. If both are missing the curve is valid and
        // empty; if only one is, the length check below refuses it.
        const FbxRecord *timeRec = fbxfile::FindChild(rec, "KeyTime");
        const FbxRecord *valueRec = fbxfile::FindChild(rec, "KeyValueFloat");
        std::string why;
        size_t times = 0, values = 0;
        if (timeRec && !timeRec->props.empty())
        {
            const fbxfile::FbxProperty &p = timeRec->props[0];
            // Keeping decodes into `out`, while checking only counts into `times`. An empty `why`
            // after a failure means that the property has the wrong type, so a general message is
            // used.
            if (keep ? !fbxfile::PropArrayInt64(p, out.times, &why) : !fbxfile::CheckArrayInt64(p, times, &why))
                return Damaged(error, id, why.empty() ? "KeyTime is not an array of times" : why.c_str());
        }
        if (valueRec && !valueRec->props.empty())
        {
            const fbxfile::FbxProperty &p = valueRec->props[0];
            if (keep ? !fbxfile::PropArrayFloat(p, out.values, &why) : !fbxfile::CheckArrayFloat(p, values, &why))
                return Damaged(error, id, why.empty() ? "KeyValueFloat is not an array of numbers" : why.c_str());
        }
        if (keep)
        {
            // The keeping path left the counters at zero, so they are taken from the arrays before
            // the common checks.
            times = out.times.size();
            values = out.values.size();
        }
        // FillKeys uses one index for both arrays, so a shorter value array would be read past its
        // end.
        if (times != values)
        {
            char buf[160];
            snprintf(buf, sizeof(buf), "%zu key times but %zu key values", times, values);
            return Damaged(error, id, buf);
        }
        // The scene's curve takes key counts and indexes as int.
        if (times > INT32_MAX)
            return Damaged(error, id, "too many keys");
        // Flags that are not numbers count as missing (cubic keys); damaged
        // compressed data does not.
        for (const char *name : {"KeyAttrFlags", "KeyAttrRefCount"})
            if (const FbxRecord *r = fbxfile::FindChild(rec, name))
            {
                // Character 7 is the first that differs between the two names: 'F' in
                // KeyAttrFlags, 'R' in KeyAttrRefCount.
                std::vector<int32_t> &into = name[7] == 'F' ? out.flags : out.counts;
                size_t count = 0;
                if (r->props.empty() || (keep ? fbxfile::PropArrayInt32(r->props[0], into, &why)
                                              : fbxfile::CheckArrayInt32(r->props[0], count, &why)))
                    continue;
                // The reader's message tells the two failures apart: with text the data is
                // damaged, without it the property is merely not an array of numbers.
                if (!why.empty())
                    return Damaged(error, id, why.c_str());
                // Drops whatever may have been decoded before the failure, so that the array
                // counts as missing.
                into.clear();
            }
        // Slopes and weights are read from arrays of numbers only; anything
        // else, damaged data too, leaves the keys their auto slopes and no
        // weights. Only user and broken tangents use slopes, and weighted
        // cubic keys weights: other curves keep neither.
        bool ownAttributes = false;
        // When only checking, the flags were never stored, so this finds nothing and the attribute
        // data is not read.
        for (int32_t f : out.flags)
            ownAttributes = ownAttributes || FbxAnimCurveDef::HasOwnSlopes(f) || WeightedCubic(f);
        const FbxRecord *attrRec = fbxfile::FindChild(rec, "KeyAttrDataFloat");
        if (keep && ownAttributes && attrRec && !attrRec->props.empty() && attrRec->props[0].type != 'b' &&
            attrRec->props[0].type != 'c' && !fbxfile::PropArrayFloat(attrRec->props[0], out.attrData, nullptr))
            out.attrData.clear();
        return true;
    }

    // The curves that the scope may use, from the records alone: those on a
    // channel of a curve node that animates a Lcl property of a model the
    // scope takes, in the layer it takes. False when the scope takes every
    // curve.
    bool ScopedCurves(const FbxRecord &objects, const FbxRecord &connections, std::unordered_set<int64_t> &used) const
    {
        // This runs before the scene has any nodes or layers of this file, so it works with ids
        // and applies the same choices that BuildAnimation makes later.
        if (!mScope.firstLayerOnly && !mScope.animatedNode)
            return false;
        std::unordered_set<int64_t> models, layers, curveNodes, curves;
        int64_t firstStack = 0;
        bool haveStack = false;
        for (const FbxRecord &rec : objects.children)
        {
            int64_t id = 0;
            if (!ObjectId(rec, id))
                continue;
            // The filter sees the name without its class, the same text that CollectObjects gives
            // to the node.
            if (rec.name == "Model" && (!mScope.animatedNode || mScope.animatedNode(ObjectName(rec, "Model").c_str())))
                models.insert(id);
            else if (rec.name == "AnimationStack" && !haveStack)
                firstStack = id, haveStack = true;
            else if (rec.name == "AnimationLayer")
                layers.insert(id);
            else if (rec.name == "AnimationCurveNode")
                curveNodes.insert(id);
            else if (rec.name == "AnimationCurve")
                curves.insert(id);
        }
        // The first layer of the first stack.
        int64_t onlyLayer = 0;
        bool haveLayer = false;
        std::unordered_set<int64_t> inLayer, onModel;
        // Connections may come in any order, so three passes are made: first the chosen layer and
        // the driven curve nodes, then the curve nodes in that layer, and last their curves.
        for (const FbxRecord &c : connections.children)
        {
            if (c.name != "C" || c.props.size() < 3)
                continue;
            int64_t src = 0, dst = 0;
            if (!fbxfile::PropInt64(c.props[1], src) || !fbxfile::PropInt64(c.props[2], dst))
                continue;
            const std::string kind = StringProp(c, 0);
            if (kind == "OO" && haveStack && !haveLayer && dst == firstStack && layers.count(src))
                onlyLayer = src, haveLayer = true;
            else if (kind == "OP" && curveNodes.count(src) && models.count(dst) && LclIndex(StringProp(c, 3)) >= 0)
                onModel.insert(src);
        }
        // True with `used` still empty: no curve's keys are kept, though ReadCurves still checks
        // them all.
        if (mScope.firstLayerOnly && !haveLayer)
            return true;
        for (const FbxRecord &c : connections.children)
        {
            if (c.name != "C" || c.props.size() < 3 || StringProp(c, 0) != "OO")
                continue;
            int64_t src = 0, dst = 0;
            if (fbxfile::PropInt64(c.props[1], src) && fbxfile::PropInt64(c.props[2], dst) &&
                curveNodes.count(src) && layers.count(dst) && (!mScope.firstLayerOnly || dst == onlyLayer))
                inLayer.insert(src);
        }
        for (const FbxRecord &c : connections.children)
        {
            if (c.name != "C" || c.props.size() < 3 || StringProp(c, 0) != "OP")
                continue;
            int64_t src = 0, dst = 0;
            // Both sets must hold the curve node. If curve 30 feeds "d|X" of curve node 20, and 20
            // is in layer 10 and drives "Lcl Rotation" of model 5, then 30 is used, provided the
            // scope takes both that layer and that model.
            if (fbxfile::PropInt64(c.props[1], src) && fbxfile::PropInt64(c.props[2], dst) && curves.count(src) &&
                inLayer.count(dst) && onModel.count(dst) && ChannelIndex(StringProp(c, 3)) >= 0)
                used.insert(src);
        }
        return true;
    }

    // The keys of a curve given to the scene's curve, and released: they are
    // held once, by the scene. A later use copies that first curve's keys.
    static void FillCurve(CurveData &data, FbxAnimCurve *curve)
    {
        if (data.filled)
        {
            // The arrays were released after the first filling, so the scene's curve is now the
            // only source. Its keys are already sorted and free of repeats.
            const std::vector<FbxAnimCurveKey> &keys = data.filled->Keys();
            curve->ResizeKeyBuffer(static_cast<int>(keys.size()));
            for (const FbxAnimCurveKey &key : keys)
                curve->KeyAppend(key.time, key.value, key.interpolation, key.tangentMode, key.rightSlope,
                                 key.nextLeftSlope);
            // Weights are set by key index, so the keys have to be appended first.
            if (data.filled->HasWeights())
                for (int k = 0; k < static_cast<int>(keys.size()); k++)
                    curve->KeySetWeights(k, data.filled->KeyGetWeights(k));
            return;
        }
        FillKeys(data, curve);
        // Assigning an empty vector gives the memory back, whereas clear() would keep the
        // capacity.
        data.times = std::vector<int64_t>();
        data.values = std::vector<float>();
        data.flags = std::vector<int32_t>();
        data.counts = std::vector<int32_t>();
        data.attrData = std::vector<float>();
        // From here on this pointer, not the arrays, stands for the keys, so the scene's curve
        // must stay alive until the build ends.
        data.filled = curve;
    }

    // Interpolation per key: KeyAttrFlags entries, each used for the number
    // of keys its KeyAttrRefCount gives; keys past the counts keep the last
    // entry, and no flags at all means cubic keys. Keys go on in time order;
    // of keys at the same time the last one in the file counts.
    static void FillKeys(const CurveData &data, FbxAnimCurve *curve)
    {
        const size_t n = data.times.size();
        // Attributes are expanded to one entry per key before any sorting, because their runs
        // follow the order of the file, not that of time.
        std::vector<FbxAnimCurveDef::EInterpolationType> interpolations(n);
        std::vector<FbxAnimCurveDef::ETangentMode> tangents(n);
        std::vector<std::array<float, 2>> slopes(n, std::array<float, 2>{0.0f, 0.0f});
        // Weights, for the curves with weighted keys only.
        std::vector<FbxAnimCurveKeyWeights> weights;
        size_t attr = 0;
        int64_t usedOfAttr = 0;
        bool rising = true;
        for (size_t k = 0; k < n; k++)
        {
            // With counts {2, 1} and four keys, keys 0 and 1 use entry 0, key 2 moves on to entry
            // 1, and key 3 stays there as it is the last. A loop and not a single step, so that
            // entries with a count of 0 are passed over.
            while (attr + 1 < data.flags.size() && attr < data.counts.size() && usedOfAttr >= data.counts[attr])
            {
                attr++;
                usedOfAttr = 0;
            }
            const int32_t f = data.flags.empty() ? FbxAnimCurveDef::eInterpolationCubic : data.flags[attr];
            usedOfAttr++;
            interpolations[k] = Interpolation(f);
            // Keeps bits 8 to 14 of the flags, which carry the tangent mode, and drops the
            // interpolation and weight bits.
            tangents[k] = static_cast<FbxAnimCurveDef::ETangentMode>(f & 0x7F00);
            // Slopes of the key's attribute: its first two floats.
            if (attr * 4 + 1 < data.attrData.size())
            {
                // Each attribute entry owns four floats, so entry 2 has its slopes at 8 and 9. If
                // the array ends earlier, the slopes stay 0.
                slopes[k][0] = data.attrData[attr * 4];
                slopes[k][1] = data.attrData[attr * 4 + 1];
            }
            // Weights: the third float's bits, two 16-bit numbers (leaving
            // the key in the low half, arriving at the next in the high).
            if (WeightedCubic(f) && attr * 4 + 2 < data.attrData.size())
            {
                uint32_t bits;
                // The float is only a container here: its bits are copied, not its value
                // converted. Bits 0x0BB80D05 give 0x0D05 = 3333 for the right weight and 0x0BB8 =
                // 3000 for the next left one.
                std::memcpy(&bits, &data.attrData[attr * 4 + 2], 4);
                // Allocated at the first weighted key, for all keys at once, so an index into it
                // is valid for every key; the unweighted ones keep the default.
                if (weights.empty())
                    weights.resize(n);
                weights[k].right = static_cast<uint16_t>(bits & 0xFFFF);
                weights[k].nextLeft = static_cast<uint16_t>(bits >> 16);
                weights[k].mode = f & FbxAnimCurveDef::eWeightedAll;
            }
            // Strictly rising: two equal times also count as out of order, which sends them to the
            // step that drops repeats.
            rising = rising && (k == 0 || data.times[k - 1] < data.times[k]);
        }

        // The usual case: keys in time order. Otherwise the keys in time
        // order, the last of each time, without moving the others for each.
        std::vector<size_t> order;
        if (!rising)
        {
            order.resize(n);
            for (size_t k = 0; k < n; k++)
                order[k] = k;
            // The sort must be stable: keys at the same time then stay in file order, so the last
            // of a run is the last in the file.
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return data.times[a] < data.times[b]; });
            // Compacts in place, which works because `kept` never passes k. Times {10, 5, 10} sort
            // to the order {1, 0, 2}; key 2 then replaces key 0 at time 10, leaving {1, 2}.
            size_t kept = 0;
            for (size_t k = 0; k < n; k++)
            {
                if (kept && data.times[order[kept - 1]] == data.times[order[k]])
                    order[kept - 1] = order[k];
                else
                    order[kept++] = order[k];
            }
            order.resize(kept);
        }
        const size_t count = rising ? n : order.size();
        curve->ResizeKeyBuffer(static_cast<int>(count));
        curve->KeyModifyBegin();
        for (size_t i = 0; i < count; i++)
        {
            // Here k is the key's place in the file and i its place in the scene's curve; they
            // differ once keys were sorted or dropped.
            const size_t k = rising ? i : order[i];
            curve->KeyAppend(FbxTime(data.times[k]), data.values[k], interpolations[k], tangents[k], slopes[k][0],
                             slopes[k][1]);
            // Read at k but written at i. The times rise strictly by now, so the key just appended
            // is the one at i.
            if (!weights.empty())
                curve->KeySetWeights(static_cast<int>(i), weights[k]);
        }
        curve->KeyModifyEnd();
    }

    // The result is always false, so a check can set the message and leave ParseCurve in a single
    // return.
    static bool Damaged(std::string &error, int64_t id, const char *what)
    {
        error = "damaged FBX file: animation curve " + std::to_string(id) + ": " + what;
        return false;
    }

    const FbxDocument &mDoc;
    FbxScene *mScene;
    const FbxAnimationScope &mScope;
    std::unordered_map<int64_t, FbxNode *> mModels;
    // File order of the ids, which the unordered map loses; it has one entry for each model
    // created.
    std::vector<int64_t> modelOrder_;
    // Points at records, not scene objects; it only serves to find the subtype when a connection
    // names the attribute.
    std::unordered_map<int64_t, const FbxRecord *> mAttributes;
    std::unordered_map<int64_t, FbxAnimStack *> mStacks;
    std::unordered_map<int64_t, FbxAnimLayer *> mLayers;
    std::unordered_map<int64_t, CurveNodeData> curveNodes_;
    // Decides which curve node wins when several drive one property in one layer.
    std::vector<int64_t> curveNodeOrder_;
    // Filled by ReadCurves alone. Later steps look up only ids found in it, so each entry they
    // reach has its record set.
    std::unordered_map<int64_t, CurveData> mCurves;
};

} // namespace

bool FbxImporter::Initialize(const char *fileName, int fileFormat, FbxIOSettings *settings)
{
    (void)settings;
    // The old document and the ready flag go first, so a failure anywhere below leaves nothing of
    // an earlier file to import.
    mReady = false;
    mDoc = FbxDocument();
    mStatus.Clear();
    mFileName = fileName ? fileName : "";
    // Zero and negative formats are accepted, and the content decides between the binary and ASCII
    // forms.
    if (fileFormat > 0)
    {
        mStatus.SetCode(FbxStatus::eInvalidParameter, "unknown file format %d", fileFormat);
        return false;
    }
    std::string error;
    // A file that neither form of FBX can start with is refused on its
    // first bytes, before the rest is read.
    whole_file::Limit limit;
    // 65536 bytes, which leaves room for long comment blocks before the first record of an ASCII
    // file.
    limit.head_size = 1 << 16;
    // If the head is already the whole file, refusing it early saves no reading, so it goes on to
    // the parser, whose message says more.
    limit.check_head = [](const uint8_t *head, size_t size, uint64_t file_size, uint64_t *) {
        return size == file_size || !SurelyNotFbx(head, size);
    };
    whole_file::Result read;
    uint64_t size = 0;
    std::shared_ptr<const uint8_t[]> data = whole_file::Read(mFileName, limit, &size, &read);
    // Refused means that the head check said no, and is reported as a wrong kind of file. Other
    // read failures keep their own description.
    if (read.status == whole_file::Status::Refused)
    {
        mStatus.SetCode(FbxStatus::eInvalidFile, "\"%s\": not an FBX file", mFileName.c_str());
        return false;
    }
    if (!read.ok())
    {
        error = whole_file::Describe(mFileName, read);
        // The description may end in a line break, which is dropped to keep the status text on one
        // line.
        if (!error.empty() && error.back() == '\n')
            error.pop_back();
        mStatus.SetCode(FbxStatus::eFailure, "%s", error.c_str());
        return false;
    }
    // The buffer is handed over with the call and not used here again.
    if (!fbxfile::ParseOwnedDocument(std::move(data), static_cast<size_t>(size), mDoc, error))
    {
        mStatus.SetCode(FbxStatus::eInvalidFile, "\"%s\": %s", mFileName.c_str(), error.c_str());
        // A failed parse may have filled part of the document, so it is dropped.
        mDoc = FbxDocument();
        return false;
    }
    return Accept(mFileName.c_str());
}

bool FbxImporter::InitializeFromMemory(const void *data, size_t size)
{
    mReady = false;
    mDoc = FbxDocument();
    mStatus.Clear();
    mFileName.clear();
    std::string error;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Copied so that the caller may free or change the block once this returns. An empty block
    // still gets one byte, so the pointer is never null.
    std::shared_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    // Skipped for size 0, where `data` may be null: memcpy does not allow a null pointer even for
    // zero bytes.
    if (size)
        memcpy(copy.get(), bytes, size);
    if (!fbxfile::ParseOwnedDocument(std::move(copy), size, mDoc, error))
    {
        mStatus.SetCode(FbxStatus::eInvalidFile, "%s", error.c_str());
        mDoc = FbxDocument();
        return false;
    }
    return Accept("memory");
}

// Last step of both Initialize calls and the only place that sets the ready flag, so no document
// gets to Import without passing the version check.
bool FbxImporter::Accept(const char *what)
{
    // Versions are four digits, so 7400 passes while 6100 and 8000 do not.
    if (mDoc.version < 7000 || mDoc.version >= 8000)
    {
        mStatus.SetCode(FbxStatus::eInvalidFileVersion, "\"%s\": FBX version %u is not supported (FBX 7.x is)", what,
                        mDoc.version);
        // Comes after the message, which still needs the version from this document.
        mDoc = FbxDocument();
        return false;
    }
    mReady = true;
    return true;
}

// The document is only read, so after one Initialize this can be called again for another scene.
// The scope is taken as it stands at the time of the call.
bool FbxImporter::Import(FbxScene *scene, bool nonBlocking)
{
    (void)nonBlocking;
    if (!mReady)
    {
        mStatus.SetCode(FbxStatus::eFailure, "import without a successful Initialize");
        return false;
    }
    if (!scene)
    {
        mStatus.SetCode(FbxStatus::eInvalidParameter, "import into a null scene");
        return false;
    }
    std::string error;
    // A new builder for each call, so no ids or scene pointers carry over from an earlier import.
    SceneBuilder builder(mDoc, scene, mScope);
    if (!builder.Build(error))
    {
        mStatus.SetCode(FbxStatus::eInvalidFile, "\"%s\": %s", mFileName.c_str(), error.c_str());
        return false;
    }
    mStatus.Clear();
    return true;
}

void FbxImporter::GetFileVersion(int &major, int &minor, int &revision) const
{
    // Takes the version apart by decimal digits: 7400 gives 7, 4 and 0. The last digit is not
    // reported.
    major = static_cast<int>(mDoc.version / 1000);
    minor = static_cast<int>(mDoc.version / 100 % 10);
    revision = static_cast<int>(mDoc.version / 10 % 10);
}
