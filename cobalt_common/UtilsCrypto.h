#ifndef COBALT_UTILS_CRYPTO_H
#define COBALT_UTILS_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {

// Digests of a buffer: 20 bytes of SHA-1, 16 bytes of MD5.
void Sha1(const void *data, unsigned size, uint8_t *digest);
void Md5(const void *data, unsigned size, uint8_t *digest);

// Digests of a whole file. False (digest untouched, nothing printed) when the
// file's size cannot be had, it cannot be opened or a read comes up short.
bool FileSha1(const std::string &path, uint8_t *digest);
bool FileMd5(const std::string &path, uint8_t *digest);

// AES over a buffer, in place; key_bits is 128, 192 or 256. Every function
// returns false, leaving the buffer as it was, for any other key length.
//
// ECB: size must be a multiple of 16 (a message is printed otherwise).
bool AesEcbEncrypt(void *buf, size_t size, const uint8_t *key, int key_bits);
bool AesEcbDecrypt(void *buf, size_t size, const uint8_t *key, int key_bits);
// CTR: any size; the same call decrypts. The 16 counter bytes are a 128-bit
// big-endian number, incremented per block; the caller's copy is not changed.
bool AesCtrEncrypt(void *buf, size_t size, const uint8_t *key, int key_bits, const uint8_t *counter);
// CBC: whole 16-byte blocks are chained from iv; a trailing partial block is
// left unchanged. iv is not changed.
bool AesCbcEncrypt(void *buf, size_t size, const uint8_t *key, int key_bits, const uint8_t *iv);
bool AesCbcDecrypt(void *buf, size_t size, const uint8_t *key, int key_bits, const uint8_t *iv);

} // namespace Utils

#endif
