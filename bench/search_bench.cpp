// Nodes per second of a fixed-depth, one-lane search over positions from play: middle
// games, endgames, and positions with long captures. The node count of each set is
// reported too; for one lane it must not change from run to run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "eval/nnue.h"
#include "search/fixed_depth.h"

namespace pelgo {
namespace {

struct BenchSet {
  const char* name;
  int depth;
  std::vector<const char*> fens;
};

const BenchSet kSets[] = {
    {"middlegame",
     10,
     {"8/p5pp/p2p1p1p/1PP1p3/P2P3P/5p1P/1PP3P1/8 w 21 1",
      "8/p2pp1pp/1pp1pppp/2p1pp2/pPP1P2P/2PPPPPP/P1P1PPP1/8 b 11 6",
      "8/pp1p1ppp/p2ppppp/p2p3p/PP2P1PP/P3PPPP/1PPPPP2/8 b 7 1",
      "8/1p4pp/pppp1ppp/p1p4p/P2PPPPP/PP3PPP/2P1P3/8 b 4 0",
      "8/ppp1pppp/7p/5p2/4p3/1PP2P1P/PPP2PPP/8 w 1 0",
      "8/p2p1ppp/pp1p2pp/1ppp3p/PP3PPP/PPP1PPPP/2P1P3/8 b 1 1"}},
    {"endgame",
     12,
     {"K3K3/2p3p1/P5p1/8/8/8/8/1k4kk w 11 2", "K7/6pp/7p/4p3/1p4PP/2P4P/8/8 b 3 0",
      "8/7p/7p/4pp2/6PP/6P1/5K2/8 b 4 1", "1K6/8/6p1/8/7P/3p1P2/K7/8 b 22 0", "8/7P/5p2/8/8/1K6/K7/8 w 7 2"}},
    {"captures",
     10,
     {"8/ppp1pppp/2p2ppp/2P5/3K4/1PPPPPPP/PPPP1PPP/8 b 0 0",
      "8/pp1p1pp1/3p4/1pp2pp1/8/1p1p1p2/PP5P/1K6 w 0 0",
      "8/p5pp/p2p3p/P1P5/P1PP1p1P/6pP/P4p2/8 w 0 0",
      "8/pppppppp/1pp2ppp/p2pp3/3P4/PPPPPPPP/PPPP1PPP/8 w 6 0"}},
};

void searchSet(benchmark::State& state, const BenchSet& set, bool network) {
  if (network && !nnue::loadEmbedded()) {
    state.SkipWithError("no built-in network");
    return;
  }
  nnue::setEnabled(network);
  auto search = std::make_unique<Search>();
  search->setHashMb(64);
  std::vector<Position> positions;
  for (const char* f : set.fens) {
    Position p;
    p.fromFen(f);
    positions.push_back(p);
  }
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    for (const Position& p : positions) {
      search->newGame();  // every run starts from the same state: a fixed node count
      SearchLimits limits;
      limits.depth = set.depth;
      const FixedDepthResult r = searchFixedDepth(*search, p, limits);
      benchmark::DoNotOptimize(r.score);
      nodes += r.nodes;
    }
  }
  state.counters["nodes"] = benchmark::Counter(double(nodes));
  state.counters["nps"] = benchmark::Counter(double(nodes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void registerAll() {
  for (const BenchSet& set : kSets) {
    for (bool network : {false, true}) {
      const std::string name = std::string("Search/") + set.name + (network ? "/network" : "/handcrafted");
      benchmark::RegisterBenchmark(name.c_str(), [&set, network](benchmark::State& st) { searchSet(st, set, network); })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

const bool kRegistered = (registerAll(), true);

}  // namespace
}  // namespace pelgo

BENCHMARK_MAIN();
