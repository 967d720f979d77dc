/*
 * Groups the matches that the search thread reports into batches: keep() fills one and queues it
 * once full, and next() takes batches out on a Python thread as numpy arrays.
 */
#include "match_stream.hpp"

#include <utility>

namespace py = pybind11;

namespace quorrin::python {

MatchStream::MatchStream(Request request, SearchOptions options, std::size_t batch_size,
                         std::size_t max_waiting, std::optional<ProgressCallback> progress)
    : batch_size_(batch_size),
      queue_(max_waiting),
      search_(std::move(request), std::move(options),
              {.each = [this](const Match& match) { keep(match); },
               .done =
                   [this] {
                       // The search may end partway through a batch: with batches of 4, ten
                       // matches leave 2 here. An empty remainder is not queued, so Python gets no
                       // empty batch after an exact multiple.
                       if (!filling_.empty()) {
                           queue_.put(search_, std::exchange(filling_, {}));
                       }
                   }},
              std::move(progress)) {}

void MatchStream::keep(const Match& match) {
    if (filling_.empty()) {
        filling_.reserve(batch_size_);
    }
    filling_.push_back(record_of(match));
    if (filling_.size() == batch_size_) {
        queue_.put(search_, std::exchange(filling_, {}));
    }
}

void MatchStream::close() { queue_.close(search_); }

py::array MatchStream::next() {
    std::optional<std::vector<MatchRecord>> batch =
        queue_.take(search_, [](const std::vector<MatchRecord>&) {});
    if (!batch) {
        throw py::stop_iteration();
    }
    return match_array(std::move(*batch));
}

}  // namespace quorrin::python
