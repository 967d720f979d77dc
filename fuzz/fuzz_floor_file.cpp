// Floor files from arbitrary bytes: read_floor_file never crashes or hangs
// and refuses only with a FloorFileError at a place inside the text (or just
// past its end); whatever it accepts, write_floor_file writes so that reading
// gives the same floor back and writing that again gives the same text.
//
// Every input is read twice: as it is, and with an origin given, which must
// then place the box whatever the file's own origin line says.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "floor_file.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace quorrin;
using fuzz::require;

// The `number`-th line of `text` (from 1), without its '\n'.
std::string_view line_of(std::string_view text, std::size_t number) {
    for (std::size_t i = 1; i < number; ++i) {
        text.remove_prefix(text.find('\n') + 1);
    }
    return text.substr(0, text.find('\n'));
}

void check_refusal(std::string_view text, const FloorFileError& error) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    require(error.line() >= 1 && error.column() >= 1, "a refusal names a line and a column");
    require(error.line() <= lines, "a refusal names a line of the text");
    require(error.column() <= line_of(text, error.line()).size() + 1,
            "a refusal names a column of its line, or just past its end");
    const std::string where = "line " + std::to_string(error.line()) + ", column " +
                              std::to_string(error.column()) + ": ";
    require(std::string_view(error.what()).starts_with(where), "a refusal's message says where");
}

void check(std::string_view text, std::optional<std::array<std::int32_t, 2>> origin) {
    FloorFile floor;
    try {
        floor = read_floor_file(text, origin);
    } catch (const FloorFileError& error) {
        check_refusal(text, error);
        return;
    }
    require(std::ssize(floor.cells) == cell_count(floor.box) && !floor.cells.empty(),
            "a floor read has one cell per cell of its box");
    require(!origin || (floor.box.x == (*origin)[0] && floor.box.z == (*origin)[1]),
            "a given origin places the box");
    const std::string written = write_floor_file(floor.box, floor.cells);
    const FloorFile again = read_floor_file(written);
    require(again.box == floor.box && again.cells == floor.cells,
            "reading a written floor gives it back");
    require(write_floor_file(again.box, again.cells) == written,
            "writing a floor read back gives the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, std::nullopt);
    check(text, std::array<std::int32_t, 2>{-1000, 2147483000});
    return 0;
}
