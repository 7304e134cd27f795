// The saves of bench/many_files.sh, timed from inside the process so that
// building the model is not counted:
//
//   save_many_files dumps FOLDER [submeshes] [vertices]
//       ExportTo3DM of a model of `submeshes` submeshes (default 1,000, each
//       with a vertex and an index buffer of its own, `vertices` vertices,
//       default 500) into FOLDER: four files a submesh
//   save_many_files xml FOLDER [submeshes] [vertices]
//       SmartSave of that model to FOLDER/m.g1m.xml, with its buffer folder
//       FOLDER/m: a vertex and an index buffer file a submesh
//   save_many_files one FILE [bytes]
//       one file of `bytes` bytes (default 1 MB) written by WriteFileBool
//
// Prints the seconds the save took; exit code 0 when it succeeded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Utils.h"
#include "bench_models.h"
#include "g1/G1mFile.h"

namespace {

int Usage()
{
    fprintf(stderr, "usage: save_many_files dumps|xml FOLDER [submeshes] [vertices], or save_many_files one FILE "
                    "[bytes]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1], where = argv[2];
    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    bool saved = false;

    if (mode == "one")
    {
        const size_t bytes = argc > 3 ? strtoul(argv[3], nullptr, 10) : 1000000;
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; i++)
            data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        start = Clock::now();
        saved = Utils::WriteFileBool(where, data.data(), data.size());
    }
    else if (mode == "dumps" || mode == "xml")
    {
        const uint32_t submeshes = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)) : 1000;
        const uint32_t vertices = argc > 4 ? static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)) : 500;
        if (submeshes == 0 || vertices < 4)
            return Usage();
        const std::vector<uint8_t> bytes = benchmodels::BigModel(submeshes, vertices, submeshes);
        G1mFile model;
        model.parse_nuno = false;
        if (!model.Load(bytes.data(), bytes.size()))
        {
            fprintf(stderr, "the generated model does not load\n");
            return 1;
        }
        model.SetDefaultBoneNames();
        start = Clock::now();
        saved = mode == "dumps" ? model.ExportTo3DM(where, true) : model.SmartSave(where + "/m.g1m.xml");
    }
    else
        return Usage();

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("%.4f\n", seconds);
    return saved ? 0 : 1;
}
