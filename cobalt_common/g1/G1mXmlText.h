#ifndef COBALT_G1_G1MXMLTEXT_H
#define COBALT_G1_G1MXMLTEXT_H

// Checks shared by the XML forms of the model's chunks: which texts and
// numbers come back from a printed and parsed document exactly as they went in.

#include <cstddef>
#include <string>

namespace G1mXml {

// Valid UTF-8 without control characters (0x00-0x1F, 0x7F): such text
// survives an attribute value or a comment unchanged.
bool IsPlainText(const std::string &text);
// The text with every byte that IsPlainText would refuse replaced by '?'.
std::string ToPlainText(const std::string &text);

// Whether each float, written in the document's float form, reads back to the
// same bits (false for a NaN with a payload of its own, for instance).
bool FloatsWriteExactly(const float *values, size_t count);

// A file name that the document may give for a buffer file: a plain name
// inside the buffer folder (no folder part, not "." or "..", no drive), so
// that a document cannot send the compile to read files elsewhere.
bool IsPlainFileName(const std::string &name);

} // namespace G1mXml

#endif
