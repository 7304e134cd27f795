#ifndef COBALT_TESTS_SYSTEM_HELPERS_H
#define COBALT_TESTS_SYSTEM_HELPERS_H

// Small helpers of the system-service tests: a scratch folder, a scoped
// environment variable, file checks.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace systest {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/cobalt_system_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_;
};

inline bool PathExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Changes the current folder for the life of the object.
class ScopedCwd
{
public:
    explicit ScopedCwd(const std::string &dir)
    {
        char buf[4096];
        if (!getcwd(buf, sizeof(buf)) || chdir(dir.c_str()) != 0)
            throw std::runtime_error("cannot change folder");
        old_ = buf;
    }
    ~ScopedCwd()
    {
        if (chdir(old_.c_str()) != 0)
            fprintf(stderr, "cannot return to %s\n", old_.c_str());
    }

private:
    std::string old_;
};

inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

} // namespace systest

#endif
