#include "match_stream.hpp"

#include <mutex>
#include <utility>

namespace py = pybind11;

namespace quorrin::python {

MatchStream::MatchStream(Request request, SearchOptions options, std::size_t batch_size,
                         std::size_t max_waiting, std::optional<ProgressCallback> progress)
    : batch_size_(batch_size),
      max_waiting_(max_waiting),
      search_(std::move(request), std::move(options),
              {.each = [this](const Match& match) { keep(match); },
               .done =
                   [this] {
                       if (!filling_.empty()) {
                           put(std::move(filling_));
                       }
                   }},
              std::move(progress)) {}

void MatchStream::keep(const Match& match) {
    if (filling_.empty()) {
        filling_.reserve(batch_size_);
    }
    filling_.push_back(record_of(match));
    if (filling_.size() == batch_size_) {
        put(std::exchange(filling_, {}));
    }
}

void MatchStream::put(std::vector<MatchRecord>&& batch) {
    std::unique_lock lock(search_.mutex());
    search_.changed().wait(
        lock, [&] { return waiting_.size() < max_waiting_ || search_.stop_requested(); });
    if (search_.stop_requested()) {
        return;  // the search ends at its next check of the stop token
    }
    waiting_.push_back(std::move(batch));
    search_.changed().notify_all();
}

void MatchStream::close() {
    search_.stop();
    {
        const std::scoped_lock lock(search_.mutex());
        waiting_.clear();
    }
    search_.stop_and_join();
}

py::array MatchStream::next() {
    while (true) {
        search_.wait([&] { return !waiting_.empty(); });
        std::optional<std::vector<MatchRecord>> batch;
        bool over = false;
        {
            const std::scoped_lock lock(search_.mutex());
            if (search_.stop_requested()) {
                over = true;  // closed, or stopped by an exception: the rest goes
            } else if (!waiting_.empty()) {
                batch = std::move(waiting_.front());
                waiting_.pop_front();
                search_.changed().notify_all();  // room for the search
            } else {
                over = search_.over();
            }
        }
        if (batch) {
            return match_array(std::move(*batch));
        }
        if (over) {
            search_.finish();
            throw py::stop_iteration();
        }
    }
}

}  // namespace quorrin::python
