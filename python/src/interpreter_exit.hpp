#pragma once

// The module's waits without the GIL, and what the interpreter's exit does to
// them.
//
// When the interpreter finalises, a thread that takes the GIL back ends on
// the spot (pthread_exit): through C++ frames that hold objects to destroy,
// or through a destructor, that aborts the process. So every wait of the
// module that releases the GIL goes through without_gil(), and the exit, from
// an atexit handler that runs before finalisation, first lets through the
// threads already taking the GIL back, then stops every search still running
// and waits for its thread. From then on a thread that comes back from a wait
// without the GIL never takes it again: it stays there for good, as Python
// leaves its daemon threads, and the interpreter exits as usual. The thread
// that runs the exit is the one exception: it goes on, and may still search.

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

namespace quorrin::python {

class SearchThread;

// Adds the atexit handler; called once, when the module loads.
void stop_searches_at_exit();

// Every search running, so that the exit can stop it. Called with the GIL
// held.
void add_search(SearchThread& search);
void remove_search(SearchThread& search);

// Whether the interpreter exits, for any thread but the one that runs the
// exit: no search starts then.
bool exiting();

namespace detail {
// Waits for good once the interpreter exits (but on the exit's own thread);
// else counts the thread as taking the GIL back, until taken_back().
void before_taking_back();
void taken_back();
}  // namespace detail

// Calls `work` with the GIL released and takes the GIL back once it returns
// or throws; called with the GIL held. Once the interpreter exits, a thread
// other than the exit's never takes the GIL back: this does not return.
template <class Work>
void without_gil(Work&& work) {
    PyThreadState* const state = PyEval_SaveThread();
    std::exception_ptr error;
    try {
        std::forward<Work>(work)();
    } catch (...) {
        error = std::current_exception();
    }
    detail::before_taking_back();
    PyEval_RestoreThread(state);
    detail::taken_back();
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace quorrin::python
