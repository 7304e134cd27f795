#ifndef COBALT_TESTS_G1M_GEOMETRY_SAMPLES_H
#define COBALT_TESTS_G1M_GEOMETRY_SAMPLES_H

// Geometry chunks for the tests of the model's XML form: one with every
// section and the awkward corners of each record form, and one whose LOD
// groups cover each way a group may or may not be recalculated back to itself.

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/g1m_builder.h"

namespace g1msamples {

using namespace g1mfix;

inline std::vector<uint8_t> Floats(std::initializer_list<float> values)
{
    std::vector<uint8_t> out(values.size() * 4);
    memcpy(out.data(), values.begin(), out.size());
    return out;
}

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out(values.size() * 4);
    memcpy(out.data(), values.begin(), out.size());
    return out;
}

inline std::vector<uint8_t> Counting(size_t n, uint8_t start = 1)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(start + i);
    return out;
}

inline Attribute Attr(const std::string &name, uint16_t type, uint16_t count, std::vector<uint8_t> value, uint32_t u_08 = 0)
{
    Attribute a;
    a.name = name;
    a.data_type = type;
    a.data_count = count;
    a.value = std::move(value);
    a.u_08 = u_08;
    return a;
}

// Every section, with records that use the awkward corners of each form.
inline Geometry FullGeometry()
{
    Geometry g;
    g.min[0] = -0.0f;
    g.max[2] = 1e-40f; // a denormal
    g.section1 = Counting(5);

    Material m0;
    m0.index = 7;
    m0.u_08 = 0xFFFFFFFF;
    m0.u_0c = 3;
    m0.textures = {Texture{1, 2, 3, 4, 5, 6}, Texture{0xFFFF, 0, 0xFFFF, 0, 0, 0xFFFF}};
    g.materials = std::vector<Material>{m0, Material{}};

    const float nan_bits = [] {
        uint32_t w = 0x7FC00001;
        float f;
        memcpy(&f, &w, 4);
        return f;
    }();
    g.attributes = std::vector<std::vector<Attribute>>{
        {
            Attr("f", 1, 2, Floats({1.5f, -2.0f}), 0x80000000),
            Attr("f_none", 1, 0, {}),
            Attr("v2", 2, 1, Floats({0.25f, 3e38f})),
            Attr("v3", 3, 2, Floats({1, 2, 3, 4, 5, 6})),
            Attr("v4", 4, 1, Floats({-1, 0.1f, 1e-7f, 65504})),
            Attr("i", 5, 3, Words({0xFFFFFFFF, 0, 0x7FFFFFFF})),
            Attr("raw7", 7, 3, {1, 2, 255}),
            Attr("nan", 1, 1, Floats({nan_bits})),
            Attr("short_v3", 3, 2, Floats({1, 2, 3})),
            Attr("long_int", 5, 1, {1, 2, 3, 4, 5, 6}),
            Attr("zero", 0, 0, {}),
            Attr("q\"<&'> x", 1, 1, Floats({1.0f})),
        },
        {},
    };

    VertexBuffer vb0;
    vb0.u_00 = 0x80000000;
    vb0.vertex_size = 12;
    vb0.u_0c = 9;
    vb0.data = Counting(36);
    VertexBuffer vb1; // vertex_size 0, no vertices
    g.vertex_buffers = std::vector<VertexBuffer>{vb0, vb1};

    // Every semantic type, with the named formats in turn.
    const uint16_t formats[] = {0, 1, 2, 3, 5, 7, 9, 10, 11, 13};
    Layout l0;
    l0.refs = {0, 0xFFFFFFFF};
    for (uint8_t type = 0; type < 14; type++)
        l0.semantics.push_back(Semantic{static_cast<uint16_t>(type % 2), static_cast<uint16_t>(type * 4),
                                        formats[type % 10], type, static_cast<uint8_t>(type == 13 ? 255 : type)});
    g.layouts = std::vector<Layout>{l0, Layout{}};

    std::vector<BoneMapEntry> map0;
    for (uint32_t bone : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu})
        map0.push_back(BoneMapEntry{bone * 3, bone == 2 ? 0x80000000 : bone, bone});
    g.bone_maps = std::vector<std::vector<BoneMapEntry>>{map0, {}};

    IndexBuffer ib8{8, 1, Counting(3)};
    IndexBuffer ib16{16, 0xFFFFFFFF, Counting(6)};
    IndexBuffer ib32{32, 0, Counting(8)};
    IndexBuffer empty{16, 0, {}};
    g.index_buffers = std::vector<IndexBuffer>{ib8, ib16, ib32, empty};

    Submesh s0{0x80000001, 0xFFFFFFFF, 0xFFFFFFFF, 1, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 3, 4, 5, 6, 7, 8};
    Submesh s1{0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 3, 0, 3};
    g.submeshes = std::vector<Submesh>{s0, s1};

    // Counts that an automatic count would not give (so written and read
    // back as they are), and an empty group.
    LodGroup lg;
    lg.u_00 = 0xFFFFFFFF;
    lg.count1 = 1;
    lg.count2 = 2;
    lg.s_14 = -5;
    lg.meshes = {Mesh{"@1f", 4, 7, -1, {1, 0}}, Mesh{"fifteen_chars__", 3, 0, 2, {}}, Mesh{"", 0, 0, 0, {0}}};
    g.lod_groups = std::vector<LodGroup>{lg, LodGroup{}};
    return g;
}

inline Mesh MakeMesh(std::vector<uint32_t> submeshes, std::string shader = "m", uint16_t type = 0)
{
    Mesh m;
    m.shader = std::move(shader);
    m.type = type;
    m.submeshes = std::move(submeshes);
    return m;
}

inline LodGroup MakeGroup(uint32_t count1, uint32_t count2, std::vector<Mesh> meshes)
{
    LodGroup g;
    g.count1 = count1;
    g.count2 = count2;
    g.meshes = std::move(meshes);
    return g;
}

// Three submeshes, the middle one flagged as second group; the LOD groups
// cover each way a group may or may not be recalculated back to itself.
inline Geometry MeshesGeometry(bool with_submeshes)
{
    Geometry g;
    if (with_submeshes)
    {
        Submesh plain, flagged;
        flagged.flags = 8;
        g.submeshes = std::vector<Submesh>{plain, flagged, plain};
    }

    Mesh odd = MakeMesh({0, 0xFFFFFFFF, 7}, "ABCDEFGHIJKLMNOP", 0xFFFF); // 16 bytes, no terminating zero
    odd.u_12 = 0xFFFF;
    odd.external_section_id = INT_MIN;
    LodGroup in_order = MakeGroup(2, 1,
                                  {odd, MakeMesh({2}, "", 3), MakeMesh({1}, std::string("\xff\x01" "a b ", 6), 4)});
    in_order.u_00 = 0xFFFFFFFF;
    in_order.s_14 = INT_MIN;
    in_order.u_18 = 0x80000000;
    in_order.s_1c = -1;
    in_order.u_20 = 7;

    g.lod_groups = std::vector<LodGroup>{
        in_order,
        MakeGroup(1, 1, {MakeMesh({1}, "@1f", 1), MakeMesh({0}, "abcdefghijklmno", 2)}), // flagged first
        MakeGroup(2, 1, {MakeMesh({0}), MakeMesh({}), MakeMesh({1})}),                     // an empty mesh
        MakeGroup(1, 0, {MakeMesh({5})}),                                                  // no such submesh
        MakeGroup(2, 0, {MakeMesh({0}), MakeMesh({1})}),                                   // counts do not match the flags
        MakeGroup(0, 0, {}),
    };
    return g;
}

} // namespace g1msamples

#endif
