// Compression, random numbers, registry values, child processes and
// executable versions.
#include "Utils.h"
#include "debug.h"

#include "platform/pe_version.h"
#include "platform/posix_process.h"
#include "platform/posix_random.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <zlib.h>

namespace {

// zlib's allocator: items × size bytes from malloc, the product checked so
// that it cannot wrap.
voidpf zalloc(voidpf /*opaque*/, uInt items, uInt size)
{
    size_t total;
    // Z_NULL makes zlib report Z_MEM_ERROR, which UncompressZlib turns into std::bad_alloc.
    if (__builtin_mul_overflow(static_cast<size_t>(items), static_cast<size_t>(size), &total))
        return Z_NULL;
    return malloc(total);
}

// Must stay paired with zalloc: blocks come from malloc, so they go back through free.
void zfree(voidpf /*opaque*/, voidpf block)
{
    free(block);
}

// Returns only with buf filled, so callers use the bytes without a check. The caller text serves
// the error message alone.
void RandomBytes(const char *caller, void *buf, size_t size)
{
    if (!posixrandom::Fill(buf, size))
    {
        DebugPrintf("%s: CryptGenRandom error\n", caller);
        exit(-1);
    }
}

// Splits a registry value path into key and value name at its last
// backslash (after turning slashes into backslashes).
bool SplitRegistryPath(const std::string &path, std::string &key, std::string &name)
{
    // For example, "Software/App/Width" gives the key "Software\App" and the name "Width". A
    // trailing separator leaves the name empty.
    std::string p = Utils::WindowsPath(path);
    size_t pos = p.rfind('\\');
    if (pos == std::string::npos)
        return false;
    key = p.substr(0, pos);
    name = p.substr(pos + 1);
    return true;
}

} // namespace

namespace Utils {

bool CompressZlib(void *dst, unsigned long *dst_size, const void *src, uint64_t src_size)
{
    // The size check matters where unsigned long has 32 bits: the cast to uLong below would
    // otherwise cut the length.
    if (!dst_size || src_size > ULONG_MAX)
        return false;
    // compress updates this copy, so *dst_size keeps the caller's value unless the call succeeds.
    uLongf out = *dst_size;
    int r = compress(static_cast<Bytef *>(dst), &out, static_cast<const Bytef *>(src), static_cast<uLong>(src_size));
    if (r == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (r != Z_OK)
        return false;
    *dst_size = out;
    return true;
}

bool UncompressZlib(void *dst, unsigned *dst_size, const void *src, unsigned src_size, int window_bits)
{
    if (!dst_size)
        return false;

    z_stream strm;
    memset(&strm, 0, sizeof(strm));
    // zlib declares next_in without const by default, hence the const_cast; inflate only reads the
    // input.
    strm.next_in = static_cast<Bytef *>(const_cast<void *>(src));
    strm.avail_in = src_size;
    strm.next_out = static_cast<Bytef *>(dst);
    strm.avail_out = *dst_size;
    strm.zalloc = zalloc;
    strm.zfree = zfree;
    strm.opaque = Z_NULL;

    // inflateInit2 reads the allocator fields, so they are set before it. When it fails there is
    // no inflate state for inflateEnd to release.
    const int init = inflateInit2(&strm, window_bits);
    if (init == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (init != Z_OK)
        return false;

    // Z_STREAM_END only when the stream is complete and fit in the room.
    int r = inflate(&strm, Z_FINISH);
    *dst_size = static_cast<unsigned>(strm.total_out);
    // inflateEnd runs before r is examined, so zlib's state is released even when the next test
    // throws.
    bool ended = inflateEnd(&strm) == Z_OK;
    if (r == Z_MEM_ERROR)
        throw std::bad_alloc();
    // Input that stops early or output that does not fit leaves r at another code, and the result
    // is false.
    return r == Z_STREAM_END && ended;
}

uint64_t RandomInt(uint64_t min, uint64_t max)
{
    // Equal bounds would make the modulo below divide by zero, and a smaller max would wrap the
    // unsigned subtraction.
    if (max <= min)
        throw std::invalid_argument("Utils::RandomInt: max must be above min");

    uint64_t r;
    RandomBytes("uint64_t Utils::RandomInt(uint64_t, uint64_t)", &r, sizeof(r));
    // The remainder runs from 0 to max - min - 1. With min 65, max 90 and r 52, 52 % 25 is 2 and
    // the result is 67.
    return min + (r % (max - min));
}

float RandomProbability()
{
    uint16_t r;
    RandomBytes("float Utils::RandomProbability()", &r, sizeof(r));
    return static_cast<float>(r / 65535.0);
}

void GetRandomData(void *buf, size_t size)
{
    RandomBytes("void Utils::GetRandomData(void*, size_t)", buf, size);
}

std::string RandomString(size_t length)
{
    std::string s;
    s.reserve(length);
    for (size_t i = 0; i < length; i++)
    {
        // The low bit picks the case; the range 0x10000 is even, so both cases are equally likely.
        // Each letter takes two draws.
        if (RandomInt(0, 0x10000) & 1)
            s += static_cast<char>(RandomInt(65, 90));
        else
            s += static_cast<char>(RandomInt(97, 122));
    }
    return s;
}

std::string GetRandomString(size_t length)
{
    // Seeding happens once per process: seeding on each call would repeat the same string for
    // calls within one second.
    static bool started = false;
    if (!started)
    {
        srand(static_cast<unsigned>(time(nullptr)));
        started = true;
    }

    std::string s;
    s.reserve(length);
    for (size_t i = 0; i < length; i++)
    {
        if (rand() & 1)
            s += static_cast<char>('A' + rand() % 26);
        else
            s += static_cast<char>('a' + rand() % 26);
    }
    return s;
}

bool GetRegistryValueBinary(HKEY root, const std::string &path, void *buf, size_t size)
{
    std::string key, name;
    if (!SplitRegistryPath(path, key, name))
        return false;

    size_t length = size;
    // length goes in as the room in buf and comes back as the value's length, which must then
    // equal size. The type is not asked for, so it plays no part in the result.
    posixreg::Status st = posixreg::QueryValue(root, key, name, nullptr, buf, &length);
    return st == posixreg::Status::Ok && length == size;
}

bool SetRegistryValueBinary(HKEY root, const std::string &path, const void *buf, size_t size)
{
    std::string key, name;
    if (!SplitRegistryPath(path, key, name))
        return false;
    return posixreg::SetValue(root, key, name, posixreg::REG_BINARY, buf, size) == posixreg::Status::Ok;
}

bool GetRegistryValueString(HKEY root, const std::string &path, std::string &value)
{
    std::string key, name;
    if (!SplitRegistryPath(path, key, name))
        return false;

    char buf[256] = {};
    size_t length = sizeof(buf);
    uint32_t type = posixreg::REG_NONE;
    if (posixreg::QueryValue(root, key, name, &type, buf, &length) != posixreg::Status::Ok ||
        type != posixreg::REG_SZ)
        return false;

    // strnlen stops at length, so a value stored without a terminating zero is not read past its
    // end.
    value.assign(buf, strnlen(buf, length));
    return true;
}

int RunCmd(const std::string &program, const std::vector<std::string> &args)
{
    return posixprocess::Run(program, args, true);
}

int RunProgram(const std::string &program, const std::vector<std::string> &args, bool wait)
{
    return posixprocess::Run(program, args, wait);
}

float GetExeVersion(const std::string &path)
{
    pever::FixedFileInfo info;
    // The order of the tests matters: info is looked at only after the read reports Found.
    if (pever::ReadFixedFileInfo(path, info) != pever::VersionStatus::Found ||
        info.signature != pever::fixed_file_info_signature)
        return 0.0f;

    float major = static_cast<float>(info.file_version_ms >> 16);
    // Each version word packs two 16-bit numbers; the low half of file_version_ls is not used.
    // With file_version_ms 0x00010005 and file_version_ls 0x00070000 the result is 1 + 0.05 +
    // 0.007, about 1.057.
    float minor = static_cast<float>(info.file_version_ms & 0xFFFF);
    float build = static_cast<float>(info.file_version_ls >> 16);
    return major + minor / 100.0f + build / 1000.0f;
}

std::string SSSSModelFileName(unsigned id, unsigned number, const char *suffix)
{
    char buf[48];
    // snprintf cuts a long suffix to fit buf, and a null suffix counts as empty. For example, id
    // 255, number 3 and suffix "_a" give "0xff_3_a".
    snprintf(buf, sizeof(buf), "0x%x_%d%s", id, static_cast<int>(number), suffix ? suffix : "");
    return buf;
}

} // namespace Utils
