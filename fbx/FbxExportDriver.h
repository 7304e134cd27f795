#ifndef COBALT_FBX_EXPORT_DRIVER_H
#define COBALT_FBX_EXPORT_DRIVER_H

#include <memory>
#include <string>

class G1mFile;
class FbxManager;
namespace Utils {
struct DerivedFolder;
}

// The FBX manager of one conversion: destroying it frees its IO settings,
// scenes and every other object made in it.
struct FbxManagerDeleter
{
    void operator()(FbxManager *manager) const;
};
typedef std::unique_ptr<FbxManager, FbxManagerDeleter> FbxManagerPtr;

// A new manager with its IO settings ("IOSRoot") set.
FbxManagerPtr create_fbx_manager();

// Folder of the running program (set by each program's entry); the shared
// bone-name files are looked for there when the current folder has none.
extern std::string exe_dir;

// Sets exe_dir from the program path of the command line.
void set_exe_dir(const char *program_path);

// Turns one model, and optionally one animation played on it (empty g1a_path:
// none), into one FBX file. True when the file was written. out_folder, when
// given, is the FBX file's folder as the caller derived it rather than was
// given it (see Utils::CheckDerivedFolder).
bool convert_to_fbx(const std::string &g1m_path, const std::string &fbx_path, const std::string &g1a_path,
                    bool linear, bool unroll, const Utils::DerivedFolder *out_folder = nullptr);

// Names the bones of a loaded model: its own .oid file when usable, else the
// shared costume/hair/face file chosen by name and skeleton, else defaults.
void load_oid_names(const std::string &g1m_path, G1mFile &model);

// True for an existing, readable file holding no zero byte (an empty file too).
bool is_text_file(const std::string &path);

#endif
