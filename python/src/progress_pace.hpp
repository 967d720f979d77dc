#pragma once

// How often the module calls a Python progress callback, whatever the work:
// a search, a recovery or a seed scan. The library reports more often than
// that (about every 100 ms); Python gets at most one call every
// progress_interval, from the end of one call to the start of the next
// (four a second), and once more at the end.

#include <chrono>

namespace quorrin::python {

// The least time between the end of one progress call and the next.
inline constexpr std::chrono::milliseconds progress_interval{250};

// Whether a progress call is due, for work whose reports come to a Python
// thread: the first one is, and then one once progress_interval has passed
// since the last call ended.
class ProgressPace {
public:
    [[nodiscard]] bool due() const {
        return !called_ || std::chrono::steady_clock::now() - ended_ >= progress_interval;
    }
    // Marks the end of a call, whether it returned or threw.
    void ended() {
        called_ = true;
        ended_ = std::chrono::steady_clock::now();
    }

private:
    bool called_ = false;
    std::chrono::steady_clock::time_point ended_;
};

}  // namespace quorrin::python
