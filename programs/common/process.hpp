#pragma once

#include <string_view>

namespace quorrin {

// Exit status of every fatal stop.
inline constexpr int fatal_exit_status = 101;

// Process start-up: opens /dev/null on any of the standard descriptors that is
// closed, ignores the broken-pipe and file-size-limit signals (a closed pipe or
// a file grown to its limit then shows up as a write error), and makes an abort
// raised by a failed library check a fatal stop like any other. `speaker`,
// where given ("quorrin-search: "), begins the messages of the fatal stops
// that the functions here make, as it begins the program's own.
void start_process(std::string_view speaker = {});

// Writes `block` (whole lines) to `fd`, waiting while a non-blocking `fd` is full; returns 0 or
// the errno of the failure, having taken back any part left at the end of a regular file.
[[nodiscard]] int write_whole_lines(int fd, std::string_view block);

// Writes `message` and a newline to standard error and exits with
// fatal_exit_status.
[[noreturn]] void fatal_stop(std::string_view message);

// Hands `block` (whole lines: one result line, a buffer of up to 64 KiB of
// them, or a whole text) to standard output with write_whole_lines, in one
// write call (more only if the system takes only some of it or has to be waited
// for), so that a block the system refuses leaves nothing of itself. A failed
// write is a fatal stop whose message is "failed printing to stdout: " and the
// system's description of the error, after start_process's speaker.
void print_block(std::string_view block);

}  // namespace quorrin
