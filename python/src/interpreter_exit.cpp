#include "interpreter_exit.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "search_thread.hpp"

namespace py = pybind11;

namespace quorrin::python {
namespace {

struct Gate {
    std::mutex mutex;
    // Set by the exit: its thread.
    std::optional<std::thread::id> exit_thread;
    // Threads past before_taking_back() that have not yet taken the GIL back.
    unsigned taking_back = 0;
    std::condition_variable taken_back;
    // What a thread left at the exit waits on: nothing notifies it.
    std::condition_variable never;
    std::vector<SearchThread*> searches;
};

// Never destroyed: threads wait on it for good while the process exits.
Gate& gate() {
    static Gate* const gate = new Gate;
    return *gate;
}

bool exiting(const Gate& gate) {
    return gate.exit_thread && *gate.exit_thread != std::this_thread::get_id();
}

// The atexit handler: runs on the thread that ends the interpreter, with the
// GIL held, after the threads that are not daemons have ended.
void stop_searches() {
    Gate& exit = gate();
    {
        const std::scoped_lock lock(exit.mutex);
        exit.exit_thread = std::this_thread::get_id();
    }
    // Threads already taking the GIL back take it now, while they still
    // can: once the interpreter finalises, taking it would end them where
    // they stand. Their next wait keeps them.
    PyThreadState* const state = PyEval_SaveThread();
    {
        std::unique_lock lock(exit.mutex);
        exit.taken_back.wait(lock, [&] { return exit.taking_back == 0; });
    }
    PyEval_RestoreThread(state);
    // With the GIL held from here on, no search starts or goes: each does
    // with the GIL held. Their threads never take it, so they end meanwhile.
    std::vector<SearchThread*> searches;
    {
        const std::scoped_lock lock(exit.mutex);
        searches = exit.searches;
    }
    for (SearchThread* search : searches) {
        search->stop_at_exit();
    }
    for (SearchThread* search : searches) {
        search->stop_and_join();
    }
}

}  // namespace

void stop_searches_at_exit() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&stop_searches));
}

void add_search(SearchThread& search) {
    Gate& exit = gate();
    const std::scoped_lock lock(exit.mutex);
    exit.searches.push_back(&search);
}

void remove_search(SearchThread& search) {
    Gate& exit = gate();
    const std::scoped_lock lock(exit.mutex);
    std::erase(exit.searches, &search);
}

bool exiting() {
    Gate& exit = gate();
    const std::scoped_lock lock(exit.mutex);
    return exiting(exit);
}

namespace detail {

void before_taking_back() {
    Gate& exit = gate();
    std::unique_lock lock(exit.mutex);
    if (exiting(exit)) {
        exit.never.wait(lock, [] { return false; });
    }
    ++exit.taking_back;
}

void taken_back() {
    Gate& exit = gate();
    const std::scoped_lock lock(exit.mutex);
    --exit.taking_back;
    exit.taken_back.notify_all();
}

}  // namespace detail
}  // namespace quorrin::python
