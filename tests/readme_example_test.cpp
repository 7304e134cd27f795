// The library example of README.md: the README quotes readme_example.cpp
// whole, and the example runs on a model.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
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

namespace
{
// The text of the first ```lang block of `text` at or after `from`.
std::string Block(const std::string &text, const std::string &lang, size_t from = 0)
{
    const std::string open = "```" + lang + "\n";
    const size_t start = text.find(open, from);
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find("```\n", start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

std::string Replace(std::string text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Runs the README's example program (built as `program`) on a fresh model.
void ExpectRoundTrip(const std::string &program)
{
    TempDir data;
    const std::vector<uint8_t> in = g1mfix::MakeSkinnedModel(g1mfix::SkinnedOptions());
    data.Put("body.g1m", std::string(in.begin(), in.end()));
    const ProgramResult run = RunProgram(program, {data.path()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(TempDir::Slurp(data / "body_new.g1m"), std::string(in.begin(), in.end()));
}
} // namespace

// A project outside the checkout takes the library in with the README's CMake
// lines, builds the README's example, and the example runs; the README's
// compiler line links the same example against the libraries that build made.
TEST(ReadmeExample, OutsideProjectBuildsWithTheReadmeLines)
{
    const std::string readme = TempDir::Slurp(COBALT_SOURCE_DIR "/README.md");
    const size_t section = readme.find("## Editing a model from your own program");
    ASSERT_NE(section, std::string::npos);
    const std::string cmake_lines = Block(readme, "cmake", section);
    const std::string sh_lines = Block(readme, "sh", section);
    ASSERT_NE(cmake_lines.find("target_link_libraries("), std::string::npos) << cmake_lines;
    ASSERT_NE(sh_lines.find("g++ "), std::string::npos) << sh_lines;

    TempDir proj;
    proj.Put("CMakeLists.txt", Replace(cmake_lines, "path/to/checkout", COBALT_SOURCE_DIR));
    proj.Put("round_trip.cpp", TempDir::Slurp(COBALT_SOURCE_DIR "/tests/readme_example.cpp"));
    proj.Put("main.cpp", "#include <string>\n"
                         "bool RoundTripModel(const std::string &dir);\n"
                         "int main(int argc, char **argv) { return argc == 2 && RoundTripModel(argv[1]) ? 0 : 1; }\n");

    const std::string build = proj / "build";
    ProgramResult r = RunProgram(COBALT_CMAKE_COMMAND, {"-S", proj.path(), "-B", build, "-G", COBALT_CMAKE_GENERATOR,
                                                       "-DCMAKE_MAKE_PROGRAM=" COBALT_CMAKE_MAKE_PROGRAM,
                                                       "-DCMAKE_CXX_COMPILER=" COBALT_CXX_COMPILER});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = RunProgram(COBALT_CMAKE_COMMAND, {"--build", build});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // Only what the program needs was built: no programs, tests or FBX code.
    for (const char *name : {"cobalt/tools/Kestrel", "cobalt/tools/Shrike", "cobalt/tests", "cobalt/fbx/libcobalt_fbx.a"})
        EXPECT_FALSE(std::filesystem::exists(build + "/" + name)) << name;
    ExpectRoundTrip(build + "/my_tool");

    // The compiler line, with the libraries of the build above in place of a
    // separate build of the checkout.
    std::string line;
    for (std::istringstream lines(sh_lines); std::getline(lines, line);)
        if (line.rfind("g++ ", 0) == 0)
            break;
    std::vector<std::string> words =
        Words(Replace(Replace(line, "path/to/checkout", COBALT_SOURCE_DIR), "cobalt-build/", build + "/cobalt/"));
    ASSERT_GT(words.size(), 1u);
    for (std::string &w : words)
        if (w == "main.cpp" || w == "round_trip.cpp" || w == "my_tool")
            w = proj / w;
    const std::vector<std::string> args(words.begin() + 1, words.end());
    r = RunProgram(COBALT_CXX_COMPILER, args);
    ASSERT_EQ(r.exit_code, 0) << line << "\n" << r.out << r.err;
    ExpectRoundTrip(proj / "my_tool");
}
