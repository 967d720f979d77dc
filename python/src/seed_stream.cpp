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
      max_waiting_(max_waiting),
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
        filling_.reserve(std::min<std::size_t>(batch_size_, 1024));
    }
    filling_.push_back({match.seed, match.mismatches});
    if (filling_.size() == batch_size_) {
        // Its chunk is searched: every seed up to this one is in it or out.
        put({std::exchange(filling_, {}), match.seed});
    }
}

void SeedStream::passed(std::int64_t last) {
    if (!filling_.empty()) {
        put({std::exchange(filling_, {}), last});
        return;
    }
    // No seed since the last batch: the front moves on with it, or at once
    // when every batch is taken.
    const std::scoped_lock lock(search_.mutex());
    if (waiting_.empty()) {
        taken_through_ = last;
    } else {
        waiting_.back().through = last;
    }
}

void SeedStream::put(Batch&& batch) {
    std::unique_lock lock(search_.mutex());
    search_.changed().wait(
        lock, [&] { return waiting_.size() < max_waiting_ || search_.stop_requested(); });
    if (search_.stop_requested()) {
        return;  // the search ends at its next check of the stop token
    }
    waiting_.push_back(std::move(batch));
    search_.changed().notify_all();
}

void SeedStream::close() {
    search_.stop();
    {
        const std::scoped_lock lock(search_.mutex());
        waiting_.clear();
    }
    search_.stop_and_join();
}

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
        return py::int_(static_cast<std::uint64_t>(*through));
    }
    return py::int_(*through);
}

py::array SeedStream::next() {
    while (true) {
        search_.wait([&] { return !waiting_.empty(); });
        std::optional<Batch> batch;
        bool over = false;
        {
            const std::scoped_lock lock(search_.mutex());
            if (search_.stop_requested()) {
                over = true;  // closed, or stopped by an exception: the rest goes
            } else if (!waiting_.empty()) {
                batch = std::move(waiting_.front());
                waiting_.pop_front();
                taken_through_ = batch->through;
                search_.changed().notify_all();  // room for the search
            } else {
                over = search_.over();
            }
        }
        if (batch) {
            py::array_t<SeedRecord> array(static_cast<py::ssize_t>(batch->seeds.size()));
            std::copy(batch->seeds.begin(), batch->seeds.end(), array.mutable_data());
            return array;
        }
        if (over) {
            search_.finish();
            throw py::stop_iteration();
        }
    }
}

}  // namespace quorrin::python
