#pragma once

// QUORRIN_SEARCH_EXPORT marks the search library's public functions and
// classes. The library is built with every other symbol hidden, so a shared
// search library exports these and nothing else; a static one
// (QUORRIN_SEARCH_SHARED undefined) marks nothing, and a program or shared
// library that links it exports none of its symbols.
#if defined(QUORRIN_SEARCH_SHARED)
#define QUORRIN_SEARCH_EXPORT __attribute__((visibility("default")))
#else
#define QUORRIN_SEARCH_EXPORT
#endif
