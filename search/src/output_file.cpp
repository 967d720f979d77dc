#include "quorrin/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace quorrin {
namespace {

// Creates a new file of a name made from `pattern` (its last six characters
// replaced by random letters and digits), open for writing, with the
// permissions of any new file: the kernel applies the umask, which is read
// nowhere (reading it means setting it, for a moment, in every thread).
// Returns the descriptor, or -1 with errno set.
int create_unique(std::string& pattern) {
    constexpr std::string_view characters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t random_characters = 6;
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = pattern.size() - random_characters; i < pattern.size(); ++i) {
            pattern[i] = characters[pick(device)];
        }
        const int fd = ::open(pattern.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;  // errno is EEXIST
}

}  // namespace

OutputFile::OutputFile(std::string path, TemporaryFileNotes notes)
    : path_(std::move(path)), notes_(notes) {
    struct stat target {};
    const bool exists = ::stat(path_.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        throw OutputFileError("cannot write '" + path_ + "': it is a directory", EISDIR);
    }
    if (exists && !S_ISREG(target.st_mode)) {
        // A terminal, a pipe or a device takes the bytes as they come; it has
        // no content to keep, and is never to be replaced by a file.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        stream_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (stream_ == nullptr) {
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            fail(error);
        }
        return;
    }
    // Beside the file itself where the path is a symbolic link, so that the
    // link stays and its file is replaced; in one file system, so that the
    // rename is one step.
    if (exists) {
        std::error_code error;
        const std::filesystem::path file = std::filesystem::canonical(path_, error);
        if (error) {
            fail(error.value());
        }
        replaced_path_ = file.string();
    } else {
        replaced_path_ = path_;
    }
    const std::filesystem::path replaced(replaced_path_);
    std::string name = ".";
    name += replaced.filename().string();
    name += ".quorrin-XXXXXX";
    temporary_path_ = (replaced.parent_path() / name).string();
    const int fd = create_unique(temporary_path_);
    if (fd < 0) {
        fail(errno);
    }
    if (notes_.created != nullptr) {
        notes_.created(temporary_path_);
    }
    // From here on a failure removes the temporary file again. Permissions
    // as the target has them; a new file's are already those of any new
    // file.
    stream_ = ::fdopen(fd, "wb");
    if ((exists && ::fchmod(fd, target.st_mode & 07777) != 0) || stream_ == nullptr) {
        const int error = errno;
        if (stream_ == nullptr) {
            ::close(fd);
        }
        abandon();
        fail(error);
    }
}

OutputFile::~OutputFile() {
    if (!completed_) {
        abandon();
    }
}

void OutputFile::abandon() {
    if (stream_ != nullptr) {
        std::fclose(std::exchange(stream_, nullptr));
    }
    if (!temporary_path_.empty()) {
        ::unlink(temporary_path_.c_str());
        if (notes_.gone != nullptr) {
            notes_.gone(temporary_path_);
        }
    }
}

void OutputFile::write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
        fail(errno);
    }
}

void OutputFile::complete() {
    errno = 0;
    const bool replaces = !temporary_path_.empty();
    const bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0 &&
                         (!replaces || ::fsync(::fileno(stream_)) == 0);
    const int error = errno;
    std::FILE* stream = std::exchange(stream_, nullptr);
    if (std::fclose(stream) != 0 || !written) {
        fail(written ? errno : error);
    }
    if (!replaces) {
        completed_ = true;
        return;
    }
    if (::rename(temporary_path_.c_str(), replaced_path_.c_str()) != 0) {
        fail(errno);
    }
    completed_ = true;
    if (notes_.gone != nullptr) {
        notes_.gone(temporary_path_);
    }
}

void OutputFile::fail(int error_number, const std::string& detail) const {
    std::string what = "cannot write '" + path_ + "'";
    if (error_number != 0) {
        what += std::string(": ") + std::strerror(error_number);
    }
    if (!detail.empty()) {
        what += " (" + detail + ")";
    }
    throw OutputFileError(what, error_number);
}

}  // namespace quorrin
