// Looking values up in the record tree.
#include "FbxRecord.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace fbxfile {

namespace {

// One value of an array in the type asked for: false when it does not fit
// (a fraction is cut towards zero).
template <typename Out, typename In>
bool ToElement(In in, Out &out)
{
    // A floating target accepts the value with rounding: the integer 16777217 becomes 16777216 in
    // a float.
    if constexpr (std::is_floating_point_v<Out>)
        out = static_cast<Out>(in);
    else
    {
        int64_t wide;
        if constexpr (std::is_floating_point_v<In>)
        {
            // The limits lie just inside the 64-bit range, about 9.22e18 either way, because
            // casting a value beyond it is undefined. NaN needs the separate test, since it passes
            // both comparisons.
            if (!std::isfinite(in) || in < -9.2e18 || in > 9.2e18)
                return false;
            wide = static_cast<int64_t>(in);
        }
        else
            wide = static_cast<int64_t>(in);
        // A 64-bit target needs no further check. For a 32-bit one, 3000000000 is refused because
        // the largest value is 2147483647.
        if constexpr (sizeof(Out) < sizeof(int64_t))
            if (wide < std::numeric_limits<Out>::min() || wide > std::numeric_limits<Out>::max())
                return false;
        out = static_cast<Out>(wide);
    }
    return true;
}

template <typename Out, typename In>
bool ConvertAll(const std::vector<In> &in, std::vector<Out> &out)
{
    // The size is set before any value is tested, so after a failure out has its full length but
    // is converted only up to the value that did not fit.
    out.resize(in.size());
    for (size_t k = 0; k < in.size(); k++)
        if (!ToElement(in[k], out[k]))
            return false;
    return true;
}

// The values of a stored array of element type In, converted to Out as
// they are decoded, so the array is never held in both types at once.
template <typename In, typename Out>
bool ConvertStored(const FbxProperty &p, std::vector<Out> &out, std::string *error)
{
    // Collected locally because the caller may pass no error string.
    std::string why;
    bool ok;
    // With equal types there is nothing to convert, so the array is decoded straight into out.
    if constexpr (std::is_same_v<In, Out>)
        ok = DecodeStored(p, out, why);
    else
    {
        out.clear();
        // Pieces arrive one after another and are appended: a piece of 4096 bytes of doubles adds
        // 512 values, starting at index old.
        ok = DecodeStoredPieces(p, sizeof(In), [&](const uint8_t *bytes, size_t size) {
            const size_t n = size / sizeof(In);
            const size_t old = GrowStored(out, n, p.count);
            for (size_t k = 0; k < n; k++)
            {
                In v;
                // Copied rather than read through a cast pointer, since the bytes need not be
                // aligned for In.
                memcpy(&v, bytes + k * sizeof(In), sizeof(In));
                if (!ToElement(v, out[old + k]))
                    return false;
            }
            return true;
        }, why);
    }
    if (!ok && error)
        *error = why;
    return ok;
}

// An array property of any numeric kind in the type asked for. False for
// other kinds, a damaged stored array (its message in *error) and a value
// that does not fit.
template <typename Out>
bool ConvertArray(const FbxProperty &p, std::vector<Out> &out, std::string *error)
{
    // A stored array is still raw bytes, so the type letter picks how to read them; otherwise it
    // picks the vector that already holds the values.
    if (p.stored)
        switch (p.type)
        {
        case 'i': return ConvertStored<int32_t>(p, out, error);
        case 'l': return ConvertStored<int64_t>(p, out, error);
        case 'f': return ConvertStored<float>(p, out, error);
        case 'd': return ConvertStored<double>(p, out, error);
        case 'b':
        case 'c': return ConvertStored<uint8_t>(p, out, error);
        default: return false;
        }
    // Failures from here on leave *error untouched, so callers cannot count on a message with
    // every false.
    switch (p.type)
    {
    case 'i': return ConvertAll(p.ai, out);
    case 'l': return ConvertAll(p.al, out);
    case 'f': return ConvertAll(p.af, out);
    case 'd': return ConvertAll(p.ad, out);
    case 'b':
    case 'c': return ConvertAll(p.ab, out);
    default: return false;
    }
}

// What ConvertStored checks, nothing kept.
template <typename In, typename Out>
bool CheckStored(const FbxProperty &p, std::string *error)
{
    std::string why;
    const bool ok = DecodeStoredPieces(p, sizeof(In), [&](const uint8_t *bytes, size_t size) {
        // Equal types always fit, so then only the decoding itself is tested.
        if constexpr (!std::is_same_v<In, Out>)
            for (size_t k = 0; k < size / sizeof(In); k++)
            {
                In v;
                Out o;
                memcpy(&v, bytes + k * sizeof(In), sizeof(In));
                if (!ToElement(v, o))
                    return false;
            }
        return true;
    }, why);
    if (!ok && error)
        *error = why;
    return ok;
}

template <typename Out, typename In>
bool CheckAll(const std::vector<In> &in)
{
    // One scratch value takes every conversion in turn; only whether it fits matters.
    Out o;
    for (const In &v : in)
        if (!ToElement(v, o))
            return false;
    return true;
}

// What ConvertArray checks, nothing kept.
template <typename Out>
bool CheckArray(const FbxProperty &p, size_t &count, std::string *error)
{
    // Set before the checks, so the caller gets a count even when the result is false.
    count = PropArraySize(p);
    if (p.stored)
        switch (p.type)
        {
        // Out is spelled out because no output vector is passed from which it could be deduced.
        case 'i': return CheckStored<int32_t, Out>(p, error);
        case 'l': return CheckStored<int64_t, Out>(p, error);
        case 'f': return CheckStored<float, Out>(p, error);
        case 'd': return CheckStored<double, Out>(p, error);
        case 'b':
        case 'c': return CheckStored<uint8_t, Out>(p, error);
        default: return false;
        }
    switch (p.type)
    {
    case 'i': return CheckAll<Out>(p.ai);
    case 'l': return CheckAll<Out>(p.al);
    case 'f': return CheckAll<Out>(p.af);
    case 'd': return CheckAll<Out>(p.ad);
    case 'b':
    case 'c': return CheckAll<Out>(p.ab);
    default: return false;
    }
}

} // namespace

const FbxRecord *FindChild(const FbxRecord &parent, const char *name)
{
    return FindRecord(parent.children, name);
}

// Searches this one level in file order and gives the first match, so later records of the same
// name are not reached. The pointer goes into the vector and is good only while that is unchanged.
const FbxRecord *FindRecord(const std::vector<FbxRecord> &records, const char *name)
{
    for (const FbxRecord &r : records)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool PropInt64(const FbxProperty &p, int64_t &out)
{
    switch (p.type)
    {
    // Capital letters are single values, small ones arrays. The whole-number kinds are held in
    // p.i, the floating kinds in p.d.
    case 'C': case 'Y': case 'I': case 'L':
        out = p.i;
        return true;
    case 'F': case 'D':
        // The same limits as in ToElement; on failure out keeps its old value.
        if (!std::isfinite(p.d) || p.d < -9.2e18 || p.d > 9.2e18)
            return false;
        out = static_cast<int64_t>(p.d);
        return true;
    default:
        return false;
    }
}

bool PropDouble(const FbxProperty &p, double &out)
{
    switch (p.type)
    {
    case 'C': case 'Y': case 'I': case 'L':
        // Whole numbers beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.
        out = static_cast<double>(p.i);
        return true;
    case 'F': case 'D':
        // NaN and infinity pass through here, while PropInt64 refuses them.
        out = p.d;
        return true;
    default:
        return false;
    }
}

bool PropArrayInt64(const FbxProperty &p, std::vector<int64_t> &out, std::string *error)
{
    // The element type of out selects the conversion, here and in the three functions below.
    return ConvertArray(p, out, error);
}

bool PropArrayInt32(const FbxProperty &p, std::vector<int32_t> &out, std::string *error)
{
    return ConvertArray(p, out, error);
}

bool PropArrayDouble(const FbxProperty &p, std::vector<double> &out, std::string *error)
{
    return ConvertArray(p, out, error);
}

bool PropArrayFloat(const FbxProperty &p, std::vector<float> &out, std::string *error)
{
    return ConvertArray(p, out, error);
}

bool CheckArrayInt64(const FbxProperty &p, size_t &count, std::string *error)
{
    // Applies the fit test of PropArrayInt64 to every value without building the array, which
    // spares the memory when only validity and count are wanted.
    return CheckArray<int64_t>(p, count, error);
}

bool CheckArrayFloat(const FbxProperty &p, size_t &count, std::string *error)
{
    return CheckArray<float>(p, count, error);
}

bool CheckArrayInt32(const FbxProperty &p, size_t &count, std::string *error)
{
    return CheckArray<int32_t>(p, count, error);
}

size_t PropArraySize(const FbxProperty &p)
{
    // The vectors do not hold a stored array's values, so its recorded count answers without
    // decoding.
    if (p.stored)
        return p.count;
    switch (p.type)
    {
    case 'i': return p.ai.size();
    case 'l': return p.al.size();
    case 'f': return p.af.size();
    case 'd': return p.ad.size();
    case 'b':
    case 'c': return p.ab.size();
    default: return 0;
    }
}

} // namespace fbxfile
