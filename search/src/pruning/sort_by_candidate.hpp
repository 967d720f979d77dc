#pragma once

#include "page_memory.hpp"
#include "question.hpp"

namespace quorrin::pruning {

// Puts `found` in ascending candidate order, using `room` as scratch. A block's
// matches come in the order of the search's splits; a radix sort on the bits
// in which their candidates differ, eleven bits a pass, orders them in a few
// passes over them where a comparison sort needs log2(n) levels of
// comparisons. The radix passes keep matches with equal candidates in their
// order; fewer than 256 matches are sorted by comparisons, which may not (the
// candidates of a block's matches are all different).
void sort_by_candidate(PageArray<FoundMatch>& found, PageArray<FoundMatch>& room);

}  // namespace quorrin::pruning
