#ifndef COBALT_FBX_ANIMATION_H
#define COBALT_FBX_ANIMATION_H

// Animation: stacks hold layers (AddMember), layers hold curve nodes, a
// curve node animates one property of one object through one curve per
// channel ("X", "Y", "Z"). Curves are lists of keys sorted by time.

#include "FbxNode.h"

#include <cstdint>

class FbxAnimCurveDef
{
public:
    // The values are the bits of the file's KeyAttrFlags, held in as few
    // bytes as they need: a curve's keys are many.
    enum EInterpolationType : uint8_t
    {
        eInterpolationConstant = 0x00000002,
        eInterpolationLinear = 0x00000004,
        eInterpolationCubic = 0x00000008
    };
    enum ETangentMode : uint16_t
    {
        eTangentAuto = 0x00000100,
        eTangentTCB = 0x00000200,
        eTangentUser = 0x00000400,
        eTangentGenericBreak = 0x00000800,
        eTangentBreak = eTangentGenericBreak | eTangentUser,
        eTangentAutoBreak = eTangentGenericBreak | eTangentAuto,
        eTangentGenericClamp = 0x00001000,
        eTangentGenericTimeIndependent = 0x00002000,
        eTangentGenericClampProgressive = 0x00004000 | eTangentGenericTimeIndependent
    };
    // Which tangents of a cubic key are weighted: the one leaving it, the
    // one arriving at the next key, or both (bits of KeyAttrFlags too).
    enum EWeightedMode : int32_t
    {
        eWeightedNone = 0x00000000,
        eWeightedRight = 0x01000000,
        eWeightedNextLeft = 0x02000000,
        eWeightedAll = eWeightedRight | eWeightedNextLeft
    };
    // Tangents whose slopes the key carries (user or broken), from a tangent
    // mode or a whole KeyAttrFlags word.
    static bool HasOwnSlopes(int32_t flags) { return (flags & eTangentUser) && !(flags & eTangentTCB); }
    // A tangent weight in the file's unit (1/10000 of the span along time);
    // an unweighted tangent reaches a third of the span.
    static constexpr uint16_t kDefaultWeight = 3333;
    static constexpr double kWeightUnit = 1e-4;
};

// The tangent weights of a cubic key. A curve keeps them, beside its keys,
// only once one of its keys is weighted.
struct FbxAnimCurveKeyWeights
{
    uint16_t right = FbxAnimCurveDef::kDefaultWeight;      // leaving the key
    uint16_t nextLeft = FbxAnimCurveDef::kDefaultWeight;   // arriving at the next key
    int32_t mode = FbxAnimCurveDef::eWeightedNone;         // which of the two apply
    bool operator==(const FbxAnimCurveKeyWeights &o) const
    {
        return right == o.right && nextLeft == o.nextLeft && mode == o.mode;
    }
    bool operator!=(const FbxAnimCurveKeyWeights &o) const { return !(*this == o); }
};

struct FbxAnimCurveKey
{
    FbxTime time;
    float value = 0.0f;
    FbxAnimCurveDef::EInterpolationType interpolation = FbxAnimCurveDef::eInterpolationCubic;
    FbxAnimCurveDef::ETangentMode tangentMode = FbxAnimCurveDef::eTangentAuto;
    // Slopes (value per second) that a file gives a key: leaving it, and
    // arriving at the next key. A cubic key with user or broken tangents
    // uses them; other keys work theirs out from their neighbours.
    float rightSlope = 0.0f;
    float nextLeftSlope = 0.0f;
};
// A curve may hold millions of keys: the key stays this small, and what few
// curves use (tangent weights) is kept beside the keys, by those curves only.
static_assert(sizeof(FbxAnimCurveKey) == 24, "a curve key takes 24 bytes");

class FbxAnimCurve : public FbxObject
{
    COBALT_FBX_OBJECT(FbxAnimCurve, FbxObject)

    // Batches of edits need no bracketing here; kept for callers.
    void KeyModifyBegin() {}
    void KeyModifyEnd() {}

    // Adds a key at a time and returns its index; when a key is already at
    // that time its index is returned and nothing changes. A new key takes
    // the curve's value at that time (0 on an empty curve), cubic with auto
    // tangents.
    int KeyAdd(FbxTime time, int *last = nullptr);
    // Sets time, value and kinds of key index (the key moves to keep the
    // keys sorted; a key already at that time is replaced).
    bool KeySet(int index, FbxTime time, float value,
                FbxAnimCurveDef::EInterpolationType interpolation = FbxAnimCurveDef::eInterpolationCubic,
                FbxAnimCurveDef::ETangentMode tangentMode = FbxAnimCurveDef::eTangentAuto);
    // Adds a key after every key there is (what KeyAdd then KeySet do for
    // such a time, in one step); false, and nothing changes, for a time not
    // later than the last key's.
    bool KeyAppend(FbxTime time, float value,
                   FbxAnimCurveDef::EInterpolationType interpolation = FbxAnimCurveDef::eInterpolationCubic,
                   FbxAnimCurveDef::ETangentMode tangentMode = FbxAnimCurveDef::eTangentAuto,
                   float rightSlope = 0.0f, float nextLeftSlope = 0.0f)
    {
        if (!mKeys.empty() && !(mKeys.back().time < time))
            return false;
        mKeys.push_back(FbxAnimCurveKey{time, value, interpolation, tangentMode, rightSlope, nextLeftSlope});
        if (!mWeights.empty())
            mWeights.emplace_back();
        Touch((int)mKeys.size() - 1);
        return true;
    }
    void KeySetValue(int index, float value);
    void KeySetInterpolation(int index, FbxAnimCurveDef::EInterpolationType interpolation);
    void KeySetTangentMode(int index, FbxAnimCurveDef::ETangentMode tangentMode);
    // The slopes a user-tangent key leaves and reaches the next key with.
    void KeySetSlopes(int index, float right, float nextLeft);
    // The tangent weights of a key (a key without any has the defaults, no
    // tangent weighted). A curve makes room for weights at its first
    // weighted key; until then weights without a weighted tangent are not
    // kept.
    void KeySetWeights(int index, const FbxAnimCurveKeyWeights &weights);
    FbxAnimCurveKeyWeights KeyGetWeights(int index) const;
    // Whether the curve keeps weights (one of its keys was given some).
    bool HasWeights() const { return !mWeights.empty(); }
    bool KeyRemove(int index);
    void KeyClear()
    {
        mKeys.clear();
        mWeights.clear();
        Touch(0);
    }
    void ResizeKeyBuffer(int count) { if (count > 0) mKeys.reserve((size_t)count); }

    int KeyGetCount() const { return (int)mKeys.size(); }
    // Out-of-range indices give 0, time 0, cubic, auto.
    float KeyGetValue(int index) const;
    FbxTime KeyGetTime(int index) const;
    FbxAnimCurveDef::EInterpolationType KeyGetInterpolation(int index) const;
    FbxAnimCurveDef::ETangentMode KeyGetTangentMode(int index) const;
    const std::vector<FbxAnimCurveKey> &Keys() const { return mKeys; }

    // Slope (value per second) of the curve at a key, as auto tangents give
    // it: 0 at the first and last key and at a local extreme, otherwise the
    // slope between the two neighbouring keys.
    double KeyGetAutoDerivative(int index) const;
    // Slopes (value per second) of the cubic span from key `index` to the
    // next: where it leaves the key and where it reaches the next one. User
    // and broken tangents give their own slopes, others the auto ones.
    void SpanSlopes(int index, double &leave, double &arrive) const;
    // Value at a time, in double: the first or last key's value outside the
    // keys and a key's own value at its time; between two keys constant,
    // linear (never beyond the two keys' values) or cubic. A cubic span is a
    // Bezier curve in time and value whose handles leave and reach the keys
    // with the slopes above, a third of the span along time, or the key's
    // weight of it for a weighted tangent (weights above 1 count as 1). Key
    // times may lie anywhere in the 64-bit range. `last`, when given,
    // receives the index of the key at or before the time.
    double Evaluate(FbxTime time, int *last = nullptr) const;
    // The span from the first to the last key; false without keys.
    bool GetTimeInterval(FbxTimeSpan &span) const;

protected:
    void Unlink() override;

private:
    friend class FbxAnimCurveFilterUnroll;
    // The unroll filter remembers how many leading keys it has made
    // continuous (with which X, Y, Z curves); a change at a key below that
    // count lowers it, so the next run starts there.
    void Touch(int index)
    {
        if (index < mUnrolled)
            mUnrolled = index;
    }

    std::vector<FbxAnimCurveKey> mKeys;
    // Empty, or one entry per key once a key is weighted.
    std::vector<FbxAnimCurveKeyWeights> mWeights;
    int mUnrolled = 0;
    const FbxAnimCurve *mUnrollSet[3] = {nullptr, nullptr, nullptr};
};

class FbxAnimLayer;

class FbxAnimCurveNode : public FbxObject
{
    COBALT_FBX_OBJECT(FbxAnimCurveNode, FbxObject)

    // Channels, each with a default value and at most one curve.
    bool AddChannel(const char *name, double value);
    unsigned GetChannelsCount() const { return (unsigned)mChannels.size(); }
    const char *GetChannelName(int channel) const;
    int GetChannelIndex(const char *name) const;   // -1 when missing
    double GetChannelValue(unsigned channel, double fallback) const;
    bool SetChannelValue(unsigned channel, double value);

    FbxAnimCurve *GetCurve(unsigned channel, unsigned index = 0) const;
    FbxAnimCurve *GetCurve(const char *channel) const;
    int GetCurveCount(unsigned channel) const;
    // Puts a curve on a channel (replacing the one there).
    bool ConnectToChannel(FbxAnimCurve *curve, unsigned channel);
    bool ConnectToChannel(FbxAnimCurve *curve, const char *channel);
    // Makes a curve in the node's scene and puts it on the channel.
    FbxAnimCurve *CreateCurve(const char *nodeName, unsigned channel);

    // The animated property (invalid when unbound) and the layer.
    FbxProperty GetProperty() const { return mProperty; }
    void SetProperty(const FbxProperty &property);
    FbxAnimLayer *GetLayer() const;
    // True when a channel has a curve with keys.
    bool IsAnimated() const;

    // Used when the animated object goes away.
    void ClearProperty() override { mProperty = FbxProperty(); }
    void DropCurve(FbxAnimCurve *curve);

protected:
    void Unlink() override;

private:
    struct Channel
    {
        std::string name;
        double value = 0.0;
        FbxAnimCurve *curve = nullptr;
    };
    std::vector<Channel> mChannels;
    FbxProperty mProperty;
};

class FbxAnimLayer : public FbxCollection
{
    COBALT_FBX_OBJECT(FbxAnimLayer, FbxCollection)
};

class FbxAnimStack : public FbxCollection
{
    COBALT_FBX_OBJECT(FbxAnimStack, FbxCollection)

    // Time spans as given; the writer widens them to cover every key.
    void SetLocalTimeSpan(const FbxTimeSpan &span) { mLocal = span; mLocalSet = true; }
    FbxTimeSpan GetLocalTimeSpan() const { return mLocal; }
    void SetReferenceTimeSpan(const FbxTimeSpan &span) { mReference = span; mReferenceSet = true; }
    FbxTimeSpan GetReferenceTimeSpan() const { return mReference; }
    bool IsLocalTimeSpanSet() const { return mLocalSet; }
    bool IsReferenceTimeSpanSet() const { return mReferenceSet; }

private:
    FbxTimeSpan mLocal, mReference;
    bool mLocalSet = false, mReferenceSet = false;
};

// Makes Euler rotation curves continuous: key after key, the rotation is
// replaced by the equivalent Euler triple (x + 180, 180 - y, z + 180 and
// whole turns added to each angle) closest to the previous key, so no
// +-180 degree flip and no 360 degree jump remains. The three curves are
// taken as X, Y and Z of one rotation; keys are matched by time.
class FbxAnimCurveFilterUnroll
{
public:
    FbxAnimCurveFilterUnroll() {}

    bool Apply(FbxAnimCurve **curves, int count, FbxStatus *status = nullptr);
    bool Apply(FbxAnimCurveNode &node, FbxStatus *status = nullptr);
    void Reset() {}

    // One step of the filter: v (X, Y, Z in degrees) becomes the equivalent
    // triple closest to prev.
    static void UnrollKey(double v[3], const double prev[3]);

private:
    static void UnrollMerged(FbxAnimCurve **curves);
};

#endif
