#ifndef COBALT_FBX_PROPERTY_KEYS_H
#define COBALT_FBX_PROPERTY_KEYS_H

#include <vector>

#include "platform/fbx/fbxsdk.h"

// The keys that the X, Y and Z curves of one animated property get from an
// animation, worked out before they go on the curves. The curves are filled
// key after key: each key goes on all three (KeyAdd, KeySetValue,
// KeySetInterpolation), so they keep the same key times, and for a rotation
// with unrolling the unroll filter runs on the three after every key. This
// gives the values that sequence leaves, to the bit, without its cost.
//
// A run of the filter takes the keys from the earliest one set since the
// last run to the last, each made the equivalent rotation closest to the key
// before it, stored as floats. Where a key's predecessor comes out as it
// was, the key is left as it is (a second step against the same predecessor
// gives it back), except a key whose float rounding makes that step change
// it again; such restless keys and the keys set since the last run are
// pending, and a run takes every pending key from its start on.
//
// When a run changes a key by whole turns or by the flip to the other Euler
// solution, every following key that sat firmly next to its predecessor
// (no tie in the choice, and no float rounding in the move) moves the same
// way. Such stretches are moved as a whole, lazily, and only the keys where
// the move may come out differently are stepped one by one.
class PropertyKeys
{
public:
    typedef FbxAnimCurveDef::EInterpolationType Interpolation;

    explicit PropertyKeys(bool unroll) : unroll_(unroll) {}

    // A key at a time (replacing the one there), then, when unrolling, a run
    // of the filter.
    void Set(FbxLongLong time, const float value[3], Interpolation interpolation);

    // The keys onto three curves that have none (X, Y, Z), cubic or linear
    // as set, with auto tangents.
    void WriteTo(FbxAnimCurve *const curves[3]) const;

private:
    struct Call
    {
        FbxLongLong time;
        float value[3];
        Interpolation interpolation;
    };

    // A key, with what the filter keeps of it: set since the last run, and
    // pending (set since the last run, or restless).
    struct Key
    {
        FbxLongLong time;
        float v[3];
        Interpolation interpolation;
        bool set;
        bool pending;
    };
    class Unroller;

    // A run of the filter over keys in time order, from the key at `start`.
    static void RunOverList(std::vector<Key> &keys, size_t start);
    // The keys after the calls in `later_`, worked out with every key time
    // in a tree, in time order.
    std::vector<Key> PlayOutOfOrder() const;

    bool unroll_;
    // While every call comes after the keys so far, a run of the filter
    // reaches only the keys at the end, and the keys are kept in a list as
    // they come. From the first call that comes before a key on, the calls
    // are kept and played back when the keys are written.
    std::vector<Key> keys_;
    bool any_set_ = false;
    size_t earliest_set_ = 0;
    std::vector<Call> later_;
};

#endif
