// Nodes per second of a fixed-depth, one-lane search over positions from play: middle
// games, endgames, and positions with long captures. The node count of each set is
// reported too; for one lane it must not change from run to run.
//
// With several lanes: nodes per second of all lanes together under a fixed move time
// (how the node rate scales with Threads), and the wall time the master needs to finish
// each set's depth (time to depth).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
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

// The built-in network when the build carries one, the handcrafted evaluation otherwise;
// the label tells which.
void useEngineEvaluation(benchmark::State& state) {
  const bool network = nnue::loadEmbedded();
  nnue::setEnabled(network);
  state.SetLabel(network ? "network" : "handcrafted");
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of the whole process, all lanes included.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr std::int64_t kLaneMoveTimeMs = 200;

// Every position of every set for a fixed move time with the given number of lanes; the
// rate counts the nodes of all lanes over wall time.
void laneNodeRate(benchmark::State& state, int threads) {
  useEngineEvaluation(state);
  auto search = std::make_unique<Search>();
  search->setHashMb(64);
  search->threads = threads;
  std::uint64_t nodes = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    for (const BenchSet& set : kSets) {
      for (const char* f : set.fens) {
        Position p;
        p.fromFen(f);
        search->newGame();
        SearchLimits limits;
        limits.movetimeMs = kLaneMoveTimeMs;
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuSeconds();
        const SearchInfo r = search->go(p, limits, InfoCallback{});
        seconds += secondsSince(t0);
        cpuSeconds += processCpuSeconds() - cpu0;
        nodes += r.nodes;
      }
    }
  }
  state.counters["threads"] = threads;
  state.counters["Mnps"] = benchmark::Counter(seconds > 0 ? double(nodes) / seconds / 1e6 : 0.0);
  // Nodes per CPU second: how much each lane loses to the others, whatever else the
  // machine runs.
  state.counters["MnpsPerCpu"] = benchmark::Counter(cpuSeconds > 0 ? double(nodes) / cpuSeconds / 1e6 : 0.0);
}

// The wall time until the master completes each set's depth, with the given lanes.
// With sharedTT the lanes write into the master's table and can shorten its search;
// without it they help only through the vote.
void laneTimeToDepth(benchmark::State& state, const BenchSet& set, int threads, bool sharedTT) {
  useEngineEvaluation(state);
  auto search = std::make_unique<Search>();
  search->setHashMb(64);
  search->threads = threads;
  search->sharedTT = sharedTT;
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    for (const char* f : set.fens) {
      Position p;
      p.fromFen(f);
      state.PauseTiming();
      search->newGame();
      state.ResumeTiming();
      SearchLimits limits;
      limits.depth = set.depth;
      const SearchInfo r = search->go(p, limits, InfoCallback{});
      benchmark::DoNotOptimize(r.score);
      nodes += r.nodes;
    }
  }
  state.counters["threads"] = threads;
  state.counters["nodes"] = benchmark::Counter(double(nodes));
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

void registerLanes() {
  for (int threads : {1, 2, 4, 8}) {
    const std::string rate = "LaneNodeRate/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(rate.c_str(), [threads](benchmark::State& st) { laneNodeRate(st, threads); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  for (const BenchSet& set : kSets) {
    for (int threads : {1, 2, 4, 8}) {
      for (bool shared : {false, true}) {
        if (threads == 1 && shared) continue;
        const std::string name = std::string("TimeToDepth/") + set.name + "/threads:" + std::to_string(threads) +
                                 (shared ? "/sharedTT" : "");
        benchmark::RegisterBenchmark(
            name.c_str(), [&set, threads, shared](benchmark::State& st) { laneTimeToDepth(st, set, threads, shared); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
}

const bool kLanesRegistered = (registerLanes(), true);
const bool kRegistered = (registerAll(), true);

}  // namespace
}  // namespace pelgo

BENCHMARK_MAIN();
