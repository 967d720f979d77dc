#pragma once

// The progress of a search on the terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace quorrin {

// `value` in decimal with its thousands separated by commas: 1,073,741,824.
std::string grouped(std::uint64_t value);

// A span of time as a person reads it: "45 s", "3 min 20 s", "2 h 5 min".
std::string duration_text(double seconds);

// Whether standard error is a terminal, where a person may read notes.
bool error_is_terminal();

// One line on standard error while work runs longer than about a second
// from the line's making, and only when standard error is a terminal: how
// much is done, the matches so far (of a search), the time taken, the rate
// and the time left, redrawn in place a few times a second and erased at the
// end. Results and progress never share a line: when standard output is the
// same terminal, the line is erased before results are written and drawn
// again after them.
class ProgressLine {
public:
    // `task` starts the line: what is being done.
    explicit ProgressLine(std::string task = "searching");
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `decided` of `total` candidates of a search are decided.
    void update(std::uint64_t decided, std::uint64_t total);
    void add_matches(std::uint64_t count) { matches_ += count; }
    // `done` of `total` `units` of other work are done: "rows".
    void update(std::uint64_t done, std::uint64_t total, const std::string& units);

    // `done` of `total` `units` of a search are decided, with the matches
    // so far: "seeds".
    void update_with_matches(std::uint64_t done, std::uint64_t total, const std::string& units) {
        show(done, total, units, true);
    }
    // Work whose time left cannot be told: `words` say how far it is.
    void update(const std::string& words);

    // Words of the line from now on: `task` starts it, and `left` follows the
    // time left ("left in this pass").
    void reword(std::string task, std::string left = "left");
    // A new phase of the work begins, its progress counted from 0: the rate
    // and the time left are measured from now, the time taken still from
    // the start.
    void begin_phase() { phase_start_ = std::chrono::steady_clock::now(); }

    // Erases the line for good: the work it shows is over.
    void finish();

    // To be called around every write of results to standard output.
    void before_output();
    void after_output();

private:
    // Draws the line when it is time to, with `matches` when given.
    void show(std::uint64_t done, std::uint64_t total, const std::string& units, bool matches);
    void draw(const std::string& line);
    void erase();

    std::string task_;
    std::string left_ = "left";
    bool shown_;
    bool shares_terminal_with_output_;
    bool drawn_ = false;
    bool hidden_for_output_ = false;
    std::string line_;
    std::uint64_t matches_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point phase_start_ = start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace quorrin
