#ifndef COBALT_UTILS_XML_H
#define COBALT_UTILS_XML_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// TinyXML is built with TIXML_USE_STL (a public definition of cobalt_common),
// so these forward declarations match the library's classes.
class TiXmlElement;
class TiXmlHandle;

// The standard Base64 alphabet (64 characters and a terminating zero).
extern const char base64_table[65];

namespace Utils {

// ---- Base64 ----

// add_new_line puts a line feed before the text and at its end; a line feed
// follows every 76 characters of encoded text in either case.
std::string Base64Encode(const uint8_t *buf, uint64_t size, bool add_new_line);
// Blanks (0x01..0x20) between groups of four are skipped. Returns a new array
// (release with delete[]) and its size, or nullptr for text that is not Base64;
// *size is written only on success.
uint8_t *Base64Decode(const std::string &data, uint64_t *size);

// ---- Parsing ----

// How deeply the elements of an XML text nest, as TinyXML's parser would read
// them (it may read less when it fails earlier). TinyXML recurses once per
// level: text from outside is checked against XML_MAX_NESTING before parsing.
// UINT64_MAX for a text that ends inside a multi-byte character, which would
// lead the parser past its end.
static constexpr uint64_t XML_MAX_NESTING = 256;
uint64_t XmlNestingDepth(const char *text, size_t size);
// The largest XML file read: TinyXML counts rows and columns in int.
static constexpr uint64_t XML_MAX_SIZE = 0x7FFFFFFF;

// ---- XML parameters: writing ----
// A parameter is a child element named after it with one attribute "value";
// a blob is Base64 text in a CDATA section of its element.

void WriteParamString(TiXmlElement *root, const char *name, const std::string &value);
void WriteParamMultipleStrings(TiXmlElement *root, const char *name, const std::vector<std::string> &values);
void WriteParamUnsigned(TiXmlElement *root, const char *name, uint64_t value, bool hexadecimal = false);
void WriteParamSigned(TiXmlElement *root, const char *name, int64_t value);
void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint32_t> &values, bool hexadecimal = false);
void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint16_t> &values, bool hexadecimal = false);
void WriteParamMultipleUnsigned(TiXmlElement *root, const char *name, const std::vector<uint8_t> &values, bool hexadecimal = false);
void WriteParamFloat(TiXmlElement *root, const char *name, float value);
void WriteParamMultipleFloats(TiXmlElement *root, const char *name, const std::vector<float> &values);
void WriteParamGUID(TiXmlElement *root, const char *name, const uint8_t *guid);
void WriteParamBoolean(TiXmlElement *root, const char *name, bool value);
void WriteParamBlob(TiXmlElement *root, const char *name, const uint8_t *value, uint64_t size);
// The text is kept, except that "--" and a final "-" get a blank inserted so
// that the comment cannot end early.
void WriteComment(TiXmlElement *root, const std::string &comment);

// ---- XML parameters: reading ----
// root is the object element. ReadParam* read the first child element of that
// name (exact match) and only report success; GetParam* also print
// "Cannot read parameter ..." with the object's line on failure. ReadAttr*
// read an attribute of root itself. Outputs are written only on success.
// A value that is not a number, or does not fit the output, is a failure.

// The first top-level element of the document with that name, or nullptr.
TiXmlElement *FindRoot(TiXmlHandle *handle, const char *name);
TiXmlElement *FindRoot(const TiXmlHandle &handle, const char *name);
// Number of child elements with that name; *first receives the first one, if any.
uint64_t GetElemCount(const TiXmlElement *root, const char *name, const TiXmlElement **first = nullptr);

bool ReadAttrString(const TiXmlElement *root, const char *name, std::string &value);
bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint32_t *value);
bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint64_t *value);
bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint16_t *value);
bool ReadAttrUnsigned(const TiXmlElement *root, const char *name, uint8_t *value);
bool ReadAttrFloat(const TiXmlElement *root, const char *name, float *value);

bool ReadParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **ret = nullptr);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value);
bool ReadParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value);
bool ReadParamSigned(const TiXmlElement *root, const char *name, int32_t *value);
bool ReadParamFloat(const TiXmlElement *root, const char *name, float *value);
bool ReadParamGUID(const TiXmlElement *root, const char *name, uint8_t *guid);
// "true", "false" (any case) or a number, non-zero meaning true.
bool ReadParamBoolean(const TiXmlElement *root, const char *name, bool *value);
// A new array (release with delete[]) and its size, or nullptr.
uint8_t *ReadParamBlob(const TiXmlElement *root, const char *name, uint64_t *size);

bool GetParamString(const TiXmlElement *root, const char *name, std::string &value, const TiXmlElement **ret = nullptr);
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint32_t *value);
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint64_t *value);
// These two also print "Parameter ... is out of 16 (8) bits limit." for a value too large.
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint16_t *value);
bool GetParamUnsigned(const TiXmlElement *root, const char *name, uint8_t *value);
bool GetParamSigned(const TiXmlElement *root, const char *name, int32_t *value);
bool GetParamFloat(const TiXmlElement *root, const char *name, float *value);
bool GetParamGUID(const TiXmlElement *root, const char *name, uint8_t *guid);
uint8_t *GetParamBlob(const TiXmlElement *root, const char *name, uint64_t *size);

// Try name1, name2, then each of name3..name5 that is given; the first that
// reads wins. The GetParam forms name name1 in their message.
bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                        const char *name3 = nullptr, const char *name4 = nullptr, const char *name5 = nullptr);
bool ReadParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                        const char *name3 = nullptr, const char *name4 = nullptr, const char *name5 = nullptr);
bool ReadParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                     const char *name3 = nullptr, const char *name4 = nullptr, const char *name5 = nullptr);
bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint32_t *value, const char *name1, const char *name2,
                                       const char *name3 = nullptr, const char *name4 = nullptr, const char *name5 = nullptr);
bool GetParamUnsignedWithMultipleNames(const TiXmlElement *root, uint16_t *value, const char *name1, const char *name2,
                                       const char *name3 = nullptr, const char *name4 = nullptr, const char *name5 = nullptr);
bool GetParamFloatWithMultipleNames(const TiXmlElement *root, float *value, const char *name1, const char *name2,
                                    const char *name3 = nullptr, const char *name4 = nullptr, const char *name5 = nullptr);

// ---- XML parameters: reading lists ----
// Items are separated by commas and trimmed; blank items are dropped; "NULL"
// is an empty string. Number vectors are emptied first and keep the items
// read before a failing one; arrays are written only when exactly count items read.

bool ReadParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values, const TiXmlElement **ret = nullptr);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values);
bool ReadParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count);
bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values);
bool ReadParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count);

bool GetParamMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values, const TiXmlElement **ret = nullptr);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint32_t> &values);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint32_t *values, uint64_t count);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint16_t> &values);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint16_t *values, uint64_t count);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values);
bool GetParamMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count);
bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values);
bool GetParamMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count);

bool ReadAttrMultipleStrings(const TiXmlElement *root, const char *name, std::vector<std::string> &values);
bool ReadAttrMultipleUnsigned(const TiXmlElement *root, const char *name, std::vector<uint8_t> &values);
bool ReadAttrMultipleUnsigned(const TiXmlElement *root, const char *name, uint8_t *values, uint64_t count);
bool ReadAttrMultipleSigned(const TiXmlElement *root, const char *name, std::vector<int32_t> &values);
bool ReadAttrMultipleSigned(const TiXmlElement *root, const char *name, int32_t *values, uint64_t count);
bool ReadAttrMultipleFloats(const TiXmlElement *root, const char *name, std::vector<float> &values);
bool ReadAttrMultipleFloats(const TiXmlElement *root, const char *name, float *values, uint64_t count);

} // namespace Utils

#endif
