// Shrike: hides chosen submeshes of a G1M model and writes the model back
// over the input file. A hidden submesh keeps all its fields but draws
// nothing: its vertex and index counts become 0.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Utils.h"
#include "debug.h"
#include "g1/G1mFile.h"
#include "platform/console.h"
#include "tools/out_of_memory.h"

namespace {

// The digits of a number without its leading zeros ("0" for zero).
std::string SignificantDigits(const std::string &digits)
{
    size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// Reads a piece of the typed line as a submesh index below count. The piece
// is trimmed; it must be a decimal number of digits 0-9 only.
bool ParseIndex(std::string piece, uint64_t count, uint32_t &index)
{
    Utils::TrimString(piece, true, true);
    if (piece.empty())
    {
        // Only the word NULL comes out of the split as an empty piece.
        DebugPrintf("NULL is not a valid number.\n");
        return false;
    }
    if (!Utils::HasOnlyDigits(piece))
    {
        DebugPrintf("%s is not a valid number.\n", piece.c_str());
        return false;
    }

    // Every index lies below 2^32; longer numbers are out of range without
    // being converted, so none wraps round to a valid index.
    const std::string digits = SignificantDigits(piece);
    uint64_t value = 0;
    if (digits.size() <= 10)
        for (char c : digits)
            value = value * 10 + static_cast<uint64_t>(c - '0');
    if (digits.size() > 10 || value >= count)
    {
        DebugPrintf("%s is out of range.\n", digits.c_str());
        return false;
    }
    index = static_cast<uint32_t>(value);
    return true;
}

} // namespace

bool hide_mesh(const std::string &path)
{
    G1mFile g1m;

    if (!Utils::EndsWith(path, ".g1m", false))
    {
        DebugPrintf("Error: File should have .g1m extension.\n");
        return false;
    }

    // NUNO and NUNV chunks stay raw and are written back as they were read.
    g1m.parse_nuno = false;
    if (!g1m.LoadFromFile(path, true))
        return false;

    const uint64_t count = g1m.g1mg.empty() ? 0 : g1m.g1mg[0].submeshes.entries.size();
    if (count == 0)
    {
        DebugPrintf("This g1m file has no submeshes.\n");
        return false;
    }

    UserPrintf("This g1m has %llu submeshes (index 0-%llu)\n", static_cast<unsigned long long>(count),
               static_cast<unsigned long long>(count - 1));
    UserPrintf("Enter the index of the mesh(es) to remove and press enter.\n"
               "You can input multiple indexes separated by comma.\n");
    fflush(stdout);

    // At end of input the line is empty.
    std::string line;
    if (console::ReadAnswer(line) == console::Answer::TooLong)
    {
        DebugPrintf("The answer is longer than %zu characters; it is refused.\n", console::MAX_ANSWER);
        return false;
    }

    std::vector<std::string> pieces;
    if (Utils::GetMultipleStrings(line, pieces, ',', true) == 0)
    {
        DebugPrintf("Nothing was in the input!\n");
        return false;
    }

    // Every piece is checked before anything is hidden.
    std::vector<uint32_t> indices;
    for (const std::string &piece : pieces)
    {
        uint32_t index;
        if (!ParseIndex(piece, count, index))
            return false;
        indices.push_back(index);
    }

    for (uint32_t index : indices)
    {
        DebugPrintf("Hiding submesh %u...\n", index);
        if (!g1m.HideSubmesh(index))
        {
            DebugPrintf("Failed to hide submesh %u\n", index);
            return false;
        }
    }

    // The model is written to a temporary file that replaces the input only
    // once it is complete, so a failed save leaves the input as it was.
    if (!g1m.SaveToFile(path, true, false))
        return false;

    UserPrintf("Success!\n");
    return true;
}

int main(int argc, char *argv[])
{
    if (argc != 2)
    {
        DebugPrintf("Bad usage. Usage: %s file\n", argc > 0 && argv[0] ? argv[0] : "Shrike");
        UserPrintf("Press enter to exit.");
        console::ReadChar();
        return -1;
    }

    const std::string path = Utils::NormalizePath(argv[1]);
    bool ok = out_of_memory::Guard(path, [&] { return hide_mesh(path); });

    console::DiscardPendingInput();
    UserPrintf("Press enter to exit.");
    console::ReadChar();
    return ok ? 1 : 0;
}
