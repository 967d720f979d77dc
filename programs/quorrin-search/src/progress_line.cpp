#include "progress_line.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "interruption.hpp"
#include "process.hpp"

namespace quorrin {
namespace {

// Whether standard output and standard error are one terminal.
bool output_on_the_same_terminal() {
    struct stat out {};
    struct stat err {};
    return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

}  // namespace

ProgressLine::ProgressLine()
    : shown_(::isatty(STDERR_FILENO) == 1),
      shares_terminal_with_output_(output_on_the_same_terminal()) {}

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::update(std::uint64_t decided, std::uint64_t total) {
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) ||
        (drawn_ && now - last_ < std::chrono::milliseconds(200))) {
        return;
    }
    last_ = now;
    char text[160];
    const double share =
        total == 0 ? 1.0 : static_cast<double>(decided) / static_cast<double>(total);
    const int length = std::snprintf(
        text, sizeof text, "searching: %5.1f %% of %llu candidates, %llu matches", 100.0 * share,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(matches_));
    draw(std::string(text, static_cast<std::size_t>(length)));
}

void ProgressLine::before_output() {
    if (shares_terminal_with_output_ && drawn_) {
        erase();
        hidden_for_output_ = true;
    }
}

void ProgressLine::after_output() {
    if (hidden_for_output_) {
        hidden_for_output_ = false;
        draw(line_);
    }
}

void ProgressLine::draw(const std::string& line) {
    line_ = line;
    drawn_ = true;
    const auto terminal = lock_terminal();
    note_progress_line(true);
    static_cast<void>(write_whole_lines(STDERR_FILENO, "\r\033[K" + line_));
}

void ProgressLine::erase() {
    if (drawn_) {
        const auto terminal = lock_terminal();
        static_cast<void>(write_whole_lines(STDERR_FILENO, "\r\033[K"));
        drawn_ = false;
        note_progress_line(false);
    }
}

}  // namespace quorrin
