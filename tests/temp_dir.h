#ifndef COBALT_TESTS_TEMP_DIR_H
#define COBALT_TESTS_TEMP_DIR_H

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cobalt-test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            dir = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dir; }
    std::string operator/(const std::string &name) const { return dir + "/" + name; }

    // Writes a file below the folder (making its folders) and returns its path.
    std::string Put(const std::string &name, const std::string &content = std::string()) const
    {
        std::string p = *this / name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    static std::string Slurp(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Names of the entries of a folder, sorted.
    static std::vector<std::string> Entries(const std::string &p)
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(p))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every entry below a folder by relative path: a file's bytes, "<dir>"
    // for a folder, "-> target" for a symbolic link.
    static std::map<std::string, std::string> Snapshot(const std::string &p)
    {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        {
            // Named lexically: a link is listed where it is, not where it leads.
            const std::string rel = it->path().lexically_relative(p).string();
            if (it->is_symlink())
                out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
            else if (it->is_directory())
                out[rel] = "<dir>";
            else
                out[rel] = Slurp(it->path().string());
        }
        return out;
    }

private:
    std::string dir;
};

#endif
