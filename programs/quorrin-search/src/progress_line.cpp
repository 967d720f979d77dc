/*
 * Turns counts of finished work into one status line that is redrawn in place on standard error.
 * Updates pass a time gate, compose the text and hand it to draw, which keeps a copy in line_.
 * Code that writes results calls before_output and then after_output, so the line is taken away
 * and put back from that copy. The drawn_ flag ties these paths together, telling whether there is
 * anything to erase.
 */
#include "progress_line.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "interruption.hpp"
#include "process.hpp"

namespace quorrin {
namespace {

// Whether standard output and standard error are one terminal.
bool output_on_the_same_terminal() {
    struct stat out {};
    struct stat err {};
    // Two terminals can both pass isatty, so the device numbers are compared as well; a failed
    // fstat counts as not the same.
    return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

}  // namespace

std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 at
    // index 4, then 1,234,567 at index 1.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

std::string duration_text(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 gives "1 min 0 s" and not "60 s".
    const auto whole = static_cast<std::uint64_t>(std::llround(std::max(0.0, seconds)));
    if (seconds < 10.0) {
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
        return {text, static_cast<std::size_t>(length)};
    }
    if (whole < 60) {
        return std::to_string(whole) + " s";
    }
    if (whole < 3600) {
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    }
    if (whole < std::uint64_t{100} * 3600) {
        return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
    }
    return grouped(whole / 3600) + " h";
}

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

ProgressLine::ProgressLine(std::string task)
    : task_(std::move(task)),
      shown_(error_is_terminal()),
      shares_terminal_with_output_(output_on_the_same_terminal()) {}

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::update(std::uint64_t decided, std::uint64_t total) {
    show(decided, total, "candidates", true);
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total, const std::string& units) {
    show(done, total, units, false);
}

void ProgressLine::show(std::uint64_t done, std::uint64_t total, const std::string& units,
                        bool matches) {
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // While no line stands, the 200 ms limit does not apply, so the first draw waits only for the
    // opening second.
    if (now - start_ < std::chrono::seconds(1) ||
        (drawn_ && now - last_ < std::chrono::milliseconds(200))) {
        return;
    }
    last_ = now;
    // Work with nothing to do shows as 100 %, avoiding a division by zero.
    const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Measured over a tenth of a second at least, as a phase may have just
    // begun; and below 2^64, as a count.
    const double phase = std::max(0.1, std::chrono::duration<double>(now - phase_start_).count());
    const double rate = std::min(static_cast<double>(done) / phase, 0x1p63);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.1f %%", 100.0 * share);
    std::string line = task_ + ": " + std::string(percent) + " of " + grouped(total) + " " + units +
                       ", " + (matches ? grouped(matches_) + " matches, " : "") +
                       duration_text(elapsed) + ", " + grouped(static_cast<std::uint64_t>(rate)) +
                       " " + units + "/s";
    // Both tests matter: a zero rate would divide by zero, and done above total would wrap the
    // unsigned subtraction. With 250 of 1000 done in a 5 s phase, the rate is 50 and 750 / 50
    // leaves 15 s.
    if (rate > 0.0 && done < total) {
        line += ", about " + duration_text(static_cast<double>(total - done) / rate) + " " + left_;
    }
    draw(line);
}

void ProgressLine::update(const std::string& words) {
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) ||
        (drawn_ && now - last_ < std::chrono::milliseconds(200))) {
        return;
    }
    last_ = now;
    draw(task_ + ": " + words + ", " +
         duration_text(std::chrono::duration<double>(now - start_).count()));
}

void ProgressLine::reword(std::string task, std::string left) {
    task_ = std::move(task);
    left_ = std::move(left);
}

// Clearing both flags keeps later updates and a pending after_output from drawing the line again.
void ProgressLine::finish() {
    erase();
    shown_ = false;
    hidden_for_output_ = false;
}

void ProgressLine::before_output() {
    if (shares_terminal_with_output_ && drawn_) {
        erase();
        // Set only when a line was really erased, so after_output never draws one that was not
        // there.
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
    // Held until the function returns, so the note and the write happen under one lock.
    const auto terminal = lock_terminal();
    note_progress_line(true);
    static_cast<void>(write_whole_lines(STDERR_FILENO, "\r\033[K" + line_));
}

void ProgressLine::erase() {
    // Makes repeated calls harmless, as when the destructor runs after finish.
    if (drawn_) {
        const auto terminal = lock_terminal();
        static_cast<void>(write_whole_lines(STDERR_FILENO, "\r\033[K"));
        drawn_ = false;
        note_progress_line(false);
    }
}

}  // namespace quorrin
