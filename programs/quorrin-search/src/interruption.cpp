#include "interruption.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>

#include "process.hpp"

namespace quorrin {
namespace {

// What an interruption cleans up, shared by the program's threads and the
// one that takes the signals.
struct Leftovers {
    std::mutex mutex;
    std::set<std::string> temporary_files;
    std::timed_mutex terminal;
    bool progress_line_drawn = false;         // guarded by `terminal`
    std::function<std::string()> stop_words;  // guarded by `mutex`
};

// Never destroyed: the thread that takes the signals may use it up to the
// process's very end.
Leftovers& leftovers() {
    static auto* const instance = new Leftovers;
    return *instance;
}

// Writes the stop words, if set, and clears them: they go out once.
void write_stop_words() {
    std::function<std::string()> words;
    {
        const std::lock_guard lock(leftovers().mutex);
        words = std::exchange(leftovers().stop_words, nullptr);
    }
    if (words) {
        static_cast<void>(write_whole_lines(STDERR_FILENO, words() + "\n"));
    }
}

[[noreturn]] void end_by(int signal) {
    Leftovers& left = leftovers();
    // A terminal that takes nothing (stopped output) gets a moment, then the
    // run ends all the same.
    std::unique_lock terminal(left.terminal, std::defer_lock);
    static_cast<void>(terminal.try_lock_for(std::chrono::milliseconds(250)));
    {
        const std::lock_guard lock(left.mutex);
        for (const std::string& path : left.temporary_files) {
            ::unlink(path.c_str());
        }
    }
    if (left.progress_line_drawn) {
        constexpr char erase[] = "\r\033[K";
        static_cast<void>(::write(STDERR_FILENO, erase, sizeof erase - 1));
    }
    write_stop_words();
    // As the default would have ended the run, with the terminal still held.
    std::signal(signal, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // not reached: the signal ends the process
}

}  // namespace

void handle_interruptions() {
    sigset_t taken{};
    sigemptyset(&taken);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaddset(&taken, signal);
        }
    }
    // A fatal stop ends the run by std::exit, which runs this; a run that
    // ends well has cleared the words by then.
    static_cast<void>(std::atexit(write_stop_words));
    // Blocked here, before any other thread starts, and so in every thread
    // but the one that waits for them.
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    std::thread([taken] {
        int signal = 0;
        while (::sigwait(&taken, &signal) != 0) {
        }
        end_by(signal);
    }).detach();
}

void note_temporary_file(const std::string& path) {
    const std::lock_guard lock(leftovers().mutex);
    leftovers().temporary_files.insert(path);
}

void forget_temporary_file(const std::string& path) {
    const std::lock_guard lock(leftovers().mutex);
    leftovers().temporary_files.erase(path);
}

std::unique_lock<std::timed_mutex> lock_terminal() {
    return std::unique_lock(leftovers().terminal);
}

void note_progress_line(bool drawn) { leftovers().progress_line_drawn = drawn; }

void set_stop_words(std::function<std::string()> words) {
    const std::lock_guard lock(leftovers().mutex);
    leftovers().stop_words = std::move(words);
}

}  // namespace quorrin
