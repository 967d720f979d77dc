#pragma once

// A seed search whose seeds Python takes a batch at a time, as they are
// found: the search runs on a thread of its own (SearchThread) and hands a
// batch over each time its front moves past seeds that fit (the seeds of a
// chunk of 2^16, or of several), and whenever a batch is full, through a
// queue of a few batches, waiting while the queue is full. So what is held
// stays bounded, and a stream closed or stopped early has handed out every
// seed that fits up to the seed it says it is searched through.

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "batch_queue.hpp"
#include "quorrin/seeds.hpp"
#include "search_thread.hpp"

namespace quorrin::python {

// A seed as Python sees it: one record of SEED_DTYPE.
struct SeedRecord {
    std::int64_t seed;
    std::int64_t mismatches;
};

// Registers the record's numpy dtype; called once, when the module loads.
void register_seed_dtype();

class SeedStream {
public:
    // Starts the search of checked `question` on `threads` threads (0: every
    // CPU); with none (a part that holds no seed), a stream that ends at
    // once. At most `batch_size` seeds a batch, at most `max_waiting`
    // batches queued.
    SeedStream(std::optional<SeedQuestion> question, unsigned threads, std::size_t batch_size,
               std::size_t max_waiting, std::optional<ProgressCallback> progress);
    SeedStream(const SeedStream&) = delete;
    SeedStream& operator=(const SeedStream&) = delete;
    ~SeedStream() = default;

    // Called with the GIL held. The next batch of seeds, in the range's
    // order; throws pybind11::stop_iteration after the last, or once the
    // stream is closed. While it waits it looks at Python's signals and
    // calls the progress callback (SearchThread::wait); an exception from
    // either (KeyboardInterrupt) stops the search and passes through, as
    // does an error of the search itself.
    pybind11::array next();

    // Stops the search, drops what is queued and waits for the thread; the
    // stream then ends. Called with the GIL held, from any thread, as often
    // as one likes.
    void close();

    // The last seed up to which every seed of the range has been searched
    // and every seed that fits handed out by next(), in the range's own
    // spelling (unsigned in unsigned order); None before the first.
    pybind11::object searched_through();

private:
    // A batch, and the last seed up to which its seeds and those before it
    // are every seed that fits.
    struct Batch {
        std::vector<SeedRecord> seeds;
        std::int64_t through = 0;
    };

    void keep(const SeedMatch& match);
    void passed(std::int64_t last);

    SeedOrder order_;
    std::size_t batch_size_;
    // The batch being filled, on the search thread alone.
    std::vector<SeedRecord> filling_;
    // Under search_.mutex(): full batches, and the front of what next() has
    // handed out.
    BatchQueue<Batch> queue_;
    std::optional<std::int64_t> taken_through_;
    // Last: the search goes first, before what it hands its seeds to.
    SearchThread search_;
};

}  // namespace quorrin::python
