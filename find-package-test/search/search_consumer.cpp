// Uses the installed search library through its public header only.
#include <cstdint>
#include <cstdio>
#include <quorrin/floor_file.hpp>
#include <quorrin/search.hpp>
#include <quorrin/version.hpp>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "search consumer: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    // The library and its headers are one version; installed, the package's
    // too (an embedding project finds no package).
    const quorrin::Version running = quorrin::version();
    if (running != quorrin::header_version) {
        return fail("the library and its headers disagree on the version");
    }
#ifdef PACKAGE_VERSION
    const std::string version_text = std::to_string(running.major_number) + "." +
                                     std::to_string(running.minor_number) + "." +
                                     std::to_string(running.patch_number);
    if (version_text != PACKAGE_VERSION) {
        return fail("the library and its package disagree on the version");
    }
#endif

    // The floor of one candidate over a 24 x 24 square, as if observed and
    // typed into a floor file: the search must find that candidate, and only
    // candidates close to it.
    const quorrin::CellBox box{.x = 3, .y = -61, .z = -5, .x_size = 24, .y_size = 1, .z_size = 24};
    const std::vector<quorrin::BitGroup> groups = quorrin::standard_groups(3);
    constexpr std::uint64_t planted = 300;
    std::vector<quorrin::Cell> cells;
    for (const bool bedrock : quorrin::candidate_pattern(groups, planted, box)) {
        cells.push_back(bedrock ? quorrin::Cell::bedrock : quorrin::Cell::clear);
    }
    const quorrin::FloorFile file =
        quorrin::read_floor_file("; typed by hand\n" + quorrin::write_floor_file(box, cells));
    if (file.box != box || file.cells != cells) {
        return fail("a floor file did not read back as written");
    }
    try {
        static_cast<void>(quorrin::read_floor_file("origin 0 0\nlayer -60\n#x\n"));
        return fail("a malformed floor file was read");
    } catch (const quorrin::FloorFileError& error) {
        if (error.line() != 3 || error.column() != 2) {
            return fail("a floor file's error is not where its bad character is");
        }
    }
    quorrin::Request request{.reference = quorrin::ObservedFloor{file.cells},
                             .box = file.box,
                             .groups = groups,
                             .threshold = quorrin::MismatchesAtMost{20}};

    std::vector<quorrin::Match> matches;
    quorrin::SearchOptions options;
    options.threads = 2;
    quorrin::search(
        request, [&](const quorrin::Match& match) { matches.push_back(match); }, options);
    bool found = false;
    for (const quorrin::Match& match : matches) {
        if (match.mismatches > 20) {
            return fail("a match has more mismatches than asked");
        }
        found = found || (match.candidate == planted && match.similarity == 1.0);
    }
    if (!found) {
        return fail("the planted candidate was not found");
    }
    try {
        request.groups.push_back({quorrin::Word::low, 61, 3});  // overlaps the first group
        quorrin::check_request(request);
        return fail("overlapping groups were accepted");
    } catch (const quorrin::RequestError&) {
    }
    std::printf("search: %zu of 512 candidates within 20 mismatches, the planted one among them\n",
                matches.size());
    return 0;
}
