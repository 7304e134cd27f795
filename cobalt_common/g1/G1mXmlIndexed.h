#ifndef COBALT_G1_G1MXMLINDEXED_H
#define COBALT_G1_G1MXMLINDEXED_H

// Records of the XML form placed by their "idx" attribute.

#include <tinyxml.h>

#include <cstdint>
#include <vector>

#include "Utils.h"
#include "debug.h"

namespace G1mXml {

// Visits the child elements named name in document order and hands each to
// compile with its "idx", which must be below count and used once; the first
// failure ends the walk. compile: bool(const TiXmlElement *, uint32_t idx).
template <typename Fn>
bool CompileIndexed(const TiXmlElement *root, const char *name, uint64_t count, Fn compile)
{
    std::vector<bool> used(count, false);
    for (const TiXmlElement *elem = root->FirstChildElement(name); elem; elem = elem->NextSiblingElement(name))
    {
        uint32_t idx;
        if (!Utils::ReadAttrUnsigned(elem, "idx", &idx))
        {
            DebugPrintf("Cannot get attribute \"idx\" (in object at line %d).\n", elem->Row());
            return false;
        }
        if (idx >= count)
        {
            DebugPrintf("idx %d is out of bounds (there are %llu %s) (in object at line %d).\n", static_cast<int>(idx),
                        static_cast<unsigned long long>(count), name, elem->Row());
            return false;
        }
        if (used[idx])
        {
            DebugPrintf("idx %d is duplicated (duplication in object at line %d).\n", static_cast<int>(idx), elem->Row());
            return false;
        }
        used[idx] = true;
        if (!compile(elem, idx))
            return false;
    }
    return true;
}

} // namespace G1mXml

#endif
