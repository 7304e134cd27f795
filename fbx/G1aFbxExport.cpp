// Export of a G1A animation onto the bone nodes of an FBX scene.
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "debug.h"
#include "g1/G1aFile.h"
#include "g1/G1mFile.h"
#include "fbx/PropertyKeys.h"
#include "platform/fbx/fbxsdk.h"

namespace {

// Angles below this (the float 0x37480000) are treated as no rotation when
// turning a rotation vector into a quaternion.
constexpr float kSmallAngle = 1.1920929e-05f;

void RotationVectorToQuat(const float v[3], float q[4])
{
    const float a = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Each component is multiplied by the sine and then divided by the angle:
    // multiplying by their quotient instead rounds differently in the last bit.
    if (a > kSmallAngle)
    {
        const float s = sinf(a / 2.0f);
        for (int i = 0; i < 3; i++)
            q[i] = v[i] * s / a;
    }
    else
    {
        for (int i = 0; i < 3; i++)
            q[i] = v[i] * 0.5f;
    }
    q[3] = cosf(a / 2.0f);
}

enum class ChannelKind { Rotation, Translation, Scale };

typedef FbxAnimCurveDef::EInterpolationType Interpolation;

// The property keys of one export, by the property's X curve.
struct ExportKeys
{
    struct Entry
    {
        FbxAnimCurve *curves[3];
        PropertyKeys keys;
    };
    std::map<FbxAnimCurve *, Entry> entries;

    void WriteAll()
    {
        for (auto &e : entries)
            e.second.keys.WriteTo(e.second.curves);
        entries.clear();
    }
};

// The value of a key as it goes on the curves: Euler degrees for a rotation.
// At the key itself, or (`at_end`) where its cubic ends, one span on.
void KeyValue(const G1aKey &key, ChannelKind kind, float value[3], bool at_end = false)
{
    key.GetValue(value, at_end ? 1 : 0, 1);
    if (kind == ChannelKind::Rotation)
    {
        float q[4];
        RotationVectorToQuat(value, q);
        quat_to_euler(value, q);
    }
}

FbxTime FrameTime(uint16_t frame, float framerate)
{
    FbxTime time;
    time.SetSecondDouble(static_cast<double>(frame) / static_cast<double>(framerate));
    return time;
}

// The keys of a channel put on the curves one by one, the unroll filter
// running after each when `unrolled`, then the closing key.
void ExportChannelOnCurves(const std::vector<G1aKey> &keys, ChannelKind kind, FbxAnimCurve *const curves[3],
                           float framerate, uint16_t duration, Interpolation interpolation, bool unrolled)
{
    FbxAnimCurve *set[3] = {curves[0], curves[1], curves[2]};
    auto put = [&](const float value[3], uint16_t frame) {
        const FbxTime time = FrameTime(frame, framerate);
        for (int i = 0; i < 3; i++)
        {
            int index = set[i]->KeyAdd(time);
            set[i]->KeySetValue(index, value[i]);
            set[i]->KeySetInterpolation(index, interpolation);
        }
        if (unrolled)
        {
            FbxAnimCurveFilterUnroll filter;
            filter.Apply(set, 3);
        }
    };
    float value[3];
    for (const G1aKey &key : keys)
    {
        KeyValue(key, kind, value);
        put(value, key.frame);
    }
    if (keys.back().frame < duration)
    {
        KeyValue(keys.back(), kind, value, true);
        put(value, duration);
    }
}

void ExportChannel(const std::vector<G1aKey> &keys, ChannelKind kind, FbxPropertyT<FbxDouble3> &prop,
                   FbxAnimLayer *layer, float framerate, uint16_t duration, bool linear, bool unroll,
                   ExportKeys &pending)
{
    if (keys.empty())
        return;

    FbxAnimCurve *curves[3] = {
        prop.GetCurve(layer, FBXSDK_CURVENODE_COMPONENT_X, true),
        prop.GetCurve(layer, FBXSDK_CURVENODE_COMPONENT_Y, true),
        prop.GetCurve(layer, FBXSDK_CURVENODE_COMPONENT_Z, true),
    };
    const bool unrolled = kind == ChannelKind::Rotation && unroll;

    const Interpolation interpolation =
        linear ? FbxAnimCurveDef::eInterpolationLinear : FbxAnimCurveDef::eInterpolationCubic;

    auto found = pending.entries.find(curves[0]);
    if (found == pending.entries.end())
    {
        // Curves that already had keys before this export carry the unroll
        // filter's state of their own: the keys go onto them one by one.
        if (curves[0]->KeyGetCount() || curves[1]->KeyGetCount() || curves[2]->KeyGetCount())
        {
            ExportChannelOnCurves(keys, kind, curves, framerate, duration, interpolation, unrolled);
            return;
        }
        found = pending.entries.emplace(curves[0], ExportKeys::Entry{{curves[0], curves[1], curves[2]},
                                                                     PropertyKeys(unrolled)}).first;
    }
    PropertyKeys &out = found->second.keys;

    for (const G1aKey &key : keys)
    {
        float value[3];
        KeyValue(key, kind, value);
        out.Set(FrameTime(key.frame, framerate).Get(), value, interpolation);
    }

    // The closing key: where the last key's cubic ends, at the end of the
    // animation, converted as every key is.
    if (keys.back().frame < duration)
    {
        float value[3];
        KeyValue(keys.back(), kind, value, true);
        out.Set(FrameTime(duration, framerate).Get(), value, interpolation);
    }
}

// The stack, its layer and every bone's channels (onto `pending`); false,
// with a message, at a bone that the model or the scene lacks.
bool ExportBones(const G1aFile &anim, FbxScene *scene, const G1mFile &model, bool linear, bool unroll,
                 ExportKeys &pending)
{
    const float framerate = anim.framerate;
    const uint16_t duration = anim.duration;

    FbxAnimStack *stack = FbxAnimStack::Create(scene, "Harrier");
    FbxAnimLayer *layer = FbxAnimLayer::Create(scene, "Harrier Layer");
    stack->AddMember(layer);

    for (const G1aBone &bone : anim.bones)
    {
        std::string name;
        if (!model.BoneIDToName(bone.id, name))
        {
            DebugPrintf("Cannot find name for bone id %u in g1m.\n", bone.id);
            return false;
        }

        FbxNode *node = scene->FindNodeByName(name.c_str());
        if (!node)
        {
            DebugPrintf("Cannot find node %s in scene.\n", name.c_str());
            return false;
        }

        ExportChannel(bone.rotation, ChannelKind::Rotation, node->LclRotation, layer, framerate, duration, linear,
                      unroll, pending);
        ExportChannel(bone.translation, ChannelKind::Translation, node->LclTranslation, layer, framerate, duration,
                      linear, unroll, pending);
        ExportChannel(bone.scale, ChannelKind::Scale, node->LclScaling, layer, framerate, duration, linear, unroll,
                      pending);
    }
    return true;
}

} // namespace

void quat_to_euler(float out[3], const float quaternion[4])
{
    // In double, from the rotation matrix of the unit quaternion: in single
    // precision the angles near Y = +-90 degrees come out of rounding noise.
    double x = quaternion[0], y = quaternion[1], z = quaternion[2], w = quaternion[3];
    const double norm = std::sqrt(x * x + y * y + z * z + w * w);
    if (norm > 0.0)
    {
        x /= norm;
        y /= norm;
        z /= norm;
        w /= norm;
    }
    else
        w = 1.0;

    // R = Rz * Ry * Rx: r20 = -sin Y, r21 = cos Y sin X, r22 = cos Y cos X,
    // r10 = cos Y sin Z, r00 = cos Y cos Z.
    const double r00 = 1.0 - 2.0 * (y * y + z * z), r10 = 2.0 * (x * y + w * z);
    const double r20 = 2.0 * (x * z - w * y), r21 = 2.0 * (y * z + w * x), r22 = 1.0 - 2.0 * (x * x + y * y);
    const double cos_y = std::sqrt(0.5 * (r00 * r00 + r10 * r10 + r21 * r21 + r22 * r22));

    double angles[3];
    angles[1] = std::atan2(-r20, cos_y);
    if (cos_y > 1e-7)
    {
        angles[0] = std::atan2(r21, r22);
        angles[2] = std::atan2(r10, r00);
    }
    else
    {
        // Y at +-90 degrees: only X - Z (or X + Z) is set by the rotation.
        // Z is 0 and X takes it all, from R = Ry(+-90) * Rx: r11 = cos X,
        // r12 = -sin X.
        const double r11 = 1.0 - 2.0 * (x * x + z * z), r12 = 2.0 * (y * z - w * x);
        angles[0] = std::atan2(-r12, r11);
        angles[2] = 0.0;
    }
    for (int i = 0; i < 3; i++)
        out[i] = static_cast<float>(angles[i] * (180.0 / M_PI));
}

bool G1aFile::ExportFbx(FbxScene *scene, const G1mFile &model, bool linear, bool unroll) const
{
    // Key times are frame / framerate: a rate read from a broken file would
    // put every key at an infinite or meaningless time.
    if (!(framerate > 0.0f) || !std::isfinite(framerate))
    {
        DebugPrintf("Invalid frame rate (%f) in g1a, cannot export the animation.\n", framerate);
        return false;
    }

    // The keys go onto the curves once every channel is worked out, also
    // when a bone stops the export.
    ExportKeys pending;
    const bool done = ExportBones(*this, scene, model, linear, unroll, pending);
    pending.WriteAll();
    return done;
}
