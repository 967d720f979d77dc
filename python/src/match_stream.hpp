#pragma once

// A search whose matches Python takes a batch at a time, for answers too
// large to hold: the search runs on a thread of its own and hands full
// batches through a queue of a few of them, waiting while the queue is full,
// so that what is held stays bounded whatever the size of the answer (the
// library's own bound, plus at most max_waiting + 2 batches).

#include <pybind11/functional.h>
#include <pybind11/numpy.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "matches.hpp"
#include "quorrin/search.hpp"

namespace quorrin::python {

using ProgressCallback = std::function<void(std::uint64_t decided, std::uint64_t total)>;

class MatchStream {
public:
    // Starts the search of checked `request`. `batch_size` matches a batch
    // (the last may hold fewer), at most `max_waiting` full batches queued.
    MatchStream(Request request, SearchOptions options, std::size_t batch_size,
                std::size_t max_waiting, std::optional<ProgressCallback> progress);
    // Stops the search and waits for its thread.
    ~MatchStream();
    MatchStream(const MatchStream&) = delete;
    MatchStream& operator=(const MatchStream&) = delete;

    // Called with the GIL held. The next batch of matches, in candidate
    // order; throws pybind11::stop_iteration after the last. While it waits
    // it checks Python's signals and calls the progress callback a few times
    // a second; an exception from either (KeyboardInterrupt) stops the
    // search and passes through, as does an error of the search itself.
    pybind11::array next();

    // Stops the search, drops what is queued and waits for the thread; the
    // stream then ends. Called with the GIL held.
    void close();

private:
    void run(const Request& request, const SearchOptions& options);
    void put(std::vector<MatchRecord>&& batch);
    void stop_and_join();
    void report_progress();

    std::size_t batch_size_;
    std::size_t max_waiting_;
    std::optional<ProgressCallback> progress_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<MatchRecord>> waiting_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::uint64_t decided_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t reported_decided_ = UINT64_MAX;

    std::stop_source stop_;
    std::thread thread_;
};

}  // namespace quorrin::python
