// G1aFile::Load on arbitrary bytes. A file that loads must also save, and the
// saved form must load back and save to the very same bytes.
#include "target.h"

#include <cstdlib>
#include <cstring>

#include "fixtures/g1a_builder.h"
#include "g1/G1aFile.h"

namespace {

std::vector<uint8_t> SaveOrDie(G1aFile &anim)
{
    size_t size = 0;
    uint8_t *buf = anim.Save(&size);
    if (!buf)
        abort();
    std::vector<uint8_t> out(buf, buf + size);
    delete[] buf;
    return out;
}

g1a_fixture::Channel Channel(uint16_t opcode, std::initializer_list<uint16_t> frames)
{
    g1a_fixture::Channel ch;
    ch.opcode = opcode;
    for (uint16_t f : frames)
    {
        g1a_fixture::Key k;
        k.frame = f;
        k.c[0] = g1a_fixture::Packed(14, f, -f, 3);
        k.c[1] = g1a_fixture::Packed(2, 1, 2, 3);
        ch.keys.push_back(k);
    }
    return ch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so any read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    G1aFile anim;
    if (!anim.Load(input.data(), input.size()))
        return 0;

    std::vector<uint8_t> first = SaveOrDie(anim);
    G1aFile again;
    if (!again.Load(first.data(), first.size()))
        abort();
    if (SaveOrDie(again) != first)
        abort();
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (uint32_t version : {30u, 50u})
    {
        g1a_fixture::Anim a;
        a.version = version;
        a.duration = 40;
        a.bones.push_back({1, {Channel(0, {0, 10, 40}), Channel(1, {0, 40}), Channel(2, {20})}});
        a.bones.push_back({2, {}});
        a.bones.push_back({1023, {Channel(2, {0, 1, 2, 3})}});
        seeds.push_back(g1a_fixture::Build(a));
    }
    g1a_fixture::Anim empty;
    seeds.push_back(g1a_fixture::Build(empty));
    return seeds;
}
