#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page_memory.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"

// Where a search with several threads keeps the matches of a chunk until
// its turn comes to hand them out: as found, or as text.
namespace quorrin {

// Room in pieces of piece_bytes, shared by the threads of a search: a piece
// handed out comes back to be filled again. Past the first few pieces, they
// are cut from blocks of whole huge pages where the system gives them, so
// that one page fault maps 2 MiB in place of 4 KiB. A big answer holds tens
// of megabytes of matches or text at once, and page faults are dear in a
// process whose threads share its pages; a small one should not clear a
// huge page for a few lines.
class SharedPieces {
    struct GiveBack {
        SharedPieces* pieces;
        void operator()(std::byte* piece) const { pieces->give_back(piece); }
    };

public:
    static constexpr std::size_t piece_bytes = std::size_t{64} << 10U;
    // A piece of piece_bytes, given back when it goes.
    using Piece = std::unique_ptr<std::byte, GiveBack>;

    Piece take() {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            const PageBlock& block =
                blocks_.emplace_back(blocks_.empty() ? first_block_bytes : block_bytes);
            if (block.data() == nullptr) {
                blocks_.pop_back();
                throw std::bad_alloc();
            }
            for (std::size_t offset = 0; offset + piece_bytes <= block.size();
                 offset += piece_bytes) {
                spare_.push_back(block.data() + offset);
            }
        }
        std::byte* const piece = spare_.back();
        spare_.pop_back();
        return {piece, GiveBack{this}};
    }

private:
    void give_back(std::byte* piece) {
        const std::lock_guard lock(mutex_);
        spare_.push_back(piece);
    }

    static constexpr std::size_t first_block_bytes = std::size_t{256} << 10U;
    static constexpr std::size_t block_bytes = std::size_t{2} << 20U;
    std::mutex mutex_;
    std::vector<PageBlock> blocks_;
    std::vector<std::byte*> spare_;
};

// Matches in shared pieces, in the order kept.
class FoundPieces {
public:
    explicit FoundPieces(SharedPieces& pieces) : spare_(&pieces) {}

    void append(FoundMatch found) {
        if (count_ % per_piece == 0) {
            pieces_.push_back(spare_->take());
        }
        std::memcpy(pieces_.back().get() + count_ % per_piece * sizeof found, &found, sizeof found);
        ++count_;
    }
    [[nodiscard]] std::uint64_t size() const { return count_; }
    // Gives the pieces back.
    void clear() {
        pieces_.clear();
        count_ = 0;
    }

    [[nodiscard]] FoundMatch operator[](std::uint64_t i) const {
        FoundMatch found{};
        std::memcpy(&found, pieces_[i / per_piece].get() + i % per_piece * sizeof found,
                    sizeof found);
        return found;
    }

    // The position of the first match whose counter is not below `counter`,
    // the matches kept being in ascending counter order.
    [[nodiscard]] std::uint64_t lower_bound(std::uint64_t counter) const {
        std::uint64_t begin = 0;
        std::uint64_t end = count_;
        while (begin < end) {
            const std::uint64_t middle = begin + (end - begin) / 2;
            if ((*this)[middle].counter < counter) {
                begin = middle + 1;
            } else {
                end = middle;
            }
        }
        return begin;
    }

private:
    static constexpr std::size_t per_piece = SharedPieces::piece_bytes / sizeof(FoundMatch);

    SharedPieces* spare_;
    std::vector<SharedPieces::Piece> pieces_;
    std::uint64_t count_ = 0;
};

// A batch of a chunk's matches, handed to a sink: a run of the matches of a
// chunk searched in one part, which stay in place until the batch is handed
// out, or matches appended one by one.
class WaitingMatches {
public:
    WaitingMatches(const Question& question, const MatchSink& sink, SharedPieces& pieces)
        : question_(&question), sink_(&sink), kept_(pieces) {}

    // Holds matches [begin, end) of `found` where they are, in place of any
    // run held before.
    void hold_run(const FoundPieces& found, std::uint64_t begin, std::uint64_t end) {
        found_ = &found;
        begin_ = begin;
        end_ = end;
    }
    void append(FoundMatch found) { kept_.append(found); }
    [[nodiscard]] std::uint64_t size() const { return end_ - begin_ + kept_.size(); }

    void hand_out() {
        for (std::uint64_t i = begin_; i < end_; ++i) {
            (*sink_)(match_of(*question_, (*found_)[i]));
        }
        for (std::uint64_t i = 0; i < kept_.size(); ++i) {
            (*sink_)(match_of(*question_, kept_[i]));
        }
        begin_ = end_;
        kept_.clear();
    }

private:
    const Question* question_;
    const MatchSink* sink_;
    const FoundPieces* found_ = nullptr;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
    FoundPieces kept_;
};

// A chunk's matches turned into text as they are found, and the text handed
// to a text sink. The text fills pieces one after the other, so that a long
// text is never copied to grow; a line longer than a piece (no format of
// ours writes one) takes a piece of its own.
class FormattedMatches {
public:
    FormattedMatches(const Question& question, const MatchFormat& format, const TextSink& sink,
                     SharedPieces& pieces)
        : question_(&question), format_(&format), sink_(&sink), spare_(&pieces) {}

    // Appends matches [begin, end) of `found`, as text.
    void hold_run(const FoundPieces& found, std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            append(found[i]);
        }
    }
    void append(FoundMatch found) { append(match_of(*question_, found)); }
    void append(const Match& match) {
        line_.clear();
        (*format_)(line_, match);
        if (line_.size() > SharedPieces::piece_bytes) {
            pieces_.push_back({nullptr, 0, 1, line_});
        } else {
            if (pieces_.empty() || !has_room(pieces_.back(), line_.size())) {
                pieces_.push_back({spare_->take(), 0, 0, {}});
            }
            Piece& piece = pieces_.back();
            std::memcpy(piece.room.get() + piece.used, line_.data(), line_.size());
            piece.used += line_.size();
            ++piece.matches;
        }
        ++count_;
    }
    [[nodiscard]] std::uint64_t size() const { return count_; }
    // Whether the last piece has no room for another line as long as the last.
    [[nodiscard]] bool full() const {
        return !pieces_.empty() && !has_room(pieces_.back(), line_.size());
    }

    void hand_out() {
        for (const Piece& piece : pieces_) {
            if (piece.room == nullptr) {
                (*sink_)(piece.long_line, piece.matches);
            } else {
                (*sink_)(
                    std::string_view(reinterpret_cast<const char*>(piece.room.get()), piece.used),
                    piece.matches);
            }
        }
        pieces_.clear();
        count_ = 0;
    }

private:
    struct Piece {
        SharedPieces::Piece room;  // none for a long line
        std::size_t used = 0;
        std::uint64_t matches = 0;
        std::string long_line;
    };

    static bool has_room(const Piece& piece, std::size_t bytes) {
        return piece.room != nullptr && SharedPieces::piece_bytes - piece.used >= bytes;
    }

    const Question* question_;
    const MatchFormat* format_;
    const TextSink* sink_;
    SharedPieces* spare_;
    std::vector<Piece> pieces_;
    std::uint64_t count_ = 0;
    std::string line_;  // the line being formatted
};

// Matches [begin, end) of one part of a chunk.
struct MatchRun {
    const FoundPieces* part = nullptr;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Calls `each` with the matches of `runs`, each run's in ascending counter
// order, in ascending counter order.
template <class Each>
void for_each_merged(std::vector<MatchRun> runs, const Each& each) {
    std::erase_if(runs, [](const MatchRun& run) { return run.begin == run.end; });
    // Each run's next match, read once.
    std::vector<FoundMatch> heads;
    for (const MatchRun& run : runs) {
        heads.push_back((*run.part)[run.begin]);
    }
    while (!runs.empty()) {
        const auto lowest = static_cast<std::size_t>(
            std::ranges::min_element(heads, {}, &FoundMatch::counter) - heads.begin());
        each(heads[lowest]);
        MatchRun& run = runs[lowest];
        if (++run.begin < run.end) {
            heads[lowest] = (*run.part)[run.begin];
        } else {
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(lowest));
            heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(lowest));
        }
    }
}

}  // namespace quorrin
