#pragma once

namespace vossel::detail {

// Single-precision interpolation. Each operation is rounded to float on its
// own, in the order written. Being inline, these take the floating-point
// options of the code that includes them: they give these values only where
// that code keeps strict single precision (no contraction into fused
// multiply-adds, no fast-math). The library's own decisions do not go through
// them at run time (see bedrock_draw_cutoff).

// start + delta * (end - start).
constexpr float lerp(float delta, float start, float end) noexcept {
    return start + delta * (end - start);
}

// (value - start) / (end - start). Not guarded: start == end gives an
// infinity, or not-a-number when value == start too.
constexpr float get_lerp_progress(float value, float start, float end) noexcept {
    return (value - start) / (end - start);
}

// lerp(get_lerp_progress(lerp_value, lerp_start, lerp_end), start, end).
constexpr float lerp_from_progress(float lerp_value, float lerp_start, float lerp_end, float start,
                                   float end) noexcept {
    return lerp(get_lerp_progress(lerp_value, lerp_start, lerp_end), start, end);
}

}  // namespace vossel::detail
