// The heat map's count of wrong cells (WrongCellTally) over the matches of
// whole questions, as quorrin-search --heat-map counts them: in batches of
// 2^16 matches, on one thread and on two, with the fastest kernel set and
// with the scalar one. The matches are found once, before any timing.
//   heat_map/quorrin: quorrin's own question (1,572 matches);
//   heat_map/threshold_0.99: a similarity above 0.99 (7,174);
//   heat_map/threshold_0.95: a similarity above 0.95 (622,630).
// Counters: the matches, and per iteration the cells the tree's node scans
// read and the cells counted candidate by candidate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kernels/kernels.hpp"
#include "quorrin/search.hpp"
#include "wrong_cell_tally.hpp"

namespace quorrin {
namespace {

// The batch of matches quorrin-search counts at once.
constexpr std::size_t batch = std::size_t{1} << 16U;

Request question_above(double similarity) {
    Request request = standard_question();
    request.threshold = SimilarityAbove(similarity);
    return request;
}

const std::vector<std::uint64_t>& matches_of(double similarity) {
    static std::map<double, std::vector<std::uint64_t>> found;
    const auto inserted = found.try_emplace(similarity);
    std::vector<std::uint64_t>& matches = inserted.first->second;
    if (inserted.second) {
        SearchOptions options;
        options.threads = 0;
        search(
            question_above(similarity),
            [&](const Match& match) { matches.push_back(match.candidate); }, options);
    }
    return matches;
}

void heat_map(benchmark::State& state, double similarity, const char* kernel_name) {
    const kernels::KernelSet* kernels = kernels::supported_kernel_set(kernel_name);
    if (kernels == nullptr) {
        state.SkipWithError("kernel set not supported here");
        return;
    }
    const Request request = question_above(similarity);
    const std::vector<std::uint64_t>& matches = matches_of(similarity);
    TallyStats stats;
    for (auto _ : state) {
        WrongCellTally tally(request, static_cast<unsigned>(state.range(0)), *kernels);
        for (std::size_t first = 0; first < matches.size(); first += batch) {
            tally.add(std::span(matches).subspan(first, std::min(batch, matches.size() - first)));
        }
        benchmark::DoNotOptimize(tally.wrong().data());
        stats = tally.stats();
    }
    state.counters["matches"] = static_cast<double>(matches.size());
    state.counters["cells_scanned"] = static_cast<double>(stats.cells_scanned);
    state.counters["cells_tallied"] = static_cast<double>(stats.cells_tallied);
    state.counters["nodes_scanned"] = static_cast<double>(stats.nodes_scanned);
}

void register_heat_maps() {
    const std::pair<const char*, double> questions[] = {
        {"quorrin", 0.993}, {"threshold_0.99", 0.99}, {"threshold_0.95", 0.95}};
    const std::string best(kernels::best_kernel_set().name);
    for (const auto& question : questions) {
        const char* const name = question.first;
        const double similarity = question.second;
        for (const std::string& set : {best, std::string("scalar")}) {
            benchmark::RegisterBenchmark(("heat_map/" + std::string(name) + "/" + set).c_str(),
                                         [similarity, set](benchmark::State& state) {
                                             heat_map(state, similarity, set.c_str());
                                         })
                ->ArgName("threads")
                ->Arg(1)
                ->Arg(2)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

const bool registered = (register_heat_maps(), true);

}  // namespace
}  // namespace quorrin
