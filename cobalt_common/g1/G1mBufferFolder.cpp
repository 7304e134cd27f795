/*
 * Reads files named by XML objects out of one buffer folder, keeping each file inside that folder
 * and their total within the model's byte budget. Read accepts only a plain file name and hands it
 * to ReadOpened, which gets a descriptor from OpenInside, reads from it and adds the size to
 * model_bytes. The folder is opened on first use and its descriptor is kept until destruction, so
 * later reads look in the same folder even if its path changes meanwhile.
 */
#include "g1/G1mBufferFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <tinyxml.h>
#include <unistd.h>

#include "Utils.h"
#include "debug.h"
#include "g1/G1mXmlText.h"
#include "platform/posix_fs.h"
#include "platform/whole_file.h"

namespace {

// Either separator is accepted in the folder's name; it is made the system's
// once, before anything is opened, so what is checked is what is read.
std::string SystemPath(const std::string &path)
{
    std::string os = path.empty() ? std::string(".") : path;
    std::replace(os.begin(), os.end(), '\\', '/');
    return os;
}

// One hook shared by all folders, created on first use and empty until a test sets it.
std::function<void(const std::string &name)> &AfterRead()
{
    static std::function<void(const std::string &name)> hook;
    return hook;
}

// A message of the whole-file reader without its final ".\n", for a line of our own.
std::string Clause(const std::string &path, const whole_file::Result &result)
{
    std::string text = whole_file::Describe(path, result);
    while (!text.empty() && (text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

G1mBufferFolder::~G1mBufferFolder()
{
    if (folder_fd >= 0)
        close(folder_fd);
}

void G1mBufferFolder::SetAfterReadForTests(std::function<void(const std::string &name)> hook)
{
    AfterRead() = std::move(hook);
}

// Opens the folder once. A failure is remembered in folder_err, so later calls report the same
// error without trying again; EIO stands in for a zero errno, since zero means that no attempt has
// failed yet.
int G1mBufferFolder::FolderFd(int *err) const
{
    if (folder_fd < 0 && folder_err == 0)
    {
        // The folder may itself be a link: it is followed, and its files are
        // judged from where it leads. O_PATH reads nothing from it.
        folder_fd = open(SystemPath(dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0)
            folder_err = errno != 0 ? errno : EIO;
    }
    *err = folder_err;
    return folder_fd;
}

// Returns a descriptor that the caller must close, or -1 after printing the reason. The checks run
// in order: place is looked at only when the file was reached and was not replaced during opening.
int G1mBufferFolder::OpenInside(const std::string &named, const std::string &name, int row) const
{
    whole_file::Result failed;
    failed.status = whole_file::Status::CannotOpen;

    const int fd = FolderFd(&failed.err);
    if (fd < 0)
    {
        DebugPrintf("%s (object at line %d).\n", Clause(named, failed).c_str(), row);
        return -1;
    }
    const posix_fs::Opened opened = posix_fs::OpenInFolder(fd, name);
    if (opened.fd >= 0)
        return opened.fd;

    if (!opened.reached)
    {
        failed.err = opened.err;
        DebugPrintf("%s (object at line %d).\n", Clause(named, failed).c_str(), row);
        return -1;
    }
    if (opened.changed)
    {
        DebugPrintf("Buffer file \"%s\" was replaced while it was opened; it is not read (object at line %d).\n",
                    named.c_str(), row);
        return -1;
    }
    switch (opened.place)
    {
    case posix_fs::Place::Inside:
        // Something that opened without an error but is no regular file, such as a directory, has
        // no error code of its own, so EINVAL is filled in.
        if (opened.err == 0 && !opened.regular)
        {
            failed.status = whole_file::Status::NotRegular;
            failed.err = EINVAL;
        }
        else
            failed.err = opened.err;
        DebugPrintf("%s (object at line %d).\n", Clause(named, failed).c_str(), row);
        break;
    case posix_fs::Place::Folder:
        DebugPrintf("Buffer file \"%s\" is a link to the buffer folder itself, not a file; it is not read (object "
                    "at line %d).\n",
                    named.c_str(), row);
        break;
    case posix_fs::Place::Outside:
        // The temporary string behind c_str() lives until the end of the whole call, so the
        // pointer stays valid while the message is printed.
        DebugPrintf("Buffer file \"%s\" leads outside the buffer folder%s; it is not read (object at line %d).\n",
                    named.c_str(), opened.where.empty() ? "" : (" (to \"" + opened.where + "\")").c_str(), row);
        break;
    case posix_fs::Place::Unknown:
        DebugPrintf("Buffer file \"%s\": where it leads cannot be established (%s); it is not read (object at "
                    "line %d).\n",
                    named.c_str(), strerror(opened.err), row);
        break;
    }
    return -1;
}

bool G1mBufferFolder::Read(const TiXmlElement *elem, const std::string &name, uint64_t max_size, const char *what,
                           std::vector<uint8_t> &out, std::string *path,
                           const std::function<bool(uint64_t size)> &check_size) const
{
    const int row = elem->Row();
    if (!G1mXml::IsPlainFileName(name))
    {
        DebugPrintf("Buffer file \"%s\" must be a plain file name inside the buffer folder (object at line %d).\n",
                    name.c_str(), row);
        return false;
    }

    const bool ok = ReadOpened(elem, name, max_size, what, out, path, check_size);
    // The hook runs after failed reads too, but not for a name rejected above.
    if (AfterRead())
        AfterRead()(name);
    return ok;
}

bool G1mBufferFolder::ReadOpened(const TiXmlElement *elem, const std::string &name, uint64_t max_size,
                                 const char *what, std::vector<uint8_t> &out, std::string *path,
                                 const std::function<bool(uint64_t size)> &check_size) const
{
    const int row = elem->Row();
    const std::string named = Utils::MakePathString(dir, name);
    // The path is handed out before the file is opened, so it is set even when the read fails.
    if (path)
        *path = named;

    // Where the file lies is checked before it is opened, and the
    // descriptor opened is what is read.
    const int fd = OpenInside(named, name, row);
    if (fd < 0)
        return false;

    whole_file::Limit limit;
    limit.max_size = max_size;
    limit.what = what;
    // The min keeps the unsigned subtraction from wrapping once the budget is used up. With
    // model_max 100 and model_bytes 70, 30 bytes are left; a max_size of 50 is then lowered to 30,
    // and the text changes so that the message blames the model's total and not this file's own
    // limit.
    const uint64_t left = model_max - std::min(model_bytes, model_max);
    if (left < limit.max_size)
    {
        limit.max_size = left;
        limit.what = "the rest of the model (its header, the chunks before it and the files read for it count too)";
    }
    // The lambda holds check_size by reference, which is fine because it is used only during the
    // ReadFrom call below.
    if (check_size)
        limit.check_head = [&](const uint8_t *, size_t, uint64_t size, uint64_t *) { return check_size(size); };
    const whole_file::Result result = whole_file::ReadFrom(fd, limit, out);
    close(fd);
    // A refused read adds no message here, unlike the other failures.
    if (result.status == whole_file::Status::Refused)
        return false;
    if (!result.ok())
    {
        DebugPrintf("%s (object at line %d).\n", Clause(named, result).c_str(), row);
        return false;
    }
    // Only successful reads count towards the budget.
    model_bytes += out.size();
    return true;
}
