// Looking values up in the record tree.
#include "FbxRecord.h"

#include <climits>
#include <cmath>
#include <type_traits>

namespace fbxfile {

namespace {

template <typename Out, typename In>
void ConvertAll(const std::vector<In> &in, std::vector<Out> &out)
{
    out.resize(in.size());
    for (size_t k = 0; k < in.size(); k++)
        out[k] = static_cast<Out>(in[k]);
}

// The values of a stored array of element type In, converted to Out.
template <typename In, typename Out>
bool ConvertStored(const FbxProperty &p, std::vector<Out> &out, std::string *error)
{
    std::string why;
    bool ok;
    if constexpr (std::is_same_v<In, Out>)
        ok = DecodeStored(p, out, why);
    else
    {
        std::vector<In> in;
        ok = DecodeStored(p, in, why);
        if (ok)
            ConvertAll(in, out);
    }
    if (!ok && error)
        *error = why;
    return ok;
}

template <typename Out>
bool ConvertArray(const FbxProperty &p, std::vector<Out> &out, std::string *error)
{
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
    switch (p.type)
    {
    case 'i': ConvertAll(p.ai, out); return true;
    case 'l': ConvertAll(p.al, out); return true;
    case 'f': ConvertAll(p.af, out); return true;
    case 'd': ConvertAll(p.ad, out); return true;
    case 'b':
    case 'c': ConvertAll(p.ab, out); return true;
    default: return false;
    }
}

} // namespace

const FbxRecord *FindChild(const FbxRecord &parent, const char *name)
{
    return FindRecord(parent.children, name);
}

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
    case 'C': case 'Y': case 'I': case 'L':
        out = p.i;
        return true;
    case 'F': case 'D':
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
        out = static_cast<double>(p.i);
        return true;
    case 'F': case 'D':
        out = p.d;
        return true;
    default:
        return false;
    }
}

bool PropArrayInt64(const FbxProperty &p, std::vector<int64_t> &out, std::string *error)
{
    if (p.type == 'f' || p.type == 'd')
    {
        std::vector<double> d;
        if (!ConvertArray(p, d, error))
            return false;
        out.resize(d.size());
        for (size_t k = 0; k < d.size(); k++)
        {
            if (!std::isfinite(d[k]) || d[k] < -9.2e18 || d[k] > 9.2e18)
                return false;
            out[k] = static_cast<int64_t>(d[k]);
        }
        return true;
    }
    return ConvertArray(p, out, error);
}

bool PropArrayInt32(const FbxProperty &p, std::vector<int32_t> &out, std::string *error)
{
    if (p.type == 'i' || p.type == 'b' || p.type == 'c')
        return ConvertArray(p, out, error);   // always in range
    std::vector<int64_t> wide;
    if (!PropArrayInt64(p, wide, error))
        return false;
    out.resize(wide.size());
    for (size_t k = 0; k < wide.size(); k++)
    {
        if (wide[k] < INT32_MIN || wide[k] > INT32_MAX)
            return false;
        out[k] = static_cast<int32_t>(wide[k]);
    }
    return true;
}

bool PropArrayDouble(const FbxProperty &p, std::vector<double> &out, std::string *error)
{
    return ConvertArray(p, out, error);
}

bool PropArrayFloat(const FbxProperty &p, std::vector<float> &out, std::string *error)
{
    return ConvertArray(p, out, error);
}

size_t PropArraySize(const FbxProperty &p)
{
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
