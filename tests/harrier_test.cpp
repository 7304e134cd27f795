// Harrier driven as a user drives it: paths on the command line in either
// order or typed, the two questions, end of input, exit codes and messages.

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/fbx_view.h"
#include "fixtures/g1a_demo.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "platform/fbx/FbxReader.h"
#include "temp_dir.h"

namespace {

// Runs the real Harrier program on a model and an animation written to a temporary folder, then
// compares exit code, both output streams and the FBX left there. Files supplies the inputs,
// Harrier starts the program with scripted answers, and CountObjects looks inside the result.
// Expected output is matched to the byte, so a reworded prompt must be changed here as well. Where
// a test runs a second successful conversion, it first deletes run.fbx, so that an earlier result
// cannot pass for a new one.
const char kQuestions[] =
    "Choose interpolation mode and press enter:\n(recommended value: 2)\n1) linear, 2) cubic.\n"
    "Correct euler singularities? (y/n and press enter)\n(Recommended value: y)\n";

// The FBX takes its name from the animation, not the model. Fbx() reads run.fbx, so anim_name may
// vary its extension but must keep the stem "run".
struct Files
{
    TempDir dir;
    std::string g1m, g1a;

    explicit Files(const std::string &anim_name = "run.g1a")
    {
        g1mfix::SkinnedOptions opt;
        // Two submeshes give the export two Geometry records, the number ArgumentsInEitherOrder
        // expects.
        opt.two_submeshes = true;
        std::vector<uint8_t> model = g1mfix::MakeSkinnedModel(opt);
        std::vector<uint8_t> anim = g1a_fixture::MakeDemoAnimation();
        g1m = dir.Put("model.g1m", std::string(model.begin(), model.end()));
        g1a = dir.Put(anim_name, std::string(anim.begin(), anim.end()));
    }
    std::string Fbx() const { return TempDir::Slurp(dir / "run.fbx"); }
};

ProgramResult Harrier(const std::vector<std::string> &args, const std::string &input)
{
    return RunProgram(ToolPath("Harrier"), args, input);
}

// Counts only direct children of the top-level Objects record. Bytes that do not parse give 0,
// which fails the callers' checks for one, two or more than zero records.
size_t CountObjects(const std::string &fbx, const char *record)
{
    fbxview::FbxView view;
    if (!view.Parse(std::vector<uint8_t>(fbx.begin(), fbx.end())))
        return 0;
    size_t n = 0;
    for (const fbxfile::FbxRecord &r : view.Top("Objects").children)
        n += r.name == record;
    return n;
}

} // namespace

TEST(Harrier, ArgumentsInEitherOrder)
{
    Files f;
    // "2" picks cubic, "y" accepts the euler correction, and the empty line answers the closing
    // prompt.
    ProgramResult r = Harrier({f.g1a, f.g1m}, "2\ny\n\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kQuestions) + "Fbx succesfully exported.\nPress enter to exit.");
    EXPECT_EQ(r.err, "");
    const std::string first = f.Fbx();
    EXPECT_EQ(CountObjects(first, "AnimationStack"), 1u);
    EXPECT_GT(CountObjects(first, "AnimationCurve"), 0u);
    EXPECT_EQ(CountObjects(first, "Geometry"), 2u);

    std::filesystem::remove(f.dir / "run.fbx");
    // Swapped paths and a surplus third argument must give the same bytes as the first run, so the
    // export has to be deterministic.
    r = Harrier({f.g1m, f.g1a, "ignored"}, "2\ny\n\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(f.Fbx(), first);
}

TEST(Harrier, TypedAnswers)
{
    // The upper-case extension must be recognised too, and the output is still run.fbx.
    Files f("run.G1A");
    // No line is left for the closing prompt here: end of input there still counts as success.
    ProgramResult r = Harrier({f.g1m, f.g1a}, "2\ny\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string cubic_unrolled = f.Fbx();

    // Both paths typed (with blanks around them); stray characters before
    // the choice; a word as the second answer.
    std::filesystem::remove(f.dir / "run.fbx");
    // The animation is asked for before the model. "x" and "3" are passed over without repeating
    // the question, "2" is taken, and "Yes" counts as "y".
    r = Harrier({}, "  " + f.g1a + "\t\n" + f.g1m + " \nx3\n2\nYes\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Drag here the g1a file (and press enter).\nDrag here the g1m file (and press enter).\n" +
                         std::string(kQuestions) + "Fbx succesfully exported.\nPress enter to exit.");
    EXPECT_EQ(f.Fbx(), cubic_unrolled);

    // The model typed, the animation given; other choices give another file.
    std::filesystem::remove(f.dir / "run.fbx");
    // Both answers differ from the reference run, so the inequality below does not show which of
    // them changed the file.
    r = Harrier({f.g1a}, f.g1m + "\n1\nN\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(f.Fbx().empty());
    EXPECT_NE(f.Fbx(), cubic_unrolled);
    EXPECT_EQ(TempDir::Entries(f.dir.path()), (std::vector<std::string>{"model.g1m", "run.G1A", "run.fbx"}));
}

// The answers supplied in the first four cases stay unused, because the extension check comes
// before the questions. "a.txt", "b.G1A" and "b.g1m" are not created, yet the message is about the
// extension and not a missing file.
TEST(Harrier, WrongExtensionsEndAtOnce)
{
    Files f;
    struct Case
    {
        std::vector<std::string> args;
        std::string input, out, err;
    } cases[] = {
        {{"a.txt", f.g1m}, "2\ny\n", "", "File \"a.txt\" doesnt' have either .g1a or .g1m extension.\n"},
        {{f.g1a, "b.G1A"}, "2\ny\n", "", "Was expecting a file with .g1m extension (b.G1A).\n"},
        {{f.g1m, "b.g1m"}, "2\ny\n", "", "Was expecting a file with .g1a extension (b.g1m).\n"},
        {{f.g1m}, f.g1m + "\n2\ny\n", "Drag here the g1a file (and press enter).\n",
         "I was expecting a file with .g1a extension.\n"},
        {{}, "", "Drag here the g1a file (and press enter).\n", "I was expecting a file with .g1a extension.\n"},
    };
    for (const Case &c : cases)
    {
        ProgramResult r = Harrier(c.args, c.input);
        EXPECT_EQ(r.exit_code, 255) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(f.dir / "run.fbx"));
}

TEST(Harrier, EndOfInputAtAQuestion)
{
    Files f;
    struct Case
    {
        std::string input;
        // How many questions are printed before input runs out. "x\n3\n" holds no valid choice, so
        // it stops at 1; "1\nok\n" passes the first question, but "ok" is neither yes nor no, so
        // it stops at 2.
        size_t questions;
    } cases[] = {{"", 1}, {"x\n3\n", 1}, {"2\n", 2}, {"1\nok\n", 2}};
    // The first half of kQuestions; the two texts must be kept in step.
    const std::string q1 = "Choose interpolation mode and press enter:\n(recommended value: 2)\n1) linear, 2) cubic.\n";
    for (const Case &c : cases)
    {
        // Running out of answers ends the program without an error message or the closing prompt,
        // unlike a failed conversion.
        ProgramResult r = Harrier({f.g1a, f.g1m}, c.input);
        EXPECT_EQ(r.exit_code, 255) << c.input;
        EXPECT_EQ(r.out, c.questions == 1 ? q1 : std::string(kQuestions)) << c.input;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(f.dir / "run.fbx"));
}

TEST(Harrier, AnswersFromAFileAreDiscardedAfterTheFirstQuestion)
{
    // A file on standard input is positioned at its end once the first answer
    // is taken, so the second question meets the end of input.
    Files f;
    // The same answers succeed in ArgumentsInEitherOrder; the final true, which puts them in a
    // file, makes the difference.
    ProgramResult r = RunProgram(ToolPath("Harrier"), {f.g1a, f.g1m}, "2\ny\n\n", std::string(), true);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, std::string(kQuestions));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "run.fbx"));
}

TEST(Harrier, FailedConversionEndsWithThePrompt)
{
    Files f;
    // A model whose skeleton has no ids 2 and 3, which the animation moves.
    g1mfix::Skeleton s = g1mfix::SkinnedSkeleton();
    s.id_table = {0};
    g1mfix::G1mBuilder b(37);
    b.AddSkeleton(s);
    b.AddGeometry(g1mfix::SkinnedGeometry(g1mfix::SkinnedOptions()));
    std::vector<uint8_t> bytes = b.Finish();
    const std::string small = f.dir.Put("small.g1m", std::string(bytes.begin(), bytes.end()));
    // A model whose bones 0 and 1 are each other's parent.
    s = g1mfix::SkinnedSkeleton();
    // Bone 1 already has bone 0 as its parent, so this one link closes the loop. The skeleton was
    // built afresh above to drop the shortened id table.
    s.bones[0].parent = 1;
    g1mfix::G1mBuilder looped_builder(37);
    looped_builder.AddSkeleton(s);
    bytes = looped_builder.Finish();
    const std::string looped = f.dir.Put("looped.g1m", std::string(bytes.begin(), bytes.end()));

    struct Case
    {
        // Only a part of the error text, since other messages may surround it.
        std::string g1m, err_part;
    } cases[] = {
        {f.dir / "missing.g1m", "missing.g1m"},
        {small, "Export of g1a failed.\n"},
        {looped, "Bone \"UnnamedBone#0\" (index 0) is its own ancestor: its parent links loop"},
    };
    for (const Case &c : cases)
    {
        // Both questions are asked even when the model is missing: files are loaded only after the
        // answers.
        ProgramResult r = Harrier({f.g1a, c.g1m}, "2\ny\n\n");
        EXPECT_EQ(r.exit_code, 255) << c.g1m;
        EXPECT_EQ(r.out, std::string(kQuestions) + "Press enter to exit.");
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
    // Checked once after the loop, as a file left by one of the failed runs would still be there.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "run.fbx"));
}
