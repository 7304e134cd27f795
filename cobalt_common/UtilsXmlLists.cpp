/*
 * Reads comma-separated lists of strings and numbers from child elements or attributes of an XML
 * element. Every reader first fetches one text and splits it into items; the numeric ones then
 * convert item by item, and the array forms go through a temporary vector to check the count. The
 * templates hold this chain once, and the public overloads merely select the item type and the
 * source. The GetParam forms run the matching ReadParam form and add a debug message on failure.
 * Nothing is kept between calls.
 */
#include "UtilsXml.h"
#include "UtilsStrings.h"
#include "UtilsXmlConvert.h"
#include "debug.h"

#include <tinyxml.h>

#include <algorithm>

namespace {

// Reports success whatever the split finds, so a text without items reads as an empty list rather
// than a failure.
bool split_items(const std::string &text, std::vector<std::string> &items)
{
    Utils::GetMultipleStrings(text, items, ',', true);
    return true;
}

// Item conversions: false rejects the item.
bool convert(const std::string &item, uint32_t *value) { return Utils::XmlTextToUnsigned(item, value); }
// The output pointer's type selects the overload. These must all stand above read_numbers: their
// argument types belong to std or the language, so an overload declared later in this namespace
// would not be found from the template.
bool convert(const std::string &item, int32_t *value) { return Utils::XmlTextToSigned(item, value); }
bool convert(const std::string &item, float *value) { return Utils::XmlTextToFloat(item, value); }

bool convert(const std::string &item, uint16_t *value)
{
    uint32_t wide;
    // The range is checked on the 32-bit value, before narrowing: 65535 passes, while 65536 is
    // rejected instead of wrapping to 0.
    if (!convert(item, &wide) || wide > 0xFFFF)
        return false;
    *value = static_cast<uint16_t>(wide);
    return true;
}

bool convert(const std::string &item, uint8_t *value)
{
    uint32_t wide;
    // As above with a limit of 255, so 256 fails instead of being stored as 0.
    if (!convert(item, &wide) || wide > 0xFF)
        return false;
    *value = static_cast<uint8_t>(wide);
    return true;
}

// Fills values (emptied first) from the items that read_strings finds.
template <typename T, typename StringsReader>
bool read_numbers(StringsReader read_strings, std::vector<T> &values)
{
    // Emptied before the read, so a missing parameter leaves an empty vector and not the caller's
    // earlier contents.
    values.clear();

    std::vector<std::string> items;
    if (!read_strings(items))
        return false;

    values.reserve(items.size());
    for (const std::string &item : items)
    {
        T value;
        // One bad item ends the read, and the items before it stay in values: "1,2,x,4" returns
        // false with 1 and 2 stored.
        if (!convert(item, &value))
            return false;
        values.push_back(value);
    }
    return true;
}

// Reads into a temporary list and copies only when the whole read succeeded with exactly count
// items. "1,2,3" with a count of 4 fails and leaves the caller's array untouched. values must have
// room for count elements.
template <typename T, typename VectorReader>
bool read_array(VectorReader read_vector, T *values, uint64_t count)
{
    std::vector<T> list;
    if (!read_vector(list) || list.size() != count)
        return false;
    std::copy(list.begin(), list.end(), values);
    return true;
}

template <typename T>
bool param_numbers(const TiXmlElement *root, const char *name, std::vector<T> &values)
{
    // Only T is given explicitly; the lambda's type is deduced. The lambda binds root and name by
    // reference, which is fine because it is used only during this call.
    return read_numbers<T>([&](std::vector<std::string> &items) {
        return Utils::ReadParamMultipleStrings(root, name, items);
    }, values);
}

template <typename T>
bool attr_numbers(const TiXmlElement *root, const char *name, std::vector<T> &values)
{
    // Differs from param_numbers only in its source: the text comes from an attribute of root
    // itself, not from a child element.
    return read_numbers<T>([&](std::vector<std::string> &items) {
        return Utils::ReadAttrMultipleStrings(root, name, items);
    }, values);
}

template <typename T>
bool param_array(const TiXmlElement *root, const char *name, T *values, uint64_t count)
{
    // The list's element type picks the param_numbers instance, so the array form converts and
    // rejects items exactly as the vector form does.
    return read_array<T>([&](std::vector<T> &list) { return param_numbers(root, name, list); }, values, count);
}

template <typename T>
bool attr_array(const TiXmlElement *root, const char *name, T *values, uint64_t count)
{
    return read_array<T>([&](std::vector<T> &list) { return attr_numbers(root, name, list); }, values, count);
}

// Passes the result through unchanged, so it can wrap a read in a return statement. root is
// dereferenced on failure to give the line, so it must point to an element.
bool reported(bool ok, const TiXmlElement *root, const char *name)
{
    if (!ok)
        DebugPrintf("Cannot read parameter \"%s\" (object at line %d)\n", name, root->Row());
    return ok;
}

} // namespace

namespace Utils {

bool ReadParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values, const TiXmlElement **ret)
{
    std::string text;
    // On failure values is left as it was, unlike in the numeric readers, which empty their vector
    // first.
    if (!ReadParamString(root, name, text, ret))
        return false;
    return split_items(text, values);
}

bool ReadAttrMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values)
{
    std::string text;
    if (!ReadAttrString(root, name, text))
        return false;
    return split_items(text, values);
}

bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values) { return param_numbers(root, name, values); }
// A count of 0 still requires the parameter to be present, and succeeds only if its list has no
// items.
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count) { return param_array(root, name, values, count); }
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values) { return param_numbers(root, name, values); }
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count) { return param_array(root, name, values, count); }
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values) { return param_numbers(root, name, values); }
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count) { return param_array(root, name, values, count); }
bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values) { return param_numbers(root, name, values); }
bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count) { return param_array(root, name, values, count); }

// The read runs first, as an argument of reported, so values and ret hold the same results as
// after the ReadParam form.
bool GetParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values, const TiXmlElement **ret)
{
    return reported(ReadParamMultipleStrings(root, name, values, ret), root, name);
}

bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values) { return reported(ReadParamMultipleUnsigned(root, name, values), root, name); }
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count) { return reported(ReadParamMultipleUnsigned(root, name, values, count), root, name); }
// An item too large for 16 bits gives the same message as a missing parameter; the text does not
// say which item failed.
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values) { return reported(ReadParamMultipleUnsigned(root, name, values), root, name); }
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count) { return reported(ReadParamMultipleUnsigned(root, name, values, count), root, name); }
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values) { return reported(ReadParamMultipleUnsigned(root, name, values), root, name); }
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count) { return reported(ReadParamMultipleUnsigned(root, name, values, count), root, name); }
bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values) { return reported(ReadParamMultipleFloats(root, name, values), root, name); }
bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count) { return reported(ReadParamMultipleFloats(root, name, values, count), root, name); }

// The attribute readers print nothing on failure, so a caller that wants a message has to issue
// its own.
bool ReadAttrMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values) { return attr_numbers(root, name, values); }
bool ReadAttrMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count) { return attr_array(root, name, values, count); }
bool ReadAttrMultipleSigned(const TiXmlElement *root, const char *name, std::vector<int32_t> &values) { return attr_numbers(root, name, values); }
bool ReadAttrMultipleSigned(const TiXmlElement *root, const char *name, int32_t *values, uint64_t count) { return attr_array(root, name, values, count); }
bool ReadAttrMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values) { return attr_numbers(root, name, values); }
// As with the parameter arrays, a failed conversion or a wrong number of items leaves values
// unwritten.
bool ReadAttrMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count) { return attr_array(root, name, values, count); }

} // namespace Utils
