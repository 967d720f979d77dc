#pragma once

// The progress of a search on the terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace quorrin {

// One line on standard error while a search runs longer than about a second,
// and only when standard error is a terminal: redrawn in place a few times a
// second and erased at the end. Results and progress never share a line:
// when standard output is the same terminal, the line is erased before
// results are written and drawn again after them.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `decided` of `total` candidates are decided.
    void update(std::uint64_t decided, std::uint64_t total);
    void add_matches(std::uint64_t count) { matches_ += count; }

    // To be called around every write of results to standard output.
    void before_output();
    void after_output();

private:
    void draw(const std::string& line);
    void erase();

    bool shown_;
    bool shares_terminal_with_output_;
    bool drawn_ = false;
    bool hidden_for_output_ = false;
    std::string line_;
    std::uint64_t matches_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_;
};

}  // namespace quorrin
