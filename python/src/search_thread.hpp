#pragma once

// A search for Python on a thread of its own, and the Python threads that
// wait for it.
//
// The search thread never takes the GIL: its matches go to a sink that keeps
// them (waiting, if at all, only for room that a Python thread makes), its
// progress to a slot. So nothing a Python thread does, a slow progress
// callback or a pause between two batches, holds the search back but what
// the sink waits for. A Python thread waits without the GIL a little at a
// time (SearchThread::wait); between two waits it looks at Python's signals
// and calls the progress callback, at most every progress_interval. Any number
// of Python threads may wait at once; each call that takes the GIL is made
// with it held, and joining the thread too, so that the GIL puts them in
// turn.

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "progress_pace.hpp"
#include "quorrin/search.hpp"

namespace quorrin::python {

using ProgressCallback = std::function<void(std::uint64_t decided, std::uint64_t total)>;

// What a search thread hands its matches to, on its own thread: every match
// in order, then, if the search ends well, done().
struct SearchSink {
    std::function<void(const Match&)> each;
    std::function<void()> done;
};

// What a search thread runs: a search given the stop token to honour and
// the callback to report its progress to (decided and total), which hands
// what it finds to sinks of its own, on the search thread. It ends well by
// returning, is stopped by throwing SearchCancelled, and fails by throwing
// anything else.
using SearchWork =
    std::function<void(std::stop_token stop, const ProgressCallback& report_progress)>;

class SearchThread {
public:
    // How long a Python thread waits without the GIL before it looks at
    // Python's signals again.
    static constexpr std::chrono::milliseconds wait_interval{50};

    // Starts the search of checked `request`; called with the GIL held.
    // Throws std::runtime_error once the interpreter exits.
    SearchThread(Request request, SearchOptions options, SearchSink sink,
                 std::optional<ProgressCallback> progress);
    // Starts `work` (a seed search, say) as the search; the same otherwise.
    SearchThread(SearchWork work, std::optional<ProgressCallback> progress);
    // Stops the search and joins its thread; called with the GIL held.
    ~SearchThread();
    SearchThread(const SearchThread&) = delete;
    SearchThread& operator=(const SearchThread&) = delete;

    // What the search thread and the Python threads share is kept under this
    // lock, the sink's own matches too; changed() is notified when the search
    // ends or is stopped, and whenever a sink's owner says so.
    std::mutex& mutex() { return mutex_; }
    std::condition_variable& changed() { return changed_; }

    // With the lock held: whether the search thread has ended, or the search
    // was asked to stop (it ends then within a fraction of a second).
    [[nodiscard]] bool over() const { return ended_ || stop_.stop_requested(); }
    [[nodiscard]] bool stop_requested() const { return stop_.stop_requested(); }

    // Called with the GIL held. Waits, with the GIL released, until `ready()`
    // (called with the lock held) or over(), or for wait_interval at most;
    // then looks at Python's signals and calls the progress callback if it
    // is due. An exception from either (KeyboardInterrupt) stops the search,
    // joins its thread and passes through.
    void wait(const std::function<bool()>& ready);

    // Called with the GIL held: waits as wait() does until the search is
    // over, then finishes it (finish()): the answer of a search that hands
    // everything to its sink and is taken whole at the end.
    void run_to_end();

    // Asks the search to stop, from any thread: the search thread ends within
    // a fraction of a second, and a sink that waits must see stop_requested().
    void stop();
    // Stops the search for the interpreter's exit: finish() then says so.
    void stop_at_exit();

    // Called with the GIL held, once over(): joins the thread, makes the last
    // progress call of a search that ended well, and throws the search's own
    // error, once, unless it was asked to stop; and std::runtime_error if the
    // interpreter's exit stopped it. Returns whether the search ended well,
    // its answer whole.
    bool finish();

    // Called with the GIL held: stops the search and joins its thread (the
    // search never waits for the GIL, so this takes a fraction of a second).
    void stop_and_join();

private:
    void run();
    void join();
    void report_progress(bool last);

    SearchWork work_;
    std::optional<ProgressCallback> progress_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool completed_ = false;
    bool stopped_at_exit_ = false;
    std::exception_ptr error_;
    std::uint64_t decided_ = 0;
    std::uint64_t total_ = 0;

    // Under the GIL: what the progress callback was last given, and when it
    // returned.
    std::optional<std::uint64_t> reported_;
    std::chrono::steady_clock::time_point reported_at_;
    bool reporting_ = false;

    std::stop_source stop_;
    std::thread thread_;
};

}  // namespace quorrin::python
