#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorrin {
namespace {

// Waits until `fd` can take more bytes, or has an error or hang-up that the
// next write will report; returns 0 or the errno of the wait.
int wait_until_writable(int fd) {
    pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Where the part of one block that short writes took lies in the file, so that
// it can be taken back if the rest fails.
//
// Only a regular file can take bytes back. A terminal, a pipe or a socket has
// passed them on to a reader, and a device has done with them whatever it
// does: there the part stays. A regular file may be shared: opened with
// O_APPEND by this process and others (a log), or with its offset shared with
// other processes started by the same shell, or opened in the middle of older
// text. So the part is removed only when it is certainly this block's bytes
// and nothing but them at the end of the file:
// - each write of the block began exactly where the one before it ended (an
//   appender that slipped in between would have its bytes among ours), and
// - the file's size is still exactly where our last write ended (anything
//   written after our part belongs to someone else, and older text after it
//   has been overwritten by us and cannot be restored either way).
// What no check can close without a lock that the other writers would have to
// honour as well: a writer appending between our size check and the
// truncation, or one sharing our offset and writing between a write and the
// look at the offset after it. Both windows are a system call or two wide.
class WrittenPart {
public:
    // Notes that a write took `count` bytes of the block, but not its end.
    void note(int fd, std::size_t count) {
        if (!traceable_) {
            return;
        }
        // Where the write ended: with O_APPEND too, the offset is left just
        // after the bytes the write placed.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        const off_t begin = end - static_cast<off_t>(count);
        if (end < 0 || (end_ >= 0 && begin != end_)) {
            traceable_ = false;
            return;
        }
        if (end_ < 0) {
            begin_ = begin;
        }
        end_ = end;
    }

    // Takes the noted part off the file again if it still ends the file, and
    // leaves the offset where the block began.
    void take_back(int fd) const {
        struct stat status {};
        if (!traceable_ || end_ < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size != end_) {
            return;
        }
        // Shrinking a file is allowed beyond a file-size limit and on a full
        // file system. Should it still fail, the part stays: the error that
        // the caller reports is the write's.
        if (::ftruncate(fd, begin_) == 0) {
            ::lseek(fd, begin_, SEEK_SET);
        }
    }

private:
    off_t begin_ = -1;
    off_t end_ = -1;
    bool traceable_ = true;
};

extern "C" void exit_on_abort(int /*signal*/) { ::_exit(fatal_exit_status); }

// What begins the messages of the fatal stops made here (start_process).
std::string& speaker_of_messages() {
    static std::string speaker;
    return speaker;
}

}  // namespace

void start_process(std::string_view speaker) {
    speaker_of_messages() = speaker;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor, which is this one.
            if (::open("/dev/null", O_RDWR) != fd) {
                std::abort();
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGABRT, exit_on_abort);
}

int write_whole_lines(int fd, std::string_view block) {
    WrittenPart written;
    std::string_view rest = block;
    while (!rest.empty()) {
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count >= 0) {
            rest.remove_prefix(static_cast<std::size_t>(count));
            if (!rest.empty()) {
                written.note(fd, static_cast<std::size_t>(count));
            }
            continue;
        }
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        // EWOULDBLOCK is EAGAIN on this system.
        if (error == EAGAIN) {
            error = wait_until_writable(fd);
            if (error == 0) {
                continue;
            }
        }
        written.take_back(fd);
        return error;
    }
    return 0;
}

void fatal_stop(std::string_view message) {
    std::string text(message);
    text += '\n';
    // Nothing is left to tell of a failure to tell of a failure.
    static_cast<void>(write_whole_lines(STDERR_FILENO, text));
    std::exit(fatal_exit_status);
}

void print_block(std::string_view block) {
    if (const int error = write_whole_lines(STDOUT_FILENO, block); error != 0) {
        fatal_stop(speaker_of_messages() + "failed printing to stdout: " + std::strerror(error));
    }
}

}  // namespace quorrin
