// What a request means and what it may not ask: candidate placement, the
// mismatch limit of a threshold, parts of the candidates, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace quorrin {
namespace {

// Checks the rules a request obeys before and during a search, by tables of worked cases and by
// round trips. A candidate number goes through candidate_state into two 64-bit words and comes
// back through candidate_of, while mismatch_limit turns a threshold into a count and part_of cuts
// the candidates into ranges. The refusal tests start from standard_question, which must itself be
// accepted, and spoil one part, so that the error can be traced to that part. The same refusals
// are then expected from check_request, from search and from the helpers called alone. The last
// test compares unmatchable_cells with a count made directly from the generator.
TEST(CandidateState, GroupsLandWhereQuorrinPutsThem) {
    const std::vector<BitGroup> groups = standard_groups(10);
    struct Case {
        std::uint64_t candidate;
        std::uint64_t low;
        std::uint64_t high;
    };
    // The lowest ten bits of a candidate go to the first group, the next ten to the second, the
    // last ten to the third. In the last row, bits 0, 10 and 20 are the lowest of each group, so
    // they land on bit 54 of low, bit 37 of low and bit 37 of high.
    const Case cases[] = {
        {0, 0, 0},                                // candidate 0: both words 0
        {0x3ff, 0xffc0000000000000U, 0},          // low0: the top 10 bits of low
        {0x3ffU << 10U, 0x00007fe000000000U, 0},  // low17: bits 37..46 of low
        {0x3ffU << 20U, 0, 0x00007fe000000000U},  // high17: bits 37..46 of high
        {(1U << 30U) - 1, 0xffc07fe000000000U, 0x00007fe000000000U},  // the last candidate
        {1 | (1U << 10U) | (1U << 20U), 0x0040002000000000U, 0x0000002000000000U},
    };
    for (const Case& c : cases) {
        const vossel::Xrng state = candidate_state(groups, c.candidate);
        EXPECT_EQ(state.low, c.low) << std::hex << c.candidate;
        EXPECT_EQ(state.high, c.high) << std::hex << c.candidate;
    }
    // Three groups of 10 bits give 30 bits, so the candidates run from 0 to 2^30 - 1.
    EXPECT_EQ(candidate_count(groups), std::uint64_t{1} << 30U);
}

TEST(CandidateState, PlacedGroupsFillInOrder) {
    // The groups are out of bit order and go back to a word already used: a candidate's bits
    // follow the order of this list, not the order of the words or of the bits in them. The widths
    // 3 + 3 + 1 make 7 bits, hence 128 candidates.
    const std::vector<BitGroup> groups{{Word::high, 0, 3}, {Word::low, 61, 3}, {Word::high, 20, 1}};
    EXPECT_EQ(candidate_count(groups), 128U);
    // Read from the right: 110 goes to bits 0..2 of high, 010 to bits 61..63 of low, and the
    // leading 1 to bit 20 of high.
    const vossel::Xrng state = candidate_state(groups, 0b1'010'110);
    EXPECT_EQ(state.high, 0b110U | (std::uint64_t{1} << 20U));
    EXPECT_EQ(state.low, std::uint64_t{0b010} << 61U);
}

// candidate_of reads a candidate's number back from its state, and refuses a
// state with a bit outside the groups.
TEST(CandidateState, NumberIsReadBackFromTheState) {
    // A fixed seed, so a failure comes back with the same candidates on the next run.
    std::mt19937_64 random(3);
    for (const std::vector<BitGroup>& groups :
         {standard_groups(10), standard_groups(17),
          std::vector<BitGroup>{{Word::high, 0, 3}, {Word::low, 61, 3}, {Word::high, 20, 1}},
          std::vector<BitGroup>{{Word::low, 0, 40}, {Word::high, 40, 22}}}) {
        for (int i = 0; i < 100; ++i) {
            // The remainder keeps the number inside the candidates of these groups. The last set
            // has 40 + 22 = 62 bits, the most a request may have, so its numbers go up to 2^62 -
            // 1.
            const std::uint64_t candidate = random() % candidate_count(groups);
            vossel::Xrng state = candidate_state(groups, candidate);
            EXPECT_EQ(candidate_of(groups, state), candidate);
            // candidate_state leaves this bit 0, so the flip sets it. Dropping the stray bit
            // instead of refusing it would give the number of a different state.
            state.high ^= std::uint64_t{1} << 63U;  // outside every group here
            EXPECT_EQ(candidate_of(groups, state), std::nullopt);
        }
    }
}

TEST(MismatchLimit, MostMismatchesStillReported) {
    struct Case {
        std::int64_t cells;
        Threshold threshold;
        // The largest number of mismatches that still passes, or -1 when not even a perfect match
        // does.
        std::int64_t limit;
    };
    // A similarity is the matching cells divided by all cells, and it must be strictly above the
    // threshold. For 65536 cells and 0.993, at least 65078 must match, which leaves 65536 - 65078
    // = 458 mismatches. A limit given as a count is cut down to the number of cells, so 500
    // becomes 100.
    const Case cases[] = {
        {65536, SimilarityAbove{0.993}, 458},  // 65078 / 65536 > 0.993 > 65077 / 65536
        {1024, SimilarityAbove{0.993}, 7},     // 1017 / 1024 > 0.993 > 1016 / 1024
        {1024, SimilarityAbove{0.5}, 511},     // exactly 0.5 is not above 0.5
        {4, SimilarityAbove{0.75}, 0},         // 3 / 4 is not above 0.75
        {100, SimilarityAbove{1.0}, -1},       // nothing is above 1
        {100, SimilarityAbove{-1.0}, 100},     // everything is, even total disagreement
        {0, SimilarityAbove{0.993}, -1},       // no cells: not a number, never reported
        {100, MismatchesAtMost{7}, 7},        {100, MismatchesAtMost{500}, 100},
        {0, MismatchesAtMost{3}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mismatch_limit(c.cells, c.threshold), c.limit) << c.cells;
    }
}

TEST(Parts, CoverTheCandidatesInOrder) {
    // The largest value guards the arithmetic: 2^62 times a part number of 4 is already 2^64, so a
    // plain 64-bit product would wrap.
    for (const std::uint64_t candidates :
         {std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{1} << 62U}) {
        // With 1001 parts there are more parts than candidates in the first two cases, so some
        // parts must be empty and still join up.
        for (const std::uint64_t count : {1U, 2U, 3U, 7U, 1001U}) {
            std::uint64_t next = 0;
            for (std::uint64_t k = 1; k <= count; ++k) {
                const CandidateRange part = part_of(candidates, k, count);
                // Each part begins where the one before ended, so no candidate is left out or
                // searched twice.
                EXPECT_EQ(part.begin, next);
                // The parts are close to even: 1000 candidates in 7 parts allow at most 142 + 1 in
                // one. The difference is unsigned, so a part that ran backward would show up here
                // as a huge size.
                EXPECT_LE(part.end - part.begin, candidates / count + 1);
                next = part.end;
            }
            EXPECT_EQ(next, candidates);
        }
    }
    // Parts are numbered from 1 to count, so 0, a number past the count, and a count of 0 are all
    // refused.
    EXPECT_THROW(part_of(8, 0, 3), RequestError);
    EXPECT_THROW(part_of(8, 4, 3), RequestError);
    EXPECT_THROW(part_of(8, 1, 0), RequestError);
}

// quorrin's question with one part changed.
Request with_box(const CellBox& box) {
    Request request = standard_question();
    request.box = box;
    return request;
}
Request with_groups(std::vector<BitGroup> groups) {
    Request request = standard_question();
    request.groups = std::move(groups);
    return request;
}
Request with_threshold(const Threshold& threshold) {
    Request request = standard_question();
    request.threshold = threshold;
    return request;
}

// Each refusal says what is wrong, and which part of the request: what a
// caller names (the command line its options).
TEST(CheckRequest, RefusesWhatCannotBeSearched) {
    struct Case {
        const char* name;
        Request request = standard_question();
        const char* message;  // part of what the error says
        RequestPart part;
    };
    // Each extent is acceptable alone; it is the product, 25000000 cells, that passes the limit,
    // so the error names the cells and not one axis.
    const Request too_large =
        with_box({.x = 0, .y = -60, .z = 0, .x_size = 5000, .y_size = 1, .z_size = 5000});
    Request short_floor = standard_question();
    short_floor.box = testing::square(2);
    short_floor.reference = ObservedFloor{{Cell::clear, Cell::bedrock, Cell::clear}};
    // One cell for a box of one cell: the size is right, so only the lack of a known cell can be
    // refused.
    Request all_unknown = standard_question();
    all_unknown.box = testing::square(1);
    all_unknown.reference = ObservedFloor{{Cell::unknown}};
    Request no_best = standard_question();
    no_best.best = BestN{0};
    // Messages number groups from 1. In the overlap case, groups 1 and 3 share bit 14 of low,
    // while group 2 has the same bits as group 1 but in the other word, which is allowed. The last
    // coordinate a box may hold is 2147483646, one below the largest 32-bit value, so a single
    // cell at 2147483647 is already refused.
    const Case cases[] = {
        {"empty box", with_box(testing::square(0)), "x extent is 0", RequestPart::box_x},
        {"negative layers",
         with_box({.x = 0, .y = -60, .z = 0, .x_size = 4, .y_size = -1, .z_size = 4}),
         "y extent is -1", RequestPart::box_y},
        {"box past the coordinates",
         with_box({.x = 2147483600, .y = -60, .z = 0, .x_size = 100, .y_size = 1, .z_size = 1}),
         "x range ends past", RequestPart::box_x},
        {"box past the coordinates along z",
         with_box({.x = 0, .y = -60, .z = 2147483647, .x_size = 1, .y_size = 1, .z_size = 1}),
         "z range ends past 2147483646", RequestPart::box_z},
        {"box too large", too_large, "at most 16777216", RequestPart::box_cells},
        {"floor of the wrong size", short_floor, "has 3 cells; its box holds 4",
         RequestPart::reference},
        {"nothing known", all_unknown, "no known cell", RequestPart::reference},
        {"overlapping groups",
         with_groups({{Word::low, 10, 5}, {Word::high, 10, 5}, {Word::low, 14, 2}}),
         "groups 1 (low bits 10..14) and 3 (low bits 14..15) overlap", RequestPart::groups},
        {"wide standard groups", with_groups(standard_groups(18)), "overlap", RequestPart::groups},
        {"group past its word", with_groups({{Word::high, 60, 5}}), "does not fit",
         RequestPart::groups},
        {"empty group", with_groups({{Word::high, 60, 0}}), "does not fit", RequestPart::groups},
        {"no groups", with_groups({}), "1 to 16 groups", RequestPart::groups},
        {"too many bits", with_groups({{Word::low, 0, 40}, {Word::high, 0, 30}}),
         "70 bits in all; at most 62", RequestPart::groups},
        {"threshold not a number",
         with_threshold(SimilarityAbove{std::numeric_limits<double>::quiet_NaN()}), "not a number",
         RequestPart::threshold},
        {"negative mismatches", with_threshold(MismatchesAtMost{-1}), "negative",
         RequestPart::threshold},
        {"a similarity nothing is above", with_threshold(SimilarityAbove{1.0}),
         "no similarity is above 1:", RequestPart::threshold},
        {"a similarity past 1", with_threshold(SimilarityAbove{1.5}),
         "above 1.5:", RequestPart::threshold},
        {"an infinite similarity",
         with_threshold(SimilarityAbove{std::numeric_limits<double>::infinity()}),
         "above inf:", RequestPart::threshold},
        // Below 0, every candidate would pass: a threshold says so as a
        // mismatch count. -0 reads as a sign, refused with them.
        {"a negative similarity", with_threshold(SimilarityAbove{-0.5}),
         "the similarity threshold is -0.5; it is from 0 up to but not including 1",
         RequestPart::threshold},
        {"minus zero", with_threshold(SimilarityAbove{-0.0}), "threshold is -0;",
         RequestPart::threshold},
        {"minus infinity",
         with_threshold(SimilarityAbove{-std::numeric_limits<double>::infinity()}),
         "threshold is -inf;", RequestPart::threshold},
        {"the best 0", no_best, "the best 0 candidates are none", RequestPart::best},
        // A box and groups not given are empty, not quorrin's.
        {"box not given",
         Request{.reference = WorldSeed{1},
                 .box = CellBox{},
                 .groups = standard_groups(3),
                 .threshold = SimilarityAbove{0.5}},
         "x extent is 0", RequestPart::box_x},
        {"groups not given",
         Request{.reference = WorldSeed{1},
                 .box = testing::square(4),
                 .groups = {},
                 .threshold = SimilarityAbove{0.5}},
         "1 to 16 groups", RequestPart::groups},
    };
    for (const Case& c : cases) {
        // A plain try block, since the message and the part of the caught error are both compared;
        // EXPECT_THROW would check the type alone.
        try {
            check_request(c.request);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RequestError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
            EXPECT_EQ(error.part(), c.part) << c.name << ": " << error.what();
        }
        // search refuses it the same way, before calling anything.
        EXPECT_THROW(search(c.request, [](const Match&) { FAIL() << "a match was reported"; }),
                     RequestError)
            << c.name;
    }
    EXPECT_NO_THROW(check_request(standard_question()));
    // The widest standard groups that are accepted; the table above has 18 bits refused for
    // overlapping.
    EXPECT_NO_THROW(check_request(with_groups(standard_groups(17))));
    // Zero is accepted though -0 is refused. The two compare equal, so the check has to look at
    // the sign and not only at whether the value is below 0.
    EXPECT_NO_THROW(check_request(with_threshold(SimilarityAbove{0.0})));
}

TEST(ParseGroup, ReadsDigitsAloneAndSaysWhatIsWrong) {
    struct Read {
        const char* text;
        BitGroup group;
    };
    // Leading zeros do not mean octal: 010 is ten and 08 is eight. The two groups on high end
    // exactly at the top of the word, 0 + 64 and 63 + 1.
    for (const Read& read :
         {Read{"low:54:10", {Word::low, 54, 10}}, Read{"high:0:64", {Word::high, 0, 64}},
          Read{"high:63:1", {Word::high, 63, 1}}, Read{"low:010:08", {Word::low, 10, 8}}}) {
        EXPECT_EQ(parse_group(read.text), read.group) << read.text;
    }
    struct Refused {
        std::string_view text;
        const char* message;
    };
    // The table keeps pointers into this string, so it has to outlive the table.
    const std::string form = "expected WORD:LOWEST:WIDTH with WORD low or high, as low:54:10";
    // A malformed shape is reported before any number, and a bad number before the fit of the
    // whole group. The width 18446744073709551617 is 2^64 + 1, which would wrap to an acceptable 1
    // if overflow went unnoticed.
    const Refused refused[] = {
        {"", form.c_str()},
        {"low:5", form.c_str()},
        {"low:5:5:", form.c_str()},
        {"middle:5:5", form.c_str()},
        {"Low:5:5", form.c_str()},
        {"low:+54:10", "the lowest bit '+54' is not a decimal whole number from 0 to 63"},
        {"low: 54:10", "the lowest bit ' 54' is not"},
        {"low:5_4:10", "the lowest bit '5_4' is not"},
        {"low:-1:10", "the lowest bit '-1' is not"},
        {"low:64:1", "the lowest bit '64' is not"},
        {"low::3", "the lowest bit '' is not"},
        {"low:54:0", "the width '0' is not a decimal whole number from 1 to 64"},
        {"low:0:18446744073709551617", "the width '18446744073709551617' is not"},
        {"low:3:4 ", "the width '4 ' is not"},
        {std::string_view("low:3:\x01", 7), "the width '\\x01' is not"},
        {"low:60:10", "bits 60 to 69 do not fit in a 64-bit word: LOWEST + WIDTH is at most 64"},
    };
    for (const Refused& c : refused) {
        try {
            static_cast<void>(parse_group(c.text));
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const RequestError& error) {
            // Searching backward from position 0 can only match at the start, so this asks whether
            // the error begins with the message. That lets the table hold shortened messages.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0U)
                << c.text << ": " << error.what();
            EXPECT_EQ(error.part(), RequestPart::groups) << c.text;
        }
    }
}

// A refusal quotes a value in single quotes, its first 40 bytes (or as many
// as asked) and "..." after them, any byte but printable ASCII escaped.
TEST(Quote, ShowsAValueAsTypedAndShort) {
    const std::string forty(40, 'x');
    // The values are std::string and not C strings because one of them holds a zero byte, which
    // would end a C string early.
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"", "''"},
        {"low:5 high", "'low:5 high'"},
        {"tab\there\n", "'tab\\x09here\\x0a'"},
        {std::string("\0\x7f\xff~ ", 5), "'\\x00\\x7f\\xff~ '"},
        {forty, "'" + forty + "'"},
        {forty + "y", "'" + forty + "...'"},
        // An escape counts as the one byte it stands for.
        {std::string(39, 'x') + "\n" + "zz", "'" + std::string(39, 'x') + "\\x0a...'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.value), c.quoted) << c.quoted;
    }
    // A longer limit, given, shows more.
    EXPECT_EQ(quote(forty + "yz", 41), "'" + forty + "y...'");
    // The value is exactly 42 bytes long, so nothing is cut and no dots follow, though the escape
    // makes the quoted text longer than 42.
    EXPECT_EQ(quote(forty + "y\n", 42), "'" + forty + "y\\x0a'");
}

// The helpers a caller may use on their own check what check_request would,
// where a group past its word or a box past the coordinates would otherwise
// shift by 64 or more, or overflow a coordinate.
TEST(CheckRequest, HelpersRefuseWhatARequestMayNotHold) {
    const std::vector<BitGroup> past_the_word{{Word::low, 70, 2}};
    // Both groups fit their words and do not overlap, but 64 bits would make 2^64 candidates, a
    // count that a 64-bit number cannot hold.
    const std::vector<BitGroup> all_64{{Word::low, 0, 32}, {Word::high, 0, 32}};
    // The cells would run from 2147483645 to 2147483648, past the largest 32-bit coordinate.
    const CellBox at_the_edge{.x = std::numeric_limits<std::int32_t>::max() - 2,
                              .y = -60,
                              .z = 0,
                              .x_size = 4,
                              .y_size = 1,
                              .z_size = 1};
    EXPECT_THROW(candidate_count(past_the_word), RequestError);
    EXPECT_THROW(candidate_count(all_64), RequestError);
    EXPECT_THROW(candidate_of(past_the_word, vossel::Xrng{}), RequestError);
    EXPECT_THROW(floor_pattern(vossel::OverworldBedrock(1), at_the_edge), RequestError);
    // One argument is wrong in each of these two calls, first the box and then the groups, so both
    // have to be checked.
    EXPECT_THROW(candidate_pattern(standard_groups(3), 5, at_the_edge), RequestError);
    EXPECT_THROW(candidate_pattern(past_the_word, 1, testing::square(2)), RequestError);
    // The last cells a box may hold.
    const CellBox last{.x = std::numeric_limits<std::int32_t>::max() - 4,
                       .y = -60,
                       .z = 0,
                       .x_size = 4,
                       .y_size = 1,
                       .z_size = 1};
    // This box ends at 2147483646, the last coordinate allowed, and its four cells come back.
    EXPECT_EQ(floor_pattern(vossel::OverworldBedrock(1), last).size(), 4U);
}

TEST(CheckRequest, SearchRefusesEmptyCallbacksAndABackwardRange) {
    // Three groups of 3 bits make 512 candidates, few enough to search here, and the range from
    // 1000 to 2000 below lies wholly past them.
    const Request request = with_groups(standard_groups(3));
    // A missing callback is a mistake in the call and not in the request, so it has its own error
    // type.
    EXPECT_THROW(search(request, MatchSink{}), std::invalid_argument);
    EXPECT_THROW(search_text(request, MatchFormat{}, [](std::string_view, std::uint64_t) {}),
                 std::invalid_argument);
    EXPECT_THROW(search_text(
                     request, [](std::string&, const Match&) {}, TextSink{}),
                 std::invalid_argument);
    SearchOptions backward;
    // Both ends are below 512, so only their order can be what is refused.
    backward.range = {9, 3};
    EXPECT_THROW(search(
                     request, [](const Match&) {}, backward),
                 RequestError);
    // A range at its end, or past the last candidate, is empty.
    for (const CandidateRange empty : {CandidateRange{5, 5}, CandidateRange{1000, 2000}}) {
        SearchOptions options;
        options.range = empty;
        search(
            request, [](const Match&) { FAIL() << "a match in an empty range"; }, options);
    }
}

TEST(UnmatchableCells, AreTheKnownCellsEveryStateGetsWrong) {
    // An observed floor of every kind of cell over layers -66 to -57, told
    // apart by the generator itself: a known cell counts when each of many
    // states gets it wrong.
    const CellBox box{.x = -3, .y = -66, .z = 5, .x_size = 4, .y_size = 10, .z_size = 3};
    std::vector<Cell> cells(static_cast<std::size_t>(cell_count(box)));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The term i / 5 makes the layers differ. Without it the value would be i % 3, and as a
        // layer has 12 cells, a multiple of 3, every layer would read the same. The cast relies on
        // the kinds of Cell being numbered 0 to 2.
        cells[i] = static_cast<Cell>((i * 7 + i / 5) % 3);
    }
    Request request = standard_question();
    request.box = box;
    request.reference = ObservedFloor{cells};
    check_request(request);

    // Enough states that a cell which varies between them is hardly ever missed by all. If a state
    // were right only one time in five, all 64 would be wrong with a chance below one in a
    // million.
    std::vector<vossel::OverworldBedrock> generators;
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        generators.emplace_back(694201337 + seed * 1000003);
    }
    std::vector<UnmatchableCells> expected;
    // Counts along with the loops below, x fastest, then z, then y, which has to be the order of
    // the cells in an observed floor.
    std::size_t i = 0;
    for (std::int32_t y = box.y; y < box.y + box.y_size; ++y) {
        UnmatchableCells layer{.layer = y};
        for (std::int32_t z = box.z; z < box.z + box.z_size; ++z) {
            for (std::int32_t x = box.x; x < box.x + box.x_size; ++x, ++i) {
                if (cells[i] == Cell::unknown) {
                    // The loop header still advances i, so skipping an unknown cell does not shift
                    // the ones after it.
                    continue;
                }
                const bool bedrock = cells[i] == Cell::bedrock;
                const bool always_wrong = std::ranges::all_of(
                    generators, [&](const auto& g) { return g.is_bedrock(x, y, z) != bedrock; });
                if (always_wrong) {
                    // The conditional picks which of the two counters goes up, by what the floor
                    // claims and not by what the generator has.
                    ++(bedrock ? layer.bedrock : layer.clear);
                }
            }
        }
        // Layers with nothing unmatchable are left out, as the result under test is expected to
        // do.
        if (layer.bedrock + layer.clear > 0) {
            expected.push_back(layer);
        }
    }
    const std::vector<UnmatchableCells> found = unmatchable_cells(request);
    EXPECT_EQ(found, expected);
    // Clear cells in the three all-bedrock layers, bedrock in the three
    // bare ones.
    ASSERT_EQ(found.size(), 6U);
    // Layers come in ascending order: -66 to -64, then -59 to -57. The four between them vary with
    // the state and have no entry. The size check above stops the test before front and back could
    // be called on an empty list.
    EXPECT_EQ(found.front().layer, -66);
    EXPECT_GT(found.front().clear, 0);
    EXPECT_EQ(found.back().layer, -57);
    EXPECT_GT(found.back().bedrock, 0);

    // With a seed as the reference there are no observed cells that could be wrong, so the list is
    // empty over the same box.
    request.reference = WorldSeed{5};
    EXPECT_TRUE(unmatchable_cells(request).empty());
}

}  // namespace
}  // namespace quorrin
