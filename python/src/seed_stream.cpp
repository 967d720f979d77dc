/*
 * Turns the matches of a seed search into batches of records that Python takes one at a time. On
 * the search thread, keep() gathers matches and passed() closes a part-filled batch when the
 * search front moves on; next() takes the batches from a bounded queue. Each batch carries the
 * last seed it accounts for, and taking it moves taken_through_ there, so searched_through() tells
 * what Python has received, not how far the search has got.
 */
#include "seed_stream.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace py = pybind11;

namespace quorrin::python {

void register_seed_dtype() { PYBIND11_NUMPY_DTYPE(SeedRecord, seed, mismatches); }

SeedStream::SeedStream(std::optional<SeedQuestion> question, unsigned threads,
                       std::size_t batch_size, std::size_t max_waiting,
                       std::optional<ProgressCallback> progress)
    : order_(question ? question->seeds.order : SeedOrder::signed_order),
      batch_size_(batch_size),
      queue_(max_waiting),
      search_(
          [this, question = std::move(question), threads](std::stop_token stop,
                                                          const ProgressCallback& report_progress) {
              if (!question) {
                  return;
              }
              SeedSearchOptions options;
              options.threads = threads;
              options.stop_token = std::move(stop);
              options.progress = report_progress;
              options.searched_through = [this](std::int64_t last) {
                  passed(last);
              };
              search_seeds(
                  *question, [this](const SeedMatch& match) { keep(match); }, options);
          },
          std::move(progress)) {}

void SeedStream::keep(const SeedMatch& match) {
    if (filling_.empty()) {
        // The cap keeps a large batch_size from claiming memory up front; a batch beyond 1024
        // records grows as it fills.
        filling_.reserve(std::min<std::size_t>(batch_size_, 1024));
    }
    filling_.push_back({match.seed, match.mismatches});
    if (filling_.size() == batch_size_) {
        // Its chunk is searched: every seed up to this one is in it or out.
        queue_.put(search_, {std::exchange(filling_, {}), match.seed});
    }
}

void SeedStream::passed(std::int64_t last) {
    if (!filling_.empty()) {
        queue_.put(search_, {std::exchange(filling_, {}), last});
        return;
    }
    // No seed since the last batch: the front moves on with it, or at once
    // when every batch is taken.
    const std::scoped_lock lock(search_.mutex());
    // With a batch through seed 900 still queued, last = 65535 goes into that batch, and
    // taken_through_ reaches it only when next() takes it; moving it at once would claim seeds not
    // yet handed out.
    if (queue_.waiting().empty()) {
        taken_through_ = last;
    } else {
        queue_.waiting().back().through = last;
    }
}

void SeedStream::close() { queue_.close(search_); }

py::object SeedStream::searched_through() {
    std::optional<std::int64_t> through;
    {
        const std::scoped_lock lock(search_.mutex());
        through = taken_through_;
    }
    if (!through) {
        return py::none();
    }
    if (order_ == SeedOrder::unsigned_order) {
        // Seeds are kept as signed words: in unsigned order -1 comes out as 18446744073709551615.
        return py::int_(static_cast<std::uint64_t>(*through));
    }
    return py::int_(*through);
}

py::array SeedStream::next() {
    const std::optional<Batch> batch =
        queue_.take(search_, [this](const Batch& taken) { taken_through_ = taken.through; });
    if (!batch) {
        throw py::stop_iteration();
    }
    py::array_t<SeedRecord> array(static_cast<py::ssize_t>(batch->seeds.size()));
    std::copy(batch->seeds.begin(), batch->seeds.end(), array.mutable_data());
    return array;
}

}  // namespace quorrin::python
