// A seeded mutation loop for machines without libFuzzer: every seed, then
// random byte flips, insertions, deletions, truncations and splices of the
// seeds, each fed to the target. Deterministic for a given --seed.
#include "target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Seeds must not be empty, since the first draw takes a remainder by its size; main checks this
// before calling. Edits stack, so a later step works on whatever the earlier ones left, including
// an empty buffer.
std::vector<uint8_t> Mutate(const std::vector<std::vector<uint8_t>> &seeds, std::mt19937_64 &rng)
{
    std::vector<uint8_t> data = seeds[rng() % seeds.size()];
    int steps = 1 + static_cast<int>(rng() % 8);
    for (int s = 0; s < steps; s++)
    {
        switch (rng() % 7)
        {
        case 0: // flip a bit
            if (!data.empty())
                data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1: // set a byte to an interesting value
            if (!data.empty())
            {
                static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x10, 0x20, 0x40};
                data[rng() % data.size()] = interesting[rng() % sizeof(interesting)];
            }
            break;
        case 2: // overwrite a 32-bit word with a boundary value
            if (data.size() >= 4)
            {
                static const uint32_t words[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x10000u, 12, 16, 24};
                uint32_t w = words[rng() % (sizeof(words) / sizeof(words[0]))];
                // The last valid start is size - 4: with 10 bytes, pos is 0 to 6 and the word ends
                // at byte 9 at the latest.
                size_t pos = rng() % (data.size() - 3);
                memcpy(&data[pos], &w, 4);
            }
            break;
        // The new length is 0 to size - 1, so this always shortens and can leave nothing. After
        // that only an insertion has any effect, hence the empty checks in the other cases.
        case 3: // truncate
            if (!data.empty())
                data.resize(rng() % data.size());
            break;
        case 4: // delete a range
            if (data.size() > 1)
            {
                size_t pos = rng() % data.size();
                // Capping by the bytes left keeps the range inside the buffer: with 20 bytes and
                // pos 15, len is 1 to 5. As pos is below size, the divisor is at least 1.
                size_t len = 1 + rng() % std::min<size_t>(16, data.size() - pos);
                data.erase(data.begin() + pos, data.begin() + pos + len);
            }
            break;
        case 5: // insert random bytes
        {
            // The + 1 lets the bytes be appended after the last one as well.
            size_t pos = data.empty() ? 0 : rng() % (data.size() + 1);
            size_t len = 1 + rng() % 16;
            std::vector<uint8_t> ins(len);
            for (auto &b : ins) b = static_cast<uint8_t>(rng());
            data.insert(data.begin() + pos, ins.begin(), ins.end());
            break;
        }
        case 6: // splice with another seed
        {
            const auto &other = seeds[rng() % seeds.size()];
            if (!other.empty() && !data.empty())
            {
                size_t from = rng() % other.size();
                size_t len = 1 + rng() % std::min<size_t>(64, other.size() - from);
                size_t pos = rng() % data.size();
                // The splice overwrites rather than inserts, growing the buffer only when it runs
                // past the end: 10 bytes, pos 8 and len 5 give 13.
                if (pos + len > data.size())
                    data.resize(pos + len);
                memcpy(&data[pos], &other[from], len);
            }
            break;
        }
        }
    }
    return data;
}

} // namespace

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    long runs = 10000;
    unsigned long long seed = 1;
    for (int i = 1; i < argc; i++)
    {
        // A flag given last, with no value after it, falls through and is opened as a file.
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atol(argv[++i]);
        else if (!strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = strtoull(argv[++i], nullptr, 0);
        else
        {
            // Replay files given on the command line.
            FILE *f = fopen(argv[i], "rb");
            if (!f) { fprintf(stderr, "cannot open %s\n", argv[i]); return 1; }
            std::vector<uint8_t> buf;
            // An int keeps EOF distinct from a 0xFF byte.
            int c;
            while ((c = fgetc(f)) != EOF) buf.push_back(static_cast<uint8_t>(c));
            fclose(f);
            LLVMFuzzerTestOneInput(buf.data(), buf.size());
            // Replaying turns mutation off, though the seeds still run; a --runs after the file
            // turns it on again.
            runs = 0;
        }
    }

    auto seeds = FuzzSeeds();
    if (seeds.empty())
    {
        fprintf(stderr, "fuzz target has no seeds\n");
        return 1;
    }

    for (const auto &s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());

    // One generator serves all runs, so reproducing a given mutation means repeating those before
    // it with the same seed.
    std::mt19937_64 rng(seed);
    for (long i = 0; i < runs; i++)
    {
        std::vector<uint8_t> data = Mutate(seeds, rng);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    // Reached only if no input ended the process; the target's return values are ignored.
    printf("%ld mutations of %zu seeds ran clean\n", runs, seeds.size());
    return 0;
}
