#include "search_thread.hpp"

#include <utility>

#include "interpreter_exit.hpp"

namespace py = pybind11;

namespace quorrin::python {

SearchThread::SearchThread(Request request, SearchOptions options, SearchSink sink,
                           std::optional<ProgressCallback> progress)
    : SearchThread(
          [request = std::move(request), options = std::move(options), sink = std::move(sink)](
              std::stop_token stop, const ProgressCallback& report_progress) {
              SearchOptions asked = options;
              asked.stop_token = std::move(stop);
              asked.progress = report_progress;
              search(request, sink.each, asked);
              if (sink.done) {
                  sink.done();
              }
          },
          std::move(progress)) {}

SearchThread::SearchThread(SearchWork work, std::optional<ProgressCallback> progress)
    : work_(std::move(work)), progress_(std::move(progress)) {
    if (exiting()) {
        throw std::runtime_error("the interpreter is exiting: no search starts now");
    }
    add_search(*this);
    try {
        thread_ = std::thread(&SearchThread::run, this);
    } catch (...) {
        remove_search(*this);
        throw;
    }
}

SearchThread::~SearchThread() {
    remove_search(*this);
    stop_and_join();
}

void SearchThread::run() {
    std::exception_ptr error;
    bool completed = false;
    try {
        work_(stop_.get_token(), [this](std::uint64_t decided, std::uint64_t total) {
            const std::scoped_lock lock(mutex_);
            decided_ = decided;
            total_ = total;
        });
        completed = true;
    } catch (const SearchCancelled&) {
        // Stopped: nobody waits for the rest.
    } catch (...) {
        error = std::current_exception();
    }
    const std::scoped_lock lock(mutex_);
    error_ = error;
    completed_ = completed;
    ended_ = true;
    changed_.notify_all();
}

void SearchThread::stop() {
    stop_.request_stop();
    // Under the lock, so that a wait that has just found no stop asked is
    // already waiting when it is woken.
    const std::scoped_lock lock(mutex_);
    changed_.notify_all();
}

void SearchThread::stop_at_exit() {
    {
        const std::scoped_lock lock(mutex_);
        stopped_at_exit_ = true;
    }
    stop();
}

void SearchThread::join() {
    // The GIL is held and not released: no other thread joins meanwhile.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SearchThread::stop_and_join() {
    stop();
    join();
}

void SearchThread::run_to_end() {
    while (true) {
        wait([] { return false; });
        const std::scoped_lock lock(mutex_);
        if (over()) {
            break;
        }
    }
    static_cast<void>(finish());
}

void SearchThread::wait(const std::function<bool()>& ready) {
    without_gil([&] {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait_interval, [&] { return over() || ready(); });
    });
    try {
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        report_progress(false);
    } catch (...) {
        stop_and_join();
        throw;
    }
}

bool SearchThread::finish() {
    join();
    std::exception_ptr error;
    bool completed = false;
    bool stopped_at_exit = false;
    {
        const std::scoped_lock lock(mutex_);
        error = std::exchange(error_, nullptr);
        completed = completed_;
        stopped_at_exit = stopped_at_exit_;
    }
    if (stopped_at_exit && !completed) {
        // Only a thread that took the GIL back just as the exit began sees
        // this: the others stay where they wait.
        throw std::runtime_error("the search was stopped: the interpreter is exiting");
    }
    if (error && !stop_.stop_requested()) {
        std::rethrow_exception(error);
    }
    if (completed) {
        report_progress(true);
    }
    return completed;
}

void SearchThread::report_progress(bool last) {
    // One call at a time: another thread waiting on the same search, or the
    // callback itself, may come here while a call runs.
    if (!progress_ || reporting_) {
        return;
    }
    std::uint64_t decided = 0;
    std::uint64_t total = 0;
    {
        const std::scoped_lock lock(mutex_);
        decided = decided_;
        total = total_;
    }
    if (total == 0 || decided == reported_ ||
        (!last && reported_ &&
         std::chrono::steady_clock::now() - reported_at_ < progress_interval)) {
        return;
    }
    reported_ = decided;
    reporting_ = true;
    try {
        (*progress_)(decided, total);
    } catch (...) {
        reporting_ = false;
        throw;
    }
    reporting_ = false;
    reported_at_ = std::chrono::steady_clock::now();
}

}  // namespace quorrin::python
