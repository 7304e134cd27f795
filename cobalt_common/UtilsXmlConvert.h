#ifndef COBALT_UTILS_XML_CONVERT_H
#define COBALT_UTILS_XML_CONVERT_H

// Strict conversions of XML value texts, shared by the single-value and the
// list readers: text that holds no number, or a number too large for the
// result, fails instead of reading as a default.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace Utils {

bool XmlTextToUnsigned(const std::string &text, uint32_t *value);
bool XmlTextToUnsigned64(const std::string &text, uint64_t *value);
bool XmlTextToSigned(const std::string &text, int32_t *value);
bool XmlTextToFloat(const std::string &text, float *value);
// d is the number TinyXML read from text.
bool XmlDoubleToFloat(double d, const std::string &text, float *value);

} // namespace Utils

#endif
