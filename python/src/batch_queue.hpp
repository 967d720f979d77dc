#pragma once

// The queue between a search on a thread of its own (SearchThread) and the
// Python thread that takes its answer a batch at a time: a few full batches,
// the search waiting while it is full, so that what is held stays bounded
// whatever the size of the answer. MatchStream and SeedStream share it.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "search_thread.hpp"

namespace quorrin::python {

template <class Batch>
class BatchQueue {
public:
    explicit BatchQueue(std::size_t max_waiting) : max_waiting_(max_waiting) {}

    // On the search thread: queues `batch`, waiting while max_waiting are
    // queued; once the search is asked to stop, drops it (the search ends at
    // its next check of the stop token).
    void put(SearchThread& search, Batch&& batch) {
        std::unique_lock lock(search.mutex());
        search.changed().wait(
            lock, [&] { return waiting_.size() < max_waiting_ || search.stop_requested(); });
        if (search.stop_requested()) {
            return;
        }
        waiting_.push_back(std::move(batch));
        search.changed().notify_all();
    }

    // Called with the GIL held. The next batch, `on_take(batch)` called on it
    // under the search's lock; none once the search is over (closed, stopped
    // by an exception, or ended with nothing queued), after finishing it.
    // While it waits, SearchThread::wait looks at Python's signals and calls
    // the progress callback; what they raise, or the search's own error,
    // passes through. Threads that take batches at once share them out.
    template <class OnTake>
    std::optional<Batch> take(SearchThread& search, const OnTake& on_take) {
        while (true) {
            search.wait([&] { return !waiting_.empty(); });
            std::optional<Batch> batch;
            bool over = false;
            {
                const std::scoped_lock lock(search.mutex());
                if (search.stop_requested()) {
                    over = true;  // closed, or stopped by an exception: the rest goes
                } else if (!waiting_.empty()) {
                    batch = std::move(waiting_.front());
                    waiting_.pop_front();
                    on_take(*batch);
                    search.changed().notify_all();  // room for the search
                } else {
                    over = search.over();
                }
            }
            if (batch) {
                return batch;
            }
            if (over) {
                search.finish();
                return std::nullopt;
            }
        }
    }

    // Stops the search, drops what is queued and waits for the thread.
    void close(SearchThread& search) {
        search.stop();
        {
            const std::scoped_lock lock(search.mutex());
            waiting_.clear();
        }
        search.stop_and_join();
    }

    // The batches queued, for a look under the search's lock.
    std::deque<Batch>& waiting() { return waiting_; }

private:
    std::size_t max_waiting_;
    std::deque<Batch> waiting_;
};

}  // namespace quorrin::python
