#ifndef COBALT_BASEFILE_H
#define COBALT_BASEFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/whole_file.h"

class TiXmlDocument;
namespace Utils {
class SafeFileGroup;
}

// Common base of every file format and of the streams. A format overrides
// the buffer-level operations it supports (Load, Save, Decompile, Compile);
// the file-level ones are written here in terms of them.
//
// Ownership: Load does not keep the buffer it is given; Save returns a buffer
// allocated with new[] that the caller frees with delete[]; Decompile returns a
// new document that the caller deletes; Compile does not keep its document.
class BaseFile
{
protected:
    // When set, the converters reverse the bytes of every value.
    bool big_endian = false;

    // How LoadFromFile reads a file of this format: the most bytes the
    // format can describe, and a look at its first bytes before the rest
    // is read. Here: no limit but the machine's memory.
    virtual whole_file::Limit LoadLimit() const;

    // Decompile with the files that go beside the document staged in
    // `files` rather than written: DecompileToFile adds the document and
    // puts them all in place together. Here: Decompile, which writes none.
    virtual TiXmlDocument *DecompileStaged(Utils::SafeFileGroup &files) const;

    // The folder of files that the document at `path` names, which
    // CompileFromFile reads with it; "" when there is none (here).
    virtual std::string CompileFolder(const std::string &path) const;

public:
    BaseFile() = default;
    virtual ~BaseFile() {}

    virtual bool Load(const uint8_t *buf, size_t size);
    virtual bool LoadFromFile(const std::string &path, bool show_errors = true);

    virtual TiXmlDocument *Decompile() const;
    virtual bool Compile(TiXmlDocument *doc, bool big_endian = false);

    // The document and the files the decompile writes beside it are saved
    // as one: all of them, or (on failure) none.
    virtual bool DecompileToFile(const std::string &path, bool show_errors = true, bool create_path = false);
    virtual bool CompileFromFile(const std::string &path, bool show_errors = true, bool big_endian = false);

    virtual uint8_t *Save(size_t *size);
    // Save's bytes in a vector (empty when Save fails).
    std::vector<uint8_t> SaveBytes();
    virtual bool SaveToFile(const std::string &path, bool show_errors = true, bool create_path = false);

    // ".xml" (any case) goes through CompileFromFile / DecompileToFile,
    // anything else through LoadFromFile / SaveToFile.
    bool SmartLoad(const std::string &path, bool show_errors = true, bool big_endian = false);
    bool SmartSave(const std::string &path, bool show_errors = true, bool create_path = false);

    bool IsBigEndian() const { return big_endian; }
    void SetBigEndian(bool value) { big_endian = value; }

    // Byte-order converters: one call serves reading and writing.
    uint16_t val16(uint16_t value) const;
    uint32_t val32(uint32_t value) const;
    uint64_t val64(uint64_t value) const;
    float val_float(float value) const;
    // Stores the 32-bit pattern of value, through val32, at dst (no alignment needed).
    void copy_float(void *dst, float value) const;

    // Offset tables. `native`: the stored offsets are already in host order
    // (else each passes through val32). These do no bounds checks: use the
    // checked forms below for offsets taken from file data.
    uint8_t *GetOffsetPtr(const void *base, uint32_t offset, bool native = false) const;
    uint8_t *GetOffsetPtr(const void *base, const uint32_t *table, uint32_t index, bool native = false) const;
    void ModTable(uint32_t *table, uint32_t count, int delta);
    uint32_t GetHighestValueIdx(uint32_t *table, uint32_t count, bool native = false);

    // String blocks: runs of zero-terminated strings; an offset of 0 means no string.
    static const char *FindString(const char *list, const char *str, size_t count);
    std::string GetString(const void *base, uint32_t offset, bool native = false) const;
    std::u16string GetString16(const void *base, uint32_t offset, bool native = false) const;
    std::string GetString16AsUtf8(const void *base, uint32_t offset, bool native = false) const;
    static uint8_t *WriteStringList(void *buf, const std::vector<std::string> &list);
    static uint32_t GetStringOffset(uint32_t start, const std::vector<std::string> &list, const std::string &str);

    // Checked forms for data read from a file. `base_size` is the number of
    // bytes readable from `base`. They fail (null / false) when the offset or
    // the string runs outside those bytes; an unterminated string is a failure.
    const uint8_t *GetOffsetPtrChecked(const void *base, size_t base_size, uint32_t offset, bool native = false) const;
    bool GetStringChecked(const void *base, size_t base_size, uint32_t offset, bool native, std::string &out) const;
    bool GetString16Checked(const void *base, size_t base_size, uint32_t offset, bool native, std::u16string &out) const;
    bool GetString16AsUtf8Checked(const void *base, size_t base_size, uint32_t offset, bool native, std::string &out) const;
    // FindString over a block of list_size bytes: strings that run past the end are not matched.
    static const char *FindStringChecked(const char *list, size_t list_size, const char *str, size_t count);
};

#endif
