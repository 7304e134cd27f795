// Saves of several files that make one result: every file is staged whole
// beside its target, then all are put in place, or none.
#include "Utils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debug.h"

namespace Utils {

namespace {

// The folders leading to path (up to its last separator) that do not exist
// yet, outermost first.
std::vector<std::string> missing_folders(const std::string &path)
{
    std::vector<std::string> missing;
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        std::string prefix = path.substr(0, i);
        struct stat st;
        if (lstat(prefix.c_str(), &st) != 0 && errno == ENOENT)
            missing.push_back(prefix);
    }
    return missing;
}

} // namespace

bool SafeFileGroup::Fail(const std::string &path, int err)
{
    if (failed_path.empty()) {
        failed_path = path;
        error = err ? err : EIO;
    }
    errno = error;
    return false;
}

FILE *SafeFileGroup::Open(const std::string &path, bool build_path, bool follow_links)
{
    if (build_path) {
        std::vector<std::string> missing = missing_folders(path);
        bool made = CreatePath(path, false);
        int err = errno;
        for (const std::string &dir : missing)
            if (DirExists(dir))
                made_dirs.push_back(dir);
        if (!made) {
            Fail(path, err);
            return nullptr;
        }
    }

    std::unique_ptr<SafeFileWriter> writer(new SafeFileWriter);
    FILE *f = writer->Open(path, false, follow_links);
    if (!f) {
        Fail(path, errno);
        return nullptr;
    }
    files.push_back(std::move(writer));
    paths.push_back(path);
    return f;
}

bool SafeFileGroup::Close()
{
    if (files.empty())
        return Fail(std::string(), EBADF);
    if (!files.back()->Complete())
        return Fail(paths.back(), errno);
    return true;
}

bool SafeFileGroup::Write(const std::string &path, const void *buf, uint64_t size, bool build_path, bool follow_links)
{
    FILE *f = Open(path, build_path, follow_links);
    if (!f)
        return false;
    if (size != 0 && fwrite(buf, 1, (size_t)size, f) != size)
        return Fail(path, errno);
    return Close();
}

bool SafeFileGroup::Commit()
{
    if (!failed_path.empty())
        return false;

    // What was done to each file placed so far, to undo it.
    struct Placed
    {
        size_t index;
        std::string old_copy;   // where the replaced file is kept
        bool had_old;
        bool undoable;          // replaced by a rename (not written over in place)
    };
    std::vector<Placed> placed;

    auto undo = [&]() {
        for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
            const std::string &target = files[p->index]->Target();
            if (!p->undoable) {
                left.push_back({paths[p->index], std::string(), true});
            } else if (p->had_old) {
                if (rename(p->old_copy.c_str(), target.c_str()) != 0)
                    left.push_back({paths[p->index], p->old_copy, true});
            } else if (unlink(target.c_str()) != 0 && errno != ENOENT) {
                left.push_back({paths[p->index], std::string(), false});
            }
        }
    };

    for (size_t i = 0; i < files.size(); i++) {
        SafeFileWriter &w = *files[i];
        const bool last = i + 1 == files.size();
        if (w.Staged().empty())
            continue; // written directly (a device): nothing to place or undo

        // The file it replaces is kept under another name until the end:
        // a second name for it, so that the target never goes missing, or,
        // where the folder allows no second name, the file itself moved aside.
        // The last file needs none, as nothing can fail after it.
        std::string old_copy;
        bool had_old = false, moved = false;
        if (!last && !w.InPlace()) {
            struct stat st;
            if (lstat(w.Target().c_str(), &st) == 0) {
                had_old = true;
                old_copy = w.Staged() + "-old";
                if (linkat(AT_FDCWD, w.Target().c_str(), AT_FDCWD, old_copy.c_str(), 0) != 0) {
                    if (rename(w.Target().c_str(), old_copy.c_str()) != 0) {
                        Fail(paths[i], errno);
                        undo();
                        return false;
                    }
                    moved = true;
                }
            } else if (errno != ENOENT) {
                Fail(paths[i], errno);
                undo();
                return false;
            }
        }

        // Written over in place, a file would change under its second name too.
        if (!w.Place(last || !had_old)) {
            const int err = errno;
            if (moved && rename(old_copy.c_str(), w.Target().c_str()) != 0)
                left.push_back({paths[i], old_copy, true});
            else if (!moved && !old_copy.empty())
                unlink(old_copy.c_str());
            Fail(paths[i], err);
            kept_copy = w.KeptCopy();
            undo();
            return false;
        }
        placed.push_back({i, old_copy, had_old, !w.InPlace()});
    }

    for (const Placed &p : placed)
        if (!p.old_copy.empty())
            unlink(p.old_copy.c_str());
    files.clear();
    paths.clear();
    made_dirs.clear();
    return true;
}

void SafeFileGroup::Discard()
{
    int saved = errno;
    files.clear();
    paths.clear();
    for (auto dir = made_dirs.rbegin(); dir != made_dirs.rend(); ++dir)
        rmdir(dir->c_str());
    made_dirs.clear();
    errno = saved;
}

void SafeFileGroup::Report() const
{
    if (failed_path.empty())
        return;
    DebugPrintf("Cannot write the file \"%s\"\nError given by the system: %s\n", failed_path.c_str(),
                strerror(error));
    if (!kept_copy.empty())
        DebugPrintf("The complete new file is kept as \"%s\".\n", kept_copy.c_str());
    if (left.empty())
        return;
    DebugPrintf("The save could not be undone completely:\n");
    for (const LeftFile &f : left) {
        if (!f.had_old)
            DebugPrintf("  \"%s\" is new (there was no such file before).\n", f.path.c_str());
        else if (!f.old_copy.empty())
            DebugPrintf("  \"%s\" is new; the old file is kept as \"%s\".\n", f.path.c_str(), f.old_copy.c_str());
        else
            DebugPrintf("  \"%s\" is new; the old file could not be kept.\n", f.path.c_str());
    }
}

} // namespace Utils
