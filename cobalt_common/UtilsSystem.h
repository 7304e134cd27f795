#ifndef COBALT_UTILS_SYSTEM_H
#define COBALT_UTILS_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix_registry.h"

namespace Utils {

// ---- Compression (zlib) ----

// zlib's one-call compress at the default level (zlib format). *dst_size holds
// the room in dst on entry and the compressed length on return.
bool CompressZlib(void *dst, unsigned long *dst_size, const void *src, uint64_t src_size);

// Inflates src into dst. window_bits goes to zlib's inflateInit2 unchanged
// (8..15 zlib format, -8..-15 raw deflate, +16 gzip, +32 automatic). True only
// when the whole stream was inflated into the room given; *dst_size receives
// the number of bytes produced either way. Both throw std::bad_alloc when
// zlib runs out of memory.
bool UncompressZlib(void *dst, unsigned *dst_size, const void *src, unsigned src_size, int window_bits);

// ---- Random numbers (the kernel's cryptographic generator) ----
// When the generator cannot be read these print a message and end the program.

// A value from min up to but not including max. max must be above min:
// anything else throws std::invalid_argument.
uint64_t RandomInt(uint64_t min, uint64_t max);

// A value from 0.0 to 1.0, both included, in steps of 1/65535.
float RandomProbability();

void GetRandomData(void *buf, size_t size);

// length letters 'A'..'Y' and 'a'..'y', drawn with RandomInt.
std::string RandomString(size_t length);

// length letters 'A'..'Z' and 'a'..'z' from the runtime's rand(), seeded
// with the time on the first call. Not for secrets.
std::string GetRandomString(size_t length);

// ---- Registry (see platform/posix_registry.h for the store) ----
// path names a value: what precedes its last separator is the key below
// root, what follows is the value's name (empty: the key's default value).
// Either slash may be used. A path without a separator fails at once.

// True only when the value exists and is exactly size bytes long. A shorter
// value is still read into buf.
bool GetRegistryValueBinary(HKEY root, const std::string &path, void *buf, size_t size);
bool SetRegistryValueBinary(HKEY root, const std::string &path, const void *buf, size_t size);

// True when the value is a string (REG_SZ) of at most 256 bytes, its
// terminating zero included; value receives the text up to the first zero.
// On failure value is left unchanged.
bool GetRegistryValueString(HKEY root, const std::string &path, std::string &value);

// ---- Processes ----
// The program runs without a shell: every argument reaches it unchanged, as
// one argument, whatever characters it holds. A program name without a slash
// is looked up on PATH.

// Runs the program and waits for it; its exit code, or -1 when it could not
// be started or did not exit normally (killed by a signal).
int RunCmd(const std::string &program, const std::vector<std::string> &args);

// With wait, as RunCmd. Without wait: 0 once the program runs, -1 when it
// could not be started.
int RunProgram(const std::string &program, const std::vector<std::string> &args, bool wait);

// ---- Executable version ----

// major + minor / 100 + build / 1000 from the file version of a PE file's
// version resource; 0.0 when there is none (or the file is not a PE file).
float GetExeVersion(const std::string &path);

// "0x%x_%d%s" of id, number and suffix, at most 47 characters.
std::string SSSSModelFileName(unsigned id, unsigned number, const char *suffix);

// ---- File comparison ----

// True when both are regular files of equal size and equal bytes.
bool CompareFiles(const std::string &path1, const std::string &path2);

// True when both files hold at least size bytes and their first size bytes
// are equal.
bool CompareFilesPartial(const std::string &path1, const std::string &path2, uint64_t size);

// ---- Application data ----

// The application-data folder: $APPDATA when set, else the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config). When neither can
// be found it prints "APPDATA doesn't exist in this system.\n" and throws
// std::runtime_error with that text.
std::string GetAppData();
bool AppDataFileExists(const std::string &name);
std::string GetAppDataPath(const std::string &name);

// ---- Temporary names ----

// Creates a new empty file (exclusively, mode 0600) in the temporary folder
// ($TMPDIR, else /tmp) and returns its name: the folder, up to three
// characters of prefix, eight hexadecimal digits, ".TMP" and suffix.
// "<NULL>" when no file could be created.
std::string GetTempFile(const std::string &prefix, const std::string &suffix);

// Creates a new empty file (exclusively, mode 0600) named by two random
// decimal numbers and the extension (a "." is put in front unless it has
// one), in the current folder or, with in_temp_folder, in its "temp" folder
// (made when missing; the name then starts with "temp/"), and returns the
// name. "<NULL>" when no file could be created.
std::string GetTempFileLocal(const std::string &extension, bool in_temp_folder);

} // namespace Utils

#endif
