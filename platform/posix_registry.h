#ifndef COBALT_PLATFORM_POSIX_REGISTRY_H
#define COBALT_PLATFORM_POSIX_REGISTRY_H

// A small file-backed stand-in for the registry of settings.
//
// The store lives in <configuration folder>/cobalt/registry (see
// posixenv::ConfigFolder). Each root key is a folder named after it, each key
// below it a sub-folder, and each value one file holding a short header (the
// bytes "CREG" and the value's type as a 32-bit little-endian word) followed
// by the value's data. Key paths use backslashes between their pieces, like
// the registry's own key paths; empty pieces and the pieces "." and ".." are
// refused, so a key path can never leave the store. Names are kept exactly as
// given (case matters); bytes other than letters, digits, "-", "_", "." and
// the space are written as %XX in the file names. Values are replaced
// atomically: a new file is written beside the old one and renamed over it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An open root key of the store. Only the predefined roots below are valid.
struct RegistryRoot;
typedef const RegistryRoot *HKEY;

extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_USERS;
extern const HKEY HKEY_CURRENT_CONFIG;

namespace posixreg {

// Value types, with the registry's numbers.
enum ValueType : uint32_t
{
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

enum class Status
{
    Ok,
    NotFound,   // no such key or value
    BadPath,    // unknown root, or a key path or name the store refuses
    MoreData,   // the value is longer than the room given
    NotEmpty,   // a key that still has sub-keys cannot be deleted
    Failed,     // the file system refused (permissions, damaged value file, ...)
};

// The folder that holds the store; empty when there is no configuration folder.
std::string StoreFolder();

// Creates the key (and every key above it) when missing and stores the value,
// replacing any value of that name. An empty name is the key's default value.
Status SetValue(HKEY root, const std::string &key, const std::string &name,
                uint32_t type, const void *data, size_t size);

// Reads a value. *size holds the room in buf on entry and the value's length
// on return, also when the result is MoreData (buf is then left untouched).
// type and buf may be null (buf null: only the length and type are asked for).
Status QueryValue(HKEY root, const std::string &key, const std::string &name,
                  uint32_t *type, void *buf, size_t *size);

bool KeyExists(HKEY root, const std::string &key);

// Names of the key's values (sorted by their stored form) or of its sub-keys.
Status ListValues(HKEY root, const std::string &key, std::vector<std::string> &names);
Status ListSubKeys(HKEY root, const std::string &key, std::vector<std::string> &names);

Status DeleteValue(HKEY root, const std::string &key, const std::string &name);

// Deletes a key together with its values; a key with sub-keys is refused
// (NotEmpty), and so is the root itself (BadPath).
Status DeleteKey(HKEY root, const std::string &key);

} // namespace posixreg

#endif
