// Tablebase probe throughput with a warm and a cold block cache. The files are solved
// and written at start-up (every file of two and three pieces) into a temp directory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "solver.h"
#include "tablebase/orvant_tablebase.h"
#include "tablebase/tb_index.h"
#include "tb_writer.h"

namespace {

using namespace pelgo;

constexpr int kAliases = 128;  // directory names for the same files: each a cache miss

struct Fixture {
  std::filesystem::path root;
  std::vector<std::string> aliases;
  std::vector<Position> positions;

  Fixture() {
    root = std::filesystem::temp_directory_path() /
           ("pelgo-tb-bench-" + std::to_string(std::random_device{}()));
    const std::filesystem::path files = root / "files";
    tbgen::Solver solver(2);
    for (int n = 1; n <= 3; ++n) solver.solveAll(n);
    for (const auto& f : solver.solvedFiles())
      if (f.pieces() >= 2)
        tbgen::writeBytes(tbgen::tablebaseFilePath(files.string(), tb::fileKeyText(f)),
                          tbgen::buildTablebaseFile(*solver.values(f), false));
    for (int i = 0; i < kAliases; ++i) {
      const auto alias = root / ("alias" + std::to_string(i));
      std::error_code ec;
      std::filesystem::create_directory_symlink(files, alias, ec);
      aliases.push_back(alias.string());
    }
    // Two kings against one, within the first 16 blocks of the file: a working set that
    // fits the cache.
    tb::FileId kings;
    tb::parseFileKey("3-2100-0-0", kings);
    std::mt19937_64 rng(5);
    while (positions.size() < 4096) {
      Position p;
      if (tb::unmapPosition(kings, rng() % (16 * 2048), p)) positions.push_back(p);
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RawProbeWarmCache(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& dir = f.aliases[0];
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    TablebaseHit hit;
    found += probeOrvantTablebaseRaw(dir, f.positions[i++ & 4095], hit);
    benchmark::DoNotOptimize(hit.value);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RawProbeWarmCache);

// Every probe names its file through another directory alias, so the cache (keyed by
// the full path) never holds its block: one file open, read and decode per probe.
void BM_RawProbeColdCache(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    TablebaseHit hit;
    found += probeOrvantTablebaseRaw(f.aliases[i % kAliases], f.positions[(i / kAliases) & 4095], hit);
    ++i;
    benchmark::DoNotOptimize(hit.value);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RawProbeColdCache);

void BM_ResolvingProbeWarmCache(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& dir = f.aliases[0];
  std::size_t i = 0;
  for (auto _ : state) {
    TablebaseHit hit;
    benchmark::DoNotOptimize(probeOrvantTablebase(dir, f.positions[i++ & 4095], hit));
  }
}
BENCHMARK(BM_ResolvingProbeWarmCache);

}  // namespace

BENCHMARK_MAIN();
