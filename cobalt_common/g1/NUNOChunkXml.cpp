// XML form of the NUNO and NUNV chunks: one element per chunk, one child per
// entry ("Nuno1".."Nuno4", "Nunv1"), one grandchild per record. Bones are
// named by the names the skeleton element writes.
#include "g1/NUNOChunk.h"

#include <tinyxml.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Utils.h"
#include "UtilsXmlConvert.h"
#include "debug.h"
#include "g1/G1mFile.h"
#include "g1/G1mXmlText.h"

namespace {

// Turns the entries of the NUNO and NUNV chunks into XML elements and back. When writing, an entry
// is built in full as a detached element and linked to its parent only once everything in it has
// been written, so a failure leaves the parent without a half-made entry. When reading, a chunk
// sizes its lists from the number of elements, then each element fills the slot its "idx" names.
// Both directions run the same field functions, with a writer or a reader passed in, and share one
// bone table per chunk that turns bone ids into names and back. The skeleton must be loaded in the
// G1mFile beforehand, or bones can only be given as numbers.
const char UNNAMED_PREFIX[] = "UnnamedBone#";
// Stands for "no bone found" in NameToId. It fails the index < num_bones test there, which relies
// on the skeleton having fewer than 65536 bones.
constexpr uint16_t NO_BONE = 0xFFFF;

// Bone ids and names of the first skeleton chunk. A name is looked up
// exactly first, then without case, then as "UnnamedBone#<index>"; it stands
// for the lowest id of its bone.
class NunoBones
{
public:
    // With document_names the names are those of XmlBoneNames(), used for writing; without it they
    // are bones_names, used for reading. With no skeleton chunk the table stays empty: NameToId
    // gives -1 for every name, IdToName gives false for every id, and parent bones travel as plain
    // numbers.
    NunoBones(const G1mFile &g1m, bool document_names)
    {
        if (g1m.g1ms.empty())
            return;
        const G1MSChunk &s = g1m.g1ms[0];
        names = document_names ? s.XmlBoneNames() : s.bones_names;
        num_bones = s.bones.size();
        id_table = &s.id_table;
        // A bone that no id refers to keeps -1, so its name is treated as not found.
        lowest_id.assign(num_bones, -1);
        // Walks the ids downwards so that the last write for a bone is its lowest id. With
        // id_table {2, 0, 2}, id 2 sets lowest_id[2] to 2, id 1 sets lowest_id[0] to 1, and id 0
        // then overwrites lowest_id[2] with 0. Entries at or above num_bones name no bone and are
        // passed over.
        for (size_t id = s.id_table.size(); id-- > 0;)
            if (s.id_table[id] < num_bones)
                lowest_id[s.id_table[id]] = static_cast<int>(id);
        for (size_t i = 0; i < names.size() && i < num_bones; i++)
        {
            // emplace keeps an entry that is already there, so when two bones share a name, or
            // differ only in case for the second map, the one with the lower index answers to it.
            exact.emplace(names[i], static_cast<uint16_t>(i));
            lower.emplace(Utils::ToLowerCase(names[i]), static_cast<uint16_t>(i));
        }
    }

    // The id a name stands for, or -1.
    int NameToId(const std::string &name) const
    {
        uint16_t index = NO_BONE;
        auto it = exact.find(name);
        if (it != exact.end())
            index = it->second;
        else
        {
            auto low = lower.find(Utils::ToLowerCase(name));
            if (low != lower.end())
                index = low->second;
            else if (Utils::BeginsWith(name, UNNAMED_PREFIX, false))
            {
                uint64_t v = Utils::GetUnsigned64(name.substr(sizeof(UNNAMED_PREFIX) - 1), 0xFFFF);
                // The range is tested on the 64-bit value, before the cast: 65536 cut to 16 bits
                // would become bone 0.
                if (v < num_bones)
                    index = static_cast<uint16_t>(v);
            }
        }
        return index < num_bones ? lowest_id[index] : -1;
    }

    // The name of the bone of an id, when that name leads back to the same id.
    bool IdToName(uint32_t id, std::string &name) const
    {
        if (!id_table || id >= id_table->size())
            return false;
        uint16_t index = (*id_table)[id];
        if (index >= num_bones || index >= names.size() || names[index].empty())
            return false;
        if (NameToId(names[index]) != static_cast<int>(id))
            return false;
        name = names[index];
        return true;
    }

private:
    std::vector<std::string> names;
    size_t num_bones = 0;
    // Points into the skeleton of the G1mFile given to the constructor, so that file must outlive
    // this object and its id table must not change meanwhile. Null when there is no skeleton.
    const std::vector<uint16_t> *id_table = nullptr;
    std::vector<int> lowest_id;
    std::unordered_map<std::string, uint16_t> exact, lower;
};

// --- Writing ------------------------------------------------------------------

// Writes an entry's parameters; a float that text cannot give back (a NaN of
// its own kind) fails the entry instead of being changed.
class FieldWriter
{
public:
    FieldWriter(TiXmlElement *e, const char *kind) : elem(e), what(kind) {}

    // Returns true like the other integer writers, which have nothing to refuse. The result is
    // there so that a field function can chain writer and reader calls alike with &&.
    bool U(const char *name, const uint32_t &v, bool hex = false)
    {
        Utils::WriteParamUnsigned(elem, name, v, hex);
        return true;
    }
    bool S(const char *name, const int32_t &v)
    {
        Utils::WriteParamSigned(elem, name, v);
        return true;
    }
    bool F(const char *name, const float &v)
    {
        if (!Exact(name, &v, 1))
            return false;
        Utils::WriteParamFloat(elem, name, v);
        return true;
    }
    // N comes from the array's type, so the number of values written always matches the field's
    // declaration, and the reader asks for the same number.
    template <size_t N> bool Fs(const char *name, const float (&v)[N])
    {
        if (!Exact(name, v, N))
            return false;
        Utils::WriteParamMultipleFloats(elem, name, std::vector<float>(v, v + N));
        return true;
    }
    template <size_t N> bool Us(const char *name, const uint32_t (&v)[N], bool hex = false)
    {
        Utils::WriteParamMultipleUnsigned(elem, name, std::vector<uint32_t>(v, v + N), hex);
        return true;
    }
    // An empty list writes no element. FieldReader::List takes a missing element as an empty list,
    // so the two must change together.
    bool List(const char *name, const std::vector<uint32_t> &v)
    {
        if (!v.empty())
            Utils::WriteParamMultipleUnsigned(elem, name, v);
        return true;
    }
    // A zero is left out and anything else is written in hexadecimal; FieldReader::Dummy sets 0
    // when the element is missing, so both cases come back as they were.
    bool Dummy(const uint16_t &v)
    {
        if (v != 0)
            Utils::WriteParamUnsigned(elem, "dummy", v, true);
        return true;
    }

private:
    // Has to run before the parameter is written, so that a refused float never reaches the
    // element. It looks at all n values and reports the parameter name, not the position of the
    // value.
    bool Exact(const char *name, const float *v, size_t n)
    {
        if (G1mXml::FloatsWriteExactly(v, n))
            return true;
        DebugPrintf("%s: \"%s\" holds a float (a NaN of its own kind) that XML text cannot give back; cannot "
                    "decompile.\n",
                    what, name);
        return false;
    }

    TiXmlElement *elem;
    const char *what;
};

// --- Reading ------------------------------------------------------------------

// Reads an entry's parameters by name; each failure prints its own message
// with the entry's line.
class FieldReader
{
public:
    explicit FieldReader(const TiXmlElement *e) : elem(e) {}

    // The unnamed bool takes the place of the writer's hex flag, so that a field function can pass
    // it to either class. Reading ignores it.
    bool U(const char *name, uint32_t &v, bool = false) { return Utils::GetParamUnsigned(elem, name, &v); }
    bool S(const char *name, int32_t &v) { return Utils::GetParamSigned(elem, name, &v); }
    bool F(const char *name, float &v) { return Utils::GetParamFloat(elem, name, &v); }
    template <size_t N> bool Fs(const char *name, float (&v)[N])
    {
        return Utils::GetParamMultipleFloats(elem, name, v, N);
    }
    template <size_t N> bool Us(const char *name, uint32_t (&v)[N], bool = false)
    {
        return Utils::GetParamMultipleUnsigned(elem, name, v, N);
    }
    // An absent list is empty; a list that is there must read.
    bool List(const char *name, std::vector<uint32_t> &v)
    {
        v.clear();
        return !elem->FirstChildElement(name) || Utils::GetParamMultipleUnsigned(elem, name, v);
    }
    bool Dummy(uint16_t &v)
    {
        v = 0;
        return !elem->FirstChildElement("dummy") || Utils::GetParamUnsigned(elem, "dummy", &v);
    }

private:
    const TiXmlElement *elem;
};

// The parameters of each entry kind, in the order they are written. The same
// function drives writing (FieldWriter on a const entry) and reading.

template <typename IO, typename E> bool Nuno1Fields(IO &io, E &e)
{
    return io.Fs("F_18", e.F_18) && io.U("U_20", e.U_20) && io.Fs("F_24", e.F_24) && io.U("U_48", e.U_48, true) &&
           io.Fs("F_4C", e.F_4C) && io.Us("U_64", e.U_64);
}

template <typename IO, typename E> bool Nuno2Fields(IO &io, E &e)
{
    return io.Dummy(e.dummy) && io.S("I_04", e.I_04) && io.Fs("F_10", e.F_10) && io.U("U_34", e.U_34, true) &&
           io.Fs("F_38", e.F_38);
}

// The version decides which parameters exist: those from 30 on are neither written nor asked for
// in a version 29 entry. Reading must therefore be given the version that was used for writing, as
// the element itself does not hold it.
template <typename IO, typename E> bool Nuno3Fields(IO &io, E &e, uint32_t version)
{
    // Opcode has to be handled in this first group, because the version 32 test further down
    // depends on it and, when reading, e.Opcode holds the document's value only after this line.
    if (!io.Dummy(e.dummy) || !io.U("U_10", e.U_10) || !io.Us("U_1C", e.U_1C, true) || !io.U("Opcode", e.Opcode))
        return false;
    if (version >= 30 && (!io.U("U_30", e.U_30) || !io.U("U_34", e.U_34)))
        return false;
    if (!io.Fs("F_30", e.F_30) || !io.U("U_54", e.U_54, true) || !io.U("U_58", e.U_58, true) ||
        !io.Fs("F_5C", e.F_5C) || !io.Us("U_88", e.U_88, true) || !io.Fs("F_98", e.F_98) ||
        !io.U("U_B4", e.U_B4, true) || !io.F("F_B8", e.F_B8) || !io.Us("U_BC", e.U_BC, true))
        return false;
    if (version >= 30 && (!io.Us("U_E0", e.U_E0) || !io.S("I_F0", e.I_F0)))
        return false;
    // F_F4 belongs only to entries of version 32 or higher whose Opcode is 3. Version 32 with
    // Opcode 2, or version 30 with Opcode 3, leaves it out, and reading then does not touch
    // e.F_F4.
    if (version >= 32 && e.Opcode == 3 && !io.Fs("F_F4", e.F_F4))
        return false;
    return true;
}

// The two layouts live in separate blocks of the entry, and only the block that fits the version
// is written or filled. U_14, U_18 and some other names occur in one block with another type or
// length than in the other, so a version mismatch can make a parameter fail to read.
template <typename IO, typename E> bool Nuno4Fields(IO &io, E &e, uint32_t version)
{
    if (version >= 30)
    {
        auto &b = e.block30;
        return io.U("U_14", b.U_14) && io.U("U_18", b.U_18) && io.F("F_1C", b.F_1C) && io.U("U_20", b.U_20) &&
               io.Fs("F_24", b.F_24) && io.U("U_38", b.U_38) && io.Fs("F_3C", b.F_3C) && io.U("U_74", b.U_74) &&
               io.Fs("F_78", b.F_78) && io.S("U_8C", b.U_8C) && io.Fs("F_90", b.F_90);
    }
    auto &b = e.block29;
    return io.F("F_14", b.F_14) && io.U("U_18", b.U_18) && io.Fs("F_1C", b.F_1C) && io.U("U_30", b.U_30) &&
           io.Fs("F_34", b.F_34);
}

template <typename IO, typename E> bool Nunv1Fields(IO &io, E &e)
{
    return io.U("U_10", e.U_10) && io.Fs("F_14", e.F_14) && io.Us("U_60", e.U_60, true);
}

// --- Records --------------------------------------------------------------------

std::string FloatText(float v)
{
    return Utils::FloatToString(v);
}

// Example: 0xFFFFFFFF is written as "-1", and 5 as "5". RecordAttr for uint32_t reads these back.
void SetNumber(TiXmlElement *elem, const char *name, uint32_t value)
{
    // Written signed: 0x80000000 and up read back to the same bits.
    elem->SetAttribute(name, static_cast<int>(value));
}

bool RecordFloatsExact(const char *what, const float *v, size_t n)
{
    if (G1mXml::FloatsWriteExactly(v, n))
        return true;
    DebugPrintf("%s: a record holds a float (a NaN of its own kind) that XML text cannot give back; cannot "
                "decompile.\n",
                what);
    return false;
}

// Merges two parallel lists into one element per index, the point's four floats and its
// influence's p1 to p6 side by side. Elements linked before a failure stay under root and are
// freed when the caller drops the unfinished entry.
bool DecompileControlPointsInfluences(TiXmlElement *root, const std::vector<NUNOControlPoint> &control_points,
                                      const std::vector<NUNOInfluence> &influences, const char *what)
{
    if (control_points.size() != influences.size())
    {
        DebugPrintf("%s: Bad state, control_points.size()!= influences.size()\n", what);
        return false;
    }
    // The count is for human readers; reading counts the Control_Point elements themselves and
    // never looks at this comment.
    Utils::WriteComment(root, "Number of Control_Point: " + Utils::ToString(static_cast<uint64_t>(control_points.size())));
    for (size_t i = 0; i < control_points.size(); i++)
    {
        const NUNOControlPoint &cp = control_points[i];
        const NUNOInfluence &inf = influences[i];
        // All floats are tested before the element is allocated, so the early return has no raw
        // pointer to free. The other record loops keep the same order.
        if (!RecordFloatsExact(what, cp.value, 4) || !RecordFloatsExact(what, &inf.p5, 1) ||
            !RecordFloatsExact(what, &inf.p6, 1))
            return false;
        TiXmlElement *e = new TiXmlElement("Control_Point");
        e->SetAttribute("value", Utils::ToSingleString(std::vector<float>(cp.value, cp.value + 4)));
        e->SetAttribute("p1", inf.p1);
        e->SetAttribute("p2", inf.p2);
        e->SetAttribute("p3", inf.p3);
        e->SetAttribute("p4", inf.p4);
        e->SetAttribute("p5", FloatText(inf.p5));
        e->SetAttribute("p6", FloatText(inf.p6));
        // The parent takes ownership of the linked element, as TinyXML does for every child node.
        root->LinkEndChild(e);
    }
    return true;
}

bool DecompileNunoUnk1(TiXmlElement *root, const std::vector<NUNOUnk1> &list, const char *what)
{
    Utils::WriteComment(root, "Number of NunoUnk1: " + Utils::ToString(static_cast<uint64_t>(list.size())));
    for (const NUNOUnk1 &r : list)
    {
        if (!RecordFloatsExact(what, r.F_00, 8))
            return false;
        TiXmlElement *e = new TiXmlElement("NunoUnk1");
        Utils::WriteParamMultipleFloats(e, "F_00", std::vector<float>(r.F_00, r.F_00 + 8));
        Utils::WriteParamMultipleUnsigned(e, "U_20", std::vector<uint32_t>(r.U_20, r.U_20 + 4), true);
        root->LinkEndChild(e);
    }
    return true;
}

// Once a step fails, ok stays false and the remaining reads are skipped by the &&, so one message
// at the end covers the whole record. A missing p1 to p4 gives a null text, which is tested before
// it is parsed. After a failure cp and inf may be partly filled and must not be used.
bool CompileControlPointInfluence(const TiXmlElement *root, NUNOControlPoint &cp, NUNOInfluence &inf)
{
    bool ok = Utils::ReadAttrMultipleFloats(root, "value", cp.value, 4);
    int32_t *ints[4] = {&inf.p1, &inf.p2, &inf.p3, &inf.p4};
    const char *names[4] = {"p1", "p2", "p3", "p4"};
    for (int i = 0; i < 4; i++)
    {
        const char *text = root->Attribute(names[i]);
        ok = ok && text && Utils::XmlTextToSigned(text, ints[i]);
    }
    ok = ok && Utils::ReadAttrFloat(root, "p5", &inf.p5) && Utils::ReadAttrFloat(root, "p6", &inf.p6);
    if (!ok)
        DebugPrintf("Failed to compile Control_Point at line %d.\n", root->Row());
    return ok;
}

bool CompileNunoUnk1(const TiXmlElement *root, NUNOUnk1 &r)
{
    return Utils::GetParamMultipleFloats(root, "F_00", r.F_00, 8) &&
           Utils::GetParamMultipleUnsigned(root, "U_20", r.U_20, 4);
}

// An attribute of a small record: a 32-bit number (negative texts give the
// same bits) or a float.
bool RecordAttr(const TiXmlElement *rec, const char *name, uint32_t *v)
{
    if (!rec->Attribute(name))
    {
        DebugPrintf("Missing attribute \"%s\" (in object at line %d).\n", name, rec->Row());
        return false;
    }
    if (!Utils::ReadAttrUnsigned(rec, name, v))
    {
        DebugPrintf("Invalid attribute \"%s\": \"%s\" is not a 32-bit number (in object at line %d).\n", name,
                    rec->Attribute(name), rec->Row());
        return false;
    }
    return true;
}

bool RecordAttr(const TiXmlElement *rec, const char *name, float *v)
{
    if (!rec->Attribute(name))
    {
        DebugPrintf("Missing attribute \"%s\" (in object at line %d).\n", name, rec->Row());
        return false;
    }
    if (!Utils::ReadAttrFloat(rec, name, v))
    {
        DebugPrintf("Invalid attribute \"%s\": \"%s\" is not a float (in object at line %d).\n", name,
                    rec->Attribute(name), rec->Row());
        return false;
    }
    return true;
}

// One record per child element of that name, in document order.
template <typename T, typename Fn>
bool CompileRecords(const TiXmlElement *root, const char *name, std::vector<T> &list, Fn read)
{
    list.clear();
    for (const TiXmlElement *rec = root->FirstChildElement(name); rec; rec = rec->NextSiblingElement(name))
    {
        list.emplace_back();
        if (!read(rec, list.back()))
            return false;
    }
    return true;
}

template <typename E> bool CompilePointsAndUnk1(const TiXmlElement *root, E &e)
{
    e.control_points.clear();
    e.influences.clear();
    for (const TiXmlElement *rec = root->FirstChildElement("Control_Point"); rec;
         rec = rec->NextSiblingElement("Control_Point"))
    {
        NUNOControlPoint cp{};
        NUNOInfluence inf{};
        if (!CompileControlPointInfluence(rec, cp, inf))
            return false;
        e.control_points.push_back(cp);
        e.influences.push_back(inf);
    }
    return CompileRecords(root, "NunoUnk1", e.NunoUnk1,
                          [](const TiXmlElement *rec, NUNOUnk1 &r) { return CompileNunoUnk1(rec, r); });
}

// --- Entry heads ----------------------------------------------------------------

// Starts an entry element: "idx", then "parent_bone" as a name when the name
// leads back to the same id, else as the id.
std::unique_ptr<TiXmlElement> EntryElement(const char *name, uint32_t idx, uint32_t parent_bone,
                                           const NunoBones &bones)
{
    auto e = std::make_unique<TiXmlElement>(name);
    e->SetAttribute("idx", Utils::UnsignedToString(idx));
    std::string bone;
    if (bones.IdToName(parent_bone, bone))
        e->SetAttribute("parent_bone", bone);
    else
        e->SetAttribute("parent_bone", Utils::UnsignedToString(parent_bone));
    return e;
}

// Passes ownership from the unique_ptr to root. The returned pointer is only a view of a node that
// root now owns, so the caller must not delete it.
TiXmlElement *Attach(TiXmlNode *root, std::unique_ptr<TiXmlElement> e)
{
    TiXmlElement *raw = e.release();
    root->LinkEndChild(raw);
    return raw;
}

// "parent_bone": a bone name, else a number (decimal, or hexadecimal after
// "0x"; an empty text is 0) up to limit.
bool ReadParentBone(const TiXmlElement *root, const NunoBones &bones, uint32_t limit, uint32_t *id)
{
    std::string text;
    if (!Utils::ReadAttrString(root, "parent_bone", text))
    {
        DebugPrintf("Cannot get attribute \"parent_bone\" (in object at line %d)\n", root->Row());
        return false;
    }
    int found = bones.NameToId(text);
    if (found >= 0)
    {
        *id = static_cast<uint32_t>(found);
        return true;
    }
    if (!Utils::HasOnlyDigits(text) && !Utils::BeginsWith(text, "0x", false))
    {
        DebugPrintf("Cannot find bone \"%s\" (in object at line %d)\n", text.c_str(), root->Row());
        return false;
    }
    // Lower case lets "0X1F" pass the same tests as "0x1f", which gives 31.
    std::string lower = Utils::ToLowerCase(text);
    uint32_t value = 0;
    bool zeros = lower.find_first_not_of('0') == std::string::npos; // "", "0", "000"
    // Texts of zeros only, the empty text and a bare "0x" skip the parser and keep the value 0.
    // For the rest, limit stops an id from being cut later: with a limit of 0xFFFF, "70000" is
    // refused, where a cast to 16 bits would make it 4464.
    if (!zeros && lower != "0x" && (!Utils::XmlTextToUnsigned(lower, &value) || value > limit))
    {
        DebugPrintf("Bone id \"%s\" is not a number of at most %u (in object at line %d)\n", text.c_str(), limit,
                    root->Row());
        return false;
    }
    *id = value;
    return true;
}

bool ReadParentBone16(const TiXmlElement *root, const NunoBones &bones, uint16_t *id)
{
    uint32_t v;
    // The limit of 0xFFFF is what makes the narrowing below lossless; v is read only after it has
    // been set.
    if (!ReadParentBone(root, bones, 0xFFFF, &v))
        return false;
    *id = static_cast<uint16_t>(v);
    return true;
}

// --- Entries, with the bone table made once per chunk -----------------------------

TiXmlElement *Decompile1(const NUNO1 &e, TiXmlNode *root, const NunoBones &bones, uint32_t idx)
{
    auto elem = EntryElement("Nuno1", idx, e.parent_bone, bones);
    FieldWriter w(elem.get(), "Nuno1");
    if (!Nuno1Fields(w, e) ||
        !DecompileControlPointsInfluences(elem.get(), e.control_points, e.influences, "Nuno1") ||
        !DecompileNunoUnk1(elem.get(), e.NunoUnk1, "Nuno1"))
        return nullptr;
    // The results are ignored because List has no failing case when writing. The lists come after
    // the records here but are read before them, which works because reading finds elements by
    // name.
    w.List("NunoUnk2", e.NunoUnk2);
    w.List("NunoUnk3", e.NunoUnk3);
    w.List("NunoUnk4", e.NunoUnk4);
    return Attach(root, std::move(elem));
}

bool Compile1(NUNO1 &e, const TiXmlElement *root, const NunoBones &bones)
{
    FieldReader r(root);
    return ReadParentBone16(root, bones, &e.parent_bone) && Nuno1Fields(r, e) && r.List("NunoUnk2", e.NunoUnk2) &&
           r.List("NunoUnk3", e.NunoUnk3) && r.List("NunoUnk4", e.NunoUnk4) && CompilePointsAndUnk1(root, e);
}

TiXmlElement *Decompile2(const NUNO2 &e, TiXmlNode *root, const NunoBones &bones, uint32_t idx)
{
    auto elem = EntryElement("Nuno2", idx, e.parent_bone, bones);
    FieldWriter w(elem.get(), "Nuno2");
    if (!Nuno2Fields(w, e))
        return nullptr;
    for (const NUNOUnk11 &r : e.NunoUnk11)
    {
        // Only F_10 needs the test, since U_00 holds integers, and any integer can be written
        // exactly.
        if (!RecordFloatsExact("Nuno2", r.F_10, 4))
            return nullptr;
        TiXmlElement *rec = new TiXmlElement("NunoUnk11");
        Utils::WriteParamMultipleUnsigned(rec, "U_00", std::vector<uint32_t>(r.U_00, r.U_00 + 4));
        Utils::WriteParamMultipleFloats(rec, "F_10", std::vector<float>(r.F_10, r.F_10 + 4));
        elem->LinkEndChild(rec);
    }
    w.List("NunoUnk2", e.NunoUnk2);
    return Attach(root, std::move(elem));
}

bool Compile2(NUNO2 &e, const TiXmlElement *root, const NunoBones &bones)
{
    FieldReader r(root);
    return ReadParentBone16(root, bones, &e.parent_bone) && Nuno2Fields(r, e) && r.List("NunoUnk2", e.NunoUnk2) &&
           CompileRecords(root, "NunoUnk11", e.NunoUnk11, [](const TiXmlElement *rec, NUNOUnk11 &u) {
               return Utils::GetParamMultipleUnsigned(rec, "U_00", u.U_00, 4) &&
                      Utils::GetParamMultipleFloats(rec, "F_10", u.F_10, 4);
           });
}

TiXmlElement *Decompile3(const NUNO3 &e, TiXmlNode *root, const NunoBones &bones, uint32_t idx)
{
    auto elem = EntryElement("Nuno3", idx, e.parent_bone, bones);
    FieldWriter w(elem.get(), "Nuno3");
    if (!Nuno3Fields(w, e, e.version) ||
        !DecompileControlPointsInfluences(elem.get(), e.control_points, e.influences, "Nuno3") ||
        !DecompileNunoUnk1(elem.get(), e.NunoUnk1, "Nuno3"))
        return nullptr;
    w.List("NunoUnk4", e.NunoUnk4);
    for (const NUNOUnk5 &r : e.NunoUnk5)
    {
        TiXmlElement *rec = new TiXmlElement("NunoUnk5");
        SetNumber(rec, "u_00", r.u_00);
        SetNumber(rec, "u_04", r.u_04);
        elem->LinkEndChild(rec);
    }
    for (const NUNOUnk6 &r : e.NunoUnk6)
    {
        if (!RecordFloatsExact("Nuno3", &r.f_08, 1))
            return nullptr;
        TiXmlElement *rec = new TiXmlElement("NunoUnk6");
        SetNumber(rec, "u_00", r.u_00);
        SetNumber(rec, "u_04", r.u_04);
        rec->SetAttribute("f_08", FloatText(r.f_08));
        elem->LinkEndChild(rec);
    }
    return Attach(root, std::move(elem));
}

bool Compile3(NUNO3 &e, const TiXmlElement *root, const NunoBones &bones, uint32_t version)
{
    e.version = version;
    FieldReader r(root);
    return ReadParentBone16(root, bones, &e.parent_bone) && Nuno3Fields(r, e, version) &&
           r.List("NunoUnk4", e.NunoUnk4) && CompilePointsAndUnk1(root, e) &&
           CompileRecords(root, "NunoUnk5", e.NunoUnk5,
                          [](const TiXmlElement *rec, NUNOUnk5 &u) {
                              return RecordAttr(rec, "u_00", &u.u_00) && RecordAttr(rec, "u_04", &u.u_04);
                          }) &&
           CompileRecords(root, "NunoUnk6", e.NunoUnk6, [](const TiXmlElement *rec, NUNOUnk6 &u) {
               return RecordAttr(rec, "u_00", &u.u_00) && RecordAttr(rec, "u_04", &u.u_04) &&
                      RecordAttr(rec, "f_08", &u.f_08);
           });
}

TiXmlElement *Decompile4(const NUNO4 &e, TiXmlNode *root, const NunoBones &bones, uint32_t idx)
{
    // Nuno4Fields would treat any version below 30 as the version 29 block, so older entries are
    // turned away before it is called.
    if (e.version < 29)
    {
        DebugPrintf("Nuno4: an entry of version %u cannot be written.\n", e.version);
        return nullptr;
    }
    auto elem = EntryElement("Nuno4", idx, e.parent_bone, bones);
    FieldWriter w(elem.get(), "Nuno4");
    if (!Nuno4Fields(w, e, e.version))
        return nullptr;
    for (const NUNOUnk7 &r : e.NunoUnk7)
    {
        if (!RecordFloatsExact("Nuno4", r.F_00, 7))
            return nullptr;
        TiXmlElement *rec = new TiXmlElement("NunoUnk7");
        Utils::WriteParamMultipleFloats(rec, "F_00", std::vector<float>(r.F_00, r.F_00 + 7));
        elem->LinkEndChild(rec);
    }
    for (const NUNOUnk8 &r : e.NunoUnk8)
    {
        if (!RecordFloatsExact("Nuno4", &r.f_00, 1) || !RecordFloatsExact("Nuno4", &r.f_04, 1))
            return nullptr;
        TiXmlElement *rec = new TiXmlElement("NunoUnk8");
        rec->SetAttribute("f_00", FloatText(r.f_00));
        rec->SetAttribute("f_04", FloatText(r.f_04));
        elem->LinkEndChild(rec);
    }
    w.List("NunoUnk9", e.NunoUnk9);
    for (const NUNOUnk10 &r : e.NunoUnk10)
    {
        TiXmlElement *rec = new TiXmlElement("NunoUnk10");
        SetNumber(rec, "u_00", r.u_00);
        SetNumber(rec, "u_04", r.u_04);
        elem->LinkEndChild(rec);
    }
    return Attach(root, std::move(elem));
}

bool Compile4(NUNO4 &e, const TiXmlElement *root, const NunoBones &bones, uint32_t version)
{
    e.version = version;
    FieldReader r(root);
    // parent_bone has 32 bits in this entry kind, so the limit is the full range and the 16-bit
    // helper is not used.
    return ReadParentBone(root, bones, 0xFFFFFFFF, &e.parent_bone) && Nuno4Fields(r, e, version) &&
           r.List("NunoUnk9", e.NunoUnk9) &&
           CompileRecords(root, "NunoUnk7", e.NunoUnk7,
                          [](const TiXmlElement *rec, NUNOUnk7 &u) {
                              return Utils::GetParamMultipleFloats(rec, "F_00", u.F_00, 7);
                          }) &&
           CompileRecords(root, "NunoUnk8", e.NunoUnk8,
                          [](const TiXmlElement *rec, NUNOUnk8 &u) {
                              return RecordAttr(rec, "f_00", &u.f_00) && RecordAttr(rec, "f_04", &u.f_04);
                          }) &&
           CompileRecords(root, "NunoUnk10", e.NunoUnk10, [](const TiXmlElement *rec, NUNOUnk10 &u) {
               return RecordAttr(rec, "u_00", &u.u_00) && RecordAttr(rec, "u_04", &u.u_04);
           });
}

TiXmlElement *DecompileV1(const NUNV1 &e, TiXmlNode *root, const NunoBones &bones, uint32_t idx)
{
    auto elem = EntryElement("Nunv1", idx, e.parent_bone, bones);
    FieldWriter w(elem.get(), "Nunv1");
    if (!Nunv1Fields(w, e) ||
        !DecompileControlPointsInfluences(elem.get(), e.control_points, e.influences, "Nunv1") ||
        !DecompileNunoUnk1(elem.get(), e.NunoUnk1, "Nunv1"))
        return nullptr;
    w.List("NunoUnk4", e.NunoUnk4);
    return Attach(root, std::move(elem));
}

bool CompileV1(NUNV1 &e, const TiXmlElement *root, const NunoBones &bones)
{
    FieldReader r(root);
    return ReadParentBone16(root, bones, &e.parent_bone) && Nunv1Fields(r, e) && r.List("NunoUnk4", e.NunoUnk4) &&
           CompilePointsAndUnk1(root, e);
}

// --- Chunks -----------------------------------------------------------------------

template <typename E, typename Fn>
bool DecompileList(TiXmlElement *elem, const std::vector<E> &list, const char *kind, Fn write)
{
    // Keeps the cast of i below from wrapping, which would give two entries the same "idx".
    if (list.size() > 0xFFFFFFFFull)
    {
        DebugPrintf("%s: too many entries to number (%zu).\n", kind, list.size());
        return false;
    }
    for (size_t i = 0; i < list.size(); i++)
        if (!write(list[i], elem, static_cast<uint32_t>(i)))
            return false;
    return true;
}

// The chunk's "version": default when absent, else one of the accepted ones.
bool ChunkVersion(const TiXmlElement *root, const char *tag, uint32_t def, std::initializer_list<uint32_t> accepted,
                  uint32_t *version)
{
    *version = def;
    const char *text = root->Attribute("version");
    if (!text)
        return true;
    bool ok = Utils::ReadAttrUnsigned(root, "version", version);
    if (ok)
    {
        ok = false;
        for (uint32_t v : accepted)
            ok = ok || *version == v;
    }
    // Reads the text again because ok no longer tells why it is false. For "31" in a NUNO chunk
    // the number reads but is not in the list, so the first message shows 31; for "abc" the read
    // fails and the second message quotes the text.
    if (!ok && Utils::ReadAttrUnsigned(root, "version", version))
        DebugPrintf("Cannot understand %s version %d.\n", tag, static_cast<int>(*version));
    else if (!ok)
        DebugPrintf("Cannot understand %s version \"%s\" (in object at line %d).\n", tag, text, root->Row());
    return ok;
}

// Entry elements of several kinds, each placed in its own list by "idx".
struct EntryKind
{
    const char *name;
    uint64_t count;
    std::vector<bool> taken;
    std::function<bool(const TiXmlElement *, uint32_t)> compile;
};

// When count equals the number of elements of a kind, the bound and the duplicate test together
// prove that every slot is filled: three elements with idx 0, 2, 1 pass in any order, while 0, 1,
// 3 fails because 3 is not below 3. Elements of other names are ignored. Entries read before a
// failure stay in the lists.
bool CompileEntries(const TiXmlElement *root, std::vector<EntryKind> &kinds)
{
    // The kinds arrive with an empty taken vector; it must have count flags before taken[idx] is
    // used.
    for (EntryKind &k : kinds)
        k.taken.assign(k.count, false);
    for (const TiXmlElement *elem = root->FirstChildElement(); elem; elem = elem->NextSiblingElement())
    {
        EntryKind *kind = nullptr;
        for (EntryKind &k : kinds)
            if (elem->ValueStr() == k.name)
                kind = &k;
        if (!kind)
            continue;

        uint32_t idx;
        if (!elem->Attribute("idx"))
        {
            DebugPrintf("Missing attribute \"idx\" (in object at line %d).\n", elem->Row());
            return false;
        }
        // The read comes first, so idx is compared only when it holds a value.
        if (!Utils::ReadAttrUnsigned(elem, "idx", &idx) || idx >= kind->count)
        {
            DebugPrintf("\"idx\" out of bounds (in object at line %d).\n", elem->Row());
            return false;
        }
        if (kind->taken[idx])
        {
            DebugPrintf("Duplicate %s idx %d (duplication at line %d)\n", kind->name, static_cast<int>(idx),
                        elem->Row());
            return false;
        }
        if (!kind->compile(elem, idx))
            return false;
        kind->taken[idx] = true;
    }
    return true;
}

} // namespace

// --- Public entry operations (each builds its bone table) ---------------------------

TiXmlElement *NUNO1::Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const
{
    return Decompile1(*this, root, NunoBones(g1m, true), idx);
}

// Passes false, so names are looked up in the skeleton's stored bones_names rather than in the
// names made for the document.
bool NUNO1::Compile(const TiXmlElement *root, const G1mFile &g1m)
{
    return Compile1(*this, root, NunoBones(g1m, false));
}

TiXmlElement *NUNO2::Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const
{
    return Decompile2(*this, root, NunoBones(g1m, true), idx);
}

bool NUNO2::Compile(const TiXmlElement *root, const G1mFile &g1m)
{
    return Compile2(*this, root, NunoBones(g1m, false));
}

TiXmlElement *NUNO3::Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const
{
    return Decompile3(*this, root, NunoBones(g1m, true), idx);
}

// The caller supplies the version of the surrounding chunk, since it decides which parameters the
// element must hold.
bool NUNO3::Compile(const TiXmlElement *root, const G1mFile &g1m, uint32_t chunk_version)
{
    return Compile3(*this, root, NunoBones(g1m, false), chunk_version);
}

TiXmlElement *NUNO4::Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const
{
    return Decompile4(*this, root, NunoBones(g1m, true), idx);
}

bool NUNO4::Compile(const TiXmlElement *root, const G1mFile &g1m, uint32_t chunk_version)
{
    return Compile4(*this, root, NunoBones(g1m, false), chunk_version);
}

TiXmlElement *NUNV1::Decompile(TiXmlNode *root, const G1mFile &g1m, uint32_t idx) const
{
    return DecompileV1(*this, root, NunoBones(g1m, true), idx);
}

bool NUNV1::Compile(const TiXmlElement *root, const G1mFile &g1m)
{
    return CompileV1(*this, root, NunoBones(g1m, false));
}

// --- Chunks -------------------------------------------------------------------------

TiXmlElement *NUNOChunk::Decompile(TiXmlNode *root, const G1mFile &g1m) const
{
    if (version != 29 && version != 30 && version != 32)
    {
        DebugPrintf("NUNO: version %u of chunk cannot be written.\n", version);
        return nullptr;
    }
    // The document gives every entry the chunk's version: an entry of
    // another layout could not come back as it is.
    for (const NUNO3 &e : nuno3)
        if (!e.SameLayout(version))
        {
            DebugPrintf("NUNO: a Nuno3 entry of version %u cannot be written in a chunk of version %u.\n", e.version,
                        version);
            return nullptr;
        }
    for (const NUNO4 &e : nuno4)
        if (!e.SameLayout(version))
        {
            DebugPrintf("NUNO: a Nuno4 entry of version %u cannot be written in a chunk of version %u.\n", e.version,
                        version);
            return nullptr;
        }

    const NunoBones bones(g1m, true);
    auto elem = std::make_unique<TiXmlElement>("NUNO");
    elem->SetAttribute("version", Utils::UnsignedToString(version));
    bool ok = DecompileList(elem.get(), nuno1, "Nuno1",
                            [&](const NUNO1 &e, TiXmlElement *p, uint32_t i) { return Decompile1(e, p, bones, i); }) &&
              DecompileList(elem.get(), nuno2, "Nuno2",
                            [&](const NUNO2 &e, TiXmlElement *p, uint32_t i) { return Decompile2(e, p, bones, i); }) &&
              DecompileList(elem.get(), nuno3, "Nuno3",
                            [&](const NUNO3 &e, TiXmlElement *p, uint32_t i) { return Decompile3(e, p, bones, i); }) &&
              DecompileList(elem.get(), nuno4, "Nuno4",
                            [&](const NUNO4 &e, TiXmlElement *p, uint32_t i) { return Decompile4(e, p, bones, i); });
    if (!ok)
        return nullptr;
    return Attach(root, std::move(elem));
}

// On failure the chunk may be left with a new version and partly filled lists, so its contents
// should not be used then.
bool NUNOChunk::Compile(const TiXmlElement *root, const G1mFile &g1m)
{
    if (!ChunkVersion(root, "NUNO", 29, {29, 30, 32}, &version))
        return false;

    const NunoBones bones(g1m, false);
    // Fresh entries replace whatever the lists held. The sizes must be final before the kinds
    // table is built, because it copies them as the bounds for "idx".
    nuno1.assign(Utils::GetElemCount(root, "Nuno1"), NUNO1());
    nuno2.assign(Utils::GetElemCount(root, "Nuno2"), NUNO2());
    nuno3.assign(Utils::GetElemCount(root, "Nuno3"), NUNO3());
    nuno4.assign(Utils::GetElemCount(root, "Nuno4"), NUNO4());
    // Every Nuno3 and Nuno4 entry takes this one version, which matches the check made when
    // writing.
    const uint32_t v = version;
    std::vector<EntryKind> kinds = {
        {"Nuno1", nuno1.size(), {}, [&](const TiXmlElement *e, uint32_t i) { return Compile1(nuno1[i], e, bones); }},
        {"Nuno2", nuno2.size(), {}, [&](const TiXmlElement *e, uint32_t i) { return Compile2(nuno2[i], e, bones); }},
        {"Nuno3", nuno3.size(), {}, [&](const TiXmlElement *e, uint32_t i) { return Compile3(nuno3[i], e, bones, v); }},
        {"Nuno4", nuno4.size(), {}, [&](const TiXmlElement *e, uint32_t i) { return Compile4(nuno4[i], e, bones, v); }},
    };
    return CompileEntries(root, kinds);
}

TiXmlElement *NUNVChunk::Decompile(TiXmlNode *root, const G1mFile &g1m) const
{
    // Nunv1 entries have no version-dependent fields here, so the chunk's version is the only one
    // to test.
    if (version != 11)
    {
        DebugPrintf("NUNV: version %u of chunk cannot be written.\n", version);
        return nullptr;
    }
    const NunoBones bones(g1m, true);
    auto elem = std::make_unique<TiXmlElement>("NUNV");
    elem->SetAttribute("version", Utils::UnsignedToString(version));
    if (!DecompileList(elem.get(), nunv1, "Nunv1",
                       [&](const NUNV1 &e, TiXmlElement *p, uint32_t i) { return DecompileV1(e, p, bones, i); }))
        return nullptr;
    return Attach(root, std::move(elem));
}

bool NUNVChunk::Compile(const TiXmlElement *root, const G1mFile &g1m)
{
    // A document without a "version" attribute is read as version 11, the one value accepted.
    if (!ChunkVersion(root, "NUNV", 11, {11}, &version))
        return false;

    const NunoBones bones(g1m, false);
    // The same scheme as in NUNOChunk::Compile with a single kind: count the elements, make that
    // many empty entries, then let "idx" place each one.
    nunv1.assign(Utils::GetElemCount(root, "Nunv1"), NUNV1());
    std::vector<EntryKind> kinds = {
        {"Nunv1", nunv1.size(), {}, [&](const TiXmlElement *e, uint32_t i) { return CompileV1(nunv1[i], e, bones); }},
    };
    return CompileEntries(root, kinds);
}
