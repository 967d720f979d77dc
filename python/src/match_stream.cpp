#include "match_stream.hpp"

#include <chrono>
#include <utility>

namespace py = pybind11;

namespace quorrin::python {
namespace {

// How long next() waits for a batch before it looks at Python's signals.
constexpr std::chrono::milliseconds signal_interval{50};

}  // namespace

MatchStream::MatchStream(Request request, SearchOptions options, std::size_t batch_size,
                         std::size_t max_waiting, std::optional<ProgressCallback> progress)
    : batch_size_(batch_size), max_waiting_(max_waiting), progress_(std::move(progress)) {
    options.stop_token = stop_.get_token();
    options.progress = [this](std::uint64_t decided, std::uint64_t total) {
        const std::scoped_lock lock(mutex_);
        decided_ = decided;
        total_ = total;
    };
    thread_ = std::thread(&MatchStream::run, this, std::move(request), std::move(options));
}

MatchStream::~MatchStream() {
    // Destroyed with the GIL held: the thread never takes the GIL, so it can
    // be waited for here.
    try {
        stop_and_join();
    } catch (...) {
        // Joining a running thread fails only on a broken system: go on.
    }
}

void MatchStream::run(const Request& request, const SearchOptions& options) {
    std::vector<MatchRecord> batch;
    batch.reserve(batch_size_);
    try {
        search(
            request,
            [&](const Match& match) {
                batch.push_back(record_of(match));
                if (batch.size() == batch_size_) {
                    put(std::exchange(batch, {}));
                    batch.reserve(batch_size_);
                }
            },
            options);
        if (!batch.empty()) {
            put(std::move(batch));
        }
    } catch (const SearchCancelled&) {
        // Stopped by close() or the destructor: nobody waits for the rest.
    } catch (...) {
        const std::scoped_lock lock(mutex_);
        error_ = std::current_exception();
    }
    const std::scoped_lock lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void MatchStream::put(std::vector<MatchRecord>&& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < max_waiting_ || stop_.stop_requested(); });
    if (stop_.stop_requested()) {
        return;  // the search ends at its next check of the stop token
    }
    waiting_.push_back(std::move(batch));
    changed_.notify_all();
}

void MatchStream::stop_and_join() {
    stop_.request_stop();
    {
        const std::scoped_lock lock(mutex_);
        waiting_.clear();
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        const py::gil_scoped_release release;
        thread_.join();
    }
}

void MatchStream::close() { stop_and_join(); }

void MatchStream::report_progress() {
    if (!progress_) {
        return;
    }
    std::uint64_t decided = 0;
    std::uint64_t total = 0;
    {
        const std::scoped_lock lock(mutex_);
        decided = decided_;
        total = total_;
    }
    if (decided != reported_decided_ && total != 0) {
        reported_decided_ = decided;
        (*progress_)(decided, total);
    }
}

py::array MatchStream::next() {
    while (true) {
        std::optional<std::vector<MatchRecord>> batch;
        bool finished = false;
        {
            const py::gil_scoped_release release;
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, signal_interval,
                              [&] { return !waiting_.empty() || finished_; });
            if (!waiting_.empty()) {
                batch = std::move(waiting_.front());
                waiting_.pop_front();
                changed_.notify_all();
            } else {
                finished = finished_;
            }
        }
        try {
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            report_progress();
        } catch (...) {
            stop_and_join();
            throw;
        }
        if (batch) {
            return match_array(std::move(*batch));
        }
        if (finished || stop_.stop_requested()) {
            if (thread_.joinable()) {
                const py::gil_scoped_release release;
                thread_.join();
            }
            if (error_) {
                std::rethrow_exception(std::exchange(error_, nullptr));
            }
            throw py::stop_iteration();
        }
    }
}

}  // namespace quorrin::python
