#ifndef COBALT_UTILS_H
#define COBALT_UTILS_H

// The library's free helpers, all in namespace Utils, grouped by subject.
#include "UtilsStrings.h"   // strings, numbers and text conversions
#include "UtilsPaths.h"     // path helpers
#include "UtilsFiles.h"     // files and folders
#include "UtilsXml.h"       // XML parameters and Base64
#include "UtilsSystem.h"    // compression, random numbers, registry, processes, temporary names
#include "UtilsCrypto.h"    // digests and AES

#endif
