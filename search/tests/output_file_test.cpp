// Output files: whole or absent, the target's link, permissions and kind
// kept, and failures that name the target.
#include "quorrin/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// A fresh directory of the test's own, removed with what it holds.
class Directory {
public:
    // mkdtemp overwrites the X's of the pattern in place, so the pattern has to be a mutable
    // string, and it holds the real path only after the call succeeds.
    Directory() {
        std::string pattern = (fs::path(::testing::TempDir()) / "quorrin-output-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory from " + pattern);
        }
        path_ = pattern;
    }
    ~Directory() {
        // The error_code overload reports a failed removal instead of throwing it, which would end
        // the program from a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, perhaps while the other object still
    // uses it.
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // An empty name gives the directory's own path with a trailing slash, which the failure test
    // uses as a target that is a directory.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    // The names in the directory, hidden ones too, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives entries in no particular order, so whole lists can be
        // compared only once sorted.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

// Reads to end of file, so on a pipe it returns only when the writing end has been closed. A file
// that cannot be opened reads as empty.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text, fs::perms permissions) {
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the permissions may take write access away.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, permissions);
}

// The permission bits of the file `path` leads to.
fs::perms permissions_of(const std::string& path) { return fs::status(path).permissions(); }

constexpr fs::perms read_write = fs::perms::owner_read | fs::perms::owner_write;

TEST(OutputFile, ANewFileAppearsWholeWithTheUmasksPermissions) {
    const Directory dir;
    const std::string path = dir / "floor.txt";
    // The mask belongs to the whole process, so the old one is put back after the block. 027 takes
    // write from the group and everything from others.
    const mode_t old_mask = ::umask(027);
    {
        OutputFile file(path);
        file.write("origin 0 0\n");
        // Until complete, only the temporary file beside it.
        const std::vector<std::string> names = dir.names();
        ASSERT_EQ(names.size(), 1U);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the name open.
        EXPECT_EQ(names[0].rfind(".floor.txt.quorrin-", 0), 0U) << names[0];
        file.write("layer -60\n#\n");
        file.complete();
    }
    ::umask(old_mask);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"floor.txt"});
    EXPECT_EQ(read_file(path), "origin 0 0\nlayer -60\n#\n");
    // 0666 without the bits of 027 is 0640: read and write for the owner, read for the group.
    EXPECT_EQ(permissions_of(path), read_write | fs::perms::group_read);
}

TEST(OutputFile, AnExistingFileKeepsItsPermissionsAndStaysUntilComplete) {
    const Directory dir;
    const std::string path = dir / "floor.txt";
    for (const fs::perms permissions :
         {read_write, read_write | fs::perms::group_read | fs::perms::others_read,
          fs::perms::owner_read}) {
        write_file(path, "old", permissions);
        // The object lives to the end of the pass, so the checks after complete() show what
        // complete() itself did, not the destructor.
        OutputFile file(path);
        file.write("new");
        EXPECT_EQ(read_file(path), "old");
        file.complete();
        EXPECT_EQ(read_file(path), "new");
        EXPECT_EQ(permissions_of(path), permissions);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"floor.txt"});
        // The owner_read case leaves a file its owner cannot open for writing. Write access is
        // given back so that the next write_file can replace the text.
        fs::permissions(path, read_write);
    }
    // Never completed: the old file stays as it was, and nothing is left.
    write_file(path, "old", read_write);
    {
        // Leaving the block without complete() makes the destructor give up the half-written
        // output.
        OutputFile file(path);
        file.write("half");
    }
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"floor.txt"});
}

TEST(OutputFile, ASymbolicLinkStaysAndTheFileItLeadsToIsReplaced) {
    const Directory dir;
    fs::create_directory(dir / "real");
    const std::string file_path = dir / "real/floor.txt";
    write_file(file_path, "old", read_write);
    const std::string link = dir / "link.txt";
    // The link's text is relative, so it resolves from the link's directory and not from the
    // working directory.
    fs::create_symlink("real/floor.txt", link);
    OutputFile file(link);
    file.write("new");
    file.complete();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "real/floor.txt");
    EXPECT_EQ(read_file(file_path), "new");
    EXPECT_EQ(permissions_of(file_path), read_write);
    // The temporary file was beside the file, in the same file system, and
    // is gone.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.txt", "real"}));
    // names() lists only the top directory, so the one the link leads into is listed here.
    std::vector<std::string> real_names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "real")) {
        real_names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(real_names, std::vector<std::string>{"floor.txt"});
}

TEST(OutputFile, APipeIsWrittenDirectlyAndStaysAPipe) {
    const Directory dir;
    const std::string fifo = dir / "floor.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::string received;
    // Opening a pipe for writing normally waits for a reader, so the reading runs in a thread of
    // its own, started before the OutputFile.
    std::thread reader([&] { received = read_file(fifo); });
    {
        OutputFile file(fifo);
        file.write("origin 0 0\n");
        file.complete();
    }
    // Joined after the block, when the writer is gone and the reader has met end of file.
    // `received` may be read only from here on.
    reader.join();
    EXPECT_EQ(received, "origin 0 0\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"floor.fifo"});
}

// Where a file cannot be written, the message names the target and the
// system's reason, never the temporary file.
TEST(OutputFile, FailuresNameTheTargetAndTheReason) {
    const Directory dir;
    struct Case {
        std::string path;
        int error_number;
        std::string message;
    };
    // Both targets must fail in the constructor: the first is the directory itself, the second
    // lies in a directory that does not exist.
    const Case cases[] = {
        {dir / "", EISDIR, "cannot write '" + (dir / "") + "': it is a directory"},
        {dir / "missing/floor.txt", ENOENT,
         "cannot write '" + (dir / "missing/floor.txt") + "': No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            OutputFile file(c.path);
            ADD_FAILURE() << "began " << c.path;
        } catch (const OutputFileError& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.error_number(), c.error_number) << error.what();
        }
    }
    // A device that takes no bytes fails when the file completes.
    if (fs::exists("/dev/full")) {
        // Construction and the write stand outside the try block, so an exception from either
        // fails the test. Only complete() may report the full device.
        OutputFile file("/dev/full");
        file.write("origin 0 0\n");
        try {
            file.complete();
            ADD_FAILURE() << "wrote to /dev/full";
        } catch (const OutputFileError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot write '/dev/full': No space left on device");
            EXPECT_EQ(error.error_number(), ENOSPC);
        }
    }
    // A directory that takes no new file, though its file may be written.
    if (::geteuid() != 0) {
        // Root is not held back by permission bits, so this case runs only for other users.
        const std::string locked = dir / "locked";
        fs::create_directory(locked);
        write_file(locked + "/floor.txt", "old", read_write);
        // Read and search without write: the old file can be reached, but no entry can be added
        // beside it.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        try {
            OutputFile file(locked + "/floor.txt");
            ADD_FAILURE() << "began a file in a read-only directory";
        } catch (const OutputFileError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot write '" + locked + "/floor.txt': Permission denied");
            EXPECT_EQ(error.error_number(), EACCES);
        }
        // Without write access to this directory its file could not be unlinked, and the cleanup
        // in ~Directory would leave it behind silently.
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(read_file(locked + "/floor.txt"), "old");
    }
}

// What an interrupted program would have to remove: each temporary file from
// its creation until it is renamed into place or removed.
std::vector<std::string> created;
// Both lists are at namespace scope, so the lambdas below reach them without a capture.
std::vector<std::string> gone;

TEST(OutputFile, TellsOfItsTemporaryFileWhileItExists) {
    const Directory dir;
    const TemporaryFileNotes notes{.created = [](const std::string& p) { created.push_back(p); },
                                   .gone =
                                       [](const std::string& p) {
                                           gone.push_back(p);
                                       }};
    for (const bool complete : {true, false}) {
        // The first pass leaves a completed file, which would make the last check of the second
        // pass fail. Removing a file that is not there is no error.
        fs::remove(dir / "floor.txt");
        created.clear();
        gone.clear();
        {
            OutputFile file(dir / "floor.txt", notes);
            // The constructor has already told of the file, before anything is written.
            ASSERT_EQ(created.size(), 1U);
            EXPECT_TRUE(fs::exists(created[0])) << created[0];
            EXPECT_EQ(fs::path(created[0]).parent_path(),
                      fs::path(dir / "floor.txt").parent_path());
            EXPECT_TRUE(gone.empty());
            if (complete) {
                file.complete();
            }
        }
        // Checked after the destructor has run: one creation and one matching end, whether the
        // file was renamed or removed, and no second report after complete().
        EXPECT_EQ(gone, created) << complete;
        EXPECT_FALSE(fs::exists(created[0])) << complete;
        EXPECT_EQ(fs::exists(dir / "floor.txt"), complete);
    }
    // A target written directly has no temporary file to tell of.
    created.clear();
    // The second pass leaves one path in each list, which would fail the checks for empty lists
    // below.
    gone.clear();
    if (fs::exists("/dev/null")) {
        OutputFile file("/dev/null", notes);
        file.complete();
    }
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(gone.empty());
}

}  // namespace
}  // namespace quorrin
