#include "pruning/column_stack.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace quorrin::pruning {

ColumnStack::ColumnStack(QuestionMemory* memory) : memory_(memory) {
    if (memory_ != nullptr) {
        const std::span<std::byte> room = memory_->borrow_scratch();
        if (room.empty()) {
            // Another search holds the question's room: a room of the
            // same kind, from whole huge pages where the system gives
            // them, since a scan's columns are read all over it.
            memory_ = nullptr;
            add_block(own_room_bytes);
        } else {
            add_slab(room);
        }
    }
}

ColumnStack::~ColumnStack() {
    if (memory_ != nullptr) {
        memory_->return_scratch();
    }
}

void ColumnStack::add_block(std::size_t bytes) {
    blocks_.emplace_back(bytes);
    if (blocks_.back().data() == nullptr) {
        throw std::bad_alloc();
    }
    add_slab({blocks_.back().data(), blocks_.back().size()});
}

void ColumnStack::add_slab(std::span<std::byte> memory) {
    const auto address = reinterpret_cast<std::uintptr_t>(memory.data());
    const std::size_t skip = (64 - address % 64) % 64;
    const std::size_t words = (memory.size() - std::min(skip, memory.size())) /
                              sizeof(std::uint32_t) / line_words * line_words;
    slabs_.emplace_back(reinterpret_cast<std::uint32_t*>(memory.data() + skip), words);
}

}  // namespace quorrin::pruning
