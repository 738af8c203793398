// Move generation speed: perft from the start position and two middle games, as the
// "perft" command counts it.
#include <benchmark/benchmark.h>

#include "board/movegen.h"

namespace {

// Times perft to depth and reports the leaves per call and per second.
void runPerft(benchmark::State& state, pelgo::Position& pos, int depth) {
  std::uint64_t leaves = 0;
  for (auto _ : state) {
    const std::uint64_t n = pelgo::perft(pos, depth);
    benchmark::DoNotOptimize(n);
    leaves += n;
  }
  state.counters["leaves"] = benchmark::Counter(static_cast<double>(leaves) / state.iterations());
  state.counters["leaves/s"] = benchmark::Counter(static_cast<double>(leaves), benchmark::Counter::kIsRate);
}

void BM_PerftStart(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  pelgo::Position pos = pelgo::Position::initial();
  runPerft(state, pos, depth);
}

// A middlegame with kings on both sides and captures in the air, where the capture
// search rather than the quiet generation sets the pace.
void BM_PerftKings(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  pelgo::Position pos;
  pos.fromFen("8/1K1pp1p1/p1p2p2/1p2p1pp/P2P1P2/2PP2PP/P2p1P2/6k1 w 0 0");
  runPerft(state, pos, depth);
}

// A closed middle game of men only, where the quiet moves and the captures that the
// men offer each other decide the pace (270,184,983 leaves at depth 7).
void BM_PerftMiddle(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  pelgo::Position pos;
  pos.fromFen("8/1pp1pp2/p1pp1pp1/2p2p2/2P2P2/P1PP1PP1/1PP1PP2/8 w 0 0");
  runPerft(state, pos, depth);
}

}  // namespace

BENCHMARK(BM_PerftStart)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerftKings)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerftMiddle)->Arg(7)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
