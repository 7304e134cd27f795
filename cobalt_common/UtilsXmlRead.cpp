/*
 * Turns XML attributes and child elements into typed values. A value is fetched as text, from an
 * attribute of the object element or from the "value" attribute of its first child with the given
 * name, and then converted and range-checked; blobs come from the element's own text instead. The
 * Read forms fail silently, which suits optional parameters, while the Get forms do the same work
 * and print a message with the object's line. Numeric and boolean outputs are written only on
 * success, so a default that the caller stored beforehand survives a failure.
 */
#include "UtilsXml.h"
#include "UtilsStrings.h"
#include "UtilsXmlConvert.h"
#include "debug.h"

#include <tinyxml.h>

namespace {

// The line printed is that of the object, because the parameter itself may be missing. The same
// message serves a missing element, a missing "value" and text that does not convert.
void report_cannot_read(const TiXmlElement *root, const char *name)
{
    DebugPrintf("Cannot read parameter \"%s\" (object at line %d)\n", name, root->Row());
}

// The limit is inclusive. With limit 0xFF, 255 is stored and 256 is refused, where a bare cast
// would turn 256 into 0.
template <typename Narrow>
bool narrow_unsigned(uint32_t wide, Narrow limit, Narrow *value)
{
    if (wide > limit)
        return false;
    *value = static_cast<Narrow>(wide);
    return true;
}

} // namespace

namespace Utils {

// ---- Conversions shared with the list readers ----

bool XmlTextToUnsigned(const std::string &text, uint32_t *value)
{
    // The reader gives its default for text it cannot read: two different
    // defaults that come back unchanged mean the text held no usable number.
    uint32_t a = GetUnsigned(text, 0);
    uint32_t b = GetUnsigned(text, 1);
    // Unreadable text gives 0 and 1, which differ. The text "1" gives 1 both times and passes,
    // although it equals one of the defaults.
    if (a != b)
        return false;
    *value = a;
    return true;
}

bool XmlTextToUnsigned64(const std::string &text, uint64_t *value)
{
    uint64_t a = GetUnsigned64(text, 0);
    uint64_t b = GetUnsigned64(text, 1);
    if (a != b)
        return false;
    *value = a;
    return true;
}

bool XmlTextToSigned(const std::string &text, int32_t *value)
{
    int32_t a = GetSigned(text, 0);
    int32_t b = GetSigned(text, 1);
    if (a != b)
        return false;
    *value = a;
    return true;
}

bool XmlTextToFloat(const std::string &text, float *value)
{
    float a = GetFloat(text, 0.0f);
    float b = GetFloat(text, 1.0f);
    // The bytes are compared because NaN is unequal to itself: with != a text that reads as NaN
    // would be refused.
    if (memcmp(&a, &b, sizeof(float)) != 0)
        return false;
    *value = a;
    return true;
}

// The bound 0x1.ffffffp127 lies halfway between the largest float, 0x1.fffffep127, and 2^128.
// Anything below it rounds to a finite float, and from the bound on the cast would give infinity.
// So 3.4e38 is stored and 3.5e38 is refused; fabs applies the same bound to negative values. NaN
// fails both tests and is passed on as NaN.
bool XmlDoubleToFloat(double d, const std::string &text, float *value)
{
    // Values that would round to infinity do not fit a float; only a text
    // that spells it out reads as infinity.
    if (std::isinf(d) ? ToLowerCase(text).find("inf") == std::string::npos : std::fabs(d) >= 0x1.ffffffp127)
        return false;
    *value = static_cast<float>(d);
    return true;
}

// ---- Lookups ----

TiXmlElement *FindRoot(TiXmlHandle *handle, const char *name)
{
    return FindRoot(*handle, name);
}

TiXmlElement *FindRoot(const TiXmlHandle &handle, const char *name)
{
    // Only the top-level elements are searched, not nested ones, and the name must match exactly,
    // including case. A handle without any element gives null.
    for (TiXmlElement *elem = handle.FirstChildElement().Element(); elem; elem = elem->NextSiblingElement())
    {
        if (elem->ValueStr() == name)
            return elem;
    }
    return nullptr;
}

uint64_t GetElemCount(const TiXmlElement *root, const char *name, const TiXmlElement **first)
{
    uint64_t count = 0;
    for (const TiXmlElement *elem = root->FirstChildElement(name); elem; elem = elem->NextSiblingElement(name))
    {
        // Set at the first match only. With no match *first keeps its old value, so the caller
        // must check the count before using it.
        if (count == 0 && first)
            *first = elem;
        count++;
    }
    return count;
}

// ---- Attributes of the object element ----

bool ReadAttrString(const TiXmlElement *root, const char *name, std::string &value)
{
    const char *text = root->Attribute(name);
    if (!text)
        return false;
    value = text;
    return true;
}

bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint32_t *value)
{
    std::string text;
    return ReadAttrString(root, name, text) && XmlTextToUnsigned(text, value);
}

bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint64_t *value)
{
    std::string text;
    return ReadAttrString(root, name, text) && XmlTextToUnsigned64(text, value);
}

bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint16_t *value)
{
    uint32_t wide;
    // The type of wide selects the 32-bit overload, so 70000 is read in full and then refused
    // instead of being cut to 4464. The && matters too: wide has no value unless the read
    // succeeded.
    return ReadAttrUnsigned(root, name, &wide) && narrow_unsigned<uint16_t>(wide, 0xFFFF, value);
}

bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint8_t *value)
{
    uint32_t wide;
    return ReadAttrUnsigned(root, name, &wide) && narrow_unsigned<uint8_t>(wide, 0xFF, value);
}

bool ReadAttrFloat(const TiXmlElement *root, const char *name, float *value)
{
    double d;
    if (root->QueryDoubleAttribute(name, &d) != TIXML_SUCCESS)
        return false;
    // The attribute exists here, since the query above has just read it. Its text goes along so
    // that a number too large for a double, which also becomes infinity, can be told from a
    // written "inf".
    return XmlDoubleToFloat(d, root->Attribute(name), value);
}

// ---- Parameter elements ----

bool ReadParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **ret)
{
    // Only the first child of this name counts. If it has no "value", the read fails even when a
    // later child of the same name has one.
    const TiXmlElement *param = root->FirstChildElement(name);
    if (!param)
        return false;

    // Null means the attribute is absent. An empty "value" is still a success and gives an empty
    // string.
    const char *text = param->Attribute("value");
    if (!text)
        return false;

    value = text;
    // The element stays owned by the document, so the pointer is good only as long as the document
    // keeps it. On failure *ret is left as it was.
    if (ret)
        *ret = param;
    return true;
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value)
{
    std::string text;
    return ReadParamString(root, name, text) && XmlTextToUnsigned(text, value);
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value)
{
    std::string text;
    return ReadParamString(root, name, text) && XmlTextToUnsigned64(text, value);
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value)
{
    uint32_t wide;
    // Reads 32 bits and then narrows, as the attribute form does: 65535 is accepted, 65536 is
    // refused.
    return ReadParamUnsigned(root, name, &wide) && narrow_unsigned<uint16_t>(wide, 0xFFFF, value);
}

bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value)
{
    uint32_t wide;
    return ReadParamUnsigned(root, name, &wide) && narrow_unsigned<uint8_t>(wide, 0xFF, value);
}

bool ReadParamSigned(const TiXmlElement *root, const char *name, int32_t *value)
{
    std::string text;
    return ReadParamString(root, name, text) && XmlTextToSigned(text, value);
}

bool ReadParamFloat(const TiXmlElement *root, const char *name, float *value)
{
    const TiXmlElement *param = root->FirstChildElement(name);
    if (!param)
        return false;

    double d;
    if (param->QueryDoubleAttribute("value", &d) != TIXML_SUCCESS)
        return false;
    return XmlDoubleToFloat(d, param->Attribute("value"), value);
}

bool ReadParamGUID(const TiXmlElement *root, const char *name, uint8_t *guid)
{
    std::string text;
    if (!ReadParamString(root, name, text))
        return false;

    // Trimming changes the local copy, not the document's text.
    TrimString(text, true, true);
    return String2GUID(guid, text);
}

// The words are tried first, in any letter case, and then a number, where any nonzero value is
// true: "TRUE" and "2" give true, "0" gives false. The return value says whether the text was
// understood, not what it said. The number is read as 64 bits so that large values count as true
// as well.
bool ReadParamBoolean(const TiXmlElement *root, const char *name, bool *value)
{
    std::string text;
    if (!ReadParamString(root, name, text))
        return false;

    std::string low = ToLowerCase(text);
    if (low == "true")
    {
        *value = true;
        return true;
    }
    if (low == "false")
    {
        *value = false;
        return true;
    }

    uint64_t number;
    if (!XmlTextToUnsigned64(text, &number))
        return false;
    *value = (number != 0);
    return true;
}

// The data is the element's text, as WriteParamBlob stores it, not a "value" attribute. GetText
// looks at the first child node only, so a comment placed before the data makes the read fail. The
// buffer from Base64Decode is passed on to the caller, and *size is not touched when the element
// or its text is missing.
uint8_t *ReadParamBlob(const TiXmlElement *root, const char *name, uint64_t *size)
{
    const TiXmlElement *param = root->FirstChildElement(name);
    if (!param)
        return nullptr;

    const char *text = param->GetText();
    if (!text)
        return nullptr;

    return Base64Decode(text, size);
}

// ---- Reporting forms ----

bool GetParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **ret)
{
    if (ReadParamString(root, name, value, ret))
        return true;
    report_cannot_read(root, name);
    return false;
}

// T selects the ReadParamUnsigned overload. The 32-bit and 64-bit forms use this; the narrower
// ones do not, because they print a separate message for a value out of range.
template <typename T>
static bool get_param(const TiXmlElement *root, const char *name, T *value)
{
    if (ReadParamUnsigned(root, name, value))
        return true;
    report_cannot_read(root, name);
    return false;
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value)
{
    return get_param(root, name, value);
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value)
{
    return get_param(root, name, value);
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value)
{
    uint32_t wide;
    // The reporting 32-bit form has already printed its message when it fails, so each failure
    // prints exactly one line: either "cannot read" or the limit message below.
    if (!GetParamUnsigned(root, name, &wide))
        return false;
    if (wide > 0xFFFF)
    {
        DebugPrintf("Parameter \"%s\" is out of 16 bits limit. (object at line %d)\n", name, root->Row());
        return false;
    }
    *value = static_cast<uint16_t>(wide);
    return true;
}

bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value)
{
    uint32_t wide;
    if (!GetParamUnsigned(root, name, &wide))
        return false;
    // 255 is the last value accepted; 256 was readable as 32 bits and gets the limit message.
    if (wide > 0xFF)
    {
        DebugPrintf("Parameter \"%s\" is out of 8 bits limit. (object at line %d)\n", name, root->Row());
        return false;
    }
    *value = static_cast<uint8_t>(wide);
    return true;
}

bool GetParamSigned(const TiXmlElement *root, const char *name, int32_t *value)
{
    if (ReadParamSigned(root, name, value))
        return true;
    report_cannot_read(root, name);
    return false;
}

bool GetParamFloat(const TiXmlElement *root, const char *name, float *value)
{
    if (ReadParamFloat(root, name, value))
        return true;
    report_cannot_read(root, name);
    return false;
}

bool GetParamGUID(const TiXmlElement *root, const char *name, uint8_t *guid)
{
    if (ReadParamGUID(root, name, guid))
        return true;
    report_cannot_read(root, name);
    return false;
}

uint8_t *GetParamBlob(const TiXmlElement *root, const char *name, uint64_t *size)
{
    uint8_t *buf = ReadParamBlob(root, name, size);
    // Null is the only sign of failure, so the check covers a missing element, an element without
    // text and a null from the decoder.
    if (!buf)
        report_cannot_read(root, name);
    return buf;
}

// ---- Several names ----

template <typename T, typename Reader>
static bool read_any_name(const TiXmlElement *root, T *value, Reader reader, const char *name1, const char *name2,
                          const char *name3, const char *name4, const char *name5)
{
    // Names are tried in argument order, and null entries are skipped, so unused places can be
    // null. A name that is present but does not convert does not end the search: if name1 holds
    // bad text and name2 a good number, name2 supplies the value.
    const char *names[] = {name1, name2, name3, name4, name5};
    for (const char *name : names)
        if (name && reader(root, name, value))
            return true;
    return false;
}

bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                        const char *name3, const char *name4, const char *name5)
{
    // The typed pointer picks one overload; the bare name ReadParamUnsigned is ambiguous when
    // passed to a template.
    bool (*reader)(const TiXmlElement *, const char *, uint32_t *) = ReadParamUnsigned;
    return read_any_name(root, value, reader, name1, name2, name3, name4, name5);
}

bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                        const char *name3, const char *name4, const char *name5)
{
    bool (*reader)(const TiXmlElement *, const char *, uint16_t *) = ReadParamUnsigned;
    return read_any_name(root, value, reader, name1, name2, name3, name4, name5);
}

bool ReadParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                     const char *name3, const char *name4, const char *name5)
{
    // ReadParamFloat has no overloads, so its name can be passed directly.
    return read_any_name(root, value, ReadParamFloat, name1, name2, name3, name4, name5);
}

bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                       const char *name3, const char *name4, const char *name5)
{
    if (ReadParamUnsignedWithMultipleNames(root, value, name1, name2, name3, name4, name5))
        return true;
    // One message stands for all the names tried, and it shows only name1. That makes name1 the
    // one to give the preferred spelling, and it must not be null.
    report_cannot_read(root, name1);
    return false;
}

bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                       const char *name3, const char *name4, const char *name5)
{
    if (ReadParamUnsignedWithMultipleNames(root, value, name1, name2, name3, name4, name5))
        return true;
    report_cannot_read(root, name1);
    return false;
}

bool GetParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                    const char *name3, const char *name4, const char *name5)
{
    if (ReadParamFloatWithMultipleNames(root, value, name1, name2, name3, name4, name5))
        return true;
    report_cannot_read(root, name1);
    return false;
}

} // namespace Utils
