#include "pruning/column_stack.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace quorrin::pruning {

ColumnStack::ColumnStack(QuestionMemory* memory, std::size_t room_bytes) : memory_(memory) {
    if (memory_ != nullptr) {
        const std::span<std::byte> scratch = memory_->borrow_scratch();
        // The room's size is the same for every search of a question.
        if (scratch.size() >= room_bytes) {
            use(scratch, room_bytes);
            return;
        }
        if (!scratch.empty()) {
            memory_->return_scratch();
        }
        memory_ = nullptr;
    }
    // Another search holds the question's room: a room of the same kind,
    // from whole huge pages where the system gives them, since a scan's
    // columns are read all over it.
    own_ = PageBlock(room_bytes + 64);
    if (own_.data() == nullptr) {
        throw std::bad_alloc();
    }
    use({own_.data(), own_.size()}, room_bytes);
}

ColumnStack::~ColumnStack() {
    if (memory_ != nullptr) {
        memory_->return_scratch();
    }
}

void ColumnStack::use(std::span<std::byte> memory, std::size_t bytes) {
    const auto address = reinterpret_cast<std::uintptr_t>(memory.data());
    const std::size_t skip = (64 - address % 64) % 64;
    const std::size_t usable = std::min(bytes, memory.size() - std::min(skip, memory.size()));
    const std::size_t words = usable / sizeof(std::uint32_t) / line_words * line_words;
    room_ = {reinterpret_cast<std::uint32_t*>(memory.data() + skip), words};
}

}  // namespace quorrin::pruning
