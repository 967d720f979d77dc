#pragma once

// VOSSEL_EXPORT marks the library's public functions and classes. The library
// is built with every other symbol hidden, so a shared vossel exports these
// and nothing else; a static one (VOSSEL_SHARED undefined) marks nothing, and
// a program or shared library that links it exports none of its symbols.
#if defined(VOSSEL_SHARED)
#define VOSSEL_EXPORT __attribute__((visibility("default")))
#else
#define VOSSEL_EXPORT
#endif
