/*
 * Appends values to an XML element as new child nodes. Each typed writer converts its value to
 * text and stores it in the "value" attribute of a new element, where the ReadParam functions look
 * for it; a blob becomes Base64 text inside the element instead. Nodes are made with new and
 * handed over by LinkEndChild, after which the tree owns and deletes them. Existing children are
 * never replaced, so writing a name twice leaves two elements, of which the readers see the first.
 */
#include "UtilsXml.h"
#include "UtilsStrings.h"

#include <tinyxml.h>

namespace {

void write_value(TiXmlElement *root, const char *name, const std::string &value)
{
    TiXmlElement *param = new TiXmlElement(name);
    param->SetAttribute("value", value);
    root->LinkEndChild(param);
}

// "--" may not appear inside a comment and a final "-" would join its "-->".
std::string safe_comment(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text)
    {
        // The test looks at the output, not the input, so longer runs are split as well: "a--b"
        // becomes "a- -b", and "---" becomes "- - - " with the final space added after the loop.
        if (c == '-' && !out.empty() && out.back() == '-')
            out += ' ';
        out += c;
    }
    if (!out.empty() && out.back() == '-')
        out += ' ';
    return out;
}

} // namespace

namespace Utils {

void WriteParamString(TiXmlElement *root, const char *name, const std::string &value)
{
    write_value(root, name, value);
}

void WriteParamMultipleStrings(TiXmlElement *root, const char *name, const std::vector<std::string> &values)
{
    write_value(root, name, ToSingleString(values, ", ", true));
}

void WriteParamUnsigned(TiXmlElement *root, const char *name, uint64_t value, bool hexadecimal)
{
    write_value(root, name, UnsignedToString(value, hexadecimal));
}

void WriteParamSigned(TiXmlElement *root, const char *name, int64_t value)
{
    write_value(root, name, SignedToString(value));
}

void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint32_t> &values, bool hexadecimal)
{
    write_value(root, name, ToSingleString(values, hexadecimal));
}

void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint16_t> &values, bool hexadecimal)
{
    write_value(root, name, ToSingleString(values, hexadecimal));
}

void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint8_t> &values, bool hexadecimal)
{
    write_value(root, name, ToSingleString(values, hexadecimal));
}

void WriteParamFloat(TiXmlElement *root, const char *name, float value)
{
    write_value(root, name, FloatToString(value));
}

void WriteParamMultipleFloats(TiXmlElement *root, const char *name, const std::vector<float> &values)
{
    write_value(root, name, ToSingleString(values));
}

void WriteParamGUID(TiXmlElement *root, const char *name, const uint8_t *guid)
{
    WriteParamString(root, name, GUID2String(guid));
}

void WriteParamBoolean(TiXmlElement *root, const char *name, bool value)
{
    // These are the words that ReadParamBoolean matches before it tries a number.
    write_value(root, name, value ? "true" : "false");
}

void WriteParamBlob(TiXmlElement *root, const char *name, const uint8_t *value, uint64_t size)
{
    TiXmlElement *param = new TiXmlElement(name);
    TiXmlText *text = new TiXmlText(Base64Encode(value, size, true));
    // CDATA is printed as it stands, without entities, and Base64 text cannot contain the "]]>"
    // that would end it.
    text->SetCDATA(true);
    param->LinkEndChild(text);
    root->LinkEndChild(param);
}

void WriteComment(TiXmlElement *root, const std::string &comment)
{
    TiXmlComment *node = new TiXmlComment();
    node->SetValue(safe_comment(comment));
    root->LinkEndChild(node);
}

} // namespace Utils
