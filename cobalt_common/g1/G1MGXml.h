#ifndef COBALT_G1_G1MGXML_H
#define COBALT_G1_G1MGXML_H

// Pieces shared by the XML forms of the geometry sections (not part of the
// library's interface).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Utils.h"
#include "debug.h"
#include "g1/G1mXmlIndexed.h"
#include "g1/G1mXmlText.h"

namespace g1mg_xml {

// Numbers in attributes go through TinyXML's integer setter: 32-bit values
// from 0x80000000 up are written negative and read back to the same bits.
inline void SetNumber(TiXmlElement *elem, const char *name, uint32_t value)
{
    elem->SetAttribute(name, static_cast<int>(value));
}

// Appends elem to parent and hands it back.
inline TiXmlElement *Attach(TiXmlNode *parent, std::unique_ptr<TiXmlElement> elem)
{
    TiXmlElement *raw = elem.release();
    parent->LinkEndChild(raw);
    return raw;
}

// Indexed section, writing: one record element per entry, each given its
// position; nothing is appended when a record fails.
template <typename Section, typename WriteRecord>
TiXmlElement *DecompileIndexed(TiXmlNode *parent, const char *section_name, const Section &section,
                               WriteRecord write_record)
{
    if (!section.valid)
        return nullptr;
    if (section.entries.size() > 0xFFFFFFFFull)
    {
        DebugPrintf("%s: too many records to number (%zu).\n", section_name, section.entries.size());
        return nullptr;
    }

    auto elem = std::make_unique<TiXmlElement>(section_name);
    for (size_t i = 0; i < section.entries.size(); i++)
        if (!write_record(section.entries[i], elem.get(), static_cast<uint32_t>(i)))
            return nullptr;
    return Attach(parent, std::move(elem));
}

// Indexed section, compiling: the section gets one record per record
// element, each placed by its "idx".
template <typename Section, typename ReadRecord>
bool CompileIndexed(const TiXmlElement *root, const char *record_name, Section &section, ReadRecord read_record)
{
    uint64_t n = Utils::GetElemCount(root, record_name);
    section.entries.assign(n, typename decltype(section.entries)::value_type());
    if (!G1mXml::CompileIndexed(root, record_name, n, [&](const TiXmlElement *rec, uint32_t idx) {
            return read_record(section.entries[idx], rec);
        }))
        return false;
    section.valid = true;
    return true;
}

// Records without an idx: one per child element of that name, in document
// order; the list is emptied first.
template <typename T, typename ReadRecord>
bool CompileList(const TiXmlElement *root, const char *record_name, std::vector<T> &list, ReadRecord read_record)
{
    list.clear();
    for (const TiXmlElement *rec = root->FirstChildElement(record_name); rec;
         rec = rec->NextSiblingElement(record_name))
    {
        list.emplace_back();
        if (!read_record(list.back(), rec))
            return false;
    }
    return true;
}

} // namespace g1mg_xml

#endif
