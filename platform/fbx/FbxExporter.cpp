/*
 * Turns a scene into records, deflating its arrays on the way, and writes them as one binary file.
 * A successful Initialize supplies the stream and records who owns it; Export then uses that
 * stream up, so each export needs its own Initialize, while a chosen version stays set. Files
 * opened here are closed here and removed when an export fails, whereas a caller's stream is only
 * let go. Failures of either step are reported through mStatus.
 */
#include "FbxExporter.h"

#include <cerrno>
#include <cstring>

#include "FbxWriter.h"

FbxExporter::~FbxExporter()
{
    if (mFile && mOwnsFile)
        std::fclose(mFile);
}

void FbxExporter::Release(bool failed)
{
    std::FILE *file = mFile;
    mFile = nullptr;
    if (!file || !mOwnsFile)
        return;
    std::fclose(file);
    if (failed)
        std::remove(mFileName.c_str());   // no empty or partial file is left behind
}

bool FbxExporter::Initialize(std::FILE *stream, const char *fileName, int fileFormat, FbxIOSettings *)
{
    mStatus.Clear();
    // Must run before mOwnsFile and mFileName change, since it still needs to know whether the
    // previous stream is ours to close.
    Release(false);
    mFileName = fileName ? fileName : "";
    if (!stream)
    {
        mStatus.SetCode(FbxStatus::eInvalidParameter, "No stream to write \"%s\" to", mFileName.c_str());
        return false;
    }
    if (fileFormat != -1 && fileFormat != 0)
    {
        mStatus.SetCode(FbxStatus::eInvalidParameter, "Unsupported file format %d (only binary FBX is written)",
                        fileFormat);
        return false;
    }
    mFile = stream;
    mOwnsFile = false;
    return true;
}

bool FbxExporter::Initialize(const char *fileName, int fileFormat, FbxIOSettings *)
{
    mStatus.Clear();
    Release(false);
    // Set only after Release; set earlier, it would make Release close a stream that belongs to
    // the caller.
    mOwnsFile = true;
    if (!fileName || !*fileName)
    {
        mStatus.SetCode(FbxStatus::eInvalidParameter, "No file name given");
        return false;
    }
    mFileName = fileName;
    if (fileFormat != -1 && fileFormat != 0)
    {
        mStatus.SetCode(FbxStatus::eInvalidParameter, "Unsupported file format %d (only binary FBX is written)",
                        fileFormat);
        return false;
    }
    mFile = std::fopen(fileName, "wb");
    if (!mFile)
    {
        mStatus.SetCode(FbxStatus::eFailure, "Cannot create file \"%s\": %s", fileName, std::strerror(errno));
        return false;
    }
    return true;
}

bool FbxExporter::SetFileExportVersion(const FbxString &version, FbxSceneRenamer::ERenamingMode)
{
    static const struct
    {
        const char *name;
        int version;
    } versions[] = {{FBX_2014_00_COMPATIBLE, 7400}, {FBX_2016_00_COMPATIBLE, 7500}, {FBX_2018_00_COMPATIBLE, 7700},
                    {FBX_2019_00_COMPATIBLE, 7700}, {FBX_2020_00_COMPATIBLE, 7700}};
    // An exact match is needed: "FBX201900" sets 7700, while an unknown name leaves mVersion as it
    // was.
    for (const auto &v : versions)
        if (version == v.name)
        {
            mVersion = v.version;
            return true;
        }
    return false;
}

bool FbxExporter::Export(FbxScene *scene, bool)
{
    if (!mFile)
    {
        mStatus.SetCode(FbxStatus::eFailure, "The exporter is not initialized");
        return false;
    }
    if (!scene)
    {
        // A null scene also ends the initialization, and removes the file if the exporter created
        // it.
        Release(true);
        mStatus.SetCode(FbxStatus::eInvalidParameter, "No scene to export");
        return false;
    }
    std::vector<fbxfile::FbxRecord> records;
    std::string error;
    // Arrays are deflated on every core as the records are built, so their
    // raw values are released early and never held all at once; the file
    // is then written as it is laid out.
    fbxfile::ArrayDeflater deflater;
    const bool built = mReleaseScene
                           ? fbxfile::SceneToRecordsReleasing(*scene, (uint32_t)mVersion, records, error, &deflater)
                           : fbxfile::SceneToRecords(*scene, (uint32_t)mVersion, records, error, &deflater);
    if (!built)
    {
        Release(true);
        mStatus.SetCode(FbxStatus::eSceneCheckFail, "Cannot export \"%s\": %s", mFileName.c_str(), error.c_str());
        return false;
    }
    // From here the local handle is the only one, so neither the destructor nor a later Initialize
    // can close the file a second time.
    std::FILE *file = mFile;
    mFile = nullptr;
    // Cleared so that a nonzero value read after the flush stems from this write and not from an
    // earlier call.
    errno = 0;
    bool ok = fbxfile::WriteBinary(records, (uint32_t)mVersion, file, error);
    // Has to be asked before fclose, after which the handle may no longer be used.
    const bool formatError = !ok && !std::ferror(file);   // refused before anything was written
    records.clear();
    // The call stands left of && so that it runs even when writing has already failed; fclose
    // below does the same.
    ok = std::fflush(file) == 0 && ok;
    // Saved now because fclose may overwrite errno; its own value counts only when nothing was
    // recorded before.
    const int err = errno;
    if (mOwnsFile)
        ok = std::fclose(file) == 0 && ok;   // a caller's stream stays open
    if (!ok)
    {
        const int closeErr = err ? err : errno;
        if (mOwnsFile)
            std::remove(mFileName.c_str());
        if (formatError)
            mStatus.SetCode(FbxStatus::eSceneCheckFail, "Cannot export \"%s\": %s", mFileName.c_str(), error.c_str());
        else
            mStatus.SetCode(FbxStatus::eFailure, "Cannot write file \"%s\": %s", mFileName.c_str(),
                            std::strerror(closeErr));
        return false;
    }
    mStatus.Clear();
    return true;
}
