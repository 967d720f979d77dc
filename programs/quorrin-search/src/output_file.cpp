#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "interruption.hpp"

namespace quorrin {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    struct stat target {};
    const bool exists = ::stat(path_.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        throw OutputFileError("cannot write '" + path_ + "': it is a directory");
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
    const int fd = ::mkostemp(temporary_path_.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(errno);
    }
    note_temporary_file(temporary_path_);
    // From here on a failure removes the temporary file again.
    // Permissions as the target has them, or as a new file would get them.
    mode_t mode = 0;
    if (exists) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    stream_ = ::fdopen(fd, "wb");
    if (::fchmod(fd, mode) != 0 || stream_ == nullptr) {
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
        forget_temporary_file(temporary_path_);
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
    forget_temporary_file(temporary_path_);
}

void OutputFile::fail(int error_number, const std::string& detail) const {
    std::string what = "cannot write '" + path_ + "'";
    if (error_number != 0) {
        what += std::string(": ") + std::strerror(error_number);
    }
    if (!detail.empty()) {
        what += " (" + detail + ")";
    }
    throw OutputFileError(what);
}

}  // namespace quorrin
