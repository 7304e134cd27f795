/*
 * Runs the FBX reader on sample files, on binary and ASCII input built in memory, and on
 * deliberately damaged copies of that input. A test obtains bytes, parses them into an FbxDocument
 * plus an error string, then inspects the record tree by name or looks for a phrase in the error.
 * Binary input is encoded from a tree of records, so that tree doubles as the expected result, and
 * damage is written at offsets worked out from the layout. Two routes are held to the same values
 * and messages: ParseDocument decodes arrays at once, while ParseOwnedDocument leaves them
 * compressed until a PropArray call wants them.
 */
#include "platform/fbx/FbxReader.h"

#include "fbx_samples.h"
#include "fixtures/fbx_bytes.h"
#include "fixtures/fbx_view.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using fbxfile::FbxDocument;
using fbxfile::FbxProperty;
using fbxfile::FbxRecord;
using fbxbytes::Rec;
using fbxview::ExpectSameTree;

namespace {

std::vector<uint8_t> ReadBytes(const std::string &path)
{
    // A file that cannot be opened gives an empty vector rather than an error, which is why
    // callers assert that the result is not empty or expect the parse to succeed. Binary mode
    // keeps line endings untouched, so ASCII samples reach the parser byte for byte.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Bytes(const std::string &text)
{
    // Built from the iterator range, not from a C string, so embedded zero bytes would survive.
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool Parse(const std::vector<uint8_t> &data, FbxDocument &doc, std::string &error)
{
    // The eager route: array values are in the document when this returns. Several tests pass a
    // temporary vector and read doc afterwards, so they rely on the document not pointing back
    // into data.
    return fbxfile::ParseDocument(data.data(), data.size(), doc, error);
}

// Walks a path of child names from the top level.
const FbxRecord *At(const FbxDocument &doc, std::initializer_list<const char *> path)
{
    // Points at the list to search next. It moves down to the children of the record just found,
    // so nothing is copied and the result points into doc, which has to outlive it.
    const std::vector<FbxRecord> *level = &doc.records;
    const FbxRecord *r = nullptr;
    for (const char *name : path)
    {
        r = fbxfile::FindRecord(*level, name);
        // The first missing name ends the walk. An empty path also gives null, because r is not
        // set before the loop.
        if (!r)
            return nullptr;
        level = &r->children;
    }
    return r;
}

size_t CountRecords(const std::vector<FbxRecord> &records, const std::string &name)
{
    size_t n = 0;
    // The children of a matching record are searched too, so a name nested inside itself counts at
    // both levels. The comparison adds 1 or 0 for the record itself.
    for (const FbxRecord &r : records)
        n += (r.name == name) + CountRecords(r.children, name);
    return n;
}

// A small tree with every property kind.
std::vector<FbxRecord> SampleTree()
{
    // The two byte-sized array kinds are filled in by hand: the type letter tells them apart,
    // while both keep their elements in ab. The 250 would come back changed if bytes were treated
    // as signed.
    FbxProperty bytes;
    bytes.type = 'c';
    bytes.ab = {1, 2, 250};
    FbxProperty bools;
    bools.type = 'b';
    bools.ab = {1, 0, 1};
    // 300 doubles take 2400 bytes, far more than the other arrays here. Multiples of 0.5 are exact
    // in binary, so a round trip can be compared without a tolerance.
    std::vector<double> many(300);
    for (size_t k = 0; k < many.size(); k++)
        many[k] = k * 0.5;
    // Values are picked for their edges. The 11-character name and the 2-byte raw value contain a
    // zero byte and so need an explicit length, 1234567890123 and 46186158000 do not fit 32 bits,
    // and the last array has no elements.
    return {
        Rec("Header", {FbxProperty::Int(7500)}),
        Rec("Objects", {},
            {Rec("Model",
                 {FbxProperty::Long(1234567890123LL), FbxProperty::String(std::string("Bone\0\1Model", 11)),
                  FbxProperty::String("LimbNode")},
                 {Rec("Version", {FbxProperty::Int(232)}),
                  Rec("Flags", {FbxProperty::Bool(true), FbxProperty::Short(-3), FbxProperty::Float(1.5f),
                                FbxProperty::Double(-2.25), FbxProperty::Raw(std::string("\0\xff", 2))}),
                  Rec("Properties70", {}, {}, true)}),
             Rec("Arrays",
                 {FbxProperty::Ints({1, -2, 3}), FbxProperty::Longs({-1, 46186158000LL}),
                  FbxProperty::Floats({0.5f, -1.0f}), FbxProperty::Doubles(many), bytes, bools,
                  FbxProperty::Doubles({})})}),
        Rec("Empty", {}, {}, true),
    };
}

} // namespace

// ------------------------------------------------------------ sample files

TEST(FbxParseSamples, EverySampleLoads)
{
    COBALT_NEED_FBX_SAMPLES();
    struct Case { const char *file; bool binary; uint32_t version; };
    // The expected version is the number in the file name, and binary says which of the two
    // parsers has to be chosen from the content alone.
    const Case cases[] = {
        {"blender_293_half_skinned_7400_binary.fbx", true, 7400},
        {"max_transformed_skin_7500_ascii.fbx", false, 7500},
        {"max_transformed_skin_7500_binary.fbx", true, 7500},
        {"maya_anim_extrapolation_7100_binary.fbx", true, 7100},
        {"maya_anim_extrapolation_7200_ascii.fbx", false, 7200},
        {"maya_anim_interpolation_7700_ascii.fbx", false, 7700},
        {"maya_anim_interpolation_7700_binary.fbx", true, 7700},
        {"maya_anim_layers_7500_binary.fbx", true, 7500},
        {"maya_character_7500_binary.fbx", true, 7500},
        {"maya_transform_animation_7500_ascii.fbx", false, 7500},
        {"maya_transform_animation_7500_binary.fbx", true, 7500},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> data = ReadBytes(fbxsamples::Path(c.file));
        // Stops here when the file could not be read, so that a missing sample is not reported as
        // a parse error.
        ASSERT_FALSE(data.empty());
        FbxDocument doc;
        std::string error;
        ASSERT_TRUE(Parse(data, doc, error)) << error;
        EXPECT_EQ(doc.binary, c.binary);
        EXPECT_EQ(doc.version, c.version);
        for (const char *top : {"FBXHeaderExtension", "GlobalSettings", "Objects", "Connections"})
            EXPECT_NE(fbxfile::FindRecord(doc.records, top), nullptr) << top;
        // The whole tree is searched, since these records are looked for below the top level.
        EXPECT_GT(CountRecords(doc.records, "C"), 0u);
    }
}

TEST(FbxParseSamples, DamagedAsciiSampleFailsWithMessage)
{
    COBALT_NEED_FBX_SAMPLES();
    std::vector<uint8_t> data = ReadBytes(fbxsamples::Path("synthetic_truncated_quot_fail_7500_ascii.fbx"));
    ASSERT_FALSE(data.empty());
    FbxDocument doc;
    std::string error;
    EXPECT_FALSE(Parse(data, doc, error));
    // The text and the line number are both pinned: an error raised for another reason, or at the
    // wrong place, would fail the test too.
    EXPECT_NE(error.find("unterminated string"), std::string::npos) << error;
    EXPECT_NE(error.find("line 358"), std::string::npos) << error;
}

// The binary and ASCII forms of one Maya scene hold the same curves.
TEST(FbxParseSamples, BinaryAndAsciiSamplesAgreeOnCurves)
{
    COBALT_NEED_FBX_SAMPLES();
    // Extracts the key times and values of the curves in file order. The lambda returns a value,
    // so it can use only EXPECT checks; the ASSERT macros return without one and would not compile
    // here.
    auto curves = [](const char *file) {
        FbxDocument doc;
        std::string error;
        // The byte buffer is a temporary that is gone after this statement, while doc is read
        // below. That works because the eager parse holds decoded values of its own.
        EXPECT_TRUE(Parse(ReadBytes(fbxsamples::Path(file)), doc, error)) << error;
        std::vector<std::pair<std::vector<int64_t>, std::vector<float>>> out;
        const FbxRecord *objects = fbxfile::FindRecord(doc.records, "Objects");
        if (!objects)
            return out;
        for (const FbxRecord &o : objects->children)
        {
            if (o.name != "AnimationCurve")
                continue;
            std::vector<int64_t> t;
            std::vector<float> v;
            const FbxRecord *kt = fbxfile::FindChild(o, "KeyTime");
            const FbxRecord *kv = fbxfile::FindChild(o, "KeyValueFloat");
            const FbxRecord *kd = fbxfile::FindChild(o, "KeyAttrDataFloat");
            EXPECT_TRUE(kt && kv && kd);
            // EXPECT records the failure but carries on, so this check is what keeps the null
            // pointers from being used below.
            if (!kt || !kv || !kd)
                continue;
            EXPECT_TRUE(fbxfile::PropArrayInt64(kt->props.at(0), t));
            EXPECT_TRUE(fbxfile::PropArrayFloat(kv->props.at(0), v));
            // Weights of 1/3 each are the bit pattern 0x0D050D05 in the third slot.
            std::vector<float> data;
            EXPECT_TRUE(fbxfile::PropArrayFloat(kd->props.at(0), data));
            // The data comes in groups of four floats; only the first group's third slot is looked
            // at below.
            EXPECT_EQ(data.size() % 4, 0u);
            if (data.size() >= 4)
            {
                uint32_t bits;
                // Copies the bits out instead of comparing floats, because the slot packs two
                // 16-bit weights: 0x0D05 is 3333, one third in ten-thousandths, once in each half.
                // Read as a float it would be a meaningless tiny number.
                memcpy(&bits, &data[2], 4);
                EXPECT_EQ(bits, 0x0D050D05u);
            }
            out.emplace_back(t, v);
        }
        return out;
    };
    auto bin = curves("maya_transform_animation_7500_binary.fbx");
    auto txt = curves("maya_transform_animation_7500_ascii.fbx");
    // The fixed count keeps two empty results from passing as equal. Curves are then matched by
    // position, so both files have to list them in the same order.
    ASSERT_EQ(bin.size(), 10u);
    ASSERT_EQ(bin.size(), txt.size());
    for (size_t k = 0; k < bin.size(); k++)
    {
        EXPECT_EQ(bin[k].first, txt[k].first);
        EXPECT_EQ(bin[k].second, txt[k].second);
    }
}

// ------------------------------------------------------------ binary

TEST(FbxParse, BinaryRoundTripsEveryPropertyKind)
{
    const std::vector<FbxRecord> tree = SampleTree();
    // The versions lie on both sides of 7500, where the fields of a record header grow from 4 to 8
    // bytes, so both header sizes are read with compressed and with raw arrays.
    for (uint32_t version : {7100u, 7400u, 7500u, 7700u})
        for (bool deflate : {false, true})
        {
            SCOPED_TRACE(std::to_string(version) + (deflate ? " deflated" : " raw"));
            std::vector<uint8_t> data = fbxbytes::EncodeBinary(tree, version, deflate);
            FbxDocument doc;
            std::string error;
            ASSERT_TRUE(Parse(data, doc, error)) << error;
            EXPECT_TRUE(doc.binary);
            EXPECT_EQ(doc.version, version);
            ExpectSameTree(tree, doc.records);
        }
}

TEST(FbxParse, BinaryDamageFailsWithMessage)
{
    const std::vector<FbxRecord> tree = {
        Rec("Objects", {}, {Rec("Curve", {FbxProperty::Doubles({1, 2, 3, 4, 5, 6, 7})})})};
    // Both encodings are kept because some damage makes sense in only one of them: a zlib stream
    // exists only in the deflated file, a raw length only in the other.
    const std::vector<uint8_t> good = fbxbytes::EncodeBinary(tree, 7500, true);
    const std::vector<uint8_t> goodRaw = fbxbytes::EncodeBinary(tree, 7500, false);
    // The array header: count 7, encoding 1 (deflated) or 0 (raw).
    const size_t zArray = fbxbytes::Find(good, {7, 0, 0, 0, 1, 0, 0, 0});
    const size_t rawArray = fbxbytes::Find(goodRaw, {7, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_NE(zArray, SIZE_MAX);
    ASSERT_NE(rawArray, SIZE_MAX);
    // The file header takes 27 bytes. A record header in version 7500 takes 25: end offset at +0,
    // property count at +8, property list length at +16, each 8 bytes, then the name length at
    // +24. The name follows at +25, so after the 7 letters of Objects its child starts at 27 + 25
    // + 7 = 59.
    const size_t objects = 27;      // first record
    const size_t curve = 27 + 25 + 7;   // its first child

    struct Case { const char *what; bool raw; size_t at; std::vector<uint8_t> bytes; const char *message; };
    // Seven doubles are 56 bytes. A count of 8 asks for 64 and comes up short, 6 asks for 48 and
    // leaves bytes over, and a raw length of 55 contradicts 7 x 8. In the property list cases, 3
    // bytes hold the type letter but not the 12-byte array header, and 2 bytes are claimed by
    // Objects, which has no properties.
    const Case cases[] = {
        {"count above the inflated size", false, zArray, {8, 0, 0, 0}, "shorter than its count"},
        {"count below the inflated size", false, zArray, {6, 0, 0, 0}, "longer than its count"},
        {"lying huge count", false, zArray, {0xFF, 0xFF, 0xFF, 0xFF}, "too small for its count"},
        {"unknown encoding", false, zArray + 4, {2}, "unknown array encoding"},
        {"damaged zlib stream", false, zArray + 12, {0x00, 0x00}, "damaged compressed array"},
        {"raw length not count x size", true, rawArray + 8, {55}, "raw array length"},
        {"raw length past the record", true, rawArray + 8, {0xFF, 0xFF, 0xFF, 0x7F}, "runs past"},
        {"end offset past the file", false, objects, {0xFF, 0xFF, 0xFF, 0xFF}, "end offset out of range"},
        {"child end offset past its parent", false, curve + 1, {0x10}, "end offset out of range"},
        {"end offset pointing back", false, curve, {1, 0, 0, 0, 0, 0, 0, 0}, "end offset out of range"},
        {"lying property count", false, curve + 8, {0xFF, 0xFF}, "property count"},
        {"property list too short", false, curve + 16, {3}, "truncated array header"},
        {"property list longer than its properties", false, objects + 16, {2}, "length does not match"},
        {"unknown property type", false, curve + 25 + 5, {'Q'}, "unknown property type"},
        {"name past the record", false, curve + 24, {0xF0}, "name runs past"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = c.raw ? goodRaw : good;
        // Keeps the overwrite inside the buffer. The bytes are replaced in place and the size
        // stays the same, so the other fields still describe the file correctly and the patched
        // one alone causes the failure.
        ASSERT_LE(c.at + c.bytes.size(), data.size());
        memcpy(&data[c.at], c.bytes.data(), c.bytes.size());
        FbxDocument doc;
        std::string error;
        EXPECT_FALSE(Parse(data, doc, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Binary errors name a byte offset, where the ASCII ones name a line.
        EXPECT_NE(error.find("offset"), std::string::npos) << error;
    }
}

// The arrays of a document that keeps its bytes stay compressed until asked
// for: a lying header still fails the parse (before anything is allocated
// for the array), damaged compressed data fails where the values are asked
// for, with the same message the eager parse gives.
TEST(FbxParse, StoredArraysDecodeOnUse)
{
    const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<FbxRecord> tree = {Rec("Objects", {}, {Rec("Curve", {FbxProperty::Doubles(values)})})};
    const std::vector<uint8_t> good = fbxbytes::EncodeBinary(tree, 7500, true);
    const size_t zArray = fbxbytes::Find(good, {7, 0, 0, 0, 1, 0, 0, 0});
    ASSERT_NE(zArray, SIZE_MAX);
    uint32_t stored = 0;
    // Reads the stored length, the third field of the array header. It has to exceed 4 so that
    // cutting 4 bytes below leaves some data and the subtraction does not wrap.
    memcpy(&stored, &good[zArray + 8], 4);
    ASSERT_GT(stored, 4u);
    // The compressed stream without its last 4 bytes, every length around
    // it shortened to match: a well-formed file whose stream ends early.
    std::vector<uint8_t> truncated = good;
    // A zlib stream ends with a 4-byte checksum, so this cut takes exactly that: the seven values
    // can still be inflated, but the end of the stream is not reached.
    truncated.erase(truncated.begin() + zArray + 12 + stored - 4, truncated.begin() + zArray + 12 + stored);
    // Lowers one 8-byte length or offset field by the 4 bytes removed. The fields it is used on
    // lie before the cut, so their positions have not moved.
    auto shorten = [&](size_t at) {
        uint64_t v = 0;
        memcpy(&v, &truncated[at], 8);
        v -= 4;
        memcpy(&truncated[at], &v, 8);
    };
    const size_t objects = 27, curve = 27 + 25 + 7;
    shorten(objects);        // end offsets of both records
    shorten(curve);
    shorten(curve + 16);     // the curve's property list
    // The stored length in the array header is a 4-byte field, so it is written separately. If it
    // stayed at the old value, the array would run past its record and the parse itself would
    // fail.
    const uint32_t shorter = stored - 4;
    memcpy(&truncated[zArray + 8], &shorter, 4);

    // An offset of SIZE_MAX is no position but selects the truncated file. failsParse marks damage
    // visible in the array header alone, which has to be reported before anything is inflated.
    struct Case { const char *what; size_t at; std::vector<uint8_t> bytes; const char *message; bool failsParse; };
    const Case cases[] = {
        {"intact", 0, {}, "", false},
        {"lying huge count", zArray, {0xFF, 0xFF, 0xFF, 0xFF}, "too small for its count", true},
        {"unknown encoding", zArray + 4, {2}, "unknown array encoding", true},
        {"count above the inflated size", zArray, {8, 0, 0, 0}, "shorter than its count", false},
        {"count below the inflated size", zArray, {6, 0, 0, 0}, "longer than its count", false},
        {"damaged zlib stream", zArray + 12, {0x00, 0x00}, "damaged compressed array", false},
        {"truncated zlib stream", SIZE_MAX, {}, "truncated compressed array", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = c.at == SIZE_MAX ? truncated : good;
        // Two cases have nothing to patch, and for the truncated one the offset could not be used
        // as an index.
        if (!c.bytes.empty())
            memcpy(&data[c.at], c.bytes.data(), c.bytes.size());
        FbxDocument eager;
        std::string eagerError;
        // The eager result is the reference: it says whether the values can be decoded and, if
        // not, which message the later decode has to give.
        const bool eagerOk = Parse(data, eager, eagerError);

        FbxDocument doc;
        std::string error;
        const bool parsed = fbxfile::ParseOwnedDocument(data, doc, error);
        EXPECT_EQ(parsed, !c.failsParse) << error;
        if (!parsed)
        {
            EXPECT_FALSE(eagerOk);
            EXPECT_EQ(error, eagerError);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(doc.records.size(), 1u);
        const FbxProperty &p = doc.records[0].children.at(0).props.at(0);
        // A non-null stored pointer shows that the array is still in its file form, so the calls
        // below do the decoding.
        ASSERT_NE(p.stored, nullptr);
        // The size is the count declared in the header, even when that is false: 8 or 6 in the two
        // cases that patch it, 7 in the others. It is known without inflating the data.
        EXPECT_EQ(fbxfile::PropArraySize(p), c.bytes.empty() || c.at != zArray ? 7u : uint32_t(c.bytes[0]));
        std::vector<double> out;
        std::string why;
        const bool decoded = fbxfile::PropArrayDouble(p, out, &why);
        EXPECT_EQ(decoded, eagerOk);
        if (decoded)
        {
            EXPECT_EQ(out, values);
            EXPECT_TRUE(why.empty());
            continue;
        }
        // The message of the eager parse, naming the array's offset.
        EXPECT_EQ(why, eagerError);
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        // zArray is where the count sits, just after the type letter. The message names that
        // position even when the damage is further on, in the encoding or the stream.
        EXPECT_NE(why.find("at offset " + std::to_string(zArray)), std::string::npos) << why;
        // The other conversions fail the same way.
        std::vector<int32_t> ints;
        // Cleared so that the message left by the previous call cannot satisfy the comparison.
        why.clear();
        EXPECT_FALSE(fbxfile::PropArrayInt32(p, ints, &why));
        EXPECT_EQ(why, eagerError);
    }
}

// Arrays larger than one piece of inflated data, decoded into their own
// type and converted to the others as they inflate; a value that does not
// fit fails the conversion wherever it lies. A count far above what the
// stream holds (with padding after the stream, so the size check passes)
// fails when the stream ends.
TEST(FbxParse, LargeStoredArraysDecodeInPieces)
{
    const size_t n = 100000;   // 800 KB as doubles or longs
    std::vector<double> d(n);
    std::vector<int64_t> l(n);
    for (size_t k = 0; k < n; k++)
    {
        // Halves from -1000 up to 48999.5, which double and float both hold exactly, so the float
        // conversion can be compared for equality.
        d[k] = static_cast<double>(k) * 0.5 - 1000.0;
        // The remainder scatters the values between -50000 and 50002. An element lost or repeated
        // where two pieces meet would show, and the values fit 32 bits, so the conversion to int32
        // has to succeed.
        l[k] = static_cast<int64_t>(k * 7919 % 100003) - 50000;
    }
    std::vector<int64_t> wide = l;
    // 2 to the power 40 does not fit 32 bits. It sits third from the end, so the range check has
    // to hold in the last piece and not just in the first.
    wide[n - 3] = int64_t(1) << 40;
    const std::vector<FbxRecord> tree = {Rec("Objects", {},
        {Rec("D", {FbxProperty::Doubles(d)}), Rec("L", {FbxProperty::Longs(l)}), Rec("W", {FbxProperty::Longs(wide)})})};
    FbxDocument doc;
    std::string error;
    ASSERT_TRUE(fbxfile::ParseOwnedDocument(fbxbytes::EncodeBinary(tree, 7500, true), doc, error)) << error;
    const FbxProperty &pd = At(doc, {"Objects", "D"})->props.at(0);
    const FbxProperty &pl = At(doc, {"Objects", "L"})->props.at(0);
    const FbxProperty &pw = At(doc, {"Objects", "W"})->props.at(0);
    // Confirms that the arrays are still compressed; otherwise the conversions below would not
    // exercise decoding in pieces.
    ASSERT_TRUE(pd.stored && pl.stored && pw.stored);

    std::vector<double> outD;
    std::vector<float> outF;
    std::vector<int64_t> outL;
    std::vector<int32_t> outI;
    EXPECT_TRUE(fbxfile::PropArrayDouble(pd, outD));
    EXPECT_EQ(outD, d);
    EXPECT_TRUE(fbxfile::PropArrayFloat(pd, outF));
    EXPECT_EQ(outF, std::vector<float>(d.begin(), d.end()));
    // The fraction is dropped, not rounded: -999.5 becomes -999, and the fourth element, -998.5,
    // becomes -998.
    EXPECT_TRUE(fbxfile::PropArrayInt64(pd, outL));
    EXPECT_EQ(outL[0], -1000);
    EXPECT_EQ(outL[1], -999);   // -999.5, cut towards zero
    EXPECT_EQ(outL[3], -998);
    EXPECT_EQ(outL[n - 1], static_cast<int64_t>(d[n - 1]));
    EXPECT_TRUE(fbxfile::PropArrayInt64(pl, outL));
    EXPECT_EQ(outL, l);
    EXPECT_TRUE(fbxfile::PropArrayInt32(pl, outI));
    EXPECT_EQ(outI, std::vector<int32_t>(l.begin(), l.end()));
    EXPECT_TRUE(fbxfile::PropArrayInt64(pw, outL));
    EXPECT_EQ(outL, wide);
    std::string why;
    // The same array has just converted to int64 without trouble. The false result with an empty
    // message is how a caller tells a value that does not fit from damaged data.
    EXPECT_FALSE(fbxfile::PropArrayInt32(pw, outI, &why));
    EXPECT_TRUE(why.empty()) << why;   // not damage: a value out of range

    // 16 bytes of zlib data padded to 900 KB, declaring all it could hold.
    const uint8_t sixteen[16] = {};
    uLongf len = compressBound(sizeof(sixteen));
    std::vector<uint8_t> z(len);
    // compress takes the buffer size in len and replaces it with the size it wrote. The bytes
    // after that are padding, as is what the resize below adds.
    ASSERT_EQ(compress(z.data(), &len, sixteen, sizeof(sixteen)), Z_OK);
    z.resize(900000, 0);
    FbxProperty lying;
    lying.type = 'l';
    // Set after the resize, which may move the buffer. The property only points at z, so z has to
    // live until the document has been encoded.
    lying.stored = z.data();
    lying.storedSize = static_cast<uint32_t>(z.size());
    // Deflate expands at most about 1032 times, so 900000 bytes could yield 928800000, or
    // 116100000 longs. The stream really holds 16 bytes, two longs. A size check on the header has
    // to let this count pass, and the lie shows only when the stream ends.
    lying.count = static_cast<uint32_t>(z.size() * 1032 / 8);
    lying.encoding = 1;
    FbxDocument liar;
    ASSERT_TRUE(fbxfile::ParseOwnedDocument(fbxbytes::EncodeBinary({Rec("KeyTime", {lying})}, 7500, false), liar, error))
        << error;
    EXPECT_FALSE(fbxfile::PropArrayInt64(liar.records.at(0).props.at(0), outL, &why));
    EXPECT_NE(why.find("compressed array is shorter than its count"), std::string::npos) << why;
}

TEST(FbxParse, BinaryTruncationInsideRecordsFails)
{
    const std::vector<uint8_t> data =
        fbxbytes::EncodeBinary({Rec("A", {FbxProperty::Ints({1, 2, 3})}, {Rec("B", {FbxProperty::String("x")})})}, 7400, false);
    // Version 7400 record headers take 13 bytes. A has a 1-byte name, a type letter, a 12-byte
    // array header and 12 bytes of ints. B has a 1-byte name, a type letter, a 4-byte length and
    // one character. The two closing 13s are the null records that end A's children and the top
    // level, which makes 112 in all.
    const size_t recordsEnd = 27 + 13 + 1 + 1 + 12 + 12 + 13 + 1 + 1 + 5 + 13 + 13;
    for (size_t cut = 0; cut < recordsEnd; cut++)
    {
        std::vector<uint8_t> part(data.begin(), data.begin() + cut);
        FbxDocument doc;
        std::string error;
        // Cut right after the header: an empty document, which is well formed.
        if (cut == 27 || cut == 27 + 72)   // right after the header or after record A
            continue;
        EXPECT_FALSE(Parse(part, doc, error)) << "cut at " << cut;
        EXPECT_FALSE(error.empty());
    }
}

TEST(FbxParse, BinaryNestingDepthIsBounded)
{
    // The innermost record is a leaf, or an empty block whose closing null
    // record lies one level deeper than the block itself.
    auto nested = [](int depth, bool emptyBlock) {
        FbxRecord r = Rec("N", {FbxProperty::Int(0)});
        r.block = emptyBlock;
        for (int k = 1; k < depth; k++)
            r = Rec("N", {}, {r});
        return std::vector<FbxRecord>{r};
    };
    for (bool emptyBlock : {false, true})
    {
        SCOPED_TRACE(emptyBlock ? "empty block" : "leaf");
        FbxDocument doc;
        std::string error;
        // The limit is checked from both sides: exactly kMaxRecordDepth levels have to load, and
        // one more has to fail. With an empty block, the closing null record must not count as a
        // level of its own.
        const auto deepest = fbxbytes::EncodeBinary(nested(fbxfile::kMaxRecordDepth, emptyBlock), 7500, false);
        ASSERT_TRUE(Parse(deepest, doc, error)) << error;
        const FbxRecord *r = &doc.records.at(0);
        // One step fewer than the depth, since the top-level record is already level one. r points
        // into doc, so it is used before doc is parsed into again below.
        for (int k = 1; k < fbxfile::kMaxRecordDepth; k++)
            r = &r->children.at(0);
        EXPECT_EQ(r->block, emptyBlock);
        EXPECT_FALSE(Parse(fbxbytes::EncodeBinary(nested(fbxfile::kMaxRecordDepth + 1, emptyBlock), 7500, false),
                           doc, error));
        EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
    }
}

TEST(FbxParse, NotAnFbxFile)
{
    // No input at all, plain text, the binary signature with the rest of the header missing, and
    // ASCII syntax whose leading comment does not mention FBX. All four have to give the same
    // message.
    for (const std::string &text : {std::string(), std::string("hello world\n"), std::string("Kaydara FBX Binary  "),
                                   std::string("; a comment\nObjects: {\n}\n")})
    {
        FbxDocument doc;
        std::string error;
        EXPECT_FALSE(Parse(Bytes(text), doc, error)) << text;
        EXPECT_EQ(error, "not an FBX file");
    }
}

// ------------------------------------------------------------ ASCII

TEST(FbxParse, AsciiValuesAndArrays)
{
    // Covers spacing found in ASCII files: comments after a value and between the lines of an
    // array, lists that continue on the next line, a colon with nothing after it, and numbers with
    // a plus sign or an exponent.
    const std::string text =
        "; FBX 7.3.0 project file\n"
        "FBXHeaderExtension:  {\n"
        "\tFBXVersion: 7300 ; trailing comment\n"
        "}\n"
        "Objects:  {\n"
        "\tModel: 9007199254740993, \"Model::a&quot;b&cr;&lf;c\", \"Null\" {\n"
        "\t\tShading: Y\n"
        "\t\tCulling: N\n"
        "\t\tFlag: T\n"
        "\t\tType: A\n"
        "\t\tEmpty: \n"
        "\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",1.5,-2e-3,+7\n"
        "\t}\n"
        "\tAnimationCurve: -5, \"AnimCurve::\", \"\" {\n"
        "\t\tKeyTime: *3 {\n"
        "\t\t\ta: 1924423250,\n"
        "; a comment between lines\n"
        "26941925500,   46186158000\n"
        "\t\t} \n"
        "\t\tKeyValueFloat: *3 {\n\t\t\ta: 0,1.25,-1\n\t\t}\n"
        "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 24840\n\t\t}\n"
        "\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,-1082130432,218434821,0\n\t\t}\n"
        "\t\tVertices: *0 {\n\t\t\ta: \n\t\t}\n"
        "\t}\n"
        "}\n";
    FbxDocument doc;
    std::string error;
    ASSERT_TRUE(Parse(Bytes(text), doc, error)) << error;
    EXPECT_FALSE(doc.binary);
    EXPECT_EQ(doc.version, 7300u);

    const FbxRecord *model = At(doc, {"Objects", "Model"});
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->block);
    ASSERT_EQ(model->props.size(), 3u);
    EXPECT_EQ(model->props[0].type, 'L');
    EXPECT_EQ(model->props[0].i, 9007199254740993LL);   // not representable as a double
    // The escapes are decoded while the string is read: &quot; becomes a quote, &cr; a carriage
    // return and &lf; a line feed.
    EXPECT_EQ(model->props[1].str, "Model::a\"b\r\nc");

    // Unquoted letters become one of two kinds: Y and T are true and N is false, stored as 'C'
    // with 1 or 0, while another letter such as A is kept as a string.
    struct Bare { const char *name; char type; int64_t i; const char *str; };
    for (const Bare &b : {Bare{"Shading", 'C', 1, ""}, Bare{"Culling", 'C', 0, ""}, Bare{"Flag", 'C', 1, ""},
                          Bare{"Type", 'S', 0, "A"}})
    {
        const FbxRecord *r = fbxfile::FindChild(*model, b.name);
        ASSERT_NE(r, nullptr) << b.name;
        ASSERT_EQ(r->props.size(), 1u) << b.name;
        EXPECT_EQ(r->props[0].type, b.type) << b.name;
        EXPECT_EQ(r->props[0].i, b.i) << b.name;
        EXPECT_EQ(r->props[0].str, b.str) << b.name;
    }
    const FbxRecord *empty = fbxfile::FindChild(*model, "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->props.empty());
    // Neither values nor braces: the record exists, and block stays false, which sets it apart
    // from one with an empty pair of braces.
    EXPECT_FALSE(empty->block);

    const FbxRecord *p = fbxfile::FindChild(*model, "P");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->props.size(), 7u);
    double x = 0, y = 0, z = 0;
    // Read through PropDouble because the text does not fix one number type: 1.5 has a decimal
    // point while +7 is an integer, and both have to come out as doubles.
    EXPECT_TRUE(fbxfile::PropDouble(p->props[4], x));
    EXPECT_TRUE(fbxfile::PropDouble(p->props[5], y));
    EXPECT_TRUE(fbxfile::PropDouble(p->props[6], z));
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, -0.002);
    EXPECT_EQ(z, 7.0);

    const FbxRecord *curve = At(doc, {"Objects", "AnimationCurve"});
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->props[0].i, -5);
    const FbxRecord *kt = fbxfile::FindChild(*curve, "KeyTime");
    ASSERT_NE(kt, nullptr);
    // ASCII arrays do not state their element type. Here KeyTime becomes longs, KeyValueFloat
    // floats and KeyAttrFlags ints, although each is written as a plain list of numbers.
    EXPECT_EQ(kt->props.at(0).type, 'l');
    EXPECT_EQ(kt->props.at(0).al, (std::vector<int64_t>{1924423250, 26941925500LL, 46186158000LL}));
    EXPECT_EQ(fbxfile::FindChild(*curve, "KeyValueFloat")->props.at(0).af, (std::vector<float>{0, 1.25f, -1}));
    EXPECT_EQ(fbxfile::FindChild(*curve, "KeyAttrFlags")->props.at(0).ai, (std::vector<int32_t>{24840}));
    const FbxProperty &attr = fbxfile::FindChild(*curve, "KeyAttrDataFloat")->props.at(0);
    ASSERT_EQ(attr.type, 'f');
    ASSERT_EQ(attr.af.size(), 4u);
    EXPECT_EQ(attr.af[1], -1.0f);   // bit pattern 0xBF800000 written as a signed integer
    uint32_t bits;
    memcpy(&bits, &attr.af[2], 4);
    EXPECT_EQ(bits, 0x0D050D05u);
    EXPECT_EQ(fbxfile::FindChild(*curve, "Vertices")->props.at(0).ad.size(), 0u);
}

TEST(FbxParse, AsciiKeyAttrDataBefore7200HoldsPlainNumbers)
{
    // The two versions sit just below and at the change: the same integer 3 means 3.0 in 7100 and
    // the bit pattern 3 in 7200. These texts have no FBXVersion record, so the version comes from
    // the comment on the first line.
    for (const char *version : {"7.1.0", "7.2.0"})
    {
        const std::string text = std::string("; FBX ") + version + " project file\n"
                                 "Objects: {\n AnimationCurve: 1, \"AnimCurve::\", \"\" {\n"
                                 "  KeyAttrDataFloat: *4 {\n   a: 0,3,218434821,0\n  }\n }\n}\n";
        FbxDocument doc;
        std::string error;
        ASSERT_TRUE(Parse(Bytes(text), doc, error)) << error;
        const FbxRecord *r = At(doc, {"Objects", "AnimationCurve", "KeyAttrDataFloat"});
        ASSERT_NE(r, nullptr);
        const std::vector<float> &v = r->props.at(0).af;
        ASSERT_EQ(v.size(), 4u);
        if (std::string(version) == "7.1.0")
            EXPECT_EQ(v[1], 3.0f);
        else
        {
            // As a float, bit pattern 3 is a denormal next to zero, so the bits are compared
            // directly.
            uint32_t bits;
            memcpy(&bits, &v[1], 4);
            EXPECT_EQ(bits, 3u);
        }
    }
    // Written as decimals (not bit patterns) they are taken as numbers in any version.
    const std::string text = "; FBX 7.5.0 project file\nKeyAttrDataFloat: *4 { a: 0,0,0.333333,0 }\n";
    FbxDocument doc;
    std::string error;
    ASSERT_TRUE(Parse(Bytes(text), doc, error)) << error;
    EXPECT_FLOAT_EQ(doc.records.at(0).props.at(0).af.at(2), 0.333333f);
}

TEST(FbxParse, AsciiDamageFailsWithLine)
{
    struct Case { const char *what; std::string text; const char *message; int line; };
    const std::string head = "; FBX 7.5.0 project file\n";
    std::string deep = head;
    for (int k = 0; k < fbxfile::kMaxRecordDepth + 1; k++)
        deep += "N: {\n";
    const Case cases[] = {
        {"unterminated string", head + "A: {\n B: \"abc\n}\n", "unterminated string", 3},
        {"missing brace", head + "A: {\n B: 1\n", "missing '}'", 4},
        {"stray brace", head + "A: 1\n}\n", "unexpected '}'", 3},
        {"array count mismatch", head + "A: *3 {\n a: 1,2\n}\n", "does not match its declared count", 4},
        {"array without a:", head + "A: *1 {\n 1\n}\n", "expected ':' in an array", 3},
        {"unclosed array", head + "A: *2 {\n a: 1,2\n", "expected '}'", 4},
        {"bad number", head + "A: 1.2.3\n", "malformed number", 2},
        {"bad array number", head + "A: *2 {\n a: 1,x\n}\n", "malformed number", 3},
        {"int array out of range", head + "KeyAttrFlags: *1 {\n a: 99999999999\n}\n", "out of range", 3},
        {"missing value after comma", head + "A: 1,\n}\n", "missing value", 3},
        {"missing colon", head + "A {\n}\n", "expected ':'", 2},
        {"nested too deeply", deep, "nested too deeply", fbxfile::kMaxRecordDepth + 2},
        {"no version", "FBXHeaderExtension: {\n}\n", "without a version", 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        FbxDocument doc;
        std::string error;
        EXPECT_FALSE(Parse(Bytes(c.text), doc, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        if (c.line)
        {
            EXPECT_NE(error.find("(line " + std::to_string(c.line) + ")"), std::string::npos) << error;
        }
    }
}

// A lying array count cannot make the parser reserve memory for it.
TEST(FbxParse, AsciiLyingArrayCountFailsCheaply)
{
    // The count still fits a signed 64-bit integer, so it is read as a number and has to be caught
    // by comparing it with the two values present. Multiplied by 8 bytes it would overflow.
    const std::string text = "; FBX 7.5.0 project file\nVertices: *9000000000000000000 {\n a: 1,2\n}\n";
    FbxDocument doc;
    std::string error;
    EXPECT_FALSE(Parse(Bytes(text), doc, error));
    EXPECT_NE(error.find("declared count"), std::string::npos) << error;
}

// The scene fixture that the import tests and fuzz seeds use parses in every form.
TEST(FbxParse, FixtureSceneParsesInEveryForm)
{
    // The versions cover both sides of two changes: 7200, where integers in ASCII key data turn
    // into bit patterns, and 7500, where binary record headers grow. The binary form is compressed
    // only from 7500 on.
    for (uint32_t version : {7100u, 7200u, 7500u, 7700u})
    {
        const std::string text = fbxbytes::EncodeAscii(fbxbytes::AnimatedScene(version, false), version);
        const std::vector<uint8_t> forms[] = {
            fbxbytes::EncodeBinary(fbxbytes::AnimatedScene(version, true), version, version >= 7500),
            Bytes(text),
        };
        for (const auto &data : forms)
        {
            FbxDocument doc;
            std::string error;
            ASSERT_TRUE(Parse(data, doc, error)) << error << "\n" << text;
            EXPECT_EQ(doc.version, version);
            // Exact counts, so a record dropped or read twice in one form is noticed. A change to
            // the fixture scene has to be matched here.
            EXPECT_EQ(CountRecords(doc.records, "C"), 19u);
            EXPECT_EQ(CountRecords(doc.records, "AnimationCurve"), 4u);
            const FbxRecord *kd = At(doc, {"Objects", "AnimationCurve", "KeyAttrDataFloat"});
            ASSERT_NE(kd, nullptr);
            uint32_t bits = 0;
            // af can be read directly because the eager parse has already decoded it. The same
            // bits have to come out of the ASCII form on both sides of 7200 and out of the binary
            // form.
            memcpy(&bits, &kd->props.at(0).af.at(2), 4);
            EXPECT_EQ(bits, 0x0D050D05u);
        }
    }
}
