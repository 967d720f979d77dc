#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "found_pieces.hpp"
#include "question.hpp"
#include "quorrin/search.hpp"
#include "shared_pieces.hpp"

// The two kinds of batch in which a search with several threads keeps the
// matches of a chunk until its turn comes to hand them out: as found, or as
// text.
namespace quorrin {

// A batch of a chunk's matches, handed to a sink: a slice of the matches of
// a chunk searched as one subtree, which stay in place until the batch is
// handed out, or matches appended one by one.
class WaitingMatches {
public:
    WaitingMatches(const Question& question, const MatchSink& sink, SharedPieces& pieces)
        : question_(&question), sink_(&sink), kept_(pieces) {}

    // Holds matches [begin, end) of `found` where they are, in place of any
    // slice held before.
    void hold_slice(const FoundPieces& found, std::uint64_t begin, std::uint64_t end) {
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
    void hold_slice(const FoundPieces& found, std::uint64_t begin, std::uint64_t end) {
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

}  // namespace quorrin
