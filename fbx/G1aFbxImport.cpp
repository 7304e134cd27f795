// Animation import: the first stack and layer of an FBX scene become the
// G1A key tracks of the model's bones, at the frames where the curves have
// keys.
#include "g1/G1aFile.h"
#include "g1/G1mFile.h"
#include "fbx/G1aFbxImport.h"

#include "debug.h"
#include "fbxsdk.h"

#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

void euler_to_quat(float q[4], const double radians[3])
{
    double cx = cos(radians[0] / 2.0), sx = sin(radians[0] / 2.0);
    double cy = cos(radians[1] / 2.0), sy = sin(radians[1] / 2.0);
    double cz = cos(radians[2] / 2.0), sz = sin(radians[2] / 2.0);

    q[3] = static_cast<float>(cx * cy * cz + sx * sy * sz);
    q[0] = static_cast<float>(sx * cy * cz - cx * sy * sz);
    q[1] = static_cast<float>(cx * sy * cz + sx * cy * sz);
    q[2] = static_cast<float>(cx * cy * sz - sx * sy * cz);
}

void euler_to_axis_angle(float out[3], const FbxVector4 &degrees)
{
    double radians[3];
    for (int i = 0; i < 3; i++)
        radians[i] = degrees[i] * 0.017453292519943295;

    float q[4];
    euler_to_quat(q, radians);

    float angle = acosf(q[3]);
    float s = 1.0f - q[3] * q[3];
    float axis[3] = {q[0], q[1], q[2]};
    if (!(s < 1e-6f))
    {
        float root = sqrtf(s);
        for (float &a : axis)
            a /= root;
    }
    for (int i = 0; i < 3; i++)
        out[i] = axis[i] * (2.0f * angle);
}

namespace {

const char *const kChannels[3] = {"X", "Y", "Z"};

enum Channel { kRotation = 0, kTranslation = 1, kScale = 2 };
const char *const kChannelNames[3] = {"rotation", "translation", "scale"};

FbxPropertyT<FbxDouble3> &ChannelProperty(FbxNode *node, int channel)
{
    switch (channel)
    {
    case kRotation: return node->LclRotation;
    case kTranslation: return node->LclTranslation;
    default: return node->LclScaling;
    }
}

bool IsAnimated(FbxNode *node, FbxAnimLayer *layer)
{
    for (int c = 0; c < 3; c++)
        for (const char *axis : kChannels)
            if (ChannelProperty(node, c).GetCurve(layer, axis, false))
                return true;
    return false;
}

// The curve of one axis of a channel; a curve without keys counts as none.
FbxAnimCurve *KeyedCurve(FbxNode *node, FbxAnimLayer *layer, int channel, int axis)
{
    FbxAnimCurve *curve = ChannelProperty(node, channel).GetCurve(layer, kChannels[axis], false);
    return curve && curve->KeyGetCount() > 0 ? curve : nullptr;
}

typedef std::map<uint16_t, FbxVector4> FrameTable;

// Frame of a key time at the animation's rate, halves away from zero. False
// when the frame does not fit the file's 16-bit frame numbers.
bool KeyFrame(const FbxTime &time, float framerate, uint16_t *frame, double *seconds)
{
    *seconds = time.GetSecondDouble();
    double f = std::round(*seconds * framerate);
    if (!(f >= 0.0 && f <= 65535.0))
        return false;
    *frame = static_cast<uint16_t>(f);
    return true;
}

// The values of a channel at every frame where one of its X, Y and Z curves
// has a key. An axis with a key on that frame takes the key's value (the
// last key on the frame); an axis whose curve has no key there takes the
// curve's value at the frame, as the curve plays; an axis without a curve
// (or with an empty one) takes the node's own value of the property. A value
// read or played that is not a finite number stops the import.
bool BuildFrameTable(FbxNode *node, FbxAnimLayer *layer, int channel, float framerate, FrameTable &table)
{
    const double missing = (channel == kScale) ? 1.0 : 0.0;
    const double unset = std::numeric_limits<double>::quiet_NaN();
    FbxAnimCurve *curves[3];

    for (int axis = 0; axis < 3; axis++)
    {
        FbxAnimCurve *curve = KeyedCurve(node, layer, channel, axis);
        curves[axis] = curve;
        if (!curve)
            continue;

        for (int k = 0; k < curve->KeyGetCount(); k++)
        {
            uint16_t frame;
            double seconds;
            if (!KeyFrame(curve->KeyGetTime(k), framerate, &frame, &seconds))
            {
                DebugPrintf("Key %d of node \"%s\", channel %s %s, at %f seconds lies outside frames 0 to 65535.\n",
                            k, node->GetName(), kChannelNames[channel], kChannels[axis], seconds);
                return false;
            }
            // A value that is not a number would turn into a still key.
            const float value = curve->KeyGetValue(k);
            if (!std::isfinite(value))
            {
                DebugPrintf("Key %d of node \"%s\", channel %s %s, at frame %u, holds %f, which is not a finite "
                            "number.\n",
                            k, node->GetName(), kChannelNames[channel], kChannels[axis], frame, value);
                return false;
            }

            auto it = table.find(frame);
            if (it == table.end())
                it = table.emplace(frame, FbxVector4(unset, unset, unset, 1.0)).first;
            it->second[axis] = value;
        }
    }

    const FbxDouble3 own = ChannelProperty(node, channel).Get();
    for (int axis = 0; axis < 3; axis++)
    {
        // A property value that is not a number counts as none.
        const double still = std::isfinite(own[axis]) ? own[axis] : missing;
        for (auto &entry : table)
        {
            if (!std::isnan(entry.second[axis]))
                continue;
            if (!curves[axis])
            {
                entry.second[axis] = still;
                continue;
            }
            FbxTime time;
            time.SetSecondDouble(static_cast<double>(entry.first) / static_cast<double>(framerate));
            const double value = curves[axis]->Evaluate(time);
            // Slopes that are not numbers, or that overshoot what a key can
            // hold, would turn into a still key. (A NaN is told without its
            // sign.)
            if (!std::isfinite(static_cast<float>(value)))
            {
                DebugPrintf("The curve of node \"%s\", channel %s %s, plays %f at frame %u, which is not a finite "
                            "number.\n",
                            node->GetName(), kChannelNames[channel], kChannels[axis],
                            std::isnan(value) ? std::fabs(value) : value, entry.first);
                return false;
            }
            entry.second[axis] = value;
        }
    }
    return true;
}

std::vector<G1aKey> KeysFromTable(const FrameTable &table, int channel)
{
    std::vector<G1aKey> keys;
    keys.reserve(table.size());

    for (const auto &entry : table)
    {
        float v[3];
        if (channel == kRotation)
        {
            euler_to_axis_angle(v, entry.second);
        }
        else
        {
            for (int i = 0; i < 3; i++)
                v[i] = static_cast<float>(entry.second[i]);
        }

        G1aKey key;
        key.frame = entry.first;
        key.coefficients[0] = G1aFile::PackVector(v);
        keys.push_back(key);
    }
    return keys;
}

// First node of that name, in the walk order, with curves on the layer.
FbxNode *FindAnimatedNode(FbxNode *root, const std::string &name, FbxAnimLayer *layer)
{
    std::vector<FbxNode *> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty())
    {
        FbxNode *n = pending.back();
        pending.pop_back();
        if (name == n->GetName() && IsAnimated(n, layer))
            return n;
        for (int i = n->GetChildCount(false); i-- > 0;)
            if (FbxNode *child = n->GetChild(i))
                pending.push_back(child);
    }
    return nullptr;
}

std::vector<G1aKey> &BoneChannel(G1aBone &bone, int channel)
{
    switch (channel)
    {
    case kRotation: return bone.rotation;
    case kTranslation: return bone.translation;
    default: return bone.scale;
    }
}

} // namespace

void G1aFile::GetFbxAnimatedBones(const G1mFile &model, FbxNode *node, FbxAnimLayer *layer,
                                  std::map<uint16_t, std::string> &animated) const
{
    // Depth first, each node before its children, children in order. The walk
    // keeps its own stack: a file may chain thousands of nodes.
    std::vector<FbxNode *> pending;
    if (node)
        pending.push_back(node);

    while (!pending.empty())
    {
        FbxNode *n = pending.back();
        pending.pop_back();

        if (IsAnimated(n, layer))
        {
            int id = model.BoneNameToID(n->GetName());
            if (id >= 0)
                animated[static_cast<uint16_t>(id)] = n->GetName();
        }

        for (int i = n->GetChildCount(false); i-- > 0;)
            if (FbxNode *child = n->GetChild(i))
                pending.push_back(child);
    }
}

bool G1aFile::ImportFbx(FbxScene *scene, const G1mFile &model)
{
    Reset();

    int num_stacks = scene->GetSrcObjectCount<FbxAnimStack>();
    if (num_stacks == 0)
    {
        DebugPrintf("Error: this fbx doesn't have any animation stack!\n");
        return false;
    }

    FbxAnimStack *stack = scene->GetSrcObject<FbxAnimStack>(0);
    if (num_stacks > 1)
        DebugPrintf("Warning: this fbx has more than one animation stack, I will only use stack %s.\n", stack->GetName());

    int num_layers = stack->GetSrcObjectCount<FbxAnimLayer>();
    if (num_layers == 0)
    {
        DebugPrintf("Error: this animation stack has 0 layers (stack %s).\n", stack->GetName());
        return false;
    }

    FbxAnimLayer *layer = stack->GetSrcObject<FbxAnimLayer>(0);
    if (num_layers > 1)
        DebugPrintf("Warning: this animation stack has more than one layer, I will only use layer %s.\n", layer->GetName());

    std::map<uint16_t, std::string> animated;
    GetFbxAnimatedBones(model, scene->GetRootNode(), layer, animated);
    if (animated.empty())
    {
        DebugPrintf("No animated parts found in the fbx (stack=%s, layer=%s).\n", stack->GetName(), layer->GetName());
        return false;
    }

    // Bones whose channel has the same curves (one curve put on many nodes)
    // get the same keys: the bone that made them first, by channel and curves.
    std::map<std::tuple<int, FbxAnimCurve *, FbxAnimCurve *, FbxAnimCurve *, FbxNode *>, size_t> made;
    for (const auto &entry : animated)
    {
        G1aBone bone;
        bone.id = entry.first;

        // A still node of the same name (a mesh named like its bone) may come
        // first; the curves are those of the animated one.
        FbxNode *node = scene->FindNodeByName(entry.second);
        if (node && !IsAnimated(node, layer))
            node = FindAnimatedNode(scene->GetRootNode(), entry.second, layer);
        if (node)
        {
            for (int channel = kRotation; channel <= kScale; channel++)
            {
                FbxAnimCurve *curves[3];
                for (int axis = 0; axis < 3; axis++)
                    curves[axis] = KeyedCurve(node, layer, channel, axis);
                // An axis without a curve (or with an empty one) takes the
                // node's own value, so such keys are the node's alone.
                FbxNode *owner = (curves[0] && curves[1] && curves[2]) ? nullptr : node;
                const auto key = std::make_tuple(channel, curves[0], curves[1], curves[2], owner);
                auto earlier = made.find(key);
                if (earlier != made.end())
                {
                    BoneChannel(bone, channel) = BoneChannel(bones[earlier->second], channel);
                    continue;
                }
                FrameTable table;
                if (!BuildFrameTable(node, layer, channel, framerate, table))
                {
                    bones.clear();
                    return false;
                }
                BoneChannel(bone, channel) = KeysFromTable(table, channel);
                made.emplace(key, bones.size());
            }
        }
        bones.push_back(bone);
    }

    // Each key but the last moves in a straight line to the next one.
    int max_frame = 0;
    for (G1aBone &bone : bones)
    {
        for (int channel = kRotation; channel <= kScale; channel++)
        {
            std::vector<G1aKey> &keys = BoneChannel(bone, channel);
            if (keys.size() < 2)
                continue;

            for (size_t k = 0; k + 1 < keys.size(); k++)
            {
                float a[3], b[3], d[3];
                UnpackVector(keys[k].coefficients[0], a);
                UnpackVector(keys[k + 1].coefficients[0], b);
                for (int i = 0; i < 3; i++)
                    d[i] = b[i] - a[i];
                keys[k].coefficients[1] = PackVector(d);
            }
            if (keys.back().frame > max_frame)
                max_frame = keys.back().frame;
        }
    }

    if (max_frame > 0)
    {
        duration = static_cast<uint16_t>(max_frame);
        for (G1aBone &bone : bones)
        {
            for (int channel = kRotation; channel <= kScale; channel++)
            {
                std::vector<G1aKey> &keys = BoneChannel(bone, channel);
                if (!keys.empty() && keys.back().frame == duration)
                    keys.pop_back();
            }
        }
    }

    return true;
}
