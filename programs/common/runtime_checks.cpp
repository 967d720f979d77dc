// Run-time checks built into the program (the debug and sanitizer builds):
// a failed check is a fatal stop like any other, with the same exit status.
// Linked into the program only.
#include "process.hpp"

#define QUORRIN_STRINGIFY_VALUE(value) #value
#define QUORRIN_STRINGIFY(value) QUORRIN_STRINGIFY_VALUE(value)
#define QUORRIN_CHECK_OPTIONS "exitcode=" QUORRIN_STRINGIFY(101) ":print_stacktrace=1"

static_assert(quorrin::fatal_exit_status == 101, "QUORRIN_CHECK_OPTIONS spells the status out");

extern "C" {
// Read by the undefined-behaviour and address sanitizers at start-up, when
// they are built in; unused otherwise. The names are the sanitizers' own.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return QUORRIN_CHECK_OPTIONS;
}
// NOLINTNEXTLINE(bugprone-reserved-identifier)
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return QUORRIN_CHECK_OPTIONS;
}
}
