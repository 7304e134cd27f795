/*
 * Carries the common load and save paths of file formats that exist both as binary and as XML. The
 * virtual hooks here do nothing and report failure or emptiness, so a format gains a direction by
 * overriding its hook, while the shared code handles files, locks, errors and buffer ownership.
 * Loading picks the binary or the XML route by extension, and saving mirrors it. The rest are
 * helpers for reading and building binary data, which convert byte order according to the object's
 * big_endian flag; those with Checked in their names also take the size of the data and refuse to
 * read past it.
 */
#include "BaseFile.h"

#include <cstring>
#include <memory>
#include <tinyxml.h>

#include "Utils.h"
#include "UtilsSaveLock.h"
#include "UtilsSaveSession.h"
#include "debug.h"

bool BaseFile::Load(const uint8_t *, size_t)
{
    return false;
}

whole_file::Limit BaseFile::LoadLimit() const
{
    return whole_file::Limit();
}

// The buffer is freed as soon as Load returns, so an override must copy whatever it keeps.
// LoadLimit lets a format restrict what is read before any parsing starts.
bool BaseFile::LoadFromFile(const std::string &path, bool show_errors)
{
    uint64_t size = 0;
    uint8_t *buf = Utils::ReadFile(path, &size, show_errors, LoadLimit());
    if (!buf)
        return false;

    bool ret = Load(buf, (size_t)size);
    delete[] buf;
    return ret;
}

TiXmlDocument *BaseFile::Decompile() const
{
    return nullptr;
}

bool BaseFile::Compile(TiXmlDocument *, bool)
{
    return false;
}

std::string BaseFile::CompileFolder(const std::string &) const
{
    return std::string();
}

// A format that writes side files overrides this to put them in the same group as the document, so
// that one Commit covers them all. The default has no such files and ignores the group.
TiXmlDocument *BaseFile::DecompileStaged(Utils::SafeFileGroup &) const
{
    return Decompile();
}

bool BaseFile::DecompileToFile(const std::string &path, bool show_errors, bool create_path)
{
    Utils::SafeFileGroup files;
    // Picks the message by what failed: a device failure is left to the group; a failure of the
    // document itself with nothing left behind gets the plain system error; anything else names
    // the document and then adds the group's own account.
    auto report = [&]() {
        if (!show_errors)
            return;
        if (files.FailedOnDevice())
            files.Report();
        else if (files.FailedPath() == path && files.Left().empty())
            DebugPrintf("Cannot create/write file \"%s\"\nError given by the system: %s\n", path.c_str(),
                        strerror(files.Error()));
        else {
            DebugPrintf("Cannot create/write file \"%s\"\n", path.c_str());
            files.Report();
        }
    };
    if (create_path && !files.BuildPath(path)) {
        if (show_errors)
            DebugPrintf("Cannot create path for file \"%s\"\nError given by the system: %s\n", path.c_str(),
                        strerror(files.Error()));
        return false;
    }
    // The document's folder is taken before the buffer folder below it, as
    // every save and recovery takes folders.
    if (!files.HoldFolderOf(path)) {
        report();
        return false;
    }
    // Side files are staged during this call, before the document is opened. The returned document
    // is owned here.
    std::unique_ptr<TiXmlDocument> doc(DecompileStaged(files));
    if (!doc) {
        if (show_errors)
            DebugPrintf("Decompilation of file \"%s\" failed.\n", path.c_str());
        return false;
    }

    // The document goes in place last, after the files it names.
    FILE *f = files.Open(path, false);
    // Cleared so that a stale value from an earlier call is not blamed for a failed write.
    errno = 0;
    bool staged = f && doc->SaveFile(f);
    if (f && !staged) {
        // The document's own bytes failed: the stream says why.
        const int err = errno ? errno : (ferror(f) ? EIO : ENOSPC);
        files.Fail(path, err);
    }
    // Close runs only if the document was fully written, and Commit only if Close succeeded; any
    // earlier failure leaves the group uncommitted.
    staged = staged && files.Close();
    if (!staged || !files.Commit()) {
        report();
        return false;
    }
    return true;
}

namespace {

// CR LF and a lone CR become LF, in place, as TinyXML's own file reader
// does; the new length.
size_t UnixLineEnds(char *text, size_t size)
{
    size_t out = 0;
    for (size_t in = 0; in < size; in++)
    {
        if (text[in] == '\r')
        {
            text[out++] = '\n';
            if (in + 1 < size && text[in + 1] == '\n')
                in++;
        }
        else
            text[out++] = text[in];
    }
    return out;
}

} // namespace

bool BaseFile::CompileFromFile(const std::string &path, bool show_errors, bool big_endian)
{
    // The document's folder and the buffer folder are held shared until the
    // last file is read: a save of them waits, and one that is under way is
    // waited for, so every file comes from the same save. Holding them also
    // means that no save of them is running: a journal found now was left by
    // a save that was killed while it put its files in place, and the
    // document and its files may come from two saves.
    const std::string folder = CompileFolder(path);
    // Lives until the function returns, so the locks also cover Compile, which may read files from
    // the buffer folder.
    Utils::save::ReadLocks locks;
    if (!locks.Take({Utils::save::FolderOf(path), folder}, show_errors ? "compile" : nullptr))
    {
        if (show_errors)
            DebugPrintf("Cannot compile \"%s\".\n", path.c_str());
        return false;
    }
    const std::string interrupted = Utils::save::Interrupted(path, folder);
    if (!interrupted.empty())
    {
        if (show_errors)
            DebugPrintf("Cannot compile \"%s\": %s", path.c_str(), interrupted.c_str());
        return false;
    }

    // The document is read once and every check is made on the bytes that
    // are then parsed. TinyXML's parser recurses once per level of elements:
    // a document nested too deeply is refused before it can exhaust the
    // stack. A file larger than TinyXML can count through is refused before
    // it is read.
    whole_file::Limit limit;
    limit.max_size = Utils::XML_MAX_SIZE;
    limit.what = "an XML document";
    // Asks for one byte beyond the content, where the terminator goes when no line end shrinks the
    // text.
    limit.zero_tail = 1;
    whole_file::Result result;
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> bytes = whole_file::Read(path, limit, &size, &result);
    if (!bytes)
    {
        if (show_errors &&
            (result.status == whole_file::Status::CannotOpen || result.status == whole_file::Status::NotRegular))
            DebugPrintf("Cannot open file \"%s\"\n", path.c_str());
        else if (show_errors)
            DebugPrintf("%s", whole_file::Describe(path, result).c_str());
        return false;
    }
    char *text = reinterpret_cast<char *>(bytes.get());
    // UINT64_MAX is the answer for text cut inside a multi-byte character. It exceeds the nesting
    // limit too, so one comparison refuses both cases and the message tells them apart.
    const uint64_t depth = Utils::XmlNestingDepth(text, (size_t)size);
    if (depth > Utils::XML_MAX_NESTING)
    {
        if (show_errors && depth == UINT64_MAX)
            DebugPrintf("Error parsing file \"%s\": it ends inside a multi-byte character.\n", path.c_str());
        else if (show_errors)
            DebugPrintf("Error parsing file \"%s\": its elements are nested more than %u levels deep.\n",
                        path.c_str(), (unsigned)Utils::XML_MAX_NESTING);
        return false;
    }
    // The parser stops at this zero, so old bytes left behind it by the shortening are not parsed.
    text[UnixLineEnds(text, (size_t)size)] = 0;

    TiXmlDocument doc(path.c_str());
    doc.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error())
    {
        if (show_errors)
            DebugPrintf("Error parsing file \"%s\". This is what tinyxml has to say: %s. Row=%d, col=%d.\n",
                        path.c_str(), doc.ErrorDesc(), doc.ErrorRow(), doc.ErrorCol());
        return false;
    }

    // The document is a local, so Compile must neither keep nor delete it. The parameter hides the
    // member of the same name that val16 and the others read; nothing here sets that member.
    bool ret = Compile(&doc, big_endian);
    if (!ret && show_errors)
        DebugPrintf("Compilation of file \"%s\" failed.\n", path.c_str());
    return ret;
}

// An override returns an array made with new[] and sets the size; the callers here free it with
// delete[]. Null means failure.
uint8_t *BaseFile::Save(size_t *)
{
    return nullptr;
}

// Copies the result of Save into a vector. A failed save and a save of zero bytes both give an
// empty vector.
std::vector<uint8_t> BaseFile::SaveBytes()
{
    size_t size = 0;
    std::unique_ptr<uint8_t[]> buf(Save(&size));
    if (!buf)
        return {};
    return std::vector<uint8_t>(buf.get(), buf.get() + size);
}

bool BaseFile::SaveToFile(const std::string &path, bool show_errors, bool create_path)
{
    size_t size = 0;
    uint8_t *buf = Save(&size);
    // A failed Save returns false without a message, whatever show_errors says; only the write
    // itself is told about it.
    if (!buf)
        return false;

    bool ret = Utils::WriteFileBool(path, buf, size, show_errors, create_path);
    delete[] buf;
    return ret;
}

// big_endian matters only on the XML route; the binary route does not receive it.
bool BaseFile::SmartLoad(const std::string &path, bool show_errors, bool big_endian)
{
    if (Utils::EndsWith(path, ".xml", false))
        return CompileFromFile(path, show_errors, big_endian);
    return LoadFromFile(path, show_errors);
}

bool BaseFile::SmartSave(const std::string &path, bool show_errors, bool create_path)
{
    if (Utils::EndsWith(path, ".xml", false))
        return DecompileToFile(path, show_errors, create_path);
    return SaveToFile(path, show_errors, create_path);
}

// Swaps only when big_endian is set, which presumes a little-endian host. The swap is its own
// inverse, so the same call serves reading and writing: 0x1234 becomes 0x3412 and back.
uint16_t BaseFile::val16(uint16_t value) const
{
    if (!big_endian)
        return value;
    return (uint16_t)((value >> 8) | (value << 8));
}

uint32_t BaseFile::val32(uint32_t value) const
{
    if (!big_endian)
        return value;
    return __builtin_bswap32(value);
}

uint64_t BaseFile::val64(uint64_t value) const
{
    if (!big_endian)
        return value;
    return __builtin_bswap64(value);
}

float BaseFile::val_float(float value) const
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = val32(bits);
    float ret;
    memcpy(&ret, &bits, sizeof(ret));
    return ret;
}

// Stores the converted bits without passing them through a float again, since a swapped pattern
// may be a NaN that some processors alter when loading it. memcpy also allows an unaligned
// destination.
void BaseFile::copy_float(void *dst, float value) const
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits = val32(bits);
    memcpy(dst, &bits, sizeof(bits));
}

// native says that the offset is already in host order; otherwise val32 converts it. No range is
// checked, so the caller must know that the offset lies within the data.
uint8_t *BaseFile::GetOffsetPtr(const void *base, uint32_t offset, bool native) const
{
    uint32_t off = native ? offset : val32(offset);
    return (uint8_t *)((uintptr_t)base + (uintptr_t)off);
}

uint8_t *BaseFile::GetOffsetPtr(const void *base, const uint32_t *table, uint32_t index, bool native) const
{
    return GetOffsetPtr(base, table[index], native);
}

// Shifts every entry while keeping the table in file byte order: each is converted, adjusted and
// converted back. The addition is modulo 2^32, so a negative delta subtracts: 100 with -20 gives
// 80.
void BaseFile::ModTable(uint32_t *table, uint32_t count, int delta)
{
    for (uint32_t i = 0; i < count; i++)
        table[i] = val32(val32(table[i]) + (uint32_t)delta);
}

// Returns the first index of the largest value, so {5, 9, 9} gives 1. An empty table or one of
// zeros only gives 0xFFFFFFFF, as nothing exceeds the starting 0.
uint32_t BaseFile::GetHighestValueIdx(uint32_t *table, uint32_t count, bool native)
{
    uint32_t highest = 0;
    uint32_t idx = 0xFFFFFFFF;

    for (uint32_t i = 0; i < count; i++) {
        uint32_t v = native ? table[i] : val32(table[i]);
        if (v > highest) {
            highest = v;
            idx = i;
        }
    }
    return idx;
}

// Walks strings laid end to end, each with its terminator. count must not exceed the strings
// present, because nothing else stops the walk.
const char *BaseFile::FindString(const char *list, const char *str, size_t count)
{
    const char *p = list;
    for (size_t i = 0; i < count; i++) {
        if (strcmp(p, str) == 0)
            return p;
        p += strlen(p) + 1;
    }
    return nullptr;
}

std::string BaseFile::GetString(const void *base, uint32_t offset, bool native) const
{
    // Offset 0 means no string. Zero reads the same in both byte orders, so it can be tested
    // before conversion.
    if (offset == 0)
        return std::string();
    return std::string((const char *)GetOffsetPtr(base, offset, native));
}

std::u16string BaseFile::GetString16(const void *base, uint32_t offset, bool native) const
{
    if (offset == 0)
        return std::u16string();

    const uint8_t *p = GetOffsetPtr(base, offset, native);
    std::u16string ret;
    for (;; p += 2) {
        char16_t unit;
        // Copied because a string may start at an odd address, where reading a char16_t directly
        // is not allowed.
        memcpy(&unit, p, sizeof(unit));
        if (unit == 0)
            break;
        ret.push_back(unit);
    }
    return ret;
}

std::string BaseFile::GetString16AsUtf8(const void *base, uint32_t offset, bool native) const
{
    if (offset == 0)
        return std::string();
    return Utils::Ucs2ToUtf8(GetString16(base, offset, native));
}

// Returns the position just after the last terminator. The buffer must hold the length of each
// string plus one byte.
uint8_t *BaseFile::WriteStringList(void *buf, const std::vector<std::string> &list)
{
    uint8_t *p = (uint8_t *)buf;
    uint32_t offset = 0;
    for (const std::string &s : list) {
        memcpy(p + offset, s.c_str(), s.length() + 1);
        offset += (uint32_t)s.length() + 1;
    }
    return p + offset;
}

// Gives the place WriteStringList puts a string, provided the list is the same and start is the
// offset of its buffer: with start 100 and {"ab", "c"}, "c" is at 103. An empty string gives 0,
// which GetString reads back as empty; an absent one gives 0xFFFFFFFF.
uint32_t BaseFile::GetStringOffset(uint32_t start, const std::vector<std::string> &list, const std::string &str)
{
    if (str.empty())
        return 0;

    uint32_t offset = start;
    for (const std::string &s : list) {
        if (s == str)
            return offset;
        offset += (uint32_t)s.length() + 1;
    }
    return 0xFFFFFFFF;
}

const uint8_t *BaseFile::GetOffsetPtrChecked(const void *base, size_t base_size, uint32_t offset, bool native) const
{
    uint32_t off = native ? offset : val32(offset);
    // Comparing the offset, not a computed pointer, avoids address overflow. Success promises one
    // readable byte and no more.
    if (!base || off >= base_size)
        return nullptr;
    return (const uint8_t *)base + off;
}

// False means a bad offset or a missing terminator; offset 0 is a valid empty string.
bool BaseFile::GetStringChecked(const void *base, size_t base_size, uint32_t offset, bool native, std::string &out) const
{
    out.clear();
    if (offset == 0)
        return true;

    const uint8_t *p = GetOffsetPtrChecked(base, base_size, offset, native);
    if (!p)
        return false;
    // Bytes left from the string's start: size 16 and offset 12 leave 4, so at most three
    // characters and the terminator.
    size_t avail = base_size - (size_t)(p - (const uint8_t *)base);
    const void *end = memchr(p, 0, avail);
    if (!end)
        return false;
    out.assign((const char *)p, (size_t)((const uint8_t *)end - p));
    return true;
}

bool BaseFile::GetString16Checked(const void *base, size_t base_size, uint32_t offset, bool native, std::u16string &out) const
{
    out.clear();
    if (offset == 0)
        return true;

    const uint8_t *p = GetOffsetPtrChecked(base, base_size, offset, native);
    if (!p)
        return false;
    size_t avail = base_size - (size_t)(p - (const uint8_t *)base);
    // Only whole units are read: with 5 bytes left, those at 0 and 2, and the odd last byte is
    // ignored.
    for (size_t i = 0; i + 2 <= avail; i += 2) {
        char16_t unit;
        memcpy(&unit, p + i, sizeof(unit));
        if (unit == 0)
            return true;
        out.push_back(unit);
    }
    // Drops the units gathered so far, so a failed call leaves no partial text.
    out.clear();
    return false;
}

bool BaseFile::GetString16AsUtf8Checked(const void *base, size_t base_size, uint32_t offset, bool native, std::string &out) const
{
    std::u16string s;
    out.clear();
    if (!GetString16Checked(base, base_size, offset, native, s))
        return false;
    if (offset != 0)
        out = Utils::Ucs2ToUtf8(s);
    return true;
}

const char *BaseFile::FindStringChecked(const char *list, size_t list_size, const char *str, size_t count)
{
    if (!list)
        return nullptr;

    size_t pos = 0;
    for (size_t i = 0; i < count && pos < list_size; i++) {
        const char *p = list + pos;
        // Finding the terminator inside the list first is what keeps strcmp within bounds. The
        // search ends at count strings or at the end of the list, whichever comes first.
        const void *end = memchr(p, 0, list_size - pos);
        if (!end)
            return nullptr;
        if (strcmp(p, str) == 0)
            return p;
        pos += (size_t)((const char *)end - p) + 1;
    }
    return nullptr;
}
