#ifndef COBALT_FBX_EXPORTER_H
#define COBALT_FBX_EXPORTER_H

// Writes a scene as a binary FBX file.

#include <cstdio>

#include "FbxScene.h"

#define FBX_2014_00_COMPATIBLE "FBX201400"
#define FBX_2016_00_COMPATIBLE "FBX201600"
#define FBX_2018_00_COMPATIBLE "FBX201800"
#define FBX_2019_00_COMPATIBLE "FBX201900"
#define FBX_2020_00_COMPATIBLE "FBX202000"
#define FBX_DEFAULT_FILE_VERSION FBX_2016_00_COMPATIBLE

class FbxSceneRenamer
{
public:
    // Names are always written as they are.
    enum ERenamingMode { eNone };
};

class FbxExporter : public FbxIOBase
{
    COBALT_FBX_OBJECT(FbxExporter, FbxIOBase)

    ~FbxExporter() override;

    // Creates (or truncates) the file. Fails with a status text when the
    // name is empty, the format is not the binary writer (0, or -1 for the
    // default) or the file cannot be created.
    bool Initialize(const char *fileName, int fileFormat = -1, FbxIOSettings *settings = nullptr) override;
    // Writes to a stream the caller opened and keeps: Export writes and
    // flushes it but neither closes nor removes it. fileName only names the
    // file in status texts.
    bool Initialize(std::FILE *stream, const char *fileName, int fileFormat = -1, FbxIOSettings *settings = nullptr);

    // "FBX201400" writes version 7400, "FBX201600" 7500 (the default),
    // "FBX201800" to "FBX202000" 7700. Another name returns false and keeps
    // the version.
    bool SetFileExportVersion(const FbxString &version, FbxSceneRenamer::ERenamingMode renaming = FbxSceneRenamer::eNone);
    int GetFileVersionNumber() const { return mVersion; }

    // Writes the scene to the initialized file and closes it. The second
    // argument (non-blocking export) is accepted and not used.
    bool Export(FbxScene *scene, bool nonBlocking = false);

    // When set, Export frees the bulk arrays of the scene's meshes and
    // clusters as it turns them into records (they are left empty; see
    // fbxfile::SceneToRecordsReleasing), so that the scene and its file are
    // not both held in full: for a caller that destroys the scene after the
    // export. Off by default.
    void SetReleaseSceneData(bool release) { mReleaseScene = release; }

private:
    // Closes the file the exporter opened itself; a failed export removes it.
    void Release(bool failed);

    std::FILE *mFile = nullptr;
    bool mOwnsFile = true;
    int mVersion = 7500;
    bool mReleaseScene = false;
};

#endif
