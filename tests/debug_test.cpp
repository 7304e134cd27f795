#include "debug.h"

#include <gtest/gtest.h>

#include <string>

TEST(Debug, MessagesAreCutAt1023Characters)
{
    struct Case { size_t length; size_t printed; };
    for (Case c : {Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}, Case{10, 10}})
    {
        std::string text(c.length, 'x');
        testing::internal::CaptureStderr();
        DebugPrintf("%s", text.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string(c.printed, 'x')) << "length " << c.length;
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
    EXPECT_EQ(set_debug_level(5), 0);
    EXPECT_EQ(set_debug_level(5), 5);
    EXPECT_EQ(mod_debug_level(-2), 5);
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
    EXPECT_EQ(DebugPrintf("refused %d\n", 12), 11);
    UserPrintf("shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\n");

    EXPECT_FALSE(set_debug_output(true));
    testing::internal::CaptureStderr();
    DebugPrintf("back\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
}
