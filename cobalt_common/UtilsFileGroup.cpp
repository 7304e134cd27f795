// Saves of several files that make one result: every file is staged whole
// beside its target, then all are put in place, or none.
#include "Utils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UtilsFileBatch.h"
#include "UtilsSaveSession.h"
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

SafeFileGroup::SafeFileGroup() = default;

SafeFileGroup::~SafeFileGroup()
{
    Discard();
}

bool SafeFileGroup::Fail(const std::string &path, int err)
{
    if (failed_path.empty()) {
        failed_path = path;
        error = err ? err : EIO;
    }
    errno = error;
    return false;
}

FILE *SafeFileGroup::Open(const std::string &path, bool build_path, bool follow_links, const DerivedFolder *derived)
{
    // The folders of a file that shares its folder with an earlier one are
    // there already.
    const size_t cut = path.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    if (build_path && !folder.empty() &&
        std::find(built_dirs.begin(), built_dirs.end(), folder) != built_dirs.end())
        build_path = false;
    if (build_path && !BuildPath(path))
        return nullptr;

    if (!session)
        session = std::make_shared<save::Session>();
    // Room for this file before it is made, so that keeping it cannot fail;
    // grown by half again each time, as thousands of files may come.
    if (files.size() == files.capacity())
        files.reserve(files.size() + files.size() / 2 + 16);
    if (paths.size() == paths.capacity())
        paths.reserve(paths.size() + paths.size() / 2 + 16);
    std::unique_ptr<SafeFileWriter> writer(new SafeFileWriter);
    writer->in_group = true;
    writer->session = session;
    if (derived)
        for (const auto &known : derived_checked)
            if (known.first.given == derived->given && known.first.name == derived->name)
                writer->checked_before = &known.second;
    FILE *f = writer->Open(path, false, follow_links, derived);
    if (!f) {
        if (failed_path.empty())
            failed_device = writer->RefusedDevice();
        Fail(path, errno);
        return nullptr;
    }
    if (derived && !writer->checked_before)
        derived_checked.push_back({*derived, writer->checked});
    if (!folder.empty() && std::find(built_dirs.begin(), built_dirs.end(), folder) == built_dirs.end())
        built_dirs.push_back(folder);
    files.push_back(std::move(writer));
    paths.push_back(path);
    return f;
}

bool SafeFileGroup::BuildPath(const std::string &path)
{
    std::vector<std::string> missing = missing_folders(path);
    bool made = CreatePath(path, false);
    int err = errno;
    for (const std::string &dir : missing)
        if (DirExists(dir))
            made_dirs.push_back(dir);
    if (!made)
        return Fail(path, err);
    const size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos && std::find(built_dirs.begin(), built_dirs.end(), path.substr(0, cut)) == built_dirs.end())
        built_dirs.push_back(path.substr(0, cut));
    return true;
}

bool SafeFileGroup::HoldFolderOf(const std::string &path, bool follow_links)
{
    std::string dir;
    if (!SafeFileWriter::FolderFor(path, follow_links, &dir))
        return true;   // a device: Open refuses it
    if (!session)
        session = std::make_shared<save::Session>();
    return session->Hold(dir) >= 0 || Fail(path, errno);
}

bool SafeFileGroup::Close()
{
    if (files.empty())
        return Fail(std::string(), EBADF);
    if (!files.back()->Complete())
        return Fail(paths.back(), errno);
    return true;
}

bool SafeFileGroup::Write(const std::string &path, const void *buf, uint64_t size, bool build_path, bool follow_links,
                          const DerivedFolder *derived)
{
    FILE *f = Open(path, build_path, follow_links, derived);
    if (!f)
        return false;
    // Straight to the new file (nothing is buffered yet): one write for the
    // lot rather than the stream's pieces.
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    for (uint64_t left = size; left != 0;) {
        const ssize_t n = write(fileno(f), p, (size_t)std::min<uint64_t>(left, 1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(path, n < 0 ? errno : EIO);
        p += n;
        left -= (uint64_t)n;
    }
    // The journal's digest of the new bytes, from the bytes themselves
    // rather than read back from the file.
    if (size <= SIZE_MAX)
        files.back()->Staged().new_digest = save::journal::DigestOfBytes(buf, (size_t)size);
    return Close();
}

bool SafeFileGroup::Commit()
{
    if (!failed_path.empty())
        return false;
    if (files.empty()) {
        Discard();
        return true;
    }

    std::vector<batch::File> staged;
    staged.reserve(files.size());
    for (auto &w : files) {
        if (!w->entry || w->file) {
            Fail(paths[staged.size()], EBADF);
            Discard();
            return false;
        }
        const save::Entry &e = *w->entry;
        staged.push_back({session->Fd(e.staged.folder), &e.staged.name, e.staged_dev, e.staged_ino});
    }
    // Every staged file durable before the first is placed, in one wait.
    size_t unsynced = 0;
    if (!batch::SyncFiles(staged, &unsynced)) {
        Fail(paths[unsynced], errno);
        Discard();
        return false;
    }

    std::vector<save::Entry> entries;
    entries.reserve(files.size());
    for (auto &w : files) {
        entries.push_back(std::move(*w->entry));
        w->entry.reset();
    }
    size_t failed = 0;
    std::vector<save::Left> undone;
    const bool ok = session->Place(entries, &failed, undone);
    if (!ok) {
        const int err = errno;
        Fail(paths[failed < paths.size() ? failed : paths.size() - 1], err);
        for (const save::Left &l : undone)
            left.push_back({l.path, l.old_copy, l.had_old});
        left_journal = session->LeftJournal();
        left_undoes = session->LeftUndoes();
        if (!left.empty())
            made_dirs.clear();   // they hold files that are now new
    } else {
        made_dirs.clear();
    }
    Discard();
    return ok;
}

void SafeFileGroup::Discard()
{
    int saved = errno;
    files.clear();
    paths.clear();
    // The journal goes before the folders made for the files; the locks last.
    if (session)
        session->Abandon();
    for (auto dir = made_dirs.rbegin(); dir != made_dirs.rend(); ++dir)
        rmdir(dir->c_str());
    made_dirs.clear();
    built_dirs.clear();
    derived_checked.clear();
    session.reset();
    errno = saved;
}

void SafeFileGroup::Report() const
{
    if (failed_path.empty())
        return;
    if (failed_device) {
        ReportDevice(failed_path);
        return;
    }
    DebugPrintf("Cannot write the file \"%s\"\nError given by the system: %s\n", failed_path.c_str(),
                strerror(error));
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
    if (!left_journal.empty())
        save::ReportLeftJournal(left_journal, left_undoes);
}

} // namespace Utils
