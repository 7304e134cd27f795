// The library example of README.md: the README quotes readme_example.cpp
// whole, and the example runs on a model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/g1m_builder.h"
#include "temp_dir.h"

bool RoundTripModel(const std::string &dir);

TEST(ReadmeExample, ReadmeQuotesTheExampleFileWhole)
{
    const std::string readme = TempDir::Slurp(COBALT_SOURCE_DIR "/README.md");
    const std::string code = TempDir::Slurp(COBALT_SOURCE_DIR "/tests/readme_example.cpp");
    ASSERT_FALSE(code.empty());
    EXPECT_NE(readme.find("```cpp\n" + code + "```\n"), std::string::npos)
        << "README.md must hold tests/readme_example.cpp, byte for byte, as a ```cpp block";
}

TEST(ReadmeExample, ModelComesBackAsItsOwnBytes)
{
    TempDir tmp;
    g1mfix::SkinnedOptions opt;
    opt.with_extras = true; // raw chunks beside the geometry
    const std::vector<uint8_t> in = g1mfix::MakeSkinnedModel(opt);
    tmp.Put("body.g1m", std::string(in.begin(), in.end()));

    ASSERT_TRUE(RoundTripModel(tmp.path()));
    EXPECT_EQ(TempDir::Slurp(tmp / "body_new.g1m"), std::string(in.begin(), in.end()));
    // The files the README names: buffers and a raw chunk in body/, the dumps beside them.
    for (const char *name : {"body/VB_0.bin", "body/IB_0.bin", "body/0.coll", "0.vb", "0.ib", "0.fmt", "0.vgmap"})
        EXPECT_TRUE(std::filesystem::is_regular_file(tmp / name)) << name;
}
