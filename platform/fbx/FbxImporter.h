#ifndef COBALT_FBX_IMPORTER_H
#define COBALT_FBX_IMPORTER_H

// Reads an FBX file (binary 7.x or ASCII 7.x) into a scene: the model nodes
// with their names, hierarchy and Lcl Translation/Rotation/Scaling, and the
// animation stacks, layers, curve nodes and curves with their keys. Other
// objects of the file (geometry, deformers, materials, poses, ...) and
// connections other than object-object and object-property ones are skipped.
//
// Initialize reads the whole file and parses its records, so a missing,
// unreadable, damaged or non-FBX file fails there with a text in GetStatus().
// Arrays stay compressed in the file's bytes until used: Import decodes the
// curves' keys only, and fails on damaged or inconsistent curve data; the
// arrays of skipped objects (geometry and the like) are never inflated.

#include "FbxReader.h"
#include "FbxScene.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

// How much of the animation Import builds. By default all of it: every
// stack, layer and curve node, each use of a curve getting a curve of its
// own. A caller that reads only part of the animation says which, and the
// rest costs nothing beyond reading and checking the file: the stacks,
// layers and nodes are still all made, only the curve nodes left out are not.
struct FbxAnimationScope
{
    // Only the curve nodes of the first layer of the first stack (the
    // scene's first FbxAnimStack, its first FbxAnimLayer).
    bool firstLayerOnly = false;
    // When set, only the curve nodes of models whose name it accepts.
    std::function<bool(const char *name)> animatedNode;
    // One scene curve for each curve of the file, put on every channel that
    // uses it, instead of a copy for each use.
    bool shareCurves = false;
};

class FbxImporter : public FbxIOBase
{
    COBALT_FBX_OBJECT(FbxImporter, FbxIOBase)

    // fileFormat -1 (or 0) detects binary or ASCII from the content.
    bool Initialize(const char *fileName, int fileFormat = -1, FbxIOSettings *settings = nullptr) override;
    // The same from bytes in memory (copied, and kept until the next Initialize).
    bool InitializeFromMemory(const void *data, size_t size);

    // Fills the scene from the file given to a successful Initialize.
    // nonBlocking is ignored: the import always completes before returning.
    bool Import(FbxScene *scene, bool nonBlocking = false);
    // Applies to the imports that follow.
    void SetAnimationScope(FbxAnimationScope scope) { mScope = std::move(scope); }

    // The file's version, e.g. 7, 5, 0 for 7500 (zeros before Initialize).
    void GetFileVersion(int &major, int &minor, int &revision) const;
    bool IsFBX() const { return mReady; }
    // True when the file was binary FBX, false for ASCII.
    bool IsBinary() const { return mDoc.binary; }

private:
    bool Accept(const char *what);

    fbxfile::FbxDocument mDoc;
    bool mReady = false;
    FbxAnimationScope mScope;
};

#endif
