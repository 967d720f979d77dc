#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

// Arithmetic that wraps by definition: the generator step, the seed mixing
// and the positional hash work modulo 2^64 (or 2^32), and say so by going
// through these helpers. The checked build stops on every other unsigned
// wrap-around; these are the places where wrapping is the intent.
#if defined(__clang__)
#define VOSSEL_DETAIL_WRAPS __attribute__((no_sanitize("unsigned-integer-overflow")))
#else
#define VOSSEL_DETAIL_WRAPS
#endif

namespace vossel::detail {

// The word types the helpers take: wide enough that neither operand is
// promoted to int, so that the operation stays unsigned.
template <class T>
concept WrappingWord = std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>;

// a + b modulo 2^N.
template <WrappingWord T>
VOSSEL_DETAIL_WRAPS constexpr T wrapping_add(T a, std::type_identity_t<T> b) noexcept {
    return a + b;
}

// a * b modulo 2^N.
template <WrappingWord T>
VOSSEL_DETAIL_WRAPS constexpr T wrapping_mul(T a, std::type_identity_t<T> b) noexcept {
    return a * b;
}

}  // namespace vossel::detail

#undef VOSSEL_DETAIL_WRAPS
