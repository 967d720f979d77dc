#include "process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorrin {
namespace {

// Writes all of `bytes` to `fd`, retrying after interruptions; returns 0 or
// the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

extern "C" void exit_on_abort(int /*signal*/) { ::_exit(fatal_exit_status); }

}  // namespace

void start_process() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor, which is this one.
            if (::open("/dev/null", O_RDWR) != fd) {
                std::abort();
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGABRT, exit_on_abort);
}

void fatal_stop(std::string_view message) {
    std::string text(message);
    text += '\n';
    write_all(STDERR_FILENO, text);
    std::exit(fatal_exit_status);
}

void print_line(std::string_view line) {
    if (const int error = write_all(STDOUT_FILENO, line); error != 0) {
        fatal_stop(std::string("failed printing to stdout: ") + std::strerror(error));
    }
}

}  // namespace quorrin
