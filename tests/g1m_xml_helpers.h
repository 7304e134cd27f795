#ifndef COBALT_TESTS_G1M_XML_HELPERS_H
#define COBALT_TESTS_G1M_XML_HELPERS_H

// Printing and parsing XML text for the tests of the model's XML form: every
// element decompiled in a test goes through printed text before it is
// compiled, as it would through a file.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>

namespace g1mxml {

inline std::string Print(const TiXmlNode &node)
{
    TiXmlPrinter printer;
    node.Accept(&printer);
    return printer.CStr();
}

// A parsed document whose first top-level element is root().
struct Doc
{
    TiXmlDocument doc;

    explicit Doc(const std::string &text)
    {
        doc.Parse(text.c_str());
        EXPECT_FALSE(doc.Error()) << doc.ErrorDesc() << "\n" << text;
    }
    const TiXmlElement *root() const { return doc.FirstChildElement(); }
};

// text with the first occurrence of from replaced by to (a hand edit).
inline std::string Edited(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Runs fn with standard error captured; returns what it printed.
template <typename Fn>
std::string Stderr(Fn fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

} // namespace g1mxml

#endif
