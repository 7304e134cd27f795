// Writes the inputs of bench/whole_process.sh into a folder:
//   big.g1m        the skinned model of benchmodels::BigModel (1,000,000
//                  vertices and 200 bones by default);
//   source.g1a     an animation of its 200 bones (benchmodels::BigAnimation,
//                  a key every 10 frames);
//   animated.fbx   both as one binary FBX file, as Kestrel's conversion
//                  code writes them (Goshawk's input);
//   big.arrays, animated.arrays
//                  the raw bytes of every array of big.fbx (the model alone)
//                  and of animated.fbx, one after another: what gzip -1 is
//                  timed on.
//
//   make_bench_files folder [vertices per buffer] [frames]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_models.h"
#include "fbx/FbxExportDriver.h"
#include "platform/fbx/FbxReader.h"

namespace {

bool WriteAll(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
    {
        fprintf(stderr, "cannot create \"%s\"\n", path.c_str());
        return false;
    }
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok)
        fprintf(stderr, "cannot write \"%s\"\n", path.c_str());
    return ok;
}

bool ReadAll(const std::string &path, std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return true;
}

template <typename T>
void Append(std::vector<uint8_t> &out, const std::vector<T> &v)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(v.data());
    out.insert(out.end(), p, p + v.size() * sizeof(T));
}

void CollectArrays(const std::vector<fbxfile::FbxRecord> &records, std::vector<uint8_t> &out)
{
    for (const fbxfile::FbxRecord &r : records)
    {
        for (const fbxfile::FbxProperty &p : r.props)
        {
            switch (p.type)
            {
            case 'i': { std::vector<int32_t> v; fbxfile::PropArrayInt32(p, v); Append(out, v); break; }
            case 'l': { std::vector<int64_t> v; fbxfile::PropArrayInt64(p, v); Append(out, v); break; }
            case 'f': { std::vector<float> v; fbxfile::PropArrayFloat(p, v); Append(out, v); break; }
            case 'd': { std::vector<double> v; fbxfile::PropArrayDouble(p, v); Append(out, v); break; }
            default: break;
            }
        }
        CollectArrays(r.children, out);
    }
}

// The raw bytes of every array of an FBX file.
bool WriteArrays(const std::string &fbx, const std::string &out)
{
    std::vector<uint8_t> bytes;
    fbxfile::FbxDocument doc;
    std::string error;
    if (!ReadAll(fbx, bytes) || !fbxfile::ParseDocument(bytes.data(), bytes.size(), doc, error))
    {
        fprintf(stderr, "cannot read \"%s\": %s\n", fbx.c_str(), error.c_str());
        return false;
    }
    std::vector<uint8_t> arrays;
    CollectArrays(doc.records, arrays);
    return WriteAll(out, arrays);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s folder [vertices per buffer] [frames]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const uint32_t vertices = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 250000;
    const uint16_t frames = argc > 3 ? static_cast<uint16_t>(strtoul(argv[3], nullptr, 10)) : 3000;
    if (vertices < 4 || frames < 1)
    {
        fprintf(stderr, "at least 4 vertices per buffer and 1 frame\n");
        return 2;
    }
    const std::string g1m = dir + "/big.g1m", g1a = dir + "/source.g1a";
    if (!WriteAll(g1m, benchmodels::BigModel(4, vertices, 200)) ||
        !WriteAll(g1a, benchmodels::BigAnimation(200, frames, 10)))
        return 1;
    if (!convert_to_fbx(g1m, dir + "/big.fbx", "", false, false) ||
        !convert_to_fbx(g1m, dir + "/animated.fbx", g1a, false, false))
    {
        fprintf(stderr, "conversion failed\n");
        return 1;
    }
    if (!WriteArrays(dir + "/big.fbx", dir + "/big.arrays") ||
        !WriteArrays(dir + "/animated.fbx", dir + "/animated.arrays"))
        return 1;
    remove((dir + "/big.fbx").c_str());
    return 0;
}
