// The journal of a killed save and the recovery it drives, over arbitrary
// bytes. The first byte chooses how the rest becomes a journal: as the raw
// bytes of ".cobalt-save", or as record bodies (one a line) signed with the
// key this target gives its user, so that mutations reach past the digests
// into the reader of the records and the recovery. Each input then meets a
// fresh folder (a document, its buffer folder, a killed save's staged and
// kept files, a file no save names), a save into that folder (which recovers
// what the journal says) and the compile's check for an interrupted save.
// Nothing may crash, and nothing outside the folder, nor the file no save
// names, may change.
#include "target.h"

#include "UtilsFiles.h"
#include "UtilsSaveJournal.h"
#include "UtilsSaveSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace jr = Utils::save::journal;

// A private state folder with a key of its own, and a work folder (on a
// memory filesystem where there is one: the saves sync).
struct World
{
    std::string state, work;
    World()
    {
        std::string top = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string templ = top + "/cobalt-fuzz-journal-XXXXXX";
        if (!mkdtemp(&templ[0]))
            abort();
        chmod(templ.c_str(), 0700);
        state = templ + "/state";
        work = templ + "/work";
        fs::create_directories(state + "/cobalt");
        fs::create_directories(work);
        chmod(state.c_str(), 0700);
        chmod((state + "/cobalt").c_str(), 0700);
        const std::string key = state + "/cobalt/key";
        {
            std::ofstream out(key, std::ios::binary);
            for (size_t i = 0; i < jr::KEY_SIZE; i++)
                out.put(static_cast<char>(0x30 + i));
        }
        chmod(key.c_str(), 0600);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
    }
};

World &TheWorld()
{
    static World world;
    return world;
}

void Put(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DigestOfText(const std::string &text)
{
    const std::string path = TheWorld().work + "/.digest";
    Put(path, text);
    const int fd = open(path.c_str(), O_RDONLY);
    std::string out;
    jr::DigestOf(fd, out);
    close(fd);
    unlink(path.c_str());
    return out;
}

// The folder a killed save of the document "doc" and its buffer folder "m"
// left: "doc" old (its new one staged), "m/b" placed (its old one kept).
void LayOut(const std::string &dir)
{
    fs::create_directories(dir + "/m");
    Put(dir + "/doc", "old doc");
    Put(dir + "/.doc.Tok123", "new doc");
    Put(dir + "/.doc.Tok123-old", "old doc");
    Put(dir + "/m/b", "new b");
    Put(dir + "/m/.b.Tok123-old", "old b");
    Put(dir + "/keep", "keep");
}

// The record bodies of that save's journal, killed after placing "m/b".
std::vector<std::string> Bodies()
{
    jr::Folder base, below;
    base.index = 0;
    base.kind = jr::Folder::BASE;
    below.index = 1;
    below.kind = jr::Folder::BELOW;
    below.names = {"m"};
    auto entry = [](int folder, const std::string &name) {
        Utils::save::Entry e;
        e.had_old = true;
        e.target = {folder, name};
        e.staged = {folder, "." + name + ".Tok123"};
        e.old = {folder, "." + name + ".Tok123-old"};
        e.new_digest = DigestOfText("new " + name);
        e.old_digest = DigestOfText("old " + name);
        return e;
    };
    const Utils::save::Entry b = entry(1, "b"), doc = entry(0, "doc");
    return {jr::SaveRecord("Tok123"), jr::FolderRecord(base), jr::FolderRecord(below),
            jr::StageRecord({b.target, b.staged}), jr::StageRecord({doc.target, doc.staged}),
            jr::FileRecord(b), jr::FileRecord(doc), jr::StateRecord(jr::PLACING), jr::AtRecord(0), jr::AtRecord(1)};
}

std::vector<uint8_t> Join(char mode, const std::vector<std::string> &lines)
{
    std::string text(1, mode);
    for (size_t i = 0; i < lines.size(); i++)
        text += (i ? "\n" : "") + lines[i];
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

std::vector<std::vector<uint8_t>> FuzzSeeds()
{
    TheWorld();
    std::vector<std::vector<uint8_t>> seeds;
    std::vector<std::string> bodies = Bodies();
    seeds.push_back(Join('s', bodies));
    bodies.pop_back();
    seeds.push_back(Join('s', bodies));
    bodies.push_back(jr::StateRecord(jr::UNDOING));
    seeds.push_back(Join('s', bodies));
    // The raw bytes of a signed journal.
    const std::string dir = TheWorld().work + "/seed";
    fs::create_directories(dir);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    jr::Writer w;
    if (fd >= 0 && w.Create(fd, Bodies(), false))
    {
        w.Close();
        const std::string raw = Slurp(dir + "/.cobalt-save");
        std::vector<uint8_t> seed(1, 'r');
        seed.insert(seed.end(), raw.begin(), raw.end());
        seeds.push_back(seed);
    }
    if (fd >= 0)
        close(fd);
    fs::remove_all(dir);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World &world = TheWorld();
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    // The reader alone, over the bytes as they are, with the key and without.
    jr::Journal parsed;
    jr::Parse(text, ".cobalt-save", nullptr, parsed);
    uint8_t key[jr::KEY_SIZE];
    if (jr::UserKey(false, key))
        jr::Parse(text, ".cobalt-save", key, parsed);

    const std::string dir = world.work + "/d";
    fs::remove_all(dir);
    LayOut(dir);
    if (data[0] == 's')
    {
        std::vector<std::string> bodies;
        size_t from = 0;
        while (from <= text.size() && bodies.size() < 64)
        {
            size_t end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            bodies.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        jr::Writer w;
        if (fd >= 0 && w.Create(fd, bodies, false))
            w.Close();
        if (fd >= 0)
            close(fd);
    }
    else
        Put(dir + "/.cobalt-save", text);

    const std::string interrupted = Utils::save::Interrupted(dir + "/doc", dir + "/m");
    (void)interrupted;
    Utils::WriteFileBool(dir + "/other", "x", 1, false);

    if (Slurp(dir + "/keep") != "keep")
    {
        fprintf(stderr, "a file no save names was changed\n");
        __builtin_trap();
    }
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(world.work))
    {
        (void)e;
        entries++;
    }
    if (entries != 1)
    {
        fprintf(stderr, "something was made beside the folder\n");
        __builtin_trap();
    }
    return 0;
}
