#ifndef COBALT_PLATFORM_PE_VERSION_H
#define COBALT_PLATFORM_PE_VERSION_H

// Reads the fixed version record of a PE (Windows executable or library)
// file's version resource: the resource of type 16 (version), name 1 when
// there is one (else the first name), first language. Every offset and size
// taken from the file is checked against the file, so a damaged file reports
// no version rather than reading astray.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pever {

// The fixed record at the start of a version resource, field by field.
struct FixedFileInfo
{
    uint32_t signature;        // 0xFEEF04BD in a valid record
    uint32_t struct_version;
    uint32_t file_version_ms;  // major << 16 | minor
    uint32_t file_version_ls;  // build << 16 | revision
    uint32_t product_version_ms;
    uint32_t product_version_ls;
    uint32_t file_flags_mask;
    uint32_t file_flags;
    uint32_t file_os;
    uint32_t file_type;
    uint32_t file_subtype;
    uint32_t file_date_ms;
    uint32_t file_date_ls;
};

const uint32_t fixed_file_info_signature = 0xFEEF04BD;
const size_t fixed_file_info_size = 52;

enum class VersionStatus
{
    Found,  // info holds the record (its signature not checked)
    Empty,  // the resource exists but its fixed record is empty
    None,   // not a PE file, no version resource, a record too short, or a damaged file
};

VersionStatus ReadFixedFileInfo(const std::string &path, FixedFileInfo &info);
VersionStatus ReadFixedFileInfo(const uint8_t *data, size_t size, FixedFileInfo &info);

} // namespace pever

#endif
