#pragma once

#include <string>

#include "quorrin/search.hpp"

namespace quorrin {

// "<similarity> high:<high> low:<low>\n": the similarity as the shortest
// decimal that reads back to the same double, in plain notation ("1" for a
// perfect match), then the candidate's two state words in decimal.
std::string format_result_line(const Match& match);

// Appends a similarity as the result lines write it: the shortest decimal
// that reads back to the same double, in plain notation.
void append_similarity(std::string& out, double similarity);

// Appends the result line of `match` to `out`.
void append_result_line(std::string& out, const Match& match);

// Appends one JSON object on a line of its own to `out`:
// {"candidate":N,"high":H,"low":L,"mismatches":M,"similarity":S}, the
// similarity written as in the result line.
void append_json_line(std::string& out, const Match& match);

// The header line of the table format, tab-separated.
inline constexpr const char* table_header =
    "candidate\tmismatches\tknown_cells\tsimilarity\thigh\tlow\n";

// Appends one row of the table format to `out`: the fields of table_header,
// tab-separated, the similarity written as in the result line, `known_cells`
// the number of known cells of the reference.
void append_table_row(std::string& out, const Match& match, std::int64_t known_cells);

}  // namespace quorrin
