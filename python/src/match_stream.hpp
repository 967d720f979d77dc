#pragma once

// A search whose matches Python takes a batch at a time, for answers too
// large to hold: the search runs on a thread of its own (SearchThread) and
// hands full batches through a queue of a few of them, waiting while the
// queue is full, so that what is held stays bounded whatever the size of the
// answer (the library's own bound, plus at most max_waiting + 2 batches).

#include <pybind11/numpy.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "batch_queue.hpp"
#include "matches.hpp"
#include "quorrin/search.hpp"
#include "search_thread.hpp"

namespace quorrin::python {

class MatchStream {
public:
    // Starts the search of checked `request`. `batch_size` matches a batch
    // (the last may hold fewer), at most `max_waiting` full batches queued.
    MatchStream(Request request, SearchOptions options, std::size_t batch_size,
                std::size_t max_waiting, std::optional<ProgressCallback> progress);
    MatchStream(const MatchStream&) = delete;
    MatchStream& operator=(const MatchStream&) = delete;
    ~MatchStream() = default;

    // Called with the GIL held. The next batch of matches, in candidate
    // order; throws pybind11::stop_iteration after the last, or once the
    // stream is closed. While it waits it looks at Python's signals and
    // calls the progress callback a few times a second; an exception from
    // either (KeyboardInterrupt) stops the search and passes through, as
    // does an error of the search itself. Threads that take batches at once
    // share them out: each batch goes to one of them.
    pybind11::array next();

    // Stops the search, drops what is queued and waits for the thread; the
    // stream then ends, in every thread that takes batches from it. Called
    // with the GIL held, from any thread, as often as one likes.
    void close();

private:
    void keep(const Match& match);

    std::size_t batch_size_;
    // The batch being filled, on the search thread alone.
    std::vector<MatchRecord> filling_;
    // Full batches, under search_.mutex().
    BatchQueue<std::vector<MatchRecord>> queue_;
    // Last: the search goes first, before what it hands its matches to.
    SearchThread search_;
};

}  // namespace quorrin::python
