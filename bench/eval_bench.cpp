// Evaluation speed: the network from scratch, the network after one incremental move, and
// the handcrafted terms; the network on the vector path and on the plain path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/movegen.h"
#include "eval/eval.h"
#include "eval/nnue.h"

namespace {

using namespace pelgo;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
};

// Random weights in ranges that keep the layers busy; the arithmetic costs the same for
// any values.
void installRandomNet() {
  static std::unique_ptr<nnue::Net> net;
  if (net) return;
  net.reset(new nnue::Net());
  Rng r{42};
  for (auto& row : net->ftWeights)
    for (auto& v : row) v = static_cast<std::int16_t>(r.range(-24, 24));
  for (auto& v : net->ftBias) v = static_cast<std::int16_t>(r.range(-10, 110));
  for (auto& row : net->vfWeights)
    for (auto& v : row) v = static_cast<std::int16_t>(r.range(-40, 40));
  for (auto& v : net->vfBias) v = static_cast<std::int16_t>(r.range(0, 90));
  for (auto& b : net->l1Weights)
    for (auto& o : b)
      for (auto& v : o) v = static_cast<std::int8_t>(r.range(-12, 12));
  for (auto& b : net->l1Bias)
    for (auto& v : b) v = r.range(-2000, 6000);
  for (auto& b : net->l2Weights)
    for (auto& o : b)
      for (auto& v : o) v = static_cast<std::int8_t>(r.range(-60, 60));
  for (auto& b : net->l2Bias)
    for (auto& v : b) v = r.range(-1000, 5000);
  for (auto& b : net->outWeights)
    for (auto& v : b) v = static_cast<std::int8_t>(r.range(-128, 127));
  for (auto& v : net->outBias) v = r.range(-5000, 5000);
  nnue::detail::setActiveNet(net.get());
}

struct Step {
  Position child;
  Move move;
  std::uint64_t parentHash;
};

// One long random game: each step is a position and the move that led to it.
const std::vector<Step>& gameLine() {
  static const std::vector<Step> line = [] {
    std::vector<Step> steps;
    Rng r{7};
    while (steps.size() < 4000) {
      Position p = Position::initial();
      for (int ply = 0; ply < 200; ++ply) {
        MoveList list;
        generateLegalMoves(p, list);
        if (list.count == 0) break;
        const Move m = list.moves[r.next() % static_cast<std::uint64_t>(list.count)];
        const std::uint64_t parent = p.hash;
        p.make(m);
        steps.push_back({p, m, parent});
      }
    }
    return steps;
  }();
  return line;
}

void BM_NnueFullRefresh(benchmark::State& state) {
  installRandomNet();
  const bool simd = state.range(0) != 0;
  const auto& line = gameLine();
  std::size_t i = 0;
  for (auto _ : state) {
    const Position& p = line[i].child;
    benchmark::DoNotOptimize(simd ? nnue::evaluateAt(p, -1) : nnue::detail::evaluateAtScalar(p, -1));
    if (++i == line.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Slot k % 2 holds the parent, computed by the previous iteration; each iteration records
// one move into the other slot and evaluates it, which replays exactly that move. Where a
// new game starts the parent does not match and the slot is rebuilt (once per game).
void BM_NnueIncrementalMove(benchmark::State& state) {
  installRandomNet();
  const bool simd = state.range(0) != 0;
  const auto& line = gameLine();
  std::size_t i = 0;
  int slot = 0;
  for (auto _ : state) {
    const Step& s = line[i];
    nnue::applyMove(s.child, s.move, s.parentHash, slot, slot ^ 1);
    slot ^= 1;
    benchmark::DoNotOptimize(simd ? nnue::evaluateAt(s.child, slot)
                                  : nnue::detail::evaluateAtScalar(s.child, slot));
    if (++i == line.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Handcrafted(benchmark::State& state) {
  const auto& line = gameLine();
  const EvalParams params;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(evaluateHandcrafted(line[i].child, params));
    if (++i == line.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_NnueFullRefresh)->ArgName("simd")->Arg(1)->Arg(0);
BENCHMARK(BM_NnueIncrementalMove)->ArgName("simd")->Arg(1)->Arg(0);
BENCHMARK(BM_Handcrafted);

}  // namespace

BENCHMARK_MAIN();
