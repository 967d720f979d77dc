#include "main/process.hpp"

#include <fcntl.h>
#include <poll.h>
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

int write_whole_lines(int fd, std::string_view block) {
    std::string_view rest = block;
    while (!rest.empty()) {
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count >= 0) {
            rest.remove_prefix(static_cast<std::size_t>(count));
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

void print_line(std::string_view line) {
    if (const int error = write_whole_lines(STDOUT_FILENO, line); error != 0) {
        fatal_stop(std::string("failed printing to stdout: ") + std::strerror(error));
    }
}

}  // namespace quorrin
