/*
 * Keeps animation curves as keys sorted by time, evaluates them between keys, binds them to a
 * property through the channels of a curve node, and rewrites rotation curves so that neighbouring
 * keys lie close together. Adding, moving and removing keys keep the time order and the optional
 * weight list in step with the keys, which the searches and Evaluate depend on. A span's
 * interpolation, stored slopes and weights sit on its left key. The unroll filter writes through
 * KeySetValue and leaves marks on the curves, so that a later run can start where the last one
 * ended.
 */
#include "FbxAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- FbxAnimCurve

namespace {

bool KeyBefore(const FbxAnimCurveKey &k, FbxLongLong t)
{
    return k.time.Get() < t;
}

// Ticks from a to b (a <= b) as a number: the difference of any two 64-bit
// times fits 64 unsigned bits.
double TicksBetween(FbxLongLong a, FbxLongLong b)
{
    // Unsigned subtraction wraps to the right distance where the signed one would overflow, as
    // from a large negative time to a large positive one.
    return static_cast<double>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a));
}

double SecondsBetween(FbxLongLong a, FbxLongLong b)
{
    return TicksBetween(a, b) / static_cast<double>(FbxTime::kTicksPerSecond);
}

// A tangent's reach along the span: its weight when weighted, else a third.
double Reach(const FbxAnimCurveKeyWeights &w, FbxAnimCurveDef::EWeightedMode which, uint16_t weight)
{
    if (!(w.mode & which))
        return 1.0 / 3.0;
    // The cap at 1 is what the halving search in Evaluate relies on: a longer handle could make
    // time run backwards along the curve.
    return std::min(1.0, weight * FbxAnimCurveDef::kWeightUnit);
}

// A cubic Bezier coordinate at parameter s from its four control values.
double Bezier(double p0, double p1, double p2, double p3, double s)
{
    const double r = 1.0 - s;
    return r * r * r * p0 + 3.0 * r * r * s * p1 + 3.0 * r * s * s * p2 + s * s * s * p3;
}

} // namespace

int FbxAnimCurve::KeyAdd(FbxTime time, int *last)
{
    const FbxLongLong t = time.Get();
    size_t pos;
    // A time past the last key skips the search, so keys added in time order are simply appended.
    if (mKeys.empty() || mKeys.back().time.Get() < t)
        pos = mKeys.size();
    else
    {
        auto it = std::lower_bound(mKeys.begin(), mKeys.end(), t, KeyBefore);
        pos = (size_t)(it - mKeys.begin());
        // A key already at this time is returned as it stands, with its value, slopes and weights
        // untouched, so no two keys ever share a time through this path.
        if (it != mKeys.end() && it->time.Get() == t)
        {
            if (last)
                *last = (int)pos;
            return (int)pos;
        }
    }
    FbxAnimCurveKey key;
    key.time = time;
    // Evaluated before the insertion, so the new key starts with the value the curve already had
    // at that time. The first key of an empty curve starts at 0.
    key.value = mKeys.empty() ? 0.0f : static_cast<float>(Evaluate(time));
    mKeys.insert(mKeys.begin() + (std::ptrdiff_t)pos, key);
    // mWeights is either empty or holds one entry for each key at the same index. Each insertion
    // or removal in mKeys has to be repeated here, or the weights would slide onto other spans.
    if (!mWeights.empty())
        mWeights.insert(mWeights.begin() + (std::ptrdiff_t)pos, FbxAnimCurveKeyWeights());
    Touch((int)pos);
    if (last)
        *last = (int)pos;
    return (int)pos;
}

// Replaces the whole key, so its slopes and weights go back to their defaults. With a different
// time the key is taken out and put back in order: its index may change, and a key already at the
// new time is overwritten. With keys at 10, 20 and 30, moving index 0 to time 30 leaves two keys,
// at 20 and 30.
bool FbxAnimCurve::KeySet(int index, FbxTime time, float value, FbxAnimCurveDef::EInterpolationType interpolation,
                          FbxAnimCurveDef::ETangentMode tangentMode)
{
    if (index < 0 || index >= (int)mKeys.size())
        return false;
    FbxAnimCurveKey key;
    key.time = time;
    key.value = value;
    key.interpolation = interpolation;
    key.tangentMode = tangentMode;
    if (mKeys[index].time == time)
    {
        mKeys[index] = key;
        if (!mWeights.empty())
            mWeights[index] = FbxAnimCurveKeyWeights();
        Touch(index);
        return true;
    }
    // A move can alter keys anywhere between the old and the new place, so the change is reported
    // from the first key on.
    Touch(0);
    mKeys.erase(mKeys.begin() + index);
    if (!mWeights.empty())
        mWeights.erase(mWeights.begin() + index);
    auto it = std::lower_bound(mKeys.begin(), mKeys.end(), time.Get(), KeyBefore);
    // Kept as an index because the insertion below may reallocate mKeys and invalidate the
    // iterator, while the weights still need the position.
    const std::ptrdiff_t at = it - mKeys.begin();
    if (it != mKeys.end() && it->time == time)
    {
        *it = key;
        if (!mWeights.empty())
            mWeights[at] = FbxAnimCurveKeyWeights();
    }
    else
    {
        mKeys.insert(it, key);
        if (!mWeights.empty())
            mWeights.insert(mWeights.begin() + at, FbxAnimCurveKeyWeights());
    }
    return true;
}

void FbxAnimCurve::KeySetValue(int index, float value)
{
    if (index >= 0 && index < (int)mKeys.size())
    {
        mKeys[index].value = value;
        Touch(index);
    }
}

void FbxAnimCurve::KeySetInterpolation(int index, FbxAnimCurveDef::EInterpolationType interpolation)
{
    if (index >= 0 && index < (int)mKeys.size())
        mKeys[index].interpolation = interpolation;
}

void FbxAnimCurve::KeySetTangentMode(int index, FbxAnimCurveDef::ETangentMode tangentMode)
{
    if (index >= 0 && index < (int)mKeys.size())
        mKeys[index].tangentMode = tangentMode;
}

// Both slopes belong to the span that starts at this key, in value per second: `right` leaves this
// key and `nextLeft` arrives at the following one. SpanSlopes uses each of them only if the key at
// that end has a tangent mode with its own slopes.
void FbxAnimCurve::KeySetSlopes(int index, float right, float nextLeft)
{
    if (index >= 0 && index < (int)mKeys.size())
    {
        mKeys[index].rightSlope = right;
        mKeys[index].nextLeftSlope = nextLeft;
    }
}

void FbxAnimCurve::KeySetWeights(int index, const FbxAnimCurveKeyWeights &weights)
{
    if (index < 0 || index >= (int)mKeys.size())
        return;
    if (mWeights.empty())
    {
        // Weights of a tangent that is not weighted change nothing.
        if (!(weights.mode & FbxAnimCurveDef::eWeightedAll))
            return;
        // The other keys get default weights, which brings the list to one entry for each key.
        mWeights.resize(mKeys.size());
    }
    mWeights[index] = weights;
}

FbxAnimCurveKeyWeights FbxAnimCurve::KeyGetWeights(int index) const
{
    // An empty mWeights fails the range test as well, so a curve without weights gives the
    // defaults for any index.
    return index >= 0 && index < (int)mWeights.size() ? mWeights[index] : FbxAnimCurveKeyWeights();
}

bool FbxAnimCurve::KeyRemove(int index)
{
    if (index < 0 || index >= (int)mKeys.size())
        return false;
    mKeys.erase(mKeys.begin() + index);
    if (!mWeights.empty())
        mWeights.erase(mWeights.begin() + index);
    // After the removal this index is the key that followed, whose predecessor is now a different
    // one.
    Touch(index);
    return true;
}

// Like the getters below, this doesn't report an index out of range but gives a fixed fallback:
// value 0, time 0, cubic interpolation or the auto tangent mode.
float FbxAnimCurve::KeyGetValue(int index) const
{
    return index >= 0 && index < (int)mKeys.size() ? mKeys[index].value : 0.0f;
}

FbxTime FbxAnimCurve::KeyGetTime(int index) const
{
    return index >= 0 && index < (int)mKeys.size() ? mKeys[index].time : FbxTime(0);
}

FbxAnimCurveDef::EInterpolationType FbxAnimCurve::KeyGetInterpolation(int index) const
{
    return index >= 0 && index < (int)mKeys.size() ? mKeys[index].interpolation
                                                    : FbxAnimCurveDef::eInterpolationCubic;
}

FbxAnimCurveDef::ETangentMode FbxAnimCurve::KeyGetTangentMode(int index) const
{
    return index >= 0 && index < (int)mKeys.size() ? mKeys[index].tangentMode : FbxAnimCurveDef::eTangentAuto;
}

// The slope of an auto tangent, in value per second: the line from the previous key to the next
// one. The end keys get 0, and so does a key whose value isn't strictly between its neighbours'.
// Values 0, 1, 4 at 0, 1 and 2 seconds give (4 - 0) / 2 = 2 at the middle key; values 0, 4, 1 give
// 0 there.
double FbxAnimCurve::KeyGetAutoDerivative(int index) const
{
    const int n = (int)mKeys.size();
    if (index <= 0 || index >= n - 1)
        return 0.0;
    const double vp = mKeys[index - 1].value, v = mKeys[index].value, vn = mKeys[index + 1].value;
    if ((v - vp) * (vn - v) <= 0.0)
        return 0.0;   // local extreme or flat: no overshoot
    const double dt = SecondsBetween(mKeys[index - 1].time.Get(), mKeys[index + 1].time.Get());
    return dt > 0.0 ? (vn - vp) / dt : 0.0;
}

void FbxAnimCurve::SpanSlopes(int index, double &leave, double &arrive) const
{
    leave = arrive = 0.0;
    if (index < 0 || index + 1 >= (int)mKeys.size())
        return;
    const FbxAnimCurveKey &a = mKeys[index], &b = mKeys[index + 1];
    // Each end follows the tangent mode of its own key, but both stored slopes come from the left
    // key. One end may thus be set by hand while the other is automatic.
    leave = FbxAnimCurveDef::HasOwnSlopes(a.tangentMode) ? a.rightSlope : KeyGetAutoDerivative(index);
    arrive = FbxAnimCurveDef::HasOwnSlopes(b.tangentMode) ? a.nextLeftSlope : KeyGetAutoDerivative(index + 1);
}

// Before the first key and after the last the curve holds that key's value; in between, the left
// key of the span decides how it runs. `last` only receives the index of the key used and is never
// read as a search hint. An empty curve gives 0 and leaves `last` unwritten.
double FbxAnimCurve::Evaluate(FbxTime time, int *last) const
{
    const int n = (int)mKeys.size();
    if (n == 0)
        return 0.0;
    const FbxLongLong t = time.Get();
    if (t <= mKeys[0].time.Get())
    {
        if (last)
            *last = 0;
        return mKeys[0].value;
    }
    if (t >= mKeys[n - 1].time.Get())
    {
        if (last)
            *last = n - 1;
        return mKeys[n - 1].value;
    }
    // The two end tests above guarantee a key on each side of t, so both i and i + 1 are valid
    // indices.
    auto it = std::upper_bound(mKeys.begin(), mKeys.end(), t,
                               [](FbxLongLong v, const FbxAnimCurveKey &k) { return v < k.time.Get(); });
    const int i = (int)(it - mKeys.begin()) - 1;   // mKeys[i].time <= t < mKeys[i + 1].time
    if (last)
        *last = i;
    const FbxAnimCurveKey &a = mKeys[i], &b = mKeys[i + 1];
    // At the key itself nothing of the span counts, whatever it holds.
    if (t == a.time.Get())
        return a.value;
    const double va = a.value, vb = b.value;
    // The fraction of the span that has passed, between 0 and 1. The divisor can't be 0, as the
    // left key's time is below t and the right one's above it.
    const double u = TicksBetween(a.time.Get(), t) / TicksBetween(a.time.Get(), b.time.Get());
    switch (a.interpolation)
    {
    case FbxAnimCurveDef::eInterpolationConstant:
        return va;
    case FbxAnimCurveDef::eInterpolationLinear:
        // Rounding may not take the value past either key.
        return std::min(std::max(va + (vb - va) * u, std::min(va, vb)), std::max(va, vb));
    default:
        break;
    }
    double leave, arrive;
    SpanSlopes(i, leave, arrive);
    const double span = SecondsBetween(a.time.Get(), b.time.Get());
    const FbxAnimCurveKeyWeights w = KeyGetWeights(i);
    if (!(w.mode & FbxAnimCurveDef::eWeightedAll))
    {
        // Handles at a third of the span: the Bezier curve is this Hermite one.
        const double m0 = leave * span, m1 = arrive * span;
        // The slopes were multiplied by the span's seconds because u runs from 0 to 1 over it. At
        // u = 0.5 the two values count half each and m0 and m1 count +0.125 and -0.125, so flat
        // tangents from 0 to 8 pass through 4.
        const double u2 = u * u, u3 = u2 * u;
        return (2 * u3 - 3 * u2 + 1) * va + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * vb + (u3 - u2) * m1;
    }
    // Weighted: the handles reach their weight of the span along time. With
    // weights of at most 1 time never runs backwards along the curve, so the
    // parameter at the time is found by halving.
    const double rightReach = Reach(w, FbxAnimCurveDef::eWeightedRight, w.right);
    const double leftReach = Reach(w, FbxAnimCurveDef::eWeightedNextLeft, w.nextLeft);
    double lo = 0.0, hi = 1.0;
    for (int step = 0; step < 64 && lo < hi; step++)
    {
        const double mid = 0.5 * (lo + hi);
        // Once lo and hi are neighbouring doubles, the middle rounds to one of them and further
        // halving would change nothing.
        if (mid <= lo || mid >= hi)
            break;
        // This is the time coordinate, scaled so that the span runs from 0 to 1. With both reaches
        // at a third it equals the parameter itself; other reaches bend it, which is why the
        // search is needed.
        if (Bezier(0.0, rightReach, 1.0 - leftReach, 1.0, mid) < u)
            lo = mid;
        else
            hi = mid;
    }
    const double s = 0.5 * (lo + hi);
    // Each handle rises by its slope times the seconds it reaches. The arriving one is subtracted,
    // as it points back from the right key.
    return Bezier(va, va + leave * rightReach * span, vb - arrive * leftReach * span, vb, s);
}

bool FbxAnimCurve::GetTimeInterval(FbxTimeSpan &span) const
{
    if (mKeys.empty())
        return false;
    // The keys are in time order, so the first and last bound all others. Without keys the span is
    // left as it was.
    span.Set(mKeys.front().time, mKeys.back().time);
    return true;
}

void FbxAnimCurve::Unlink()
{
    // The nodes' channels hold plain pointers to this curve, so they are cleared while the
    // connections that lead to the nodes still exist. DropCurve leaves the connections alone,
    // which keeps the index i valid during the loop.
    for (int i = 0; FbxAnimCurveNode *cn = GetDstObject<FbxAnimCurveNode>(i); i++)
        cn->DropCurve(this);
    FbxObject::Unlink();
}

// ---- FbxAnimCurveNode

bool FbxAnimCurveNode::AddChannel(const char *name, double value)
{
    // Names are kept unique because GetChannelIndex returns the first match, and a second channel
    // of the same name could not be reached by it.
    if (!name || GetChannelIndex(name) >= 0)
        return false;
    Channel c;
    c.name = name;
    c.value = value;
    mChannels.push_back(c);
    return true;
}

const char *FbxAnimCurveNode::GetChannelName(int channel) const
{
    return channel >= 0 && channel < (int)mChannels.size() ? mChannels[channel].name.c_str() : "";
}

int FbxAnimCurveNode::GetChannelIndex(const char *name) const
{
    if (!name)
        return -1;
    for (size_t i = 0; i < mChannels.size(); i++)
        if (mChannels[i].name == name)
            return (int)i;
    return -1;
}

double FbxAnimCurveNode::GetChannelValue(unsigned channel, double fallback) const
{
    return channel < mChannels.size() ? mChannels[channel].value : fallback;
}

bool FbxAnimCurveNode::SetChannelValue(unsigned channel, double value)
{
    if (channel >= mChannels.size())
        return false;
    mChannels[channel].value = value;
    return true;
}

FbxAnimCurve *FbxAnimCurveNode::GetCurve(unsigned channel, unsigned index) const
{
    // A channel holds at most one curve, so 0 is the only index that can give one.
    return channel < mChannels.size() && index == 0 ? mChannels[channel].curve : nullptr;
}

FbxAnimCurve *FbxAnimCurveNode::GetCurve(const char *channel) const
{
    int i = GetChannelIndex(channel);
    return i >= 0 ? mChannels[i].curve : nullptr;
}

int FbxAnimCurveNode::GetCurveCount(unsigned channel) const
{
    return channel < mChannels.size() && mChannels[channel].curve ? 1 : 0;
}

bool FbxAnimCurveNode::ConnectToChannel(FbxAnimCurve *curve, unsigned channel)
{
    if (!curve || channel >= mChannels.size())
        return false;
    FbxAnimCurve *old = mChannels[channel].curve;
    mChannels[channel].curve = curve;
    if (old && old != curve)
    {
        // One curve may serve several channels, so the old one is disconnected only when no
        // channel uses it any more. This channel already points to the new curve and doesn't count
        // as a use.
        bool used = false;
        for (const Channel &c : mChannels)
            used = used || c.curve == old;
        if (!used)
            DisconnectSrcObject(old);
    }
    ConnectSrcObject(curve);
    return true;
}

bool FbxAnimCurveNode::ConnectToChannel(FbxAnimCurve *curve, const char *channel)
{
    int i = GetChannelIndex(channel);
    return i >= 0 && ConnectToChannel(curve, (unsigned)i);
}

FbxAnimCurve *FbxAnimCurveNode::CreateCurve(const char *nodeName, unsigned channel)
{
    // Tested before the curve is created, so a bad channel leaves no stray curve behind.
    if (channel >= mChannels.size())
        return nullptr;
    (void)nodeName;
    // Made with this node as container: the curve joins the node's scene, if it has one.
    FbxAnimCurve *curve = FbxAnimCurve::Create(this, "");
    ConnectToChannel(curve, channel);
    return curve;
}

void FbxAnimCurveNode::SetProperty(const FbxProperty &property)
{
    // The old owner can be reached only through mProperty, so the node is taken off its list
    // before the property is replaced and put on the new owner's list after.
    if (FbxObject *owner = mProperty.GetFbxObject())
        owner->RemovePropertyCurveNode(this);
    mProperty = property;
    if (FbxObject *owner = mProperty.GetFbxObject())
        owner->AddPropertyCurveNode(this);
}

FbxAnimLayer *FbxAnimCurveNode::GetLayer() const
{
    return GetDstObject<FbxAnimLayer>();
}

bool FbxAnimCurveNode::IsAnimated() const
{
    // A connected curve without keys doesn't count as animation.
    for (const Channel &c : mChannels)
        if (c.curve && c.curve->KeyGetCount() > 0)
            return true;
    return false;
}

void FbxAnimCurveNode::DropCurve(FbxAnimCurve *curve)
{
    // All channels are looked at, since the same curve may sit in more than one.
    for (Channel &c : mChannels)
        if (c.curve == curve)
            c.curve = nullptr;
}

void FbxAnimCurveNode::Unlink()
{
    // As in SetProperty, the owner has to be told before mProperty is reset.
    if (FbxObject *owner = mProperty.GetFbxObject())
        owner->RemovePropertyCurveNode(this);
    mProperty = FbxProperty();
    for (Channel &c : mChannels)
        c.curve = nullptr;
    FbxObject::Unlink();
}

// ---- FbxAnimCurveFilterUnroll

namespace {

// a + whole turns, within (reference - 180, reference + 180]. The half-open
// range makes a second run keep what the first chose.
double NearestTurn(double a, double reference)
{
    // With reference 10, an angle of 350 becomes -10. Both -170 and 190 become 190, the included
    // upper end.
    return a + 360.0 * std::floor((reference - a) / 360.0 + 0.5);
}

} // namespace

// Replaces v by the equivalent rotation closest to prev. The Euler angles (x, y, z) and (x + 180,
// 180 - y, z + 180) give the same rotation; both are brought near prev by whole turns, and the
// smaller sum of absolute differences wins. With prev (0, 80, 0) and v (180, 80, 180), the first
// stays at distance 360 while the second becomes (0, 100, 0) at distance 20 and is taken.
void FbxAnimCurveFilterUnroll::UnrollKey(double v[3], const double prev[3])
{
    double a[3] = {v[0], v[1], v[2]};
    double b[3] = {v[0] + 180.0, 180.0 - v[1], v[2] + 180.0};
    double da = 0.0, db = 0.0;
    for (int c = 0; c < 3; c++)
    {
        a[c] = NearestTurn(a[c], prev[c]);
        b[c] = NearestTurn(b[c], prev[c]);
        da += std::fabs(a[c] - prev[c]);
        db += std::fabs(b[c] - prev[c]);
    }
    // The margin makes a tie go to the unflipped solution, so that rounding noise alone can't flip
    // a key.
    const double *best = db < da - 1e-9 ? b : a;
    for (int c = 0; c < 3; c++)
        v[c] = best[c];
}

bool FbxAnimCurveFilterUnroll::Apply(FbxAnimCurve **curves, int count, FbxStatus *status)
{
    if (!curves || count != 3 || !curves[0] || !curves[1] || !curves[2])
    {
        if (status)
            status->SetCode(FbxStatus::eInvalidParameter, "The unroll filter takes the X, Y and Z rotation curves");
        return false;
    }
    if (status)
        status->Clear();
    FbxAnimCurve *x = curves[0], *y = curves[1], *z = curves[2];
    const auto &kx = x->Keys(), &ky = y->Keys(), &kz = z->Keys();

    // Keys below `start` were made continuous by an earlier run on the same
    // three curves and have not changed since.
    size_t start = 0;
    // The marks count only if all three curves were last run together and in this order. A curve
    // that has since been run in another set carries other pointers, and the run then starts from
    // the first key.
    bool sameSet = true;
    for (FbxAnimCurve *c : {x, y, z})
        sameSet = sameSet && c->mUnrollSet[0] == x && c->mUnrollSet[1] == y && c->mUnrollSet[2] == z;
    // A key has to be redone if any of the three curves changed at it or before it, hence the
    // smallest mark.
    if (sameSet)
        start = (size_t)std::min({x->mUnrolled, y->mUnrolled, z->mUnrolled});

    // Key times below `start` aren't compared again; equal key counts and equal times from there
    // on are enough to take the direct path.
    bool same = kx.size() == ky.size() && kx.size() == kz.size();
    for (size_t i = start; same && i < kx.size(); i++)
        same = kx[i].time == ky[i].time && kx[i].time == kz[i].time;
    if (same)
    {
        // The usual case: the three curves have their keys at the same times.
        for (size_t i = std::max<size_t>(start, 1); i < kx.size(); i++)
        {
            // kx, ky and kz refer to the live keys, so the previous key already holds what the
            // last step wrote and a correction carries on down the curve. X values 170, -170, -160
            // with Y and Z at 0 become 170, 190, 200. The very first key has no predecessor and
            // keeps its value.
            const double prev[3] = {kx[i - 1].value, ky[i - 1].value, kz[i - 1].value};
            double v[3] = {kx[i].value, ky[i].value, kz[i].value};
            UnrollKey(v, prev);
            for (int c = 0; c < 3; c++)
                curves[c]->KeySetValue((int)i, (float)v[c]);
        }
    }
    else
        UnrollMerged(curves);

    for (FbxAnimCurve *c : {x, y, z})
    {
        // Set only after the writes, because KeySetValue reports each of them through Touch. The
        // mark then covers all keys of the curve.
        c->mUnrolled = c->KeyGetCount();
        c->mUnrollSet[0] = x;
        c->mUnrollSet[1] = y;
        c->mUnrollSet[2] = z;
    }
    return true;
}

void FbxAnimCurveFilterUnroll::UnrollMerged(FbxAnimCurve **curves)
{
    // Key times of the set: all three curves' keys, merged; a curve without
    // a key at one of them takes its own value there.
    std::vector<FbxLongLong> times;
    for (int c = 0; c < 3; c++)
        for (const auto &k : curves[c]->Keys())
            times.push_back(k.time.Get());
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    // The rotation at the previous merged time. It isn't used at the first time, whose values are
    // kept as they are.
    double prev[3] = {0, 0, 0};
    size_t pos[3] = {0, 0, 0};
    for (size_t i = 0; i < times.size(); i++)
    {
        const FbxTime t(times[i]);
        double v[3];
        int keyIndex[3];
        for (int c = 0; c < 3; c++)
        {
            const auto &keys = curves[c]->Keys();
            // The times ascend, so each position only moves forward and each curve is walked
            // through once.
            while (pos[c] < keys.size() && keys[pos[c]].time.Get() < times[i])
                pos[c]++;
            // -1 marks a curve without a key at this time. Its value takes part in the choice, but
            // nothing is written back for it and no key is added.
            keyIndex[c] = pos[c] < keys.size() && keys[pos[c]].time.Get() == times[i] ? (int)pos[c] : -1;
            v[c] = keyIndex[c] >= 0 ? keys[pos[c]].value : curves[c]->Evaluate(t);
        }
        if (i > 0)
            UnrollKey(v, prev);
        for (int c = 0; c < 3; c++)
        {
            if (i > 0 && keyIndex[c] >= 0)
                curves[c]->KeySetValue(keyIndex[c], (float)v[c]);
            // Taken for all three curves, with or without a key here, so that the next time is
            // compared with a whole rotation.
            prev[c] = v[c];
        }
    }
}

bool FbxAnimCurveFilterUnroll::Apply(FbxAnimCurveNode &node, FbxStatus *status)
{
    // A missing channel or one without a curve gives null, which the call below refuses with an
    // error status.
    FbxAnimCurve *curves[3] = {node.GetCurve("X"), node.GetCurve("Y"), node.GetCurve("Z")};
    return Apply(curves, 3, status);
}
