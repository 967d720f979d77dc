/*
 * Turns the text of a floor into cells and back, refusing malformed text with the line and column
 * of the trouble. Bytes arrive in pieces of any size through add, which cuts them into lines and
 * passes each to read_line; from there a line goes to the keyword branch or the row branch, and
 * both fill one FloorFile. The state they share is the count of layers and rows so far, which
 * decides what the next line may be. The end of a layer shows only at the next layer line or in
 * finish, so finish has to be called once after the last add. The writer works on its own and puts
 * out the same cell order that the reader takes in.
 */
#include "quorrin/floor_file.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

namespace quorrin {
namespace {

// The far end of a box along any axis (its origin plus its size) is a
// coordinate too, so the last cell a box may hold is one below the largest.
constexpr std::int64_t coordinate_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t last_cell_coordinate = coordinate_max - 1;

// The bounds are those of std::int32_t, the type read_number parses into, so the two have to
// change together.
const std::string number_range = "a decimal integer from -2147483648 to 2147483647";

// The UTF-8 byte order mark that some editors put at the start of a text.
constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

// Takes off one mark at most, and leaves the text as it is when the mark is incomplete.
std::string_view skip_byte_order_mark(std::string_view text) {
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    return text;
}

// A carriage return is not a blank: read_line strips it at the end of a line only, so one in the
// middle of a row is refused as an unknown character.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_printable(char c) { return c > ' ' && c <= '~'; }

// The cast comes first because char may be signed: byte 0xef would otherwise be negative and index
// before the digits. As unsigned it splits into 14 and 15, giving "ef".
std::string hex_byte(char c) {
    constexpr const char* digits = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return {digits[byte >> 4U], digits[byte & 0xfU]};
}

// One byte as a message names it.
std::string describe(char c) {
    // Space has to be named here, since is_printable leaves it out and it would come out as "byte
    // 0x20".
    if (c == ' ') {
        return "a space";
    }
    if (c == '\t') {
        return "a tab";
    }
    if (is_printable(c)) {
        return std::string("'") + c + "'";
    }
    return "byte 0x" + hex_byte(c);
}

// A word of the text as a message quotes it: at most 24 bytes, anything but
// printable ASCII escaped.
std::string quote(std::string_view word) {
    // The limit counts bytes of the word, not of the result: an escaped byte takes four
    // characters, so a quote can grow to 96 characters besides its marks and dots.
    constexpr std::size_t longest = 24;
    std::string quoted = "'";
    for (const char c : word.substr(0, longest)) {
        if (is_printable(c) || c == ' ') {
            quoted += c;
        } else {
            quoted += "\\x" + hex_byte(c);
        }
    }
    return quoted + (word.size() > longest ? "...'" : "'");
}

// Adds the plural for every count but 1: "0 rows", "1 row", "2 rows".
std::string count_of(std::int64_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Gives nothing for any other byte, so that read_row, which knows the column, can report it.
std::optional<Cell> cell_of(char c) {
    switch (c) {
        case '#':
            return Cell::bedrock;
        case '.':
            return Cell::clear;
        case '?':
            return Cell::unknown;
        default:
            return std::nullopt;
    }
}

// The line reader behind FloorFileReader. It checks as it reads and keeps only the unfinished
// line, the cells and a few counters, so an error about an earlier line needs that line's position
// stored beforehand.
class Reader {
public:
    // An origin given here wins over the file's own origin line, which is still parsed and
    // checked.
    explicit Reader(std::optional<FloorOrigin> origin) : given_origin_(origin) {}

    // Takes the next bytes of the file; each line is read as soon as it is
    // whole, so that a malformed file is refused at its first bad line.
    void add(std::string_view bytes) {
        if (at_start_) {
            // The first bytes wait until there are enough of them to tell a
            // byte order mark.
            const std::size_t wanted = byte_order_mark.size() - pending_.size();
            // substr stops at the end of the bytes by itself, but remove_prefix must not be asked
            // for more than there are, hence the min on the next step. Fed one byte at a time,
            // wanted goes 3, 2, 1.
            pending_.append(bytes.substr(0, wanted));
            bytes.remove_prefix(std::min(wanted, bytes.size()));
            if (pending_.size() < byte_order_mark.size()) {
                return;
            }
            start_reading();
        }
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            // Checked before anything is stored, so a line that never ends cannot make pending_
            // grow past the limit. The line is not yet counted at this point, so line_number_ goes
            // up first to make the error name it.
            if (pending_.size() + piece.size() > max_floor_line_length) {
                ++line_number_;
                fail(max_floor_line_length + 1,
                     "the line is longer than " + std::to_string(max_floor_line_length) +
                         " bytes, the longest a floor file's line may be");
            }
            if (end == std::string_view::npos) {
                hold(piece);
                return;
            }
            ++line_number_;
            // A line that lies whole within these bytes is read in place, without a copy.
            // Otherwise its last piece joins the held start, and read_line gets a view into
            // pending_, which therefore must not change until it returns.
            if (pending_.empty()) {
                read_line(piece);
            } else {
                hold(piece);
                read_line(pending_);
                pending_.clear();
            }
            ended_with_newline_ = true;
            bytes.remove_prefix(end + 1);
        }
    }

    // Reads what is left after the last line end and checks the whole.
    FloorFile finish() {
        // A file shorter than a byte order mark is still waiting in pending_, unread, when the
        // input ends.
        if (at_start_) {
            start_reading();
        }
        std::size_t last_line_length = 0;
        // A last line without a line end is as valid as any other. Its length is kept for the
        // error position below.
        if (!pending_.empty()) {
            ++line_number_;
            read_line(pending_);
            last_line_length = pending_.size();
            ended_with_newline_ = false;
        }
        // No further layer line will come to close the last layer, so it is checked here.
        finish_block();
        if (layers_ == 0) {
            // The position just past the last byte.
            throw FloorFileError(ended_with_newline_ ? line_number_ + 1 : line_number_,
                                 ended_with_newline_ ? 1 : last_line_length + 1,
                                 "no layer: a floor file has at least one line 'layer Y' followed "
                                 "by the rows of that layer");
        }
        // The x size was set by the first row; the other two sizes are known only now. Moving
        // floor_ out leaves the reader spent.
        floor_.box.y_size = layers_;
        floor_.box.z_size = rows_per_layer_;
        return std::move(floor_);
    }

private:
    // Reads the first bytes, which waited in pending_, less any byte order
    // mark.
    void start_reading() {
        // The flag is cleared before add is called again, or add would collect the same bytes
        // anew. The exchange empties pending_ for the same reason: add puts the bytes back as the
        // start of the first line.
        at_start_ = false;
        const std::string start = std::exchange(pending_, {});
        add(skip_byte_order_mark(start));
    }

    // Keeps `piece` as part of the line still to come. A line that grows long
    // gets room for the longest in one step, not by doubling: a refused
    // over-long line then costs about one line limit of memory, not two.
    void hold(std::string_view piece) {
        constexpr std::size_t long_line = std::size_t{64} << 10U;
        // The reserve happens at most once per buffer, as the capacity then covers the limit; add
        // has already made sure that the joined length stays within it.
        if (pending_.size() + piece.size() > long_line &&
            pending_.capacity() < max_floor_line_length) {
            pending_.reserve(max_floor_line_length);
        }
        pending_.append(piece);
    }

    // Reports a place on the current line, so line_number_ must already count that line. Columns
    // start at 1, which is why callers add one to an index. Errors about an earlier line throw
    // FloorFileError directly.
    [[noreturn]] void fail(std::size_t column, const std::string& what) const {
        throw FloorFileError(line_number_, column, what);
    }

    void read_line(std::string_view line) {
        // Leading blanks are only skipped over, not cut off, so that indexes into the line still
        // give true columns. The end is cut, which also takes the carriage return of a CRLF line
        // end.
        std::size_t first = 0;
        while (first < line.size() && is_blank(line[first])) {
            ++first;
        }
        std::size_t last = line.size();
        while (last > first && (is_blank(line[last - 1]) || line[last - 1] == '\r')) {
            --last;
        }
        // A semicolon starts a comment only as the first non-blank byte; after a keyword's numbers
        // or in a row it is an error.
        if (first == last || line[first] == ';') {
            return;
        }
        line = line.substr(0, last);
        // None of the cell characters is a letter, so the first byte is enough to tell the two
        // kinds of line apart.
        if (is_letter(line[first])) {
            read_keyword_line(line, first);
        } else {
            read_row(line, first);
        }
    }

    void read_keyword_line(std::string_view line, std::size_t first) {
        // The keyword ends at the first byte that is not a letter: "layer5" gives "layer" and then
        // an error at the 5, while "layers" is an unknown keyword.
        std::size_t at = first;
        while (at < line.size() && is_letter(line[at])) {
            ++at;
        }
        const std::string_view keyword = line.substr(first, at - first);
        if (keyword == "origin") {
            check_space_after(line, at, keyword);
            if (layers_ > 0) {
                fail(first + 1, "an origin line after the first layer line; it must come before");
            }
            if (origin_line_ != 0) {
                fail(first + 1, "a second origin line (the first is line " +
                                    std::to_string(origin_line_) + "); a file has at most one");
            }
            const std::int32_t x = read_number(line, at, "the origin's x");
            const std::int32_t z = read_number(line, at, "the origin's z");
            check_line_end(line, at, "'origin X Z'");
            origin_line_ = line_number_;
            // Only the storing is skipped when an origin was given; bad numbers or a second origin
            // line are refused either way.
            if (!given_origin_) {
                floor_.box.x = x;
                floor_.box.z = z;
            }
        } else if (keyword == "layer") {
            check_space_after(line, at, keyword);
            skip_blanks(line, at);
            // read_number moves past the number, so its column is saved first for the errors
            // start_layer may raise about it.
            const std::size_t number_column = at + 1;
            const std::int32_t y = read_number(line, at, "the layer's y");
            check_line_end(line, at, "'layer Y'");
            start_layer(y, first + 1, number_column);
        } else {
            fail(first + 1, "unknown keyword " + quote(keyword) +
                                "; a line is 'origin X Z', 'layer Y', a row of '#', '.' and '?', "
                                "a comment starting with ';', or blank");
        }
    }

    void check_space_after(std::string_view line, std::size_t at, std::string_view keyword) const {
        // The end of the line passes here, and read_number then reports the missing number.
        if (at < line.size() && !is_blank(line[at])) {
            fail(at + 1, "unexpected " + describe(line[at]) + " after '" + std::string(keyword) +
                             "'; a space or tab separates it from its numbers");
        }
    }

    static void skip_blanks(std::string_view line, std::size_t& at) {
        while (at < line.size() && is_blank(line[at])) {
            ++at;
        }
    }

    // Reads the number after `at`, leaving `at` just past it.
    std::int32_t read_number(std::string_view line, std::size_t& at, const std::string& what) {
        // On success `at` ends at a blank or the end of the line. The word must be a number to its
        // last byte, since from_chars alone would accept "12a" as 12.
        skip_blanks(line, at);
        if (at == line.size()) {
            fail(at + 1, "missing " + what + ": " + number_range);
        }
        std::size_t end = at;
        while (end < line.size() && !is_blank(line[end])) {
            ++end;
        }
        const std::string_view word = line.substr(at, end - at);
        std::int32_t value = 0;
        const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // from_chars takes a minus sign but no plus, so "+5" ends up here.
        if (error == std::errc::invalid_argument) {
            fail(at + 1, quote(word) + " is not a number; " + what + " is " + number_range);
        }
        // On overflow `stop` lies past all the digits, so the message quotes the number without
        // whatever is stuck to it.
        if (error == std::errc::result_out_of_range) {
            fail(at + 1, quote(word.substr(0, static_cast<std::size_t>(stop - word.data()))) +
                             " is out of range; " + what + " is " + number_range);
        }
        // For "layer 12a", `at` is 6 and the offset 2, so the error points at column 9, the "a".
        if (stop != word.data() + word.size()) {
            const auto offset = static_cast<std::size_t>(stop - word.data());
            fail(at + offset + 1, "unexpected " + describe(*stop) + " after the number " +
                                      quote(word.substr(0, offset)) + "; " + what + " is " +
                                      number_range);
        }
        at = end;
        return value;
    }

    void check_line_end(std::string_view line, std::size_t at, const std::string& form) const {
        skip_blanks(line, at);
        if (at < line.size()) {
            fail(at + 1, "unexpected " + describe(line[at]) + " after " + form +
                             "; nothing else may follow on its line");
        }
    }

    void start_layer(std::int32_t y, std::size_t keyword_column, std::size_t number_column) {
        // A given origin has to be in the box before the first row, whose x and z checks count
        // from it.
        if (given_origin_ && layers_ == 0) {
            floor_.box.x = (*given_origin_)[0];
            floor_.box.z = (*given_origin_)[1];
        }
        // Closes the layer before, and must run before the counters below are overwritten, since
        // it reads them.
        finish_block();
        // The first layer sets the box's y and each later one must be one higher. With a first
        // layer of -64 and two layers read, -62 is expected. The sum is taken in 64 bits so that
        // it cannot overflow near the top of the range.
        if (layers_ == 0) {
            floor_.box.y = y;
        } else if (const std::int64_t expected = std::int64_t{floor_.box.y} + layers_;
                   y != expected) {
            fail(number_column, "layer " + std::to_string(y) + " does not follow layer " +
                                    std::to_string(expected - 1) +
                                    "; each layer line is the layer just above the one before, "
                                    "here layer " +
                                    std::to_string(expected));
        }
        if (y > last_cell_coordinate) {
            fail(number_column, "layer " + std::to_string(y) +
                                    " lies past the last layer a floor may hold, " +
                                    std::to_string(last_cell_coordinate));
        }
        // Kept for check_origin, which may find the origin missing only several lines later.
        if (layers_ == 0) {
            first_layer_line_ = line_number_;
            first_layer_column_ = keyword_column;
        }
        ++layers_;
        layer_y_ = y;
        layer_line_ = line_number_;
        layer_column_ = keyword_column;
        rows_in_layer_ = 0;
    }

    // Checks the rows of the layer that ends here.
    void finish_block() {
        if (layers_ == 0) {
            return;
        }
        const std::string layer = "layer " + std::to_string(layer_y_);
        // A missing origin is reported ahead of the empty layer, because it belongs to the first
        // layer line, which is never later than this one.
        if (rows_in_layer_ == 0) {
            check_origin();
            throw FloorFileError(layer_line_, layer_column_,
                                 layer + " has no rows; every layer has at least one");
        }
        // The first layer sets the row count for the rest. In later layers read_row already
        // refuses a row too many, so a difference found here means too few.
        if (layers_ == 1) {
            rows_per_layer_ = rows_in_layer_;
        } else if (rows_in_layer_ != rows_per_layer_) {
            throw FloorFileError(layer_line_, layer_column_,
                                 layer + " has " + count_of(rows_in_layer_, "row") +
                                     "; every layer has as many as the first, " +
                                     std::to_string(rows_per_layer_));
        }
    }

    // A file without an origin is refused at the first layer line, once the
    // next line has shown that no origin line follows it (one that did would
    // be refused for its place).
    void check_origin() const {
        if (origin_line_ == 0 && !given_origin_) {
            throw FloorFileError(
                first_layer_line_, first_layer_column_,
                "no origin: add a line 'origin X Z' before it or give one on the command line");
        }
    }

    void read_row(std::string_view line, std::size_t first) {
        if (layers_ == 0) {
            fail(first + 1,
                 "a row before any layer line; the rows of a layer follow its line "
                 "'layer Y'");
        }
        // Must come before the z and x checks, which use the origin.
        check_origin();
        if (layers_ > 1 && rows_in_layer_ == rows_per_layer_) {
            fail(first + 1, "layer " + std::to_string(layer_y_) +
                                " has more rows than the first layer, which has " +
                                std::to_string(rows_per_layer_));
        }
        if (const std::int64_t z = std::int64_t{floor_.box.z} + rows_in_layer_;
            z > last_cell_coordinate) {
            fail(first + 1, "this row's z, " + std::to_string(z) +
                                ", lies past the last coordinate a floor may hold, " +
                                std::to_string(last_cell_coordinate));
        }
        const std::size_t length = line.size() - first;
        // The first row of the first layer sets the width. Until then row_length is 0, so the
        // length check below has to leave this row out.
        const bool first_row = layers_ == 1 && rows_in_layer_ == 0;
        const auto row_length = static_cast<std::size_t>(floor_.box.x_size);
        for (std::size_t at = first; at < line.size(); ++at) {
            const std::size_t index = at - first;
            // Tested before the byte is decoded, so anything past the width is reported as a long
            // row, even an unknown character.
            if (!first_row && index == row_length) {
                fail(at + 1, "the row is longer than the first row, which has " +
                                 std::to_string(row_length) + " cells; every row has as many");
            }
            // Blanks within a row are refused too: every byte from the first to the last non-blank
            // one has to be a cell.
            const std::optional<Cell> cell = cell_of(line[at]);
            if (!cell) {
                fail(at + 1, "unknown character " + describe(line[at]) +
                                 "; a row holds '#' (bedrock), '.' (clear) and '?' (unknown)");
            }
            if (const std::int64_t x =
                    std::int64_t{floor_.box.x} + static_cast<std::int64_t>(index);
                x > last_cell_coordinate) {
                fail(at + 1, "this cell's x, " + std::to_string(x) +
                                 ", lies past the last coordinate a floor may hold, " +
                                 std::to_string(last_cell_coordinate));
            }
            if (std::ssize(floor_.cells) >= max_cells) {
                fail(at + 1, "the floor has more than " + std::to_string(max_cells) +
                                 " cells, the most a floor may hold");
            }
            // Cells are stored in reading order: x runs fastest, then z, then the layer.
            // write_floor_file walks its cells the same way.
            floor_.cells.push_back(*cell);
        }
        if (first_row) {
            // Fits: the x check above keeps it below the largest coordinate.
            floor_.box.x_size = static_cast<std::int32_t>(length);
        } else if (length < row_length) {
            // Points just past the last cell, where the next one was due; trailing blanks were
            // already cut off.
            fail(line.size() + 1,
                 "the row has " + count_of(static_cast<std::int64_t>(length), "cell") +
                     "; every row has as many as the first row, " + std::to_string(row_length));
        }
        ++rows_in_layer_;
    }

    std::optional<FloorOrigin> given_origin_;
    // Filled piece by piece: the corner from the origin and first layer line, the x size from the
    // first row, the other sizes in finish.
    FloorFile floor_;
    bool at_start_ = true;            // no byte read yet but a possible byte order mark
    std::string pending_;             // the start of a line whose end is still to come
    bool ended_with_newline_ = true;  // the bytes so far end a line (or are none)
    // Goes up before a line is read, so it is the 1-based number of the line in hand.
    std::size_t line_number_ = 0;
    std::size_t first_layer_line_ = 0;
    std::size_t first_layer_column_ = 0;
    std::size_t origin_line_ = 0;  // 0: none yet
    // Counts the layer being read as well; 0 means that no layer line has come yet.
    std::int32_t layers_ = 0;
    std::int32_t rows_per_layer_ = 0;
    // The layer being read.
    std::int32_t layer_y_ = 0;
    std::size_t layer_line_ = 0;
    std::size_t layer_column_ = 0;
    std::int32_t rows_in_layer_ = 0;
};

}  // namespace

FloorFileError::FloorFileError(std::size_t line, std::size_t column, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + what),
      line_(line),
      column_(column) {}

// Deriving from Reader lets that class stay in the unnamed namespace; the inherited constructor
// takes the origin.
struct FloorFileReader::Impl : Reader {
    using Reader::Reader;
};

FloorFileReader::FloorFileReader(std::optional<FloorOrigin> origin)
    : impl_(std::make_unique<Impl>(origin)) {}
// Defaulted here, below Impl, because deleting the held Impl needs its complete type.
FloorFileReader::~FloorFileReader() = default;
// A moved-from reader holds no Impl, so add and finish must not be called on it unless it is
// assigned to again.
FloorFileReader::FloorFileReader(FloorFileReader&&) noexcept = default;
FloorFileReader& FloorFileReader::operator=(FloorFileReader&&) noexcept = default;

void FloorFileReader::add(std::string_view bytes) { impl_->add(bytes); }

FloorFile FloorFileReader::finish() { return impl_->finish(); }

// Runs the whole text through the piecewise reader as a single piece, so both ways accept the same
// files and give the same errors.
FloorFile read_floor_file(std::string_view text, std::optional<FloorOrigin> origin) {
    FloorFileReader reader(origin);
    reader.add(text);
    return reader.finish();
}

// Refuses, before writing anything, a box that the reader would not accept for its size or
// position.
std::string write_floor_file(const CellBox& box, std::span<const Cell> cells) {
    if (box.x_size < 1 || box.y_size < 1 || box.z_size < 1) {
        throw std::invalid_argument("a floor file needs a box with positive extents");
    }
    // Summed in 64 bits, as the far end may pass the 32-bit range. A box may end at 2147483647 at
    // most, so its last cell lies at 2147483646, the reader's own limit.
    if (std::int64_t{box.x} + box.x_size > coordinate_max ||
        std::int64_t{box.y} + box.y_size > coordinate_max ||
        std::int64_t{box.z} + box.z_size > coordinate_max) {
        throw std::invalid_argument("the floor's box does not fit the coordinates");
    }
    if (cell_count(box) > max_cells) {
        throw std::invalid_argument("the floor has more than " + std::to_string(max_cells) +
                                    " cells");
    }
    // The loops below step through the cells without checking for their end, and depend on this
    // count being exact.
    if (std::ssize(cells) != cell_count(box)) {
        throw std::invalid_argument("the floor has " + std::to_string(cells.size()) +
                                    " cells; its box holds " + std::to_string(cell_count(box)));
    }
    const auto row_length = static_cast<std::size_t>(box.x_size);
    const auto rows = static_cast<std::size_t>(box.y_size) * static_cast<std::size_t>(box.z_size);
    std::string text = "origin " + std::to_string(box.x) + " " + std::to_string(box.z) + "\n";
    // Room for the whole text at once: each row with its line end, and each layer line at its
    // longest, 18 bytes. One layer of 16 by 16 cells adds 16 * 17 + 18 = 290.
    text.reserve(text.size() + rows * (row_length + 1) +
                 static_cast<std::size_t>(box.y_size) *
                     std::string_view("layer -2147483648\n").size());
    auto cell = cells.begin();
    for (std::int32_t layer = 0; layer < box.y_size; ++layer) {
        // The sum fits 32 bits, since the far end of the box was checked above.
        text += "layer " + std::to_string(box.y + layer) + "\n";
        for (std::int32_t row = 0; row < box.z_size; ++row) {
            for (std::size_t i = 0; i < row_length; ++i, ++cell) {
                switch (*cell) {
                    case Cell::bedrock:
                        text += '#';
                        break;
                    case Cell::clear:
                        text += '.';
                        break;
                    case Cell::unknown:
                        text += '?';
                        break;
                    // An enum can hold a value that none of its names has; such a cell has no
                    // character, so the write is given up.
                    default:
                        throw std::invalid_argument("the floor has a cell of no known kind");
                }
            }
            text += '\n';
        }
    }
    return text;
}

}  // namespace quorrin
