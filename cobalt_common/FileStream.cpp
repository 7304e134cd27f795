/*
 * Serves a stream straight from a stdio file, or from a region of it. file_pos counts from
 * region_start, and SetFileOffset is given the sum of the two. Read and Write first pass InRegion
 * and PrepareIo, and advance file_pos only after a full transfer. Save and SaveToFile go through
 * the whole stream from its start and then put the position back. LoadFromFile must succeed before
 * the others can transfer anything.
 */
#include "FileStream.h"
#include "Utils.h"
#include "debug.h"

#include <sys/stat.h>

namespace {

// stdio needs a seek between a write and a following read (and back), so
// the direction of the last transfer is tracked.
enum { kIoNone, kIoRead, kIoWrite };

} // namespace

FileStream::FileStream(const std::string &mode)
    : file(nullptr), mode(mode), file_size(0), file_pos(0), capacity(0), region_start(0), file_length(0),
      region_set(false), last_io(kIoNone)
{
    Reset();
}

FileStream::~FileStream()
{
    Reset();
}

void FileStream::Reset()
{
    big_endian = false;
    Close();
}

// mode and path survive, since Reopen needs the path after closing.
void FileStream::Close()
{
    if (file)
    {
        fclose(file);
        file = nullptr;
    }
    file_size = file_pos = capacity = region_start = file_length = 0;
    region_set = false;
    last_io = kIoNone;
}

bool FileStream::SetFileOffset(uint64_t offset)
{
    if (offset > uint64_t(INT64_MAX) || fseeko(file, off_t(offset), SEEK_SET) != 0)
        return false;
    // A seek satisfies stdio's rule, so the next transfer may go either way without another one.
    last_io = kIoNone;
    return true;
}

bool FileStream::PrepareIo(int direction)
{
    if (last_io != kIoNone && last_io != direction)
    {
        if (!SetFileOffset(region_start + file_pos))
            return false;
    }
    last_io = direction;
    return true;
}

// With a region set, a transfer must end within it.
bool FileStream::InRegion(size_t size) const
{
    if (!region_set)
        return true;
    // Testing file_pos first keeps the subtraction from wrapping. With capacity 100 and position
    // 90, 10 bytes pass and 11 fail.
    return file_pos <= capacity && size <= capacity - file_pos;
}

bool FileStream::LoadFromFile(const std::string &new_path, bool show_errors)
{
    // The caller's byte order stays: only Reset and construction clear it.
    Close();

    FILE *f = nullptr;
    if (!mode.empty())
    {
        if (mode[0] == 'w')
            f = Utils::fopen_create_path(new_path, mode.c_str());
        else
            f = fopen(new_path.c_str(), mode.c_str());
    }

    // The length is found by seeking to the end, so a file that cannot seek is refused. The
    // members are set only once every step has succeeded; on failure the stream stays closed.
    if (f && fseeko(f, 0, SEEK_END) == 0)
    {
        off_t len = ftello(f);
        if (len >= 0 && fseeko(f, 0, SEEK_SET) == 0)
        {
            file = f;
            file_length = capacity = file_size = uint64_t(len);
            region_start = file_pos = 0;
            path = new_path;
            return true;
        }
    }

    if (f)
        fclose(f);

    if (show_errors)
        DebugPrintf("%s: Cannot open file \"%s\"\n", "virtual bool FileStream::LoadFromFile(const string&, bool)",
                    new_path.c_str());
    return false;
}

bool FileStream::Reopen(const std::string &new_mode)
{
    if (!file)
        return false;

    // Closing first flushes buffered writes, so the reopened file is measured with them. If the
    // new open fails, the stream is left closed.
    Close();
    mode = new_mode;
    return LoadFromFile(path, false);
}

bool FileStream::SetRegion(uint64_t start, uint64_t size)
{
    // start counts from the beginning of the file, not of the current region. In a 100-byte file,
    // start 90 leaves 10 bytes, so size 20 is refused.
    if (start > file_length || size > file_length - start)
        return false;

    region_start = start;
    capacity = file_size = size;
    region_set = true;
    return Seek(0, 0);
}

uint64_t FileStream::GetSize() const
{
    return file_size;
}

uint64_t FileStream::Tell()
{
    return file_pos;
}

bool FileStream::Resize(uint64_t size)
{
    if (size > capacity)
        return false;

    file_size = size;
    if (file_pos > size)
    {
        if (file && SetFileOffset(region_start + size))
            file_pos = size;
        else
            return false;
    }
    return true;
}

bool FileStream::Read(void *dst, size_t size)
{
    if (!file || !InRegion(size) || !PrepareIo(kIoRead))
        return false;

    if (fread(dst, 1, size, file) != size)
    {
        // After a short read the file offset may have moved but file_pos has not. Clearing the
        // end-of-file or error flag and seeking back lets a later call start where this one did.
        clearerr(file);
        SetFileOffset(region_start + file_pos);
        return false;
    }

    file_pos += size;
    return true;
}

bool FileStream::Write(const void *src, size_t size)
{
    if (!file || !InRegion(size) || !PrepareIo(kIoWrite))
        return false;

    if (fwrite(src, 1, size, file) != size)
    {
        clearerr(file);
        SetFileOffset(region_start + file_pos);
        return false;
    }

    file_pos += size;
    if (file_pos > file_size)
    {
        file_size = file_pos;
        // Reached only without a region, as InRegion otherwise keeps file_pos within capacity.
        if (file_size > capacity)
            capacity = file_size;
    }
    return true;
}

bool FileStream::Seek(int64_t offset, int whence)
{
    uint64_t target;

    switch (whence)
    {
        case 0: target = uint64_t(offset); break;
        case 1: target = file_pos + uint64_t(offset); break;
        case 2: target = file_size + uint64_t(offset); break;
        default: return false;
    }

    if (!file || target > file_size)
        return false;

    if (!SetFileOffset(region_start + target))
        return false;

    file_pos = target;
    return true;
}

uint8_t *FileStream::Save(size_t *size)
{
    if (!file || file_size == 0)
        return nullptr;

    const uint64_t saved = file_pos;
    uint8_t *buf = nullptr;

    if (Seek(0, 0))
    {
        buf = new uint8_t[file_size];
        if (Read(buf, file_size))
        {
            *size = file_size;
        }
        else
        {
            delete[] buf;
            buf = nullptr;
        }
    }

    if (SetFileOffset(region_start + saved))
        file_pos = saved;
    return buf;
}

bool FileStream::SaveToFile(const std::string &out_path, bool show_errors, bool create_path)
{
    static const char *kSignature = "virtual bool FileStream::SaveToFile(const string&, bool, bool)";

    if (!file)
        return false;

    // Opening the stream's own file for writing would empty it before the
    // copy could read it.
    struct stat own, other;
    // Comparing device and inode also catches the same file under another name or link. A target
    // that does not exist fails stat and passes.
    if (fstat(fileno(file), &own) == 0 && stat(out_path.c_str(), &other) == 0 && own.st_dev == other.st_dev &&
        own.st_ino == other.st_ino)
    {
        if (show_errors)
            DebugPrintf("%s: Cannot save file \"%s\" onto itself.\n", kSignature, out_path.c_str());
        return false;
    }

    FILE *out = create_path ? Utils::fopen_create_path(out_path, "wb") : fopen(out_path.c_str(), "wb");
    if (!out)
    {
        if (show_errors)
            DebugPrintf("%s: Cannot open/create file \"%s\"\n", kSignature, out_path.c_str());
        return false;
    }

    const uint64_t saved = file_pos;
    bool ok = Seek(0, 0);
    if (ok)
        ok = Utils::DoCopyFile(file, out, file_size);
    // fclose writes out the last buffered bytes, so a full disk may show only here.
    if (fclose(out) != 0)
        ok = false;

    if (SetFileOffset(region_start + saved))
        file_pos = saved;
    return ok;
}
