// Files we did not write: sized before they are read, refused when their
// format cannot hold them, and kept inside their folder. Large files here are
// sparse: a read of one would show as seconds and gigabytes, a refusal costs
// nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Utils.h"
#include "fixtures/fbx_bytes.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "g1/G1mBufferFolder.h"
#include "g1/G1mFile.h"
#include "g1m_xml_helpers.h"
#include "platform/fbx/fbxsdk.h"
#include "platform/posix_fs.h"
#include "platform/whole_file.h"
#include "temp_dir.h"

using g1mxml::Stderr;

namespace {

// A file of `size` bytes that starts with `head` and holds zeros after it,
// without using the disk for them.
std::string Sparse(const TempDir &dir, const std::string &name, uint64_t size, const std::string &head = "")
{
    const std::string path = dir.Put(name, head);
    EXPECT_EQ(truncate(path.c_str(), (off_t)size), 0) << path;
    return path;
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string Le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

} // namespace

TEST(WholeFile, RefusesWhatItCannotHoldBeforeReadingIt)
{
    TempDir tmp;
    const std::string data = tmp.Put("data.bin", "0123456789");
    const std::string fifo = tmp / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string beyond_memory = Sparse(tmp, "beyond_memory", whole_file::MemorySize() + 1);

    whole_file::Limit none;
    whole_file::Limit small;
    small.max_size = 9;
    small.what = "a test record";
    whole_file::Limit refusing;
    refusing.head_size = 4;
    refusing.check_head = [](const uint8_t *head, size_t size, uint64_t file_size, uint64_t *) {
        EXPECT_EQ(std::string((const char *)head, size), "0123");
        EXPECT_EQ(file_size, 10u);
        return false;
    };

    struct Case
    {
        std::string name, path;
        const whole_file::Limit &limit;
        whole_file::Status status;
        std::string message;   // a part of Describe's text
    };
    const Case cases[] = {
        {"larger than the limit", data, small, whole_file::Status::TooLarge,
         "File \"" + data + "\" is too large for a test record: 10 bytes, more than 9."},
        {"larger than the memory", beyond_memory, none, whole_file::Status::NoMemory, "too large to read into memory"},
        {"a pipe", fifo, none, whole_file::Status::NotRegular, "it is not a regular file"},
        {"a folder", tmp.path(), none, whole_file::Status::CannotOpen, "it is a folder, not a regular file"},
        {"missing", tmp / "missing", none, whole_file::Status::CannotOpen, "No such file or directory"},
        {"refused by its head", data, refusing, whole_file::Status::Refused, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out = {1, 2, 3};
        const whole_file::Result r = whole_file::Read(c.path, c.limit, out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(out.capacity(), 3u) << "nothing is allocated for a refused file";
        const std::string text = whole_file::Describe(c.path, r);
        EXPECT_TRUE(c.message.empty() ? text.empty() : Contains(text, c.message)) << text;

        whole_file::Result r2;
        uint64_t size = 77;
        EXPECT_EQ(whole_file::Read(c.path, c.limit, &size, &r2), nullptr);
        EXPECT_EQ(r2.status, c.status);
        EXPECT_EQ(size, 77u);
    }

    // What passes is read whole, or as far as the head check asks.
    whole_file::Limit first_six;
    first_six.head_size = 24;   // more than the file has
    first_six.check_head = [](const uint8_t *, size_t size, uint64_t file_size, uint64_t *take) {
        EXPECT_EQ(size, file_size);
        *take = 6;
        return true;
    };
    std::vector<uint8_t> out;
    ASSERT_TRUE(whole_file::Read(data, none, out).ok());
    EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
    uint64_t size = 0;
    std::unique_ptr<uint8_t[]> bytes = whole_file::Read(data, first_six, &size, nullptr);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string((const char *)bytes.get(), size), "012345");
    ASSERT_TRUE(whole_file::Read(tmp.Put("empty"), first_six, out).ok());
    EXPECT_TRUE(out.empty());

    // Side texts have a size of their own.
    std::string text = "old";
    const std::string big_text = Sparse(tmp, "names.oid", Utils::MAX_TEXT_FILE_SIZE + 1);
    EXPECT_TRUE(Contains(Stderr([&] { EXPECT_FALSE(Utils::ReadTextFile(big_text, text, true)); }),
                         "too large for a text file"));
}

// A model with a raw chunk, written as a document and its buffer folder.
class HostileFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g1mfix::G1mBuilder b(37);
        b.AddSkeleton(g1mfix::SkinnedSkeleton());
        b.AddGeometry(g1mfix::SkinnedGeometry(g1mfix::SkinnedOptions()));
        b.AddRaw(COLL_TAG, 0x30303130, {1, 2, 3, 4, 5, 6, 7, 8});
        saved = b.Finish();
        G1mFile model;
        ASSERT_TRUE(model.Load(saved.data(), saved.size()));
        model.auto_g1mf = false;
        vertex_size = model.g1mg[0].vertex_buffers.entries[0].vertex_size;
        model.SetDefaultBoneNames();
        xml = tmp / "model.g1m.xml";
        ASSERT_TRUE(model.DecompileToFile(xml));
        folder = tmp / "model";
        ASSERT_TRUE(std::filesystem::exists(folder + "/VB_0.bin"));
        ASSERT_TRUE(std::filesystem::exists(folder + "/0.coll"));
    }

    // The row of the first element whose text starts with `start`.
    int RowOf(const std::string &start)
    {
        const std::string text = TempDir::Slurp(xml);
        size_t at = text.find(start);
        EXPECT_NE(at, std::string::npos) << start;
        return 1 + (int)std::count(text.begin(), text.begin() + (at == std::string::npos ? 0 : at), '\n');
    }

    TempDir tmp;
    std::vector<uint8_t> saved;
    std::string xml, folder;
    uint64_t vertex_size = 0;
};

TEST_F(HostileFolder, FilesThatAreNotPlainBytesOfTheFolderAreRefusedWithFileAndLine)
{
    const std::string outside = tmp.Put("outside/secret.bin", "not the model's");
    const std::string vb = folder + "/VB_0.bin", coll = folder + "/0.coll";
    const int vb_row = RowOf("<VB "), coll_row = RowOf("<COLL");
    const uint64_t too_many_vertices = (G1MG_MAX_BUFFER_BYTES / vertex_size + 1) * vertex_size;
    // The model without the COLL chunk's 8 bytes, its chunk header and all.
    const uint64_t coll_room = 0xFFFFFFFFull - (saved.size() - 8);

    struct Case
    {
        std::string name;
        std::function<void()> make;
        std::string message;
        int row;
    };
    const Case cases[] = {
        {"a link out of the folder",
         [&] { std::filesystem::remove(coll); std::filesystem::create_symlink(outside, coll); },
         "Buffer file \"" + coll + "\" leads outside the buffer folder", coll_row},
        {"a relative link out of the folder",
         [&] { std::filesystem::remove(coll); std::filesystem::create_symlink("../outside/secret.bin", coll); },
         "leads outside the buffer folder", coll_row},
        {"a pipe", [&] { std::filesystem::remove(vb); ASSERT_EQ(mkfifo(vb.c_str(), 0600), 0); },
         "Cannot read file \"" + vb + "\": it is not a regular file", vb_row},
        {"a folder", [&] { std::filesystem::remove(vb); std::filesystem::create_directory(vb); },
         "it is a folder, not a regular file", vb_row},
        {"a vertex buffer past what a model can hold", [&] { Sparse(tmp, "model/VB_0.bin", too_many_vertices); },
         "File \"" + vb + "\" is too large for the rest of the model (its header, the chunks before it and the "
         "files read for it count too): " + std::to_string(too_many_vertices), vb_row},
        {"a vertex buffer of part of a vertex", [&] { Sparse(tmp, "model/VB_0.bin", (2ull << 30) + 1); },
         "Size of file \"" + vb + "\" is not multiple of vertex_size", vb_row},
        {"a link to the folder itself",
         [&] { std::filesystem::remove(coll); std::filesystem::create_symlink("../model", coll); },
         "Buffer file \"" + coll + "\" is a link to the buffer folder itself, not a file", coll_row},
        {"a link to the folder itself as \".\"",
         [&] { std::filesystem::remove(coll); std::filesystem::create_symlink(".", coll); },
         "is a link to the buffer folder itself", coll_row},
        // Everything before it counts, as Save writes it: the file header and
        // the chunks with their headers. One byte more than the largest file
        // that fits is refused before it is read.
        {"a raw chunk one byte past what is left of the model",
         [&] { Sparse(tmp, "model/0.coll", coll_room + 1); },
         "File \"" + coll + "\" is too large for the rest of the model (its header, the chunks before it and the "
         "files read for it count too): " + std::to_string(coll_room + 1) + " bytes, more than " +
             std::to_string(coll_room),
         coll_row},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::exists(outside));
        const std::string vb_bytes = TempDir::Slurp(vb), coll_bytes = TempDir::Slurp(coll);
        c.make();
        const auto entries = TempDir::Entries(folder);

        G1mFile model;
        bool ok = true;
        const std::string err = Stderr([&] { ok = model.CompileFromFile(xml); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(Contains(err, c.message)) << err;
        EXPECT_TRUE(Contains(err, "(object at line " + std::to_string(c.row) + ")")) << err;
        EXPECT_EQ(TempDir::Entries(folder), entries);
        EXPECT_EQ(TempDir::Slurp(outside), "not the model's");

        // Put the folder back for the next case.
        std::filesystem::remove(vb);
        std::filesystem::remove(coll);
        tmp.Put("model/VB_0.bin", vb_bytes);
        tmp.Put("model/0.coll", coll_bytes);
    }

    // The document itself past what TinyXML can count through.
    Sparse(tmp, "huge.g1m.xml", Utils::XML_MAX_SIZE + 1, TempDir::Slurp(xml));
    G1mFile model;
    bool ok = true;
    const std::string err = Stderr([&] { ok = model.CompileFromFile(tmp / "huge.g1m.xml"); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Contains(err, "is too large for an XML document")) << err;
}

TEST_F(HostileFolder, LinksInsideTheFolderAreFollowed)
{
    // The buffer files moved to a sub-folder, each name a link to its file.
    for (const char *name : {"VB_0.bin", "IB_0.bin", "0.coll"})
    {
        const std::string file = folder + "/" + name;
        std::filesystem::create_directories(folder + "/kept");
        std::filesystem::rename(file, folder + "/kept/" + name);
        std::filesystem::create_symlink(std::string("kept/") + name, file);
    }
    // The folder reached through a link of its own.
    std::filesystem::rename(folder, tmp / "real_model");
    std::filesystem::create_symlink(tmp / "real_model", folder);

    G1mFile model;
    ASSERT_TRUE(model.CompileFromFile(xml));
    EXPECT_EQ(model.SaveBytes(), saved);
}

// A link out of the folder to a FIFO with a writer waiting on it: the
// writer's open returns only once a reader opens the FIFO, so the compile
// must refuse the link without opening its end.
TEST_F(HostileFolder, ALinkOutToAFifoIsRefusedWithoutOpeningIt)
{
    const std::string fifo = tmp / "outside.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string coll = folder + "/0.coll";
    std::filesystem::remove(coll);
    std::filesystem::create_symlink(fifo, coll);

    // The writer: says it is about to open, and again once its open returned.
    int status[2];
    ASSERT_EQ(pipe(status), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        close(status[0]);
        if (write(status[1], "w", 1) != 1)
            _exit(2);
        const int fd = open(fifo.c_str(), O_WRONLY);
        _exit(fd >= 0 && write(status[1], "o", 1) == 1 ? 0 : 1);
    }
    close(status[1]);
    char said = 0;
    ASSERT_EQ(read(status[0], &said, 1), 1);
    usleep(100 * 1000);   // into its open

    G1mFile model;
    bool ok = true;
    const std::string err = Stderr([&] { ok = model.CompileFromFile(xml); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Contains(err, "Buffer file \"" + coll + "\" leads outside the buffer folder (to \"" + fifo + "\")"))
        << err;

    // No reader ever came: the writer still waits, and a writer that will not
    // wait finds no reader.
    struct pollfd wait_for{status[0], POLLIN, 0};
    EXPECT_EQ(poll(&wait_for, 1, 200), 0) << "the writer's open returned";
    EXPECT_EQ(open(fifo.c_str(), O_WRONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENXIO);

    // Released by a reader of our own, it says so and ends.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(read(status[0], &said, 1), 1);
    EXPECT_EQ(said, 'o');
    int code = -1;
    EXPECT_EQ(waitpid(writer, &code, 0), writer);
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0);
    close(reader);
    close(status[0]);
}

// The buffer folder swapped for another with the same file names, each with
// other bytes, after the first file was read: every file still comes from
// the folder the compile started with.
TEST_F(HostileFolder, AFolderSwappedDuringTheCompileIsNotMixedIn)
{
    const std::string other = tmp / "other";
    std::filesystem::copy(folder, other, std::filesystem::copy_options::recursive);
    for (const std::string &name : TempDir::Entries(other))
    {
        std::string bytes = TempDir::Slurp(other + "/" + name);
        for (char &c : bytes)
            c = char(c ^ 0x5A);
        tmp.Put("other/" + name, bytes);
    }

    std::vector<std::string> read_before_swap, read_after_swap;
    G1mBufferFolder::SetAfterReadForTests([&](const std::string &name) {
        if (!read_before_swap.empty())
        {
            read_after_swap.push_back(name);
            return;
        }
        read_before_swap.push_back(name);
        std::filesystem::rename(folder, tmp / "old");
        std::filesystem::rename(other, folder);
    });
    G1mFile model;
    bool ok = false;
    const std::string err = Stderr([&] { ok = model.CompileFromFile(xml); });
    G1mBufferFolder::SetAfterReadForTests(nullptr);

    ASSERT_EQ(read_before_swap.size(), 1u);
    EXPECT_EQ(read_after_swap.size(), 2u) << "files read after the swap";
    ASSERT_TRUE(ok) << err;
    EXPECT_TRUE(model.SaveBytes() == saved) << "a model with files of both folders";

    // The folder now in place is the other one, and gives its own model.
    G1mFile swapped;
    ASSERT_TRUE(swapped.CompileFromFile(xml));
    EXPECT_FALSE(swapped.SaveBytes() == saved);
}

// The model's 32-bit size is checked as Save counts it, at exactly its limit.
// The largest file a G1M may be is lowered for this test, so that the file at
// the limit is bytes, not gigabytes; the figure at the real limit is checked
// above, one byte past it, on a file refused unread.
TEST_F(HostileFolder, ACompileAcceptsExactlyWhatSaveWrites)
{
    const std::string document = TempDir::Slurp(xml);
    const size_t coll_at = document.find("<COLL");
    const size_t coll_end = document.find('\n', coll_at) + 1;
    const std::string coll_line = document.substr(coll_at, coll_end - coll_at);
    const size_t first_chunk = document.find('\n', document.find("<G1M ")) + 1;
    // The raw chunk first: the chunks compiled after its file count too.
    std::string coll_first = document;
    coll_first.erase(coll_at, coll_end - coll_at);
    coll_first.insert(first_chunk, coll_line);

    // The model with an empty COLL chunk, and what room that leaves.
    const uint64_t without_coll_bytes = saved.size() - 8;
    const uint64_t limit = without_coll_bytes + 100;

    struct Case
    {
        std::string name, text;
        uint64_t coll_size;
        std::string message;   // empty when the model is accepted
    };
    const Case cases[] = {
        {"the largest file that fits", document, 100, ""},
        {"one byte more, refused unread", document, 101,
         "is too large for the rest of the model (its header, the chunks before it and the files read for it "
         "count too): 101 bytes, more than 100"},
        {"the largest file that fits, read first", coll_first, 100, ""},
        {"one byte more, read first and refused once the rest is compiled", coll_first, 101,
         "G1M: the model would be " + std::to_string(limit + 1) + " bytes once saved, more than a G1M file can hold (" +
             std::to_string(limit) + ")"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        tmp.Put("model.g1m.xml", c.text);
        tmp.Put("model/0.coll", std::string(c.coll_size, 'c'));
        G1mFile model;
        model.max_file_size = limit;
        bool ok = false;
        const std::string err = Stderr([&] { ok = model.CompileFromFile(xml); });
        EXPECT_EQ(ok, c.message.empty()) << err;
        EXPECT_TRUE(Contains(err, c.message)) << err;
        if (ok)
        {
            EXPECT_EQ(model.SaveBytes().size(), limit);
        }
    }

    // A model one byte larger, made with a higher limit, is one Save refuses.
    G1mFile model;
    model.max_file_size = limit + 1;
    ASSERT_TRUE(model.CompileFromFile(xml));
    model.max_file_size = limit;
    const std::string err = Stderr([&] { EXPECT_TRUE(model.SaveBytes().empty()); });
    EXPECT_TRUE(Contains(err, "too large for the file format (" + std::to_string(limit + 1) + " bytes)")) << err;
}

namespace {

// The working folder for a scope, put back when it ends.
class WorkingFolder
{
public:
    WorkingFolder() : fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~WorkingFolder()
    {
        if (fd >= 0)
        {
            EXPECT_EQ(fchdir(fd), 0);
            close(fd);
        }
    }

private:
    int fd;
};

} // namespace

// A folder whose real name holds a "\\" is read where it is, not where
// that name would lead with "/" in place of the "\\"; and a "\\" in a path
// given means "/", for the folder as for the document.
TEST_F(HostileFolder, BackslashFolderIsTheFolderThatIsChecked)
{
    const std::string outside = tmp.Put("outside/secret.bin", "not the model's");
    for (const char *tree : {"a\\b", "a/b"})
    {
        std::filesystem::create_directories(tmp / tree);
        std::filesystem::copy(xml, tmp / tree + "/model.g1m.xml");
        std::filesystem::copy(folder, tmp / tree + "/model", std::filesystem::copy_options::recursive);
    }
    const std::string slashed_coll = tmp / "a/b/model/0.coll";
    std::filesystem::remove(slashed_coll);
    std::filesystem::create_symlink(outside, slashed_coll);

    {
        WorkingFolder back;
        ASSERT_EQ(chdir((tmp / "a\\b").c_str()), 0);
        G1mFile model;
        ASSERT_TRUE(model.CompileFromFile("model.g1m.xml"));
        EXPECT_EQ(model.SaveBytes(), saved);
    }

    G1mFile model;
    bool ok = true;
    const std::string err = Stderr([&] { ok = model.CompileFromFile(tmp / "a\\b/model.g1m.xml"); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Contains(err, "0.coll\" leads outside the buffer folder")) << err;
}

// From a working folder deeper than a path may be long, the folder's files
// are judged as anywhere else: a link out is refused, the files in it read.
TEST_F(HostileFolder, FolderBelowAVeryLongPathKeepsItsRules)
{
    const std::string outside = tmp.Put("outside/secret.bin", "not the model's");
    const std::string coll_bytes = TempDir::Slurp(folder + "/0.coll");
    const std::string vb_bytes = TempDir::Slurp(folder + "/VB_0.bin");
    const std::string ib_bytes = TempDir::Slurp(folder + "/IB_0.bin");
    const std::string document = TempDir::Slurp(xml);
    {
        WorkingFolder back;
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        const std::string step(200, 'd');
        size_t depth = tmp.path().size();
        while (depth < 4600)
        {
            ASSERT_EQ(mkdir(step.c_str(), 0700), 0);
            ASSERT_EQ(chdir(step.c_str()), 0);
            depth += 1 + step.size();
        }
        ASSERT_EQ(mkdir("model", 0700), 0);
        auto put = [](const std::string &name, const std::string &bytes) {
            std::ofstream(name, std::ios::binary) << bytes;
        };
        put("model.g1m.xml", document);
        put("model/VB_0.bin", vb_bytes);
        put("model/IB_0.bin", ib_bytes);
        put("model/0.coll", coll_bytes);

        G1mFile model;
        ASSERT_TRUE(model.CompileFromFile("model.g1m.xml"));
        EXPECT_EQ(model.SaveBytes(), saved);

        ASSERT_EQ(unlink("model/0.coll"), 0);
        ASSERT_EQ(symlink(outside.c_str(), "model/0.coll"), 0);
        G1mFile linked;
        bool ok = true;
        const std::string err = Stderr([&] { ok = linked.CompileFromFile("model.g1m.xml"); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(Contains(err, "Buffer file \"./model/0.coll\" leads outside the buffer folder")) << err;
    }
    // Deeper than the library's path-based removal reaches.
    EXPECT_TRUE(posix_fs::RemoveTree(tmp / std::string(200, 'd'), nullptr));
}

// A refusal names a document and its files by their whole path, however
// long, with its reason, its line and its line end.
TEST_F(HostileFolder, ARefusalAtALongPathIsPrintedWhole)
{
    std::string deep = tmp.path();
    while (deep.size() < 1500)
        deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::copy(xml, deep + "/model.g1m.xml");
    std::filesystem::copy(folder, deep + "/model", std::filesystem::copy_options::recursive);
    std::filesystem::remove(deep + "/model/0.coll");

    G1mFile model;
    bool ok = true;
    const std::string err = Stderr([&] { ok = model.CompileFromFile(deep + "/model.g1m.xml"); });
    EXPECT_FALSE(ok);
    const std::string row = std::to_string(RowOf("<COLL"));
    EXPECT_TRUE(err == "Cannot open file \"" + deep + "/model/0.coll\" for reading: No such file or directory (object at "
                       "line " + row + ").\nG1M: the \"COLL\" element at line " + row +
                       " could not be compiled.\nCompilation of file \"" + deep + "/model.g1m.xml\" failed.\n")
        << err;
}

// The document parsed is the one checked: a name with "\\" is read as the
// same name with "/", never as the literal name, deep or huge as that may be.
TEST_F(HostileFolder, BackslashDocumentNameIsTheDocumentChecked)
{
    std::filesystem::create_directories(tmp / "d");
    std::filesystem::copy(folder, tmp / "d/m", std::filesystem::copy_options::recursive);
    std::string deep;
    for (int i = 0; i < 300000; i++)
        deep += "<a>";
    const std::string benign = TempDir::Slurp(xml);

    struct Case
    {
        std::string name;
        std::function<void(const std::string &path)> hostile;
    };
    const Case kinds[] = {
        {"nested 300,000 levels deep", [&](const std::string &path) { tmp.Put(path, deep); }},
        {"a sparse 3 GiB file", [&](const std::string &path) { Sparse(tmp, path, 3ull << 30, benign); }},
    };
    for (const Case &c : kinds)
    {
        SCOPED_TRACE(c.name);
        // The hostile file under the literal name is never opened.
        c.hostile("d\\m.g1m.xml");
        tmp.Put("d/m.g1m.xml", benign);
        G1mFile model;
        ASSERT_TRUE(model.CompileFromFile(tmp / "d\\m.g1m.xml"));
        EXPECT_EQ(model.SaveBytes(), saved);

        // Under the name meant, it is refused, the huge one unread.
        tmp.Put("d\\m.g1m.xml", benign);
        c.hostile("d/m.g1m.xml");
        G1mFile refused;
        bool ok = true;
        const std::string err = Stderr([&] { ok = refused.CompileFromFile(tmp / "d\\m.g1m.xml"); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(Contains(err, "nested more than 256 levels deep") ||
                    Contains(err, "is too large for an XML document: 3221225472 bytes"))
            << err;
    }
}

TEST_F(HostileFolder, LineNumbersOfAParsedDocumentCountEveryLineEnd)
{
    // CR LF and lone CR line ends count as one line each, as in a file read
    // by TinyXML itself.
    std::string document = TempDir::Slurp(xml);
    const int coll_row = RowOf("<COLL");
    std::string crlf;
    for (char ch : document)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::string cr = document;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    std::filesystem::remove(folder + "/0.coll");
    for (const std::string &text : {crlf, cr})
    {
        tmp.Put("model.g1m.xml", text);
        G1mFile model;
        bool ok = true;
        const std::string err = Stderr([&] { ok = model.CompileFromFile(xml); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(Contains(err, "(object at line " + std::to_string(coll_row) + ")")) << err;
    }
}

TEST(HostileFiles, ProgramsRefuseHugeInputsOnTheirFirstBytes)
{
    TempDir tmp;
    const uint64_t five_gb = 5ull << 30;
    const std::string model = tmp.Put("model.g1m");
    {
        const std::vector<uint8_t> bytes = g1mfix::MakeSkinnedModel();
        tmp.Put("model.g1m", std::string(bytes.begin(), bytes.end()));
    }

    // A zero-filled "model" is no G1M; one with the signature is read only as
    // far as its header's size goes, and fails there.
    Sparse(tmp, "zeros.g1m", five_gb);
    ProgramResult r = RunProgram(ToolPath("Kestrel"), {tmp / "zeros.g1m"}, "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Contains(r.err, "Not a g1m file.")) << r.err;
    // Shrike leaves it as it was.
    r = RunProgram(ToolPath("Shrike"), {tmp / "zeros.g1m"}, "0\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Contains(r.err, "Not a g1m file.")) << r.err;
    EXPECT_EQ(std::filesystem::file_size(tmp / "zeros.g1m"), five_gb);
    const std::string header = Le32(G1M_MAGIC) + "7300" + Le32(24) + Le32(24) + Le32(0) + Le32(1);
    Sparse(tmp, "signed.g1m", five_gb, header);
    r = RunProgram(ToolPath("Kestrel"), {tmp / "signed.g1m"}, "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Contains(r.err, "G1M: the chunk count (1) does not fit in the file.")) << r.err;

    // A G1A larger than its 32-bit file size can say.
    Sparse(tmp, "zeros.g1a", five_gb);
    r = RunProgram(ToolPath("Harrier"), {tmp / "zeros.g1a", model}, "2\ny\n\n");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(Contains(r.err, "Unrecognized g1a signature 0x00000000.")) << r.err;
    Sparse(tmp, "signed.g1a", five_gb, "_A2G0500");
    r = RunProgram(ToolPath("Harrier"), {tmp / "signed.g1a", model}, "2\ny\n\n");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(Contains(r.err, "File \"" + tmp / "signed.g1a" + "\" is too large for a G1A file: 5368709120 "
                                "bytes, more than 4294967295."))
        << r.err;

    // An FBX file that is neither form of FBX.
    Sparse(tmp, "zeros.fbx", five_gb);
    r = RunProgram(ToolPath("Goshawk"), {tmp / "zeros.fbx", model}, "\n");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(Contains(r.err, "not an FBX file")) << r.err;

    EXPECT_EQ(TempDir::Entries(tmp.path()),
              (std::vector<std::string>{"model.g1m", "signed.g1a", "signed.g1m", "zeros.fbx", "zeros.g1a",
                                        "zeros.g1m"}));
}

TEST(HostileFiles, FbxHeadCheckDecidesOnlyWhatItSees)
{
    TempDir tmp;
    const std::string scene = fbxbytes::EncodeAscii(fbxbytes::AnimatedScene(7500, false), 7500);
    std::string comments;
    while (comments.size() < (100u << 10))
        comments += "; a comment line that an ASCII FBX file may repeat before its first record\n";
    struct Case
    {
        std::string name, bytes;
        bool ok;
    };
    const Case cases[] = {
        {"ASCII after more comments than the head holds", comments + scene, true},
        {"ASCII without its header comment", scene.substr(scene.find("FBXHeaderExtension")), true},
        {"text after the comments", comments + "Not: FBX\n" + std::string(100u << 10, 'x'), false},
        {"binary zeros", std::string(200u << 10, '\0'), false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.Put("scene.fbx", c.bytes);
        FbxManager *manager = FbxManager::Create();
        FbxImporter *importer = FbxImporter::Create(manager, "");
        EXPECT_EQ(importer->Initialize(path.c_str(), -1, nullptr), c.ok) << importer->GetStatus().GetErrorString();
        if (!c.ok)
        {
            EXPECT_TRUE(Contains(importer->GetStatus().GetErrorString(), "not an FBX file"));
        }
        manager->Destroy();
    }
}
