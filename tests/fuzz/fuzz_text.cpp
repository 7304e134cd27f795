// Text readers over arbitrary bytes: numbers, vector lists, identifiers,
// byte strings, UTF-8 and path splitting must never read outside their input.
#include "target.h"

#include "Utils.h"

#include <string>

// Copies the input, zero bytes included, into one string and runs each reader on it. Results are
// dropped, so bad accesses show only as crashes or sanitizer reports; the exception is the GUID
// reader, whose answer is checked. TrimString and Replace work on copies, which leaves text
// unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    Utils::GetUnsigned(text, 1);
    Utils::GetUnsigned64(text, 1);
    Utils::GetSigned(text, 1);
    Utils::GetBoolean(text, true);
    Utils::GetFloat(text, 1.0f);

    std::vector<float> floats;
    Utils::GetVectors2DFromString(text, floats);
    Utils::GetVectors3DFromString(text, floats);
    Utils::GetVectors4DFromString(text, floats);

    uint8_t guid[16];
    // Accepted text must print back as its own lower-case form; the && keeps guid from being read
    // when parsing failed.
    if (Utils::String2GUID(guid, text) && Utils::GUID2String(guid) != Utils::ToLowerCase(text))
        __builtin_trap();

    uint8_t buf[8];
    // size % 9 asks for 0 to 8 bytes, never more than buf holds: an input of 20 bytes asks for 2.
    Utils::BinaryStringToBuf(text, buf, size % 9);

    std::u16string wide = Utils::Utf8ToUcs2(text);
    Utils::Ucs2ToUtf8(wide);

    std::vector<std::string> list;
    Utils::GetMultipleStrings(text, list, ',', true);
    Utils::GetMultipleStrings(text, list, std::string(", "), false);

    std::string trimmed = text;
    Utils::TrimString(trimmed, true, true);
    std::string replaced = text;
    Utils::Replace(replaced, "a", "aa");

    Utils::NormalizePath(text);
    Utils::GetDirNameString(text);
    Utils::GetFileNameString(text);
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    const char *seeds[] = {
        "{ 1.0, 2.0, 3.0 }, { 4.0, 5.0, 6.0 }",
        "00010203-0405-0607-0809-0a0b0c0d0e0f",
        "0x01 0xAB 0xcd",
        "0x1F",
        "-2147483648",
        "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
        " 1, NULL ,,3 ",
        "C:\\models\\\\x.g1m",
    };
    std::vector<std::vector<uint8_t>> out;
    // The range ends before the terminator, so no seed gains a trailing zero byte.
    for (const char *s : seeds)
        out.emplace_back(s, s + std::string(s).size());
    return out;
}
