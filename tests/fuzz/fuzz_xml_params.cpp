// XML parameter readers and the Base64 decoder over arbitrary documents.
#include "target.h"

#include "Utils.h"

#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Uses each input twice: first as Base64 text, where decoding, encoding and decoding again must
// agree, then as an XML document. For the document, the entry walks the children of the root and
// calls read_all for each child element and attribute name found there. read_all tries readers of
// many types on that one name, whatever its value looks like, and ignores the results, so
// mismatched types are exercised too.
void read_all(const TiXmlElement *obj, const char *name)
{
    uint32_t u32;
    uint64_t u64;
    uint16_t u16;
    uint8_t u8;
    int32_t s32;
    float f;
    bool b;
    uint8_t guid[16];
    std::string s;
    Utils::ReadParamString(obj, name, s);
    Utils::ReadParamUnsigned(obj, name, &u32);
    Utils::ReadParamUnsigned(obj, name, &u64);
    Utils::ReadParamUnsigned(obj, name, &u16);
    Utils::ReadParamUnsigned(obj, name, &u8);
    Utils::ReadParamSigned(obj, name, &s32);
    Utils::ReadParamFloat(obj, name, &f);
    Utils::ReadParamBoolean(obj, name, &b);
    Utils::ReadParamGUID(obj, name, guid);
    Utils::ReadAttrUnsigned(obj, name, &u16);
    Utils::ReadAttrFloat(obj, name, &f);

    uint64_t size = 0;
    // The returned array is owned here, and unique_ptr frees it with delete[].
    std::unique_ptr<uint8_t[]> blob(Utils::ReadParamBlob(obj, name, &size));

    std::vector<uint8_t> l8;
    std::vector<float> lf;
    std::vector<int32_t> ls;
    float arr[3];
    Utils::ReadParamMultipleUnsigned(obj, name, l8);
    Utils::ReadParamMultipleFloats(obj, name, lf);
    Utils::ReadParamMultipleFloats(obj, name, arr, 3);
    Utils::ReadAttrMultipleSigned(obj, name, ls);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    uint64_t decoded_size = 0;
    std::unique_ptr<uint8_t[]> decoded(Utils::Base64Decode(text, &decoded_size));
    if (decoded)
    {
        // Whatever decodes must encode back to the same bytes.
        std::string again = Utils::Base64Encode(decoded.get(), decoded_size, true);
        uint64_t again_size = 0;
        std::unique_ptr<uint8_t[]> back(Utils::Base64Decode(again, &again_size));
        // Sizes are compared before memcmp, so it never reads past the end of a shorter second
        // block.
        if (!back || again_size != decoded_size || memcmp(back.get(), decoded.get(), decoded_size) != 0)
            __builtin_trap();
    }

    TiXmlDocument doc;
    // Parse takes a C string and so stops at the first zero byte; the decoder above was given the
    // whole text.
    doc.Parse(text.c_str());
    if (doc.Error())
        return 0;

    TiXmlHandle handle(&doc);
    TiXmlElement *root = Utils::FindRoot(&handle, "Doc");
    if (!root)
        return 0;
    for (const TiXmlElement *obj = root->FirstChildElement(); obj; obj = obj->NextSiblingElement())
    {
        // Names come from the document itself, so lookups have something to find. The first seed
        // gives six calls: A, B, C and G here, then idx and list below.
        for (const TiXmlElement *param = obj->FirstChildElement(); param; param = param->NextSiblingElement())
            read_all(obj, param->Value());
        for (const TiXmlAttribute *attr = obj->FirstAttribute(); attr; attr = attr->Next())
            read_all(obj, attr->Name());
    }
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    // The last seed has no markup and serves the Base64 half.
    const char *seeds[] = {
        // One document over two lines.
        ("<Doc><Obj idx=\"3\" list=\"1, 2, 3\"><A value=\"0x10\"/><B value=\"1.5, NULL, 2\"/>"
         "<C><![CDATA[\nYWJj\n]]></C><G value=\"00010203-0405-0607-0809-0a0b0c0d0e0f\"/></Obj></Doc>"),
        "<Doc><Obj><T value=\"TRUE\"/><F value=\"-1e39\"/><N value=\"NULL\"/></Obj></Doc>",
        "YWJjZGVm\nYQ==\n",
    };
    std::vector<std::vector<uint8_t>> out;
    for (const char *s : seeds)
        out.emplace_back(s, s + std::string(s).size());
    return out;
}
