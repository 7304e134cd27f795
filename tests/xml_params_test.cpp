/*
 * Checks how the Utils helpers write typed values into TinyXML elements, read them back and refuse
 * bad input. A parameter is a child element of an object, with its text in a "value" attribute or,
 * for a blob, as Base64 content. Most data runs from a writer into a tree, through print() to
 * text, and through Parsed back to a reader, so escaping and parsing are tested along with the
 * conversions. Outputs are preset to marker values, because what a failed read leaves behind is
 * part of the contract: scalars and fixed arrays keep their contents, while number vectors lose
 * theirs.
 */
#include "Utils.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns the tree into text with TinyXML's visitor, using the printer's default indent and line
// breaks.
std::string print(const TiXmlDocument &doc)
{
    TiXmlPrinter printer;
    doc.Accept(&printer);
    // CStr() points into the printer's own buffer, so the text must be copied into the returned
    // string before the printer goes.
    return printer.CStr();
}

// Parses text; the object element is the first child of the root "Doc".
struct Parsed
{
    // Owns the nodes that obj points into, so obj is valid only as long as this object lives. A
    // copy of Parsed would still point into the tree of the source.
    TiXmlDocument doc;
    const TiXmlElement *obj = nullptr;

    // Failures here are recorded but do not stop the test, since gtest's fatal assertions cannot
    // be used in a constructor. After one, obj may be null.
    explicit Parsed(const std::string &text)
    {
        doc.Parse(text.c_str());
        EXPECT_FALSE(doc.Error()) << doc.ErrorDesc() << "\n" << text;
        const TiXmlElement *root = doc.FirstChildElement("Doc");
        obj = root ? root->FirstChildElement() : nullptr;
        EXPECT_NE(obj, nullptr) << text;
    }
};

// An object with one parameter "P" whose value text is given; the object is on line 2.
std::string object_with(const std::string &value)
{
    // The nodes come from new because LinkEndChild takes ownership, and the document deletes them
    // when it goes. Writing and printing the value, rather than pasting it into a string, lets a
    // caller pass characters that XML has to escape.
    TiXmlDocument doc;
    TiXmlElement *root = new TiXmlElement("Doc");
    TiXmlElement *obj = new TiXmlElement("Obj");
    root->LinkEndChild(obj);
    doc.LinkEndChild(root);
    Utils::WriteParamString(obj, "P", value);
    return print(doc);
}

// Runs fn and returns what it wrote to stderr meanwhile. gtest allows one stderr capture at a
// time, so calls must not be nested.
std::string stderr_of(const std::function<void()> &fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

} // namespace

// Fixes the exact text of the written forms, which files and readers depend on. The tree is
// inspected directly, without printing, so the values are seen before any XML escaping.
TEST(XmlParams, WrittenTextForms)
{
    TiXmlElement obj("Obj");
    // The bytes are written in storage order, with dashes after bytes 4, 6, 8 and 10. Counting up
    // from 0 makes a swapped group visible in the expected text.
    const uint8_t guid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Utils::WriteParamUnsigned(&obj, "u0", 0);
    Utils::WriteParamUnsigned(&obj, "h0", 0, true);
    Utils::WriteParamUnsigned(&obj, "hff", 255, true);
    Utils::WriteParamUnsigned(&obj, "umax", UINT64_MAX);
    Utils::WriteParamSigned(&obj, "s", -1);
    Utils::WriteParamFloat(&obj, "f1", 1.0f);
    Utils::WriteParamFloat(&obj, "fm2", -2.0f);
    // Nine significant digits are enough to restore any float exactly, hence 0.100000001 for 0.1f.
    // Whole numbers keep a ".0".
    Utils::WriteParamFloat(&obj, "f01", 0.1f);
    Utils::WriteParamBoolean(&obj, "bt", true);
    Utils::WriteParamBoolean(&obj, "bf", false);
    // The middle item comes out as the word NULL, which holds its place in the list; the Lists
    // test reads it back.
    Utils::WriteParamMultipleStrings(&obj, "ls", {"a", "", "b"});
    Utils::WriteParamMultipleStrings(&obj, "lempty", {});
    Utils::WriteParamMultipleUnsigned(&obj, "l8", std::vector<uint8_t>{65, 0}, false);
    Utils::WriteParamMultipleUnsigned(&obj, "l8h", std::vector<uint8_t>{65}, true);
    Utils::WriteParamMultipleUnsigned(&obj, "l16", std::vector<uint16_t>{1, 65535}, true);
    Utils::WriteParamMultipleUnsigned(&obj, "l32", std::vector<uint32_t>{1, 2, 300}, false);
    Utils::WriteParamMultipleFloats(&obj, "lf", {1.0f, 0.5f});
    Utils::WriteParamGUID(&obj, "g", guid);
    Utils::WriteParamString(&obj, "Name", "Mixed Case <&\">");

    struct Case { const char *name, *value; };
    // The rows stand in the order of the calls above, because the loop walks the siblings in step
    // with the table. A new writer call needs its row at the same position.
    const Case cases[] = {
        {"u0", "0"}, {"h0", "0x0"}, {"hff", "0xff"}, {"umax", "18446744073709551615"},
        {"s", "-1"}, {"f1", "1.0"}, {"fm2", "-2.0"}, {"f01", "0.100000001"},
        {"bt", "true"}, {"bf", "false"}, {"ls", "a, NULL, b"}, {"lempty", ""},
        {"l8", "65, 0"}, {"l8h", "0x41"}, {"l16", "0x1, 0xffff"}, {"l32", "1, 2, 300"},
        {"lf", "1.0, 0.5"}, {"g", "00010203-0405-0607-0809-0a0b0c0d0e0f"},
        {"Name", "Mixed Case <&\">"},
    };
    const TiXmlElement *child = obj.FirstChildElement();
    for (const Case &c : cases)
    {
        // Fatal, because the next lines dereference child.
        ASSERT_NE(child, nullptr) << c.name;
        EXPECT_EQ(child->ValueStr(), c.name);
        ASSERT_NE(child->Attribute("value"), nullptr) << c.name;
        EXPECT_STREQ(child->Attribute("value"), c.value) << c.name;
        // The value lives in the attribute alone, with no text or nested element beside it.
        EXPECT_EQ(child->FirstChild(), nullptr) << c.name;
        child = child->NextSiblingElement();
    }
    // Nothing may follow the last row, so a call that added two elements, or one without a row, is
    // caught here.
    EXPECT_EQ(child, nullptr);
}

// Writes one object with many kinds of parameter, prints it, parses the text and compares what the
// readers return. The values are picked at the edges of their types, where a wrong width or sign
// would show.
TEST(XmlParams, EveryTypeRoundTripsThroughText)
{
    const uint8_t guid[16] = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 0xf8, 0xf9, 0xfa, 0xfb};
    // Has a zero, bytes above 0x7f and the sequence "]]>", which would close a CDATA section if
    // the bytes were written raw.
    const uint8_t blob[] = {0, 1, 2, 0xff, 0x80, 'x', '<', ']', ']', '>'};

    TiXmlDocument doc;
    TiXmlElement *root = new TiXmlElement("Doc");
    doc.LinkEndChild(root);
    TiXmlElement *obj = new TiXmlElement("Obj");
    root->LinkEndChild(obj);
    // Above INT32_MAX, so going through a signed 32-bit conversion would not give it back.
    Utils::WriteParamUnsigned(obj, "dec", 4000000000u);
    Utils::WriteParamUnsigned(obj, "hex", 0xdeadbeef, true);
    Utils::WriteParamUnsigned(obj, "big", UINT64_MAX, true);
    Utils::WriteParamUnsigned(obj, "u16", 65535);
    Utils::WriteParamUnsigned(obj, "u8", 255, true);
    Utils::WriteParamSigned(obj, "neg", INT32_MIN);
    // 1/3 has no exact binary form. The comparison further down is still exact, because the
    // written digits identify a single float.
    Utils::WriteParamFloat(obj, "third", 1.0f / 3.0f);
    Utils::WriteParamFloat(obj, "whole", 100.0f);
    Utils::WriteParamFloat(obj, "huge", std::numeric_limits<float>::max());
    Utils::WriteParamFloat(obj, "inf", -std::numeric_limits<float>::infinity());
    Utils::WriteParamBoolean(obj, "yes", true);
    Utils::WriteParamBoolean(obj, "no", false);
    Utils::WriteParamString(obj, "text", " spaced & <marked> \"quoted\" ");
    Utils::WriteParamMultipleStrings(obj, "names", {"a", "", "b c"});
    Utils::WriteParamMultipleUnsigned(obj, "l32", std::vector<uint32_t>{0, 7, 0xffffffff}, true);
    Utils::WriteParamMultipleUnsigned(obj, "l16", std::vector<uint16_t>{65535, 0}, false);
    Utils::WriteParamMultipleUnsigned(obj, "l8", std::vector<uint8_t>{65, 255}, true);
    Utils::WriteParamMultipleFloats(obj, "lf", {0.1f, -2.0f, 1e-30f});
    Utils::WriteParamGUID(obj, "guid", guid);
    Utils::WriteParamBlob(obj, "blob", blob, sizeof(blob));
    // A size of 0 makes a blob that is present but empty, which must stay distinct from a missing
    // one.
    Utils::WriteParamBlob(obj, "empty", blob, 0);
    Utils::WriteComment(obj, "a comment");

    const std::string text = print(doc);
    // Ten bytes make three full groups of three and one byte over, so 16 Base64 characters ending
    // in "==". The line breaks inside the CDATA section are part of the expected form.
    EXPECT_NE(text.find("<![CDATA[\nAAEC/4B4PF1dPg==\n]]>"), std::string::npos) << text;
    EXPECT_NE(text.find("<!--a comment-->"), std::string::npos) << text;

    Parsed p(text);
    const TiXmlElement *o = p.obj;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0;
    int32_t s32 = 0;
    float f = 0;
    bool b = false;
    std::string s;

    // The type of the output variable selects the width and the range check, so the variables here
    // match the range of the value written, not the way it was printed.
    EXPECT_TRUE(Utils::GetParamUnsigned(o, "dec", &u32));
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_TRUE(Utils::GetParamUnsigned(o, "hex", &u32));
    EXPECT_EQ(u32, 0xdeadbeefu);
    EXPECT_TRUE(Utils::GetParamUnsigned(o, "big", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_TRUE(Utils::GetParamUnsigned(o, "u16", &u16));
    EXPECT_EQ(u16, 65535);
    EXPECT_TRUE(Utils::GetParamUnsigned(o, "u8", &u8));
    EXPECT_EQ(u8, 255);
    EXPECT_TRUE(Utils::GetParamSigned(o, "neg", &s32));
    EXPECT_EQ(s32, INT32_MIN);
    EXPECT_TRUE(Utils::GetParamFloat(o, "third", &f));
    EXPECT_EQ(f, 1.0f / 3.0f);
    EXPECT_TRUE(Utils::GetParamFloat(o, "whole", &f));
    EXPECT_EQ(f, 100.0f);
    EXPECT_TRUE(Utils::GetParamFloat(o, "huge", &f));
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    EXPECT_TRUE(Utils::GetParamFloat(o, "inf", &f));
    EXPECT_EQ(f, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(Utils::ReadParamBoolean(o, "yes", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(Utils::ReadParamBoolean(o, "no", &b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(Utils::GetParamString(o, "text", s));
    EXPECT_EQ(s, " spaced & <marked> \"quoted\" ");

    std::vector<std::string> names;
    EXPECT_TRUE(Utils::GetParamMultipleStrings(o, "names", names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "", "b c"}));
    std::vector<uint32_t> l32;
    EXPECT_TRUE(Utils::GetParamMultipleUnsigned(o, "l32", l32));
    EXPECT_EQ(l32, (std::vector<uint32_t>{0, 7, 0xffffffff}));
    std::vector<uint16_t> l16;
    EXPECT_TRUE(Utils::GetParamMultipleUnsigned(o, "l16", l16));
    EXPECT_EQ(l16, (std::vector<uint16_t>{65535, 0}));
    std::vector<uint8_t> l8;
    EXPECT_TRUE(Utils::GetParamMultipleUnsigned(o, "l8", l8));
    EXPECT_EQ(l8, (std::vector<uint8_t>{65, 255}));
    std::vector<float> lf;
    EXPECT_TRUE(Utils::GetParamMultipleFloats(o, "lf", lf));
    EXPECT_EQ(lf, (std::vector<float>{0.1f, -2.0f, 1e-30f}));

    uint8_t guid_back[16] = {};
    EXPECT_TRUE(Utils::GetParamGUID(o, "guid", guid_back));
    EXPECT_EQ(memcmp(guid_back, guid, 16), 0);

    uint64_t size = 0;
    // The caller owns the returned array and must free it with delete[], which this unique_ptr
    // form does.
    std::unique_ptr<uint8_t[]> blob_back(Utils::GetParamBlob(o, "blob", &size));
    ASSERT_NE(blob_back, nullptr);
    ASSERT_EQ(size, sizeof(blob));
    EXPECT_EQ(memcmp(blob_back.get(), blob, size), 0);

    // Starts at a wrong value to prove that the call stores the zero. The non-null pointer is what
    // tells an empty blob from a failed read.
    size = 99;
    std::unique_ptr<uint8_t[]> empty_back(Utils::GetParamBlob(o, "empty", &size));
    EXPECT_NE(empty_back, nullptr);
    EXPECT_EQ(size, 0u);

    // Writing again from what was read gives the same document.
    TiXmlDocument doc2;
    // The text includes a comment and a CDATA section, so equality also requires these to survive
    // parsing and printing.
    doc2.Parse(text.c_str());
    EXPECT_EQ(print(doc2), text);
}

// XML does not allow "--" inside a comment. Written raw, the "-->" within "--->" would close the
// comment and leave the rest as stray text, so the writer has to break such runs up with blanks.
TEST(XmlParams, CommentsCannotEndEarly)
{
    const std::string texts[] = {"a--b", "--->", "trailing-", "-", "ok - fine", "x---y--"};
    for (const std::string &t : texts)
    {
        TiXmlDocument doc;
        TiXmlElement *root = new TiXmlElement("Doc");
        doc.LinkEndChild(root);
        TiXmlElement *obj = new TiXmlElement("Obj");
        root->LinkEndChild(obj);
        Utils::WriteComment(obj, t);
        // A parameter behind the comment shows that the comment ended where it should and did not
        // swallow or spoil its sibling.
        Utils::WriteParamUnsigned(obj, "after", 5);

        Parsed p(print(doc));
        // The comment was written first, so it must also be the first child after parsing.
        const TiXmlNode *comment = p.obj->FirstChild();
        ASSERT_NE(comment->ToComment(), nullptr) << t;
        std::string back = comment->ValueStr();
        EXPECT_EQ(back.find("--"), std::string::npos) << back;
        std::string squeezed = back;
        // Blanks are removed on both sides, since the writer may add some and "ok - fine" has its
        // own. What remains must match, so the test does not fix where the blanks go, only that no
        // other character changes.
        Utils::Replace(squeezed, " ", "");
        std::string original = t;
        Utils::Replace(original, " ", "");
        EXPECT_EQ(squeezed, original) << "comment text changed beyond blanks: " << back;
        uint32_t v = 0;
        EXPECT_TRUE(Utils::ReadParamUnsigned(p.obj, "after", &v)) << t;
        EXPECT_EQ(v, 5u);
    }

    TiXmlElement obj("Obj");
    // A single dash followed by ">" is harmless inside a comment, so this text must stay exactly
    // as given.
    Utils::WriteComment(&obj, "Shader ID is 0x1234 -> name");
    EXPECT_EQ(obj.FirstChild()->ValueStr(), "Shader ID is 0x1234 -> name");
}

// Feeds the same text to the scalar readers of six types and checks which accept it. A refused
// value must leave the caller's variable alone, so callers can preset a default.
TEST(XmlParams, MalformedValuesFailAndLeaveOutputs)
{
    // The flags say whether the read succeeds, not what it yields; the boolean column is true for
    // "65536" because it can be read as a boolean at all.
    struct Case { const char *value; bool u32, u16, u8, s32, f32, boolean; };
    // Ranges fail one past the limit: 65536 fits 32 bits but not 16, and 2147483648 fits unsigned
    // but not signed. Text after a valid start is ignored, so "1e39" is an integer for its leading
    // 1, yet overflows a float. "-1" passes as unsigned 32-bit, where it means 0xFFFFFFFF, and
    // that value is too large for 16 or 8 bits. The integer readers refuse "0X10": the hex prefix
    // needs a small x.
    const Case cases[] = {
        // value           u32    u16    u8     s32    f32    bool
        {"",               false, false, false, false, false, false},
        {"abc",            false, false, false, false, false, false},
        {"0x",             false, false, false, false, false, false},
        {"0X10",           false, false, false, false, true,  false},
        {"yes",            false, false, false, false, false, false},
        {"4294967296",     false, false, false, false, true,  true},
        {"2147483648",     true,  false, false, false, true,  true},
        {"65536",          true,  false, false, true,  true,  true},
        {"256",            true,  true,  false, true,  true,  true},
        {"0x100",          true,  true,  false, true,  true,  true},
        {"1e39",           true,  true,  true,  true,  false, true},
        {"12abc",          true,  true,  true,  true,  true,  true},
        {"-1",             true,  false, false, true,  true,  true},
        {"010",            true,  true,  true,  false, true,  true},
    };
    for (const Case &c : cases)
    {
        Parsed p(object_with(c.value));
        // The 7s, and true for the boolean, are the markers that the checks below look for after a
        // failed read.
        uint32_t u32 = 7;
        uint16_t u16 = 7;
        uint8_t u8 = 7;
        int32_t s32 = 7;
        float f = 7;
        bool b = true;
        EXPECT_EQ(Utils::ReadParamUnsigned(p.obj, "P", &u32), c.u32) << "'" << c.value << "' u32";
        EXPECT_EQ(Utils::ReadParamUnsigned(p.obj, "P", &u16), c.u16) << "'" << c.value << "' u16";
        EXPECT_EQ(Utils::ReadParamUnsigned(p.obj, "P", &u8), c.u8) << "'" << c.value << "' u8";
        EXPECT_EQ(Utils::ReadParamSigned(p.obj, "P", &s32), c.s32) << "'" << c.value << "' s32";
        EXPECT_EQ(Utils::ReadParamFloat(p.obj, "P", &f), c.f32) << "'" << c.value << "' float";
        EXPECT_EQ(Utils::ReadParamBoolean(p.obj, "P", &b), c.boolean) << "'" << c.value << "' bool";
        // Outputs are compared only when the read is expected to fail; the values of successful
        // reads are covered by other tests.
        if (!c.u32) { EXPECT_EQ(u32, 7u) << c.value; }
        if (!c.u16) { EXPECT_EQ(u16, 7u) << c.value; }
        if (!c.u8) { EXPECT_EQ(u8, 7u) << c.value; }
        if (!c.s32) { EXPECT_EQ(s32, 7) << c.value; }
        if (!c.f32) { EXPECT_EQ(f, 7.0f) << c.value; }
        if (!c.boolean) { EXPECT_TRUE(b) << c.value; }
    }

    // Hex digits may be capitals although the prefix may not: 0x1F is 31.
    Parsed p(object_with("0x1F"));
    uint32_t v = 0;
    EXPECT_TRUE(Utils::ReadParamUnsigned(p.obj, "P", &v));
    EXPECT_EQ(v, 31u);
}

TEST(XmlParams, BooleansAndFloats)
{
    struct Case { const char *value; bool out; };
    // Words are accepted in more than one case, and a number counts as true when it is not zero,
    // in hex as well.
    const Case cases[] = {{"TRUE", true}, {"True", true}, {"1", true}, {"0x10", true},
                          {"FALSE", false}, {"0", false}, {"0x0", false}};
    for (const Case &c : cases)
    {
        Parsed p(object_with(c.value));
        // Starts as the opposite of the expected value, so a reader that returns true without
        // storing anything fails.
        bool b = !c.out;
        EXPECT_TRUE(Utils::ReadParamBoolean(p.obj, "P", &b)) << c.value;
        EXPECT_EQ(b, c.out) << c.value;
    }

    struct FCase { const char *value; float out; };
    // Text after the number is ignored and leading blanks are skipped. 3.40282347e+38 is the
    // largest finite float, which must be accepted while 1e39 in the table above is not.
    const FCase fcases[] = {{"2", 2.0f}, {"3.25xyz", 3.25f}, {" -1e-3", -0.001f}, {"3.40282347e+38", 3.40282347e+38f}};
    for (const FCase &c : fcases)
    {
        Parsed p(object_with(c.value));
        float f = 0;
        EXPECT_TRUE(Utils::ReadParamFloat(p.obj, "P", &f)) << c.value;
        EXPECT_EQ(f, c.out) << c.value;
    }
}

// The first element with the exact name decides, even when it has no value; later ones with the
// same name are not tried.
TEST(XmlParams, LookupIsExactAndFirstOnly)
{
    Parsed p("<Doc>\n<Obj>\n<flags value=\"1\"/>\n<Dup/>\n<Dup value=\"5\"/>\n<Twice value=\"2\"/>\n<Twice value=\"3\"/>\n</Obj>\n</Doc>\n");
    uint32_t v = 9;
    // Names are case-sensitive: "Flags" does not find "flags".
    EXPECT_FALSE(Utils::ReadParamUnsigned(p.obj, "Flags", &v));
    EXPECT_TRUE(Utils::ReadParamUnsigned(p.obj, "flags", &v));
    EXPECT_EQ(v, 1u);
    // The first Dup has no value attribute, so the read fails although the second Dup holds 5.
    EXPECT_FALSE(Utils::ReadParamUnsigned(p.obj, "Dup", &v));
    EXPECT_TRUE(Utils::ReadParamUnsigned(p.obj, "Twice", &v));
    EXPECT_EQ(v, 2u);

    std::string s = "old";
    const TiXmlElement *found = nullptr;
    // On failure both outputs stay as they were, the string and the pointer to the element.
    EXPECT_FALSE(Utils::ReadParamString(p.obj, "Dup", s, &found));
    EXPECT_EQ(s, "old");
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(Utils::ReadParamString(p.obj, "Twice", s, &found));
    EXPECT_EQ(s, "2");
    EXPECT_EQ(found, p.obj->FirstChildElement("Twice"));

    const TiXmlElement *first = nullptr;
    EXPECT_EQ(Utils::GetElemCount(p.obj, "Twice", &first), 2u);
    EXPECT_EQ(first, p.obj->FirstChildElement("Twice"));
    // Counting goes by name alone, so the Dup without a value counts too.
    EXPECT_EQ(Utils::GetElemCount(p.obj, "Dup"), 2u);
    // A non-null start shows that a count of 0 leaves the pointer alone instead of clearing it.
    const TiXmlElement *untouched = p.obj;
    EXPECT_EQ(Utils::GetElemCount(p.obj, "None", &untouched), 0u);
    EXPECT_EQ(untouched, p.obj);
}

TEST(XmlParams, FindRootSeesTopLevelOnly)
{
    TiXmlDocument doc;
    // The G1M inside A comes first in the text but has no id, so the id check below proves that
    // the search did not go down into A.
    doc.Parse("<?xml version=\"1.0\" ?>\n<!-- c -->\n<A><G1M/></A>\n<B/>\n<G1M id=\"top\"/>\n");
    ASSERT_FALSE(doc.Error());
    // FindRoot takes a handle or a document, and both forms are used in this test.
    TiXmlHandle handle(&doc);
    TiXmlElement *found = Utils::FindRoot(&handle, "G1M");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->Attribute("id"), "top");
    EXPECT_EQ(Utils::FindRoot(&doc, "B"), doc.FirstChildElement("B"));
    EXPECT_EQ(Utils::FindRoot(&handle, "g1m"), nullptr);

    TiXmlDocument nested;
    nested.Parse("<A><G1M/></A>");
    EXPECT_EQ(Utils::FindRoot(&nested, "G1M"), nullptr);
    TiXmlDocument empty;
    EXPECT_EQ(Utils::FindRoot(&empty, "G1M"), nullptr);
}

TEST(XmlParams, MessagesNameTheObjectLine)
{
    const std::string text =
        "<Doc>\n"                                 // 1
        "  <Other/>\n"                            // 2
        "  <Obj>\n"                               // 3
        "    <Big value=\"65536\"/>\n"            // 4
        "    <Byte value=\"0x100\"/>\n"           // 5
        "    <Bad value=\"abc\"/>\n"              // 6
        "\n\n\n"
        "    <Ok value=\"12\"/>\n"                // 10
        "  </Obj>\n"
        "</Doc>\n";
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.Error());
    const TiXmlElement *obj = doc.FirstChildElement("Doc")->FirstChildElement("Obj");

    uint16_t u16 = 7;
    // The result is checked inside the lambda, so one call gives both the return value and the
    // captured message.
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(Utils::GetParamUnsigned(obj, "Big", &u16)); }),
              "Parameter \"Big\" is out of 16 bits limit. (object at line 3)\n");
    EXPECT_EQ(u16, 7);
    uint8_t u8 = 7;
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(Utils::GetParamUnsigned(obj, "Byte", &u8)); }),
              "Parameter \"Byte\" is out of 8 bits limit. (object at line 3)\n");
    EXPECT_EQ(u8, 7);
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(Utils::GetParamUnsigned(obj, "Missing", &u16)); }),
              "Cannot read parameter \"Missing\" (object at line 3)\n");
    uint32_t u32 = 7;
    // An unreadable value gives the same message as a missing parameter; the range message is for
    // numbers that are too large for the 16-bit or 8-bit scalar readers.
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(Utils::GetParamUnsigned(obj, "Bad", &u32)); }),
              "Cannot read parameter \"Bad\" (object at line 3)\n");
    EXPECT_EQ(u32, 7u);
    float f;
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(Utils::GetParamFloat(obj, "Bad", &f)); }),
              "Cannot read parameter \"Bad\" (object at line 3)\n");
    uint64_t size = 0;
    // "Ok" has a value attribute but no text content, and a blob is read from the content.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(Utils::GetParamBlob(obj, "Ok", &size), nullptr); }),
              "Cannot read parameter \"Ok\" (object at line 3)\n");
    std::vector<uint8_t> list;
    // For a list, an item out of range gives the general message, unlike the scalar 16-bit read of
    // the same parameter above.
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(Utils::GetParamMultipleUnsigned(obj, "Big", list)); }),
              "Cannot read parameter \"Big\" (object at line 3)\n");
    // When no name works, the message gives the first one, even though "Bad" exists and is merely
    // unreadable.
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(Utils::GetParamUnsignedWithMultipleNames(obj, &u32, "N1", "N2", "Bad")); }),
              "Cannot read parameter \"N1\" (object at line 3)\n");

    // A successful read must write nothing to stderr.
    EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(Utils::GetParamUnsigned(obj, "Ok", &u16)); }), "");
    EXPECT_EQ(u16, 12);
}

// The names are tried in order until one gives a usable value, so a parameter can be found under
// alternative spellings. Null names are passed over.
TEST(XmlParams, SeveralNames)
{
    Parsed p("<Doc><Obj><B value=\"70000\"/><C value=\"5\"/><F value=\"x\"/><G value=\"1.5\"/></Obj></Doc>");
    uint32_t u32 = 0;
    EXPECT_TRUE(Utils::ReadParamUnsignedWithMultipleNames(p.obj, &u32, "A", "B"));
    EXPECT_EQ(u32, 70000u);
    uint16_t u16 = 0;
    // A value too large for 16 bits under one name moves on to the next name.
    EXPECT_TRUE(Utils::ReadParamUnsignedWithMultipleNames(p.obj, &u16, "A", "B", nullptr, nullptr, "C"));
    EXPECT_EQ(u16, 5);
    // Without C there is no name left after B, whose 70000 is above the 16-bit limit of 65535.
    EXPECT_FALSE(Utils::ReadParamUnsignedWithMultipleNames(p.obj, &u16, "A", "B"));
    float f = 0;
    // F exists but is not a number and X is missing, so the value comes from G. Without G, the
    // last call in this test fails.
    EXPECT_TRUE(Utils::GetParamFloatWithMultipleNames(p.obj, &f, "F", "X", "G"));
    EXPECT_EQ(f, 1.5f);
    EXPECT_FALSE(Utils::ReadParamFloatWithMultipleNames(p.obj, &f, "F", "X"));
}

TEST(XmlParams, GUIDReads)
{
    const uint8_t want[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Surrounding white space and capital hex digits are accepted.
    for (const char *text : {"  00010203-0405-0607-0809-0A0B0C0D0E0F \n", "00010203-0405-0607-0809-0a0b0c0d0e0f"})
    {
        Parsed p(object_with(text));
        uint8_t guid[16] = {};
        EXPECT_TRUE(Utils::ReadParamGUID(p.obj, "P", guid)) << text;
        EXPECT_EQ(memcmp(guid, want, 16), 0);
    }
    // One digit short, one digit too many, and a wrong character in the very last byte.
    for (const char *text : {"00010203-0405-0607-0809-0a0b0c0d0e0", "00010203-0405-0607-0809-0a0b0c0d0e0ff",
                             "00010203-0405-0607-0809-0a0b0c0d0eXf", ""})
    {
        Parsed p(object_with(text));
        uint8_t guid[16];
        // With the bad character in the last byte, a reader that stored bytes as it went would
        // already have changed the first 15. The fill pattern shows that nothing is stored until
        // the whole text has been accepted.
        memset(guid, 0xEE, 16);
        EXPECT_FALSE(Utils::ReadParamGUID(p.obj, "P", guid)) << text;
        for (uint8_t b : guid)
            ASSERT_EQ(b, 0xEE) << text;
    }
}

TEST(XmlParams, BlobsFromHandWrittenText)
{
    // Plain text works as well as CDATA, and white space between the Base64 characters is skipped:
    // YWJj is "abc" and YQ== is "a", together "abca".
    Parsed p("<Doc><Obj><Plain>\n  YWJj\n  YQ==\n</Plain><Bad><![CDATA[YW*j]]></Bad><None/><Attr value=\"YWJj\"/></Obj></Doc>");
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> plain(Utils::ReadParamBlob(p.obj, "Plain", &size));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain.get(), plain.get() + size), "abca");

    // None of the four failures below may touch the size: a character outside the Base64 alphabet,
    // an element without content, a value given as an attribute, and a missing element.
    size = 42;
    EXPECT_EQ(Utils::ReadParamBlob(p.obj, "Bad", &size), nullptr);
    EXPECT_EQ(Utils::ReadParamBlob(p.obj, "None", &size), nullptr);
    EXPECT_EQ(Utils::ReadParamBlob(p.obj, "Attr", &size), nullptr);
    EXPECT_EQ(Utils::ReadParamBlob(p.obj, "Missing", &size), nullptr);
    EXPECT_EQ(size, 42u);
}

// Attributes of the object itself follow the number, list and failure rules of parameters, without
// the child element in between.
TEST(XmlParams, Attributes)
{
    Parsed p("<Doc><Obj idx=\"0x10\" neg=\"-1\" big=\"70000\" byte=\"255\" f=\"2.5e1\" bad=\"x\" wide=\"18446744073709551615\" "
             "list=\"1, 2,, 3\" signed=\"-5, 0x10, 7\" floats=\"1.5, -2\" nulls=\"NULL\"/></Doc>");
    const TiXmlElement *o = p.obj;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    uint16_t u16 = 3;
    uint8_t u8 = 0;
    float f = 0;
    std::string s;

    EXPECT_TRUE(Utils::ReadAttrUnsigned(o, "idx", &u32));
    EXPECT_EQ(u32, 16u);
    EXPECT_TRUE(Utils::ReadAttrUnsigned(o, "neg", &u32)); // written as a signed 32-bit decimal
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_TRUE(Utils::ReadAttrUnsigned(o, "wide", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_FALSE(Utils::ReadAttrUnsigned(o, "big", &u16));
    EXPECT_EQ(u16, 3);
    EXPECT_TRUE(Utils::ReadAttrUnsigned(o, "byte", &u8));
    EXPECT_EQ(u8, 255);
    EXPECT_FALSE(Utils::ReadAttrUnsigned(o, "bad", &u32));
    EXPECT_FALSE(Utils::ReadAttrUnsigned(o, "missing", &u32));
    EXPECT_TRUE(Utils::ReadAttrFloat(o, "f", &f));
    EXPECT_EQ(f, 25.0f);
    EXPECT_FALSE(Utils::ReadAttrFloat(o, "bad", &f));
    EXPECT_TRUE(Utils::ReadAttrString(o, "bad", s));
    EXPECT_EQ(s, "x");

    std::vector<uint8_t> l8;
    // The blank item between the two commas is dropped, so "1, 2,, 3" has three items, and the
    // fixed array of 3 below accepts it as well.
    EXPECT_TRUE(Utils::ReadAttrMultipleUnsigned(o, "list", l8));
    EXPECT_EQ(l8, (std::vector<uint8_t>{1, 2, 3}));
    uint8_t a8[3] = {};
    EXPECT_TRUE(Utils::ReadAttrMultipleUnsigned(o, "list", a8, 3));
    EXPECT_EQ(a8[2], 3);
    std::vector<int32_t> ls;
    EXPECT_TRUE(Utils::ReadAttrMultipleSigned(o, "signed", ls));
    EXPECT_EQ(ls, (std::vector<int32_t>{-5, 16, 7}));
    // Three items do not fit two slots. The read fails as a whole and does not store the first
    // two.
    int32_t as[2] = {9, 9};
    EXPECT_FALSE(Utils::ReadAttrMultipleSigned(o, "signed", as, 2));
    EXPECT_EQ(as[0], 9);
    float af[2] = {};
    EXPECT_TRUE(Utils::ReadAttrMultipleFloats(o, "floats", af, 2));
    EXPECT_EQ(af[1], -2.0f);
    // The old content goes before parsing starts, so a failure on the first item leaves the vector
    // empty.
    std::vector<float> lf = {1};
    EXPECT_FALSE(Utils::ReadAttrMultipleFloats(o, "bad", lf));
    EXPECT_TRUE(lf.empty());
    std::vector<std::string> strs = {"old"};
    // A lone NULL stands for an empty list, so the read succeeds and removes the old string.
    EXPECT_TRUE(Utils::ReadAttrMultipleStrings(o, "nulls", strs));
    EXPECT_TRUE(strs.empty());
    // A missing attribute leaves a string vector unchanged, unlike the number vector above.
    strs = {"old"};
    EXPECT_FALSE(Utils::ReadAttrMultipleStrings(o, "missing", strs));
    EXPECT_EQ(strs, std::vector<std::string>{"old"});
}

TEST(XmlParams, Lists)
{
    struct Case { const char *value; bool ok; std::vector<uint32_t> items; };
    // Blanks and tabs around items do not matter, and empty items are dropped. Reading stops at
    // the first bad item but keeps those before it, so "1, x, 3" fails with {1}. NULL alone is an
    // empty list, yet among numbers it is a bad item. 4294967296 is one above the 32-bit limit.
    const Case cases[] = {
        {"1, 2, 3", true, {1, 2, 3}},
        {"1,2,3", true, {1, 2, 3}},
        {"  1 ,\t2 ,  3  ", true, {1, 2, 3}},
        {"1,,2", true, {1, 2}},
        {"1, 2,", true, {1, 2}},
        {"", true, {}},
        {"NULL", true, {}},
        {"0x10, 0x20", true, {16, 32}},
        {"1, x, 3", false, {1}},
        {"1, NULL, 3", false, {1}},
        {"1, 4294967296", false, {1}},
    };
    for (const Case &c : cases)
    {
        Parsed p(object_with(c.value));
        // The 99 must vanish in every case, which shows that the vector is cleared and not
        // appended to.
        std::vector<uint32_t> out = {99};
        EXPECT_EQ(Utils::ReadParamMultipleUnsigned(p.obj, "P", out), c.ok) << c.value;
        EXPECT_EQ(out, c.items) << c.value;
    }

    {
        // One text read at several widths: 256 is too large for 8 bits, so that vector ends as
        // {1}, while 16 bits take both items.
        Parsed p(object_with("1, 256"));
        std::vector<uint8_t> l8;
        EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(p.obj, "P", l8));
        EXPECT_EQ(l8, std::vector<uint8_t>{1});
        std::vector<uint16_t> l16;
        EXPECT_TRUE(Utils::ReadParamMultipleUnsigned(p.obj, "P", l16));
        EXPECT_EQ(l16, (std::vector<uint16_t>{1, 256}));
        // Fixed arrays need exactly the given number of items. Two items for three slots fail and
        // leave the array alone, where a vector would keep what was read.
        uint16_t a16[3] = {7, 7, 7};
        EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(p.obj, "P", a16, 3));
        EXPECT_EQ(a16[0], 7);
        uint32_t a32[2] = {};
        EXPECT_TRUE(Utils::GetParamMultipleUnsigned(p.obj, "P", a32, 2));
        EXPECT_EQ(a32[1], 256u);
    }
    {
        Parsed p(object_with("1.5, abc"));
        std::vector<float> lf;
        EXPECT_FALSE(Utils::ReadParamMultipleFloats(p.obj, "P", lf));
        EXPECT_EQ(lf, std::vector<float>{1.5f});
    }
    {
        // As with integers, NULL between numbers ends the list with a failure; it does not read as
        // zero.
        Parsed p(object_with("1.0, NULL, 2.0"));
        std::vector<float> lf;
        EXPECT_FALSE(Utils::ReadParamMultipleFloats(p.obj, "P", lf));
        EXPECT_EQ(lf, std::vector<float>{1.0f});
    }
    {
        // Too many items fail just like too few: four values are refused for three slots and
        // accepted for four.
        Parsed p(object_with("1.0, 2.0, 3.0, 4.0"));
        float three[3] = {9, 9, 9};
        EXPECT_FALSE(Utils::ReadParamMultipleFloats(p.obj, "P", three, 3));
        EXPECT_EQ(three[0], 9.0f);
        float four[4] = {};
        EXPECT_TRUE(Utils::ReadParamMultipleFloats(p.obj, "P", four, 4));
        EXPECT_EQ(four[3], 4.0f);
    }
    {
        Parsed p(object_with(""));
        uint8_t none[1] = {5};
        // A count of 0 matches an empty list, so this succeeds, while asking for three items from
        // the same text fails.
        EXPECT_TRUE(Utils::ReadParamMultipleUnsigned(p.obj, "P", none, 0));
        uint8_t three[3] = {5, 5, 5};
        EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(p.obj, "P", three, 3));
        EXPECT_EQ(three[0], 5);
    }
    {
        // In a string list NULL between items is valid and gives an empty string, so the positions
        // of a and b are kept.
        Parsed p(object_with("a, NULL, b"));
        std::vector<std::string> strs;
        const TiXmlElement *found = nullptr;
        EXPECT_TRUE(Utils::ReadParamMultipleStrings(p.obj, "P", strs, &found));
        EXPECT_EQ(strs, (std::vector<std::string>{"a", "", "b"}));
        EXPECT_EQ(found, p.obj->FirstChildElement("P"));

        // A missing parameter leaves strings as they were but empties numbers.
        strs = {"keep"};
        EXPECT_FALSE(Utils::ReadParamMultipleStrings(p.obj, "Q", strs));
        EXPECT_EQ(strs, std::vector<std::string>{"keep"});
        std::vector<uint32_t> nums = {1};
        EXPECT_FALSE(Utils::ReadParamMultipleUnsigned(p.obj, "Q", nums));
        EXPECT_TRUE(nums.empty());
    }
}
