/*
 * Builds synthetic model and animation files in memory, as byte vectors, for benchmarks to load
 * and convert. The model path fills a skeleton and a geometry description and hands both to a
 * builder that returns the bytes; the animation path fills an in-memory animation and serialises
 * it. Both number bones from 0, so an animation made for as many bones matches the model's
 * skeleton. The output depends on the arguments alone, so runs can be compared.
 */
#include "bench_models.h"

#include <cmath>
#include <cstring>

#include "fixtures/g1m_builder.h"
#include "g1/G1aFile.h"

namespace benchmodels {

namespace {

constexpr uint32_t kVertexSize = 48;

void PutF32(std::vector<uint8_t> &v, size_t at, float f)
{
    memcpy(&v[at], &f, 4);
}

} // namespace

std::vector<uint8_t> BigModel(uint32_t buffers, uint32_t verticesPerBuffer, uint32_t bones)
{
    // Bones are shared out evenly between buffers, 200 / 4 = 50 each. perMap is a divisor below,
    // so buffers must be neither zero nor greater than bones.
    const uint32_t perMap = bones / buffers;
    g1mfix::Skeleton s;
    for (uint32_t b = 0; b < bones; b++)
    {
        g1mfix::Bone bone;
        // Bone 0 is the root, marked 0xFFFF. The first bone of each group hangs from it and the
        // rest form a chain: with perMap 50, bone 100 has parent 0 and bone 101 has parent 100.
        bone.parent = b == 0 ? 0xFFFF : static_cast<uint16_t>(b % perMap == 0 ? 0 : b - 1);
        bone.translation[1] = 0.01f;
        s.bones.push_back(bone);
        s.id_table.push_back(static_cast<uint16_t>(b));
    }

    g1mfix::Geometry g;
    g.vertex_buffers.emplace();
    g.layouts.emplace();
    g.bone_maps.emplace();
    g.index_buffers.emplace();
    g.submeshes.emplace();
    for (uint32_t k = 0; k < buffers; k++)
    {
        g1mfix::Layout layout;
        layout.refs = {k};
        // The second number of each semantic is its byte offset in the vertex, and must agree with
        // the offsets written in the loop below.
        layout.semantics = {{0, 0, 2, 0, 0}, {0, 12, 2, 3, 0}, {0, 24, 1, 5, 0}, {0, 32, 2, 1, 0}, {0, 44, 5, 2, 0}};
        g.layouts->push_back(layout);

        g1mfix::VertexBuffer vb;
        vb.vertex_size = kVertexSize;
        vb.data.assign(static_cast<size_t>(verticesPerBuffer) * kVertexSize, 0);
        for (uint32_t i = 0; i < verticesPerBuffer; i++)
        {
            size_t at = static_cast<size_t>(i) * kVertexSize;
            // Two vertices make one row, left then right: vertex 5 of buffer 1 lies at x 1.5, y
            // 0.002.
            float y = static_cast<float>(i / 2) * 0.001f;
            PutF32(vb.data, at, (i % 2) ? 0.5f + k : -0.5f + k);
            PutF32(vb.data, at + 4, y);
            PutF32(vb.data, at + 20, 1.0f);
            PutF32(vb.data, at + 24, static_cast<float>(i % 2));
            PutF32(vb.data, at + 28, y);
            PutF32(vb.data, at + 32, 0.75f);
            PutF32(vb.data, at + 36, 0.25f);
            // Spreads the rows evenly over the map entries: vertex 100,000 of 250,000 gives 50,000
            // * 50 / 125,000 = 20, stored as 60. The second influence is the next entry, except at
            // the last, which repeats itself.
            uint8_t entry = static_cast<uint8_t>(uint64_t(i / 2) * perMap / (verticesPerBuffer / 2));
            vb.data[at + 44] = static_cast<uint8_t>(entry * 3);
            vb.data[at + 45] = static_cast<uint8_t>((entry + 1u < perMap ? entry + 1u : entry) * 3);
        }
        g.vertex_buffers->push_back(std::move(vb));

        std::vector<g1mfix::BoneMapEntry> map;
        for (uint32_t e = 0; e < perMap; e++)
            map.push_back({e, 0, k * perMap + e});
        g.bone_maps->push_back(map);

        g1mfix::IndexBuffer ib;
        ib.bits = 32;
        // Each step joins two rows with two triangles, so 250,000 vertices give 124,999 quads.
        // Adding to q, not subtracting from the count, avoids unsigned wrap on tiny counts.
        for (uint32_t q = 0; q + 3 < verticesPerBuffer; q += 2)
        {
            const uint32_t tri[6] = {q, q + 1, q + 3, q, q + 3, q + 2};
            const uint8_t *p = reinterpret_cast<const uint8_t *>(tri);
            ib.data.insert(ib.data.end(), p, p + sizeof(tri));
        }
        g1mfix::Submesh sm;
        sm.vb = k;
        sm.bones_map = k;
        sm.ib = k;
        sm.ib_format = 4;
        sm.num_vertices = verticesPerBuffer;
        // Must be read before ib is moved away below.
        sm.num_indices = static_cast<uint32_t>(ib.data.size() / 4);
        g.index_buffers->push_back(std::move(ib));
        g.submeshes->push_back(sm);
    }

    g1mfix::G1mBuilder builder(37);
    builder.AddSkeleton(s);
    builder.AddGeometry(g);
    return builder.Finish();
}

std::vector<uint8_t> BigAnimation(uint32_t bones, uint16_t frames, uint16_t step)
{
    G1aFile anim;
    anim.framerate = 60.0f;
    anim.duration = frames;
    for (uint32_t b = 0; b < bones; b++)
    {
        G1aBone bone;
        bone.id = static_cast<uint16_t>(b);
        // step must not be zero or the loop never ends. The 32-bit f cannot wrap near the 16-bit
        // frame limit.
        for (uint32_t f = 0; f < frames; f += step)
        {
            const float t = static_cast<float>(f) / 60.0f + static_cast<float>(b) * 0.1f;
            G1aKey k;
            k.frame = static_cast<uint16_t>(f);
            const float r[3] = {0.3f * std::sin(t), 0.2f * std::cos(1.3f * t), 0.1f * std::sin(0.7f * t)};
            k.coefficients[0] = G1aFile::PackVector(r);
            bone.rotation.push_back(k);
            const float tr[3] = {0.0f, 0.01f + 0.002f * std::sin(t), 0.001f * std::cos(t)};
            // k is reused for the three properties: push_back has already copied the previous one,
            // and the frame stays the same.
            k.coefficients[0] = G1aFile::PackVector(tr);
            bone.translation.push_back(k);
            const float sc[3] = {1.0f + 0.05f * std::sin(2 * t), 1.0f, 1.0f + 0.05f * std::cos(2 * t)};
            k.coefficients[0] = G1aFile::PackVector(sc);
            bone.scale.push_back(k);
        }
        anim.bones.push_back(std::move(bone));
    }
    size_t size = 0;
    uint8_t *buf = anim.Save(&size);
    // A failed save becomes an empty vector; otherwise the array is ours to free once copied.
    if (!buf)
        return {};
    std::vector<uint8_t> out(buf, buf + size);
    delete[] buf;
    return out;
}

} // namespace benchmodels
