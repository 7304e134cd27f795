// With --write-seeds DIR a fuzz program writes its seed inputs into DIR (to
// start a libFuzzer corpus); the plain driver also accepts it.
#include "target.h"

#include <cstdio>
#include <string>

int WriteFuzzSeeds(const char *dir)
{
    auto seeds = FuzzSeeds();
    for (size_t i = 0; i < seeds.size(); i++)
    {
        std::string path = std::string(dir) + "/seed" + std::to_string(i);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f)
            return 1;
        bool ok = fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size();
        ok = (fclose(f) == 0) && ok;
        if (!ok)
            return 1;
    }
    return 0;
}
