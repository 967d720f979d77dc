#pragma once

#include "page_memory.hpp"
#include "question.hpp"

namespace quorrin::pruning {

// Puts `found` in ascending counter order, using `room` as scratch. A block's
// matches come in the order of the search's splits; a radix sort on the bits
// in which their counters differ, eleven bits a pass, orders them several
// times faster than comparisons (which took a twelfth of the 0.95 question).
void sort_by_counter(PageArray<FoundMatch>& found, PageArray<FoundMatch>& room);

}  // namespace quorrin::pruning
