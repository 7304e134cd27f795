// The version-resource reader on damaged executables.
#include "fixtures/pe_fixture.h"
#include "fuzz/target.h"
#include "platform/pe_version.h"

// Hands each input whole to ReadFixedFileInfo and drops both its result and info, so only a crash,
// a hang or a sanitizer report can fail a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pever::FixedFileInfo info;
    pever::ReadFixedFileInfo(data, size, info);
    return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    fixtures::PeVersionOptions plain;
    plain.major = 2;
    plain.minor = 5;
    // Copied after the version is set, so wide keeps 2.5.
    fixtures::PeVersionOptions wide = plain;
    wide.pe32plus = true;
    wide.name_id = 3;
    fixtures::PeVersionOptions empty;
    empty.value_length = 0;
    return {fixtures::BuildPeWithVersion(plain), fixtures::BuildPeWithVersion(wide),
            fixtures::BuildPeWithVersion(empty)};
}
