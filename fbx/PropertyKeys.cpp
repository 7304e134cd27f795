#include "fbx/PropertyKeys.h"

#include <cstring>
#include <iterator>

namespace {

bool SameBits(const float a[3], const float b[3])
{
    return memcmp(a, b, 3 * sizeof(float)) == 0;
}

// One step of the unroll filter: `in` made the rotation closest to `prev`.
void Step(const float prev[3], const float in[3], float out[3])
{
    const double p[3] = {prev[0], prev[1], prev[2]};
    double v[3] = {in[0], in[1], in[2]};
    FbxAnimCurveFilterUnroll::UnrollKey(v, p);
    for (int c = 0; c < 3; c++)
        out[c] = static_cast<float>(v[c]);
}

} // namespace

void PropertyKeys::Set(FbxLongLong time, const float value[3], Interpolation interpolation)
{
    Put(time, value, interpolation);
    if (unroll_)
        RunFilter();
}

void PropertyKeys::Hold(FbxLongLong time, Interpolation interpolation)
{
    if (keys_.empty())
        return;
    const Key last = keys_.rbegin()->second;
    Put(time, last.value, interpolation);
}

void PropertyKeys::WriteTo(FbxAnimCurve *const curves[3]) const
{
    for (int c = 0; c < 3; c++)
    {
        curves[c]->ResizeKeyBuffer(static_cast<int>(keys_.size()));
        for (const auto &k : keys_)
            curves[c]->KeyAppend(FbxTime(k.first), k.second.value[c], k.second.interpolation);
    }
}

void PropertyKeys::Put(FbxLongLong time, const float value[3], Interpolation interpolation)
{
    Key &k = keys_[time];
    memcpy(k.value, value, sizeof(k.value));
    k.interpolation = interpolation;
    if (!unroll_)
        return;
    k.set_since_run = true;
    pending_.insert(time);
    if (!any_set_ || time < earliest_set_)
        earliest_set_ = time;
    any_set_ = true;
}

void PropertyKeys::RunFilter()
{
    if (!any_set_)
        return;
    any_set_ = false;

    KeyIt it = keys_.find(earliest_set_);
    // The first key is never changed; the one after it is taken as after a change.
    bool prev_changed = true;
    if (it == keys_.begin())
    {
        it->second.set_since_run = false;
        pending_.erase(it->first);
        ++it;
    }
    while (it != keys_.end())
    {
        if (!prev_changed && pending_.count(it->first) == 0)
        {
            // Left as it is, and so are the keys after it up to the next
            // pending one.
            auto next = pending_.upper_bound(it->first);
            if (next == pending_.end())
                break;
            it = keys_.find(*next);
        }
        Key &k = it->second;
        const float *prev = std::prev(it)->second.value;
        float out[3];
        Step(prev, k.value, out);
        prev_changed = k.set_since_run || !SameBits(out, k.value);
        memcpy(k.value, out, sizeof(out));
        k.set_since_run = false;

        float again[3];
        Step(prev, out, again);
        if (SameBits(again, out))
            pending_.erase(it->first);
        else
            pending_.insert(it->first);
        ++it;
    }
}
