#pragma once

// What an interrupted run leaves behind. When SIGINT, SIGTERM or SIGHUP ends
// quorrin-search, it ends as the signal's own default would (so that its exit
// status names the signal), but first removes the temporary files of output
// files not yet complete and erases its progress line from the terminal.
//
// The signals are taken by a thread of their own, which does this with
// ordinary code: every other thread, the search's included, blocks them.

#include <functional>
#include <mutex>
#include <string>

#include "quorrin/output_file.hpp"

namespace quorrin {

// Starts taking the signals; to be called before any other thread starts. A
// signal that the process was started ignoring stays ignored.
void handle_interruptions();

// Notes a temporary file to remove if the run is interrupted, until it is
// forgotten.
void note_temporary_file(const std::string& path);
void forget_temporary_file(const std::string& path);

// An OutputFile's temporary file, noted while it exists.
inline constexpr TemporaryFileNotes removed_if_interrupted{.created = &note_temporary_file,
                                                           .gone = &forget_temporary_file};

// Held while the terminal is written to (results or progress), so that an
// interruption neither cuts into a write nor leaves a line written after the
// progress line was erased. An interruption waits a moment for it, not for a
// terminal that takes nothing.
std::unique_lock<std::timed_mutex> lock_terminal();

// Notes whether a progress line stands on standard error; call with the
// terminal locked.
void note_progress_line(bool drawn);

// What a run that ends before its work is done leaves on standard error:
// the line that `words` returns (without its newline), written once the
// progress line is erased when an interruption ends the run, or after the
// message of a fatal stop (std::exit: a failed write to standard output, or
// an error that reaches main), while the words are set. They are called on
// the thread that ends the run, at most once a run and with the terminal
// locked when an interruption could lock it, so they read only what any
// thread may; what they say is to agree with what the run wrote under the
// terminal lock. Setting them again replaces them; clearing them (empty
// words) says the work is done.
void set_stop_words(std::function<std::string()> words);

}  // namespace quorrin
