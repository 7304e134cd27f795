#ifndef COBALT_FBX_PROPERTY_KEYS_H
#define COBALT_FBX_PROPERTY_KEYS_H

#include <map>
#include <set>

#include "platform/fbx/fbxsdk.h"

// The keys that the X, Y and Z curves of one animated property get from an
// animation, worked out before they go on the curves. The curves are filled
// key after key: each key goes on all three (KeyAdd, KeySetValue,
// KeySetInterpolation), so they keep the same key times, and for a rotation
// with unrolling the unroll filter runs on the three after every key. This
// gives the values that sequence leaves, to the bit, without its cost: a
// key that comes before the others does not move every later key, and a run
// of the filter stops where it would leave the rest as they are.
//
// A run of the filter takes the keys from the earliest one set since the
// last run to the last, each made the equivalent rotation closest to the key
// before it, stored as floats. Beyond the keys set since the last run, a key
// whose predecessor comes out as it was is left as the last run made it (a
// second step against the same predecessor gives it back), except a key
// whose float rounding makes that step change it again. Keys set since the
// last run and such restless keys are pending: a run takes every pending key
// from its start on, and whatever follows a key it changed.
class PropertyKeys
{
public:
    typedef FbxAnimCurveDef::EInterpolationType Interpolation;

    explicit PropertyKeys(bool unroll) : unroll_(unroll) {}

    // A key at a time (replacing the one there), then, when unrolling, a run
    // of the filter.
    void Set(FbxLongLong time, const float value[3], Interpolation interpolation);

    // The closing key: the values of the latest key, at `time`, without a run
    // of the filter. Nothing without keys.
    void Hold(FbxLongLong time, Interpolation interpolation);

    // The keys onto three curves that have none (X, Y, Z), cubic or linear
    // as set, with auto tangents.
    void WriteTo(FbxAnimCurve *const curves[3]) const;

    size_t Count() const { return keys_.size(); }

private:
    struct Key
    {
        float value[3];
        Interpolation interpolation;
        bool set_since_run;
    };
    typedef std::map<FbxLongLong, Key>::iterator KeyIt;

    void Put(FbxLongLong time, const float value[3], Interpolation interpolation);
    void RunFilter();

    bool unroll_;
    std::map<FbxLongLong, Key> keys_;
    bool any_set_ = false;
    FbxLongLong earliest_set_ = 0;
    // Keys set since the last run, and keys that a run changes again.
    std::set<FbxLongLong> pending_;
};

#endif
