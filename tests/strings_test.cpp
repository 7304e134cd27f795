/*
 * Runs the string helpers in Utils over tables of inputs and expected results. Case conversion and
 * caseless comparison apply to ASCII letters, and bytes above 0x7F come through unchanged. The
 * later tests treat splitting and joining as a pair: ToSingleString can write an empty entry as
 * NULL, and GetMultipleStrings turns that word back into an empty entry, so joined lists can be
 * read again with one exception, the list holding a single empty entry.
 */
#include "Utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Strings = std::vector<std::string>;

TEST(Strings, TrimStringKeepsHighBytesAndHonoursFlags)
{
    struct Case { std::string in; bool start, end; std::string out; };
    // Zero bytes are trimmed like blanks, and that row gives its length because a plain literal
    // would end at the first zero. The byte 0xA0 is kept, although some locales count it as a
    // space.
    const Case cases[] = {
        {" \ta b \r\n", true, true, "a b"},
        {" \ta b \r\n", true, false, "a b \r\n"},
        {" \ta b \r\n", false, true, " \ta b"},
        {" \ta b \r\n", false, false, " \ta b \r\n"},
        {" \r\n\t \n", true, true, ""},
        {" \r\n\t \n", false, true, ""},
        {std::string("\0x\0", 3), true, true, "x"},
        {"\xA0x\xA0", true, true, "\xA0x\xA0"},
        {"", true, true, ""},
    };
    for (const Case &c : cases)
    {
        // TrimString edits its argument, so it works on a copy of the constant table row.
        std::string s = c.in;
        Utils::TrimString(s, c.start, c.end);
        EXPECT_EQ(s, c.out) << "input '" << c.in << "' " << c.start << c.end;
    }
}

TEST(Strings, CharacterClasses)
{
    EXPECT_TRUE(Utils::IsEmptyString(""));
    EXPECT_TRUE(Utils::IsEmptyString("\t \r\n "));
    EXPECT_FALSE(Utils::IsEmptyString("\xA0"));
    EXPECT_FALSE(Utils::IsEmptyString("  .  "));

    // Empty text contains no character that breaks the rule, so it passes here and in
    // IsAlphaNumeric.
    EXPECT_TRUE(Utils::HasOnlyDigits(""));
    EXPECT_TRUE(Utils::HasOnlyDigits("0123456789"));
    EXPECT_FALSE(Utils::HasOnlyDigits("12a"));
    EXPECT_FALSE(Utils::HasOnlyDigits("-1"));

    EXPECT_TRUE(Utils::IsAlphaNumeric(""));
    EXPECT_TRUE(Utils::IsAlphaNumeric("azAZ09"));
    EXPECT_FALSE(Utils::IsAlphaNumeric("a_b"));
    EXPECT_FALSE(Utils::IsAlphaNumeric("caf\xC3\xA9"));

    EXPECT_EQ(Utils::CharCount("a,b,,c", ','), 3u);
    EXPECT_EQ(Utils::CharCount("", ','), 0u);
    // The explicit length keeps the zero byte inside the string, and the second 0xFF behind it
    // must still be counted.
    EXPECT_EQ(Utils::CharCount(std::string("\xFF\0\xFF", 3), '\xFF'), 2u);
}

TEST(Strings, CaseChangesOnlyAsciiLetters)
{
    EXPECT_EQ(Utils::ToLowerCase("MoDeL_1.G1M \xC3\x89"), "model_1.g1m \xC3\x89");
    EXPECT_EQ(Utils::ToUpperCase("model_1.g1m \xC3\xA9"), "MODEL_1.G1M \xC3\xA9");
    // These four characters sit directly before and after the letter ranges in ASCII, so a range
    // check that is off by one would change them.
    EXPECT_EQ(Utils::ToLowerCase("@[`{"), "@[`{");
}

TEST(Strings, BeginsAndEndsWith)
{
    struct Case { std::string s, affix; bool exact, begins, ends; };
    // With exact set, case matters. An affix longer than the text never matches, and an empty one
    // always does, even on empty text.
    const Case cases[] = {
        {"MODEL.G1M", ".g1m", true, false, false},
        {"MODEL.G1M", ".g1m", false, false, true},
        {"model.g1m", ".g1m", true, false, true},
        {"ab", "abc", true, false, false},
        {"ab", "abc", false, false, false},
        {"abc", "", true, true, true},
        {"", "", false, true, true},
        {"Abc", "aB", false, true, false},
        {"Abc", "aB", true, false, false},
        {"\xC3\x89x", "\xC3\xA9", false, false, false}, // no case outside ASCII
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(Utils::BeginsWith(c.s, c.affix, c.exact), c.begins) << c.s << " / " << c.affix;
        EXPECT_EQ(Utils::EndsWith(c.s, c.affix, c.exact), c.ends) << c.s << " / " << c.affix;
    }
}

TEST(Strings, ReplaceDoesNotRescanOrLoop)
{
    struct Case { std::string in, pattern, replacement, out; };
    // Scanning resumes after the inserted text. In aaaa, the pattern aa matches twice and gives
    // aa; scanning the result again would shrink it to a. Likewise a replaced by aa would never
    // end if its own output were searched.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"a.b.c", ".", "", "abc"},
        {"abab", "ab", "b", "bb"},
        {"xyz", "q", "r", "xyz"},
        {"aaaa", "aa", "a", "aa"},
        {"abc", "", "x", "abc"}, // an empty pattern changes nothing
    };
    for (const Case &c : cases)
    {
        std::string s = c.in;
        Utils::Replace(s, c.pattern, c.replacement);
        EXPECT_EQ(s, c.out) << c.in << " " << c.pattern << " -> " << c.replacement;
    }
}

TEST(Strings, GetMultipleStrings)
{
    struct Case { std::string text; bool skip; Strings out; };
    // Entries are trimmed, and skip drops the empty ones but keeps those spelled NULL as empty
    // strings. A text that is exactly NULL means an empty list under skip, but with blanks around
    // it, it is one empty entry, so that test precedes trimming. The word is case-sensitive and
    // must fill the whole entry.
    const Case cases[] = {
        {" 1, 2 ,,3 ", true, {"1", "2", "3"}},
        {"1,NULL,3", true, {"1", "", "3"}},
        {"NULL", true, {}},
        {"", true, {}},
        {" NULL ", true, {""}},
        {"1,", true, {"1"}},
        {" 1, 2 ,,3 ", false, {"1", "2", "", "3"}},
        {"", false, {""}},
        {"1,", false, {"1", ""}},
        {"NULL", false, {""}},
        {"NULLX,null", true, {"NULLX", "null"}},
    };
    for (const Case &c : cases)
    {
        // The old entry has to disappear, since the list is replaced and not appended to.
        Strings list = {"stale"};
        EXPECT_EQ(Utils::GetMultipleStrings(c.text, list, ',', c.skip), c.out.size()) << c.text;
        EXPECT_EQ(list, c.out) << "'" << c.text << "' skip " << c.skip;
    }
}

TEST(Strings, GetMultipleStringsWithSeparatorString)
{
    Strings list;
    // The separator counts only as a whole, so the bare comma in b,c does not split.
    EXPECT_EQ(Utils::GetMultipleStrings("a, b,c", list, std::string(", "), true), 2u);
    EXPECT_EQ(list, (Strings{"a", "b,c"}));

    // Four colons in a row are two separators with an empty entry between them, which is kept
    // because skip is false.
    EXPECT_EQ(Utils::GetMultipleStrings("a::b::::c", list, std::string("::"), false), 4u);
    EXPECT_EQ(list, (Strings{"a", "b", "", "c"}));

    // An empty separator gives the whole text as one entry instead of looping.
    EXPECT_EQ(Utils::GetMultipleStrings(" a,b ", list, std::string(), true), 1u);
    EXPECT_EQ(list, (Strings{"a,b"}));
}

TEST(Strings, JoinedListsReadBack)
{
    const Strings lists[] = {{"a", "", "c"}, {"x"}, {"", ""}, {"one two", "three"}};
    for (const Strings &l : lists)
    {
        // Joined with a comma and a space but split below on the comma alone; trimming removes the
        // space that remains.
        std::string text = Utils::ToSingleString(l, ", ", true);
        Strings back;
        Utils::GetMultipleStrings(text, back, ',', true);
        EXPECT_EQ(back, l) << text;
    }
    EXPECT_EQ(Utils::ToSingleString(Strings{"a", "", "c"}, ", ", true), "a, NULL, c");
    EXPECT_EQ(Utils::ToSingleString(Strings{"a", "", "c"}, "|", false), "a||c");

    // An empty list and a list of one empty entry both come back as no entries.
    Strings back = {"stale"};
    EXPECT_EQ(Utils::GetMultipleStrings(Utils::ToSingleString(Strings{}, ", ", true), back), 0u);
    // A single empty entry is written as NULL, the same text that stands for an empty list, so the
    // entry is lost on reading.
    EXPECT_EQ(Utils::GetMultipleStrings(Utils::ToSingleString(Strings{""}, ", ", true), back), 0u);
}
