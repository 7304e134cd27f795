/*
 * Checks the text, the return values and the choice of stream of the two print functions by
 * capturing stderr and stdout. Debug level and output switch live on between calls, so tests that
 * change them put them back.
 */
#include "debug.h"

#include <gtest/gtest.h>

#include <string>

TEST(Debug, MessagesOfAnyLengthArePrintedWhole)
{
    for (size_t length : {size_t(10), size_t(511), size_t(512), size_t(1024), size_t(5000), size_t(300000)})
    {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string text = std::string(length - 1, 'x') + "\n";
        testing::internal::CaptureStderr();
        // The return value counts characters, newline included.
        EXPECT_EQ(DebugPrintf("%s", text.c_str()), int(length));
        // A plain comparison keeps a failure from dumping up to 300000 characters.
        EXPECT_TRUE(testing::internal::GetCapturedStderr() == text);

        testing::internal::CaptureStdout();
        EXPECT_EQ(UserPrintf("%s%s", text.c_str(), "then more"), int(length + 9));
        EXPECT_TRUE(testing::internal::GetCapturedStdout() == text + "then more");
    }
}

TEST(Debug, StreamsAreSeparateAndNothingIsAdded)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UserPrintf("result %d", 7);
    UserPrintf(" and more\n");
    DebugPrintf("error %s\n", "here");
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "result 7 and more\n");
    EXPECT_EQ(err, "error here\n");
}

TEST(Debug, LevelIsKeptButDoesNotFilter)
{
    // Setting returns the previous level, so this expects earlier tests to have left 0.
    EXPECT_EQ(set_debug_level(5), 0);
    EXPECT_EQ(set_debug_level(5), 5);
    EXPECT_EQ(mod_debug_level(-2), 5);
    // The 3 is 5 - 2, from the shift above.
    EXPECT_EQ(set_debug_level(0), 3);

    set_debug_level(-100);
    testing::internal::CaptureStderr();
    DebugPrintf("still printed\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still printed\n");
    set_debug_level(0);
}

TEST(Debug, LevelShiftWrapsInsteadOfOverflowing)
{
    set_debug_level(INT32_MAX);
    EXPECT_EQ(mod_debug_level(1), INT32_MAX);
    EXPECT_EQ(set_debug_level(0), INT32_MIN);
}

TEST(Debug, OutputSwitchSilencesOnlyDebugPrintf)
{
    EXPECT_TRUE(set_debug_output(false));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A silenced call still returns the formatted length: "refused 12" and a newline make 11.
    EXPECT_EQ(DebugPrintf("refused %d\n", 12), 11);
    UserPrintf("shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\n");

    EXPECT_FALSE(set_debug_output(true));
    testing::internal::CaptureStderr();
    DebugPrintf("back\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
}
