#include "fbx/PropertyKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

typedef PropertyKeys::Interpolation Interpolation;

const double kInfinity = std::numeric_limits<double>::infinity();
// Keys at or beyond this many degrees are always stepped one by one.
const double kLargest = 16777216.0;
// How far from a tie the filter's choices for a key must be for a move of
// the key and its predecessor together to leave the choice as it is.
const double kMargin = 1e-6;
const int kNone = -1;

bool SameBits(const float a[3], const float b[3])
{
    return memcmp(a, b, 3 * sizeof(float)) == 0;
}

// One step of the unroll filter: `in` made the rotation closest to `prev`,
// as a float (`out`) and as worked out (`exact`).
void Step(const float prev[3], const float in[3], float out[3], double exact[3])
{
    const double p[3] = {prev[0], prev[1], prev[2]};
    double v[3] = {in[0], in[1], in[2]};
    FbxAnimCurveFilterUnroll::UnrollKey(v, p);
    for (int c = 0; c < 3; c++)
    {
        exact[c] = v[c];
        out[c] = static_cast<float>(v[c]);
    }
}

// x -> s * x + c on each channel: the ways the filter moves a key, whole
// turns, or the other Euler solution (X and Z half a turn on, Y mirrored
// about 90) with whole turns.
struct Move
{
    double s[3];
    double c[3];
};

bool IsStill(const Move &m)
{
    for (int c = 0; c < 3; c++)
        if (m.s[c] != 1.0 || m.c[c] != 0.0)
            return false;
    return true;
}

// a + b without rounding.
bool ExactSum(double a, double b, double sum)
{
    const double s = a + b;
    if (s != sum || !std::isfinite(s))
        return false;
    const double bb = s - a;
    return (a - (s - bb)) + (b - bb) == 0.0;
}

// The move that takes `from` exactly to `to`, if there is one.
bool MoveBetween(const float from[3], const double to[3], Move &m)
{
    for (int flip = 0; flip < 2; flip++)
    {
        bool ok = true;
        for (int c = 0; c < 3 && ok; c++)
        {
            m.s[c] = flip && c == 1 ? -1.0 : 1.0;
            m.c[c] = to[c] - m.s[c] * from[c];
            ok = std::isfinite(m.c[c]) && std::fmod(flip ? m.c[c] - 180.0 : m.c[c], 360.0) == 0.0 &&
                 ExactSum(m.s[c] * from[c], m.c[c], to[c]);
        }
        if (ok)
            return true;
    }
    return false;
}

bool IsFloat(const double v[3])
{
    for (int c = 0; c < 3; c++)
        if (static_cast<double>(static_cast<float>(v[c])) != v[c])
            return false;
    return true;
}

// Whether the choices of a step of `v` against `ref` come out the same when
// `ref` is moved by whole turns (and the result with it): always when every
// value is on a grid of 2^-20 degrees, as the step's arithmetic is then
// exact, and otherwise when no choice is near a tie.
bool Steady(const double ref[3], const float v[3])
{
    bool exact = true;
    for (int c = 0; c < 3; c++)
        for (double x : {ref[c], static_cast<double>(v[c])})
            exact = exact && std::fabs(x) < kLargest && std::floor(x * 1048576.0) == x * 1048576.0;
    if (exact)
        return true;
    double da = 0.0, db = 0.0;
    for (int c = 0; c < 3; c++)
    {
        const double a = v[c], b = c == 1 ? 180.0 - v[c] : v[c] + 180.0;
        for (double x : {a, b})
        {
            const double t = (ref[c] - x) / 360.0 + 0.5;
            if (!(std::fabs(t - std::nearbyint(t)) > kMargin / 360.0))
                return false;
        }
        da += std::fabs(a + 360.0 * std::floor((ref[c] - a) / 360.0 + 0.5) - ref[c]);
        db += std::fabs(b + 360.0 * std::floor((ref[c] - b) / 360.0 + 0.5) - ref[c]);
    }
    return std::fabs(db - da + 1e-9) > kMargin;
}

// Whether `v` sits firmly next to `prev`: the filter leaves it as it is, and
// moving `prev` by whole turns, or to the other Euler solution with whole
// turns, moves the result along, so that a move of both keeps `v` where the
// filter puts it. `odd` is set when the other Euler solution of `prev` has
// the filter choose other than the other Euler solution of `v` (a tie):
// such a key takes only whole-turn moves along.
bool Firm(const float prev[3], const float v[3], bool &odd)
{
    odd = false;
    for (int c = 0; c < 3; c++)
        if (!(std::fabs(prev[c]) < kLargest && std::fabs(v[c]) < kLargest))
            return false;
    const double p[3] = {prev[0], prev[1], prev[2]};
    double same[3] = {v[0], v[1], v[2]};
    FbxAnimCurveFilterUnroll::UnrollKey(same, p);
    for (int c = 0; c < 3; c++)
    {
        const float f = static_cast<float>(same[c]);
        if (same[c] != v[c] || memcmp(&f, &v[c], sizeof(f)) != 0)
            return false;
    }
    const double flipped[3] = {p[0] + 180.0, 180.0 - p[1], p[2] + 180.0};
    double other[3] = {v[0], v[1], v[2]};
    FbxAnimCurveFilterUnroll::UnrollKey(other, flipped);
    odd = other[0] != v[0] + 180.0 || other[1] != 180.0 - v[1] || other[2] != v[2] + 180.0;
    return Steady(p, v) && (odd || Steady(flipped, v));
}

// Keys of magnitude below the limit of `v` move by whole half turns without
// rounding: the limit is where floats get coarser than the finest bit `v`
// has, and no more than kLargest.
double Limit(float v)
{
    if (v == 0.0f)
        return kLargest;
    int e;
    const float m = std::frexp(std::fabs(v), &e);
    uint32_t bits = static_cast<uint32_t>(std::ldexp(m, 24));
    int zeros = 0;
    while (zeros < 24 && !(bits & 1u))
    {
        bits >>= 1;
        zeros++;
    }
    const double grid = std::ldexp(1.0, e - 24 + zeros);
    return grid >= 1.0 ? kLargest : grid * kLargest;
}

} // namespace

// Keys in time order, while every call comes after the keys so far: a run
// then reaches only the keys at the end.
void PropertyKeys::RunOverList(std::vector<Key> &keys, size_t start)
{
    size_t i = start;
    bool prev_changed = true;
    if (i == 0)
    {
        keys[0].set = false;
        keys[0].pending = false;
        i = 1;
    }
    for (; i < keys.size(); i++)
    {
        if (!prev_changed && !keys[i].pending)
        {
            while (i < keys.size() && !keys[i].pending)
                i++;
            if (i == keys.size())
                break;
        }
        Key &k = keys[i];
        float old[3], again[3];
        double exact[3];
        memcpy(old, k.v, sizeof(old));
        Step(keys[i - 1].v, old, k.v, exact);
        prev_changed = k.set || !SameBits(k.v, old);
        k.set = false;
        Step(keys[i - 1].v, k.v, again, exact);
        k.pending = !SameBits(again, k.v);
    }
}

// The keys of one property while the calls are played back, over every
// key time the calls use, in a tree that moves stretches of keys lazily.
class PropertyKeys::Unroller
{
public:
    explicit Unroller(size_t count)
    {
        while (static_cast<size_t>(size_) < count)
        {
            size_ *= 2;
            height_++;
        }
        count_ = static_cast<int>(count);
        nodes_.resize(2 * size_);
        leaves_.resize(size_);
    }

    // Starts from the keys of a list, and the earliest key set since the
    // last run.
    void Load(const std::vector<Key> &list, const std::vector<int> &positions, bool any_set, size_t earliest)
    {
        for (size_t i = 0; i < list.size(); i++)
        {
            const Key &k = list[i];
            Leaf &l = leaves_[positions[i]];
            l.present = true;
            memcpy(l.v, k.v, sizeof(l.v));
            l.interpolation = k.interpolation;
            l.set = k.set;
            l.pending = k.pending;
        }
        for (int x = 2 * size_ - 1; x >= 1; x--)
        {
            if (x >= size_)
                PullLeaf(x - size_);
            else
                Pull(x);
        }
        any_set_ = any_set;
        earliest_set_ = any_set ? positions[earliest] : 0;
    }

    void Put(int pos, const float value[3], Interpolation interpolation)
    {
        Descend(pos);
        Leaf &k = leaves_[pos];
        k.present = true;
        memcpy(k.v, value, sizeof(k.v));
        k.interpolation = interpolation;
        k.set = true;
        k.pending = true;
        k.firm = false;
        k.odd = false;
        Rise(pos);
        if (!any_set_ || pos < earliest_set_)
            earliest_set_ = pos;
        any_set_ = true;
    }

    void Value(int pos, float out[3])
    {
        Descend(pos);
        memcpy(out, leaves_[pos].v, sizeof(leaves_[pos].v));
    }

    Interpolation InterpolationAt(int pos) const { return leaves_[pos].interpolation; }
    bool IsKey(int pos) const { return leaves_[pos].present; }

    void Run();

private:
    struct Leaf
    {
        float v[3];
        Interpolation interpolation;
        bool present = false;
        bool set = false;     // set since the last run
        bool pending = false; // set since the last run, or restless
        bool firm = false;    // see Firm(), against the key before
        bool odd = false;
    };
    struct Node
    {
        // Least room below the limit, upwards and downwards, of the keys
        // under the node, per channel.
        double up[3];
        double down[3];
        int keys = 0;
        int pending = 0;
        int loose = 0; // pending, or not firm
        int odd = 0;   // firm, but taking whole-turn moves only
        bool moved = false;
        Move move; // still to be passed to the children
    };
    typedef bool (*Test)(const Node &, const Move *);

    static bool HasKey(const Node &n, const Move *) { return n.keys > 0; }
    static bool HasPending(const Node &n, const Move *) { return n.pending > 0; }
    // A key that `m` may not move as a whole: loose, or one whose move
    // reaches its limit.
    static bool Stops(const Node &n, const Move *m)
    {
        if (n.loose > 0 || (m->s[1] < 0 && n.odd > 0))
            return true;
        for (int c = 0; c < 3; c++)
        {
            const double k = m->c[c];
            if (m->s[c] > 0 ? (n.up[c] <= k || n.down[c] <= -k) : (n.down[c] <= k || n.up[c] <= -k))
                return true;
        }
        return false;
    }

    void PullLeaf(int pos)
    {
        const Leaf &k = leaves_[pos];
        Node &n = nodes_[size_ + pos];
        n.keys = k.present;
        n.pending = k.present && k.pending;
        n.loose = k.present && (k.pending || !k.firm);
        n.odd = k.present && k.odd;
        for (int c = 0; c < 3; c++)
        {
            if (!k.present)
                n.up[c] = n.down[c] = kInfinity;
            else if (!std::isfinite(k.v[c]))
                n.up[c] = n.down[c] = -kInfinity;
            else
            {
                const double limit = Limit(k.v[c]);
                n.up[c] = limit - k.v[c];
                n.down[c] = limit + k.v[c];
            }
        }
    }

    void Pull(int x)
    {
        Node &n = nodes_[x];
        const Node &a = nodes_[2 * x], &b = nodes_[2 * x + 1];
        n.keys = a.keys + b.keys;
        n.pending = a.pending + b.pending;
        n.loose = a.loose + b.loose;
        n.odd = a.odd + b.odd;
        for (int c = 0; c < 3; c++)
        {
            n.up[c] = std::min(a.up[c], b.up[c]);
            n.down[c] = std::min(a.down[c], b.down[c]);
        }
    }

    void Apply(int x, const Move &m)
    {
        if (x >= size_)
        {
            Leaf &k = leaves_[x - size_];
            if (!k.present)
                return;
            for (int c = 0; c < 3; c++)
                k.v[c] = static_cast<float>(m.s[c] * k.v[c] + m.c[c]);
            PullLeaf(x - size_);
            return;
        }
        Node &n = nodes_[x];
        for (int c = 0; c < 3; c++)
        {
            if (m.s[c] > 0)
            {
                n.up[c] -= m.c[c];
                n.down[c] += m.c[c];
            }
            else
            {
                const double up = n.up[c];
                n.up[c] = n.down[c] - m.c[c];
                n.down[c] = up + m.c[c];
            }
        }
        if (!n.moved)
        {
            n.move = m;
            n.moved = true;
            return;
        }
        for (int c = 0; c < 3; c++)
        {
            n.move.s[c] *= m.s[c];
            n.move.c[c] = m.s[c] * n.move.c[c] + m.c[c];
        }
    }

    void Push(int x)
    {
        Node &n = nodes_[x];
        if (!n.moved)
            return;
        n.moved = false;
        Apply(2 * x, n.move);
        Apply(2 * x + 1, n.move);
    }

    void Descend(int pos)
    {
        for (int h = height_; h >= 1; h--)
            Push((pos + size_) >> h);
    }

    void Rise(int pos)
    {
        PullLeaf(pos);
        for (int x = (pos + size_) >> 1; x >= 1; x >>= 1)
            Pull(x);
    }

    void MoveRange(int x, int lo, int hi, int from, int to, const Move &m)
    {
        if (hi <= from || to <= lo)
            return;
        if (from <= lo && hi <= to)
        {
            Apply(x, m);
            return;
        }
        Push(x);
        const int mid = (lo + hi) / 2;
        MoveRange(2 * x, lo, mid, from, to, m);
        MoveRange(2 * x + 1, mid, hi, from, to, m);
        Pull(x);
    }

    // The first position at or after `from` whose leaf passes `test`.
    int First(int x, int lo, int hi, int from, Test test, const Move *m)
    {
        if (hi <= from || !test(nodes_[x], m))
            return kNone;
        if (x >= size_)
            return lo;
        Push(x);
        const int mid = (lo + hi) / 2;
        const int found = First(2 * x, lo, mid, from, test, m);
        return found != kNone ? found : First(2 * x + 1, mid, hi, from, test, m);
    }

    // The last position before `before` whose leaf passes `test`.
    int Last(int x, int lo, int hi, int before, Test test, const Move *m)
    {
        if (before <= lo || !test(nodes_[x], m))
            return kNone;
        if (x >= size_)
            return lo;
        Push(x);
        const int mid = (lo + hi) / 2;
        const int found = Last(2 * x + 1, mid, hi, before, test, m);
        return found != kNone ? found : Last(2 * x, lo, mid, before, test, m);
    }

    int NextKey(int from) { return First(1, 0, size_, from, &PropertyKeys::Unroller::HasKey, nullptr); }

    int size_ = 1;
    int height_ = 0;
    int count_ = 0;
    std::vector<Node> nodes_;
    std::vector<Leaf> leaves_;
    bool any_set_ = false;
    int earliest_set_ = 0;
};

void PropertyKeys::Unroller::Run()
{
    if (!any_set_)
        return;
    any_set_ = false;

    int pos = earliest_set_;
    // The first key is never changed; the one after it is taken as after a change.
    bool prev_changed = true;
    if (NextKey(0) == pos)
    {
        Descend(pos);
        leaves_[pos].set = false;
        leaves_[pos].pending = false;
        Rise(pos);
        pos = NextKey(pos + 1);
    }
    while (pos != kNone)
    {
        if (!prev_changed && !leaves_[pos].pending)
        {
            // Left as it is, and so are the keys after it up to the next
            // pending one.
            pos = First(1, 0, size_, pos, &PropertyKeys::Unroller::HasPending, nullptr);
            if (pos == kNone)
                break;
        }
        float prev[3];
        Value(Last(1, 0, size_, pos, &PropertyKeys::Unroller::HasKey, nullptr), prev);
        Descend(pos);
        Leaf &k = leaves_[pos];
        float old[3], again[3];
        double exact[3], unused[3];
        memcpy(old, k.v, sizeof(old));
        Step(prev, old, k.v, exact);
        const bool was_set = k.set;
        prev_changed = was_set || !SameBits(k.v, old);
        k.set = false;
        Step(prev, k.v, again, unused);
        k.pending = !SameBits(again, k.v);
        // A key just set is judged when a run next reaches it: keys that come
        // in order never are.
        k.odd = false;
        k.firm = !was_set && Firm(prev, k.v, k.odd);
        Rise(pos);

        // A key that moved as a whole move, to a float without rounding,
        // takes the firm keys after it along: move them up to the first
        // that may come out differently, and step that one.
        Move m;
        if (prev_changed && !was_set && IsFloat(exact) && MoveBetween(old, exact, m) && !IsStill(m))
        {
            const int stop = First(1, 0, size_, pos + 1, &PropertyKeys::Unroller::Stops, &m);
            MoveRange(1, 0, size_, pos + 1, stop == kNone ? count_ : stop, m);
            pos = stop;
            continue;
        }
        pos = NextKey(pos + 1);
    }
}



void PropertyKeys::Set(FbxLongLong time, const float value[3], Interpolation interpolation)
{
    if (!later_.empty() || (!keys_.empty() && time <= keys_.back().time))
    {
        later_.push_back(Call{time, {value[0], value[1], value[2]}, interpolation});
        return;
    }
    keys_.push_back(Key{time, {value[0], value[1], value[2]}, interpolation, unroll_, unroll_});
    if (!unroll_)
        return;
    if (!any_set_)
        earliest_set_ = keys_.size() - 1;
    RunOverList(keys_, earliest_set_);
    any_set_ = false;
}

void PropertyKeys::WriteTo(FbxAnimCurve *const curves[3]) const
{
    std::vector<Key> played;
    if (!later_.empty())
        played = PlayOutOfOrder();
    const std::vector<Key> &keys = later_.empty() ? keys_ : played;
    for (int c = 0; c < 3; c++)
    {
        curves[c]->ResizeKeyBuffer(static_cast<int>(keys.size()));
        for (const Key &k : keys)
            curves[c]->KeyAppend(FbxTime(k.time), k.v[c], k.interpolation);
    }
}

std::vector<PropertyKeys::Key> PropertyKeys::PlayOutOfOrder() const
{
    const std::vector<Key> &list = keys_;
    std::vector<FbxLongLong> times;
    times.reserve(keys_.size() + later_.size());
    for (const Key &k : keys_)
        times.push_back(k.time);
    for (const Call &call : later_)
        times.push_back(call.time);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    auto position = [&](FbxLongLong time) {
        return static_cast<int>(std::lower_bound(times.begin(), times.end(), time) - times.begin());
    };

    std::vector<Key> keys(times.size());
    std::vector<bool> present(times.size(), false);
    if (!unroll_)
    {
        for (const Key &k : list)
        {
            const int pos = position(k.time);
            keys[pos] = k;
            present[pos] = true;
        }
        for (const Call &call : later_)
        {
            const int pos = position(call.time);
            Key &k = keys[pos];
            memmove(k.v, call.value, sizeof(k.v));
            k.interpolation = call.interpolation;
            present[pos] = true;
        }
    }
    else
    {
        std::vector<int> positions;
        positions.reserve(list.size());
        for (const Key &k : list)
            positions.push_back(position(k.time));
        Unroller unroller(times.size());
        unroller.Load(list, positions, any_set_, earliest_set_);
        for (const Call &call : later_)
        {
            unroller.Put(position(call.time), call.value, call.interpolation);
            unroller.Run();
        }
        for (size_t pos = 0; pos < times.size(); pos++)
        {
            if (!unroller.IsKey(static_cast<int>(pos)))
                continue;
            unroller.Value(static_cast<int>(pos), keys[pos].v);
            keys[pos].interpolation = unroller.InterpolationAt(static_cast<int>(pos));
            present[pos] = true;
        }
    }

    std::vector<Key> out;
    for (size_t pos = 0; pos < times.size(); pos++)
        if (present[pos])
        {
            keys[pos].time = times[pos];
            out.push_back(keys[pos]);
        }
    return out;
}
