// Start-up shared by every fuzz program, under libFuzzer (which calls
// LLVMFuzzerInitialize before it reads its own flags) and under the plain
// driver (which calls it first thing):
//   --write-seeds DIR   writes the target's seed inputs into DIR (created if
//                       missing) and ends the program, to start a corpus;
//   otherwise the library's own messages are switched off, since nearly every
//   input is refused with a line of its own. Set COBALT_FUZZ_VERBOSE=1 to see
//   them, e.g. when replaying one input. Sanitizer reports, libFuzzer's output
//   and the targets' own complaints still go to standard error.
#include "target.h"

#include "debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

int WriteFuzzSeeds(const char *dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
    {
        fprintf(stderr, "cannot create %s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    auto seeds = FuzzSeeds();
    for (size_t i = 0; i < seeds.size(); i++)
    {
        std::string path = std::string(dir) + "/seed" + std::to_string(i);
        FILE *f = fopen(path.c_str(), "wb");
        bool ok = f && fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size();
        ok = f && (fclose(f) == 0) && ok;
        if (!ok)
        {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    printf("%zu seeds written to %s\n", seeds.size(), dir);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    for (int i = 1; i + 1 < *argc; i++)
        if (!strcmp((*argv)[i], "--write-seeds"))
            exit(WriteFuzzSeeds((*argv)[i + 1]));

    const char *verbose = getenv("COBALT_FUZZ_VERBOSE");
    if (!verbose || !*verbose || !strcmp(verbose, "0"))
        set_debug_output(false);
    return 0;
}
