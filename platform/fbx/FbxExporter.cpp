#include "FbxExporter.h"

#include <cerrno>
#include <cstring>

#include "FbxWriter.h"

FbxExporter::~FbxExporter()
{
    if (mFile)
        std::fclose(mFile);
}

bool FbxExporter::Initialize(const char *fileName, int fileFormat, FbxIOSettings *)
{
    mStatus.Clear();
    if (mFile)
    {
        std::fclose(mFile);
        mFile = nullptr;
    }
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
    std::FILE *file = mFile;
    mFile = nullptr;
    if (!scene)
    {
        std::fclose(file);
        std::remove(mFileName.c_str());
        mStatus.SetCode(FbxStatus::eInvalidParameter, "No scene to export");
        return false;
    }
    std::vector<fbxfile::FbxRecord> records;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!fbxfile::SceneToRecords(*scene, (uint32_t)mVersion, records, error) ||
        !fbxfile::WriteBinary(records, (uint32_t)mVersion, bytes, error))
    {
        std::fclose(file);
        std::remove(mFileName.c_str());   // no empty or partial file is left behind
        mStatus.SetCode(FbxStatus::eSceneCheckFail, "Cannot export \"%s\": %s", mFileName.c_str(), error.c_str());
        return false;
    }
    records.clear();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        const int err = errno;
        std::remove(mFileName.c_str());
        errno = err;
        mStatus.SetCode(FbxStatus::eFailure, "Cannot write file \"%s\": %s", mFileName.c_str(), std::strerror(errno));
        return false;
    }
    mStatus.Clear();
    return true;
}
