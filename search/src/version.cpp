/*
 * Returns the header_version this source was compiled with, not the caller's.
 */
#include "quorrin/version.hpp"

namespace quorrin {

Version version() noexcept { return header_version; }

}  // namespace quorrin
