// pelgo-nnue-data: self-play training data for the evaluation network, and the check of a
// trained network file against the trainer's own predictions.
//
//   pelgo-nnue-data gen --out FILE [--positions N] [--threads N] [--nodes N] [--depth N]
//       [--seed N] [--noise CP] [--random-plies MIN-MAX] [--openings FILE] [--net FILE]
//       [--hash MB] [--max-plies N] [--adjudicate CP] [--seconds S]
//       [--node-jitter PCT] [--variety-plies N] [--variety-cp CP]
//       [--random-move-permille N] [--other-nodes N]
//   pelgo-nnue-data eval --net FILE --data FILE --out FILE [--limit N]
//       writes, per record, the network's raw score (scale 100) as a 32-bit integer
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "eval/nnue.h"
#include "selfplay.h"
#include "training_record.h"

using namespace pelgo;
using namespace pelgo::nnuedata;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: pelgo-nnue-data gen --out FILE [--positions N] [--threads N] [--nodes N] [--depth N]\n"
               "         [--seed N] [--noise CP] [--random-plies MIN-MAX] [--openings FILE] [--net FILE]\n"
               "         [--hash MB] [--max-plies N] [--adjudicate CP] [--seconds S]\n"
               "         [--node-jitter PCT] [--variety-plies N] [--variety-cp CP] [--random-move-permille N]\n"
               "         [--other-nodes N]\n"
               "       pelgo-nnue-data eval --net FILE --data FILE --out FILE [--limit N]\n");
  return 2;
}

struct Args {
  std::vector<std::string> items;
  bool has(const char* name) const {
    for (const auto& s : items)
      if (s == name) return true;
    return false;
  }
  const char* get(const char* name, const char* fallback) const {
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
      if (items[i] == name) return items[i + 1].c_str();
    return fallback;
  }
  long long num(const char* name, long long fallback) const {
    const char* v = get(name, nullptr);
    return v ? std::strtoll(v, nullptr, 10) : fallback;
  }
};

bool loadNetwork(const char* path) {
  if (!nnue::loadFile(path)) {
    std::fprintf(stderr, "cannot load network %s\n", path);
    return false;
  }
  nnue::setEnabled(true);
  return true;
}

int runGen(const Args& a) {
  const char* outPath = a.get("--out", nullptr);
  if (!outPath) return usage();
  SelfPlayConfig cfg;
  cfg.targetPositions = static_cast<std::uint64_t>(a.num("--positions", 1000000));
  cfg.threads = static_cast<int>(a.num("--threads", 3));
  cfg.nodesPerMove = static_cast<std::uint64_t>(a.num("--nodes", 5000));
  cfg.depthPerMove = static_cast<int>(a.num("--depth", 0));
  cfg.nodeJitterPct = static_cast<int>(a.num("--node-jitter", 25));
  cfg.maxSeconds = static_cast<double>(a.num("--seconds", 0));
  cfg.seed = static_cast<std::uint64_t>(a.num("--seed", 1));
  cfg.hashMb = static_cast<int>(a.num("--hash", 16));
  cfg.maxPlies = static_cast<int>(a.num("--max-plies", 400));
  cfg.adjudicateCp = static_cast<int>(a.num("--adjudicate", 1500));
  cfg.varietyPlies = static_cast<int>(a.num("--variety-plies", cfg.varietyPlies));
  cfg.varietyCp = static_cast<int>(a.num("--variety-cp", cfg.varietyCp));
  cfg.randomMovePermille = static_cast<int>(a.num("--random-move-permille", 0));
  cfg.otherNodes = static_cast<std::uint64_t>(a.num("--other-nodes", 0));
  if (const char* r = a.get("--random-plies", nullptr)) {
    if (std::sscanf(r, "%d-%d", &cfg.randomPliesMin, &cfg.randomPliesMax) != 2) return usage();
  }
  if (const char* o = a.get("--openings", nullptr)) {
    cfg.openings = readOpenings(o);
    std::fprintf(stderr, "%zu openings from %s\n", cfg.openings.size(), o);
  }
  if (const char* net = a.get("--net", nullptr)) {
    if (!loadNetwork(net)) return 1;
  } else {
    nnue::setEnabled(false);
  }
  // The noise is a fixed function of position and seed, so a seed per run varies the
  // games between runs while keeping each run reproducible in its openings.
  setEvalNoise(static_cast<int>(a.num("--noise", 0)));
  setEvalNoiseSeed(cfg.seed * 0x2545f4914f6cdd1dull);

  std::FILE* out = std::fopen(outPath, "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", outPath);
    return 1;
  }
  SelfPlayStats stats;
  const auto start = std::chrono::steady_clock::now();
  runSelfPlay(cfg, out, stats, true);
  std::fclose(out);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr,
               "done: %llu positions from %llu games in %.0f s on %d threads; %llu duplicates skipped; "
               "%.0f nodes/move; W/D/B %llu/%llu/%llu\n",
               (unsigned long long)stats.positions.load(), (unsigned long long)stats.games.load(), s, cfg.threads,
               (unsigned long long)stats.duplicates.load(),
               stats.nodes.load() / std::max<double>(1, stats.plies.load()),
               (unsigned long long)stats.whiteWins.load(), (unsigned long long)stats.draws.load(),
               (unsigned long long)stats.blackWins.load());
  return 0;
}

int runEval(const Args& a) {
  const char* net = a.get("--net", nullptr);
  const char* dataPath = a.get("--data", nullptr);
  const char* outPath = a.get("--out", nullptr);
  if (!net || !dataPath || !outPath) return usage();
  if (!loadNetwork(net)) return 1;
  nnue::setScalePercent(100);
  const long long limit = a.num("--limit", -1);
  std::FILE* in = std::fopen(dataPath, "rb");
  std::FILE* out = std::fopen(outPath, "wb");
  if (!in || !out) {
    std::fprintf(stderr, "cannot open %s or %s\n", dataPath, outPath);
    return 1;
  }
  TrainingRecord rec;
  long long n = 0;
  while ((limit < 0 || n < limit) && std::fread(&rec, sizeof(rec), 1, in) == 1) {
    const Position pos = decodePosition(rec);
    const std::int32_t v = nnue::evaluateAt(pos, -1);
    std::fwrite(&v, sizeof(v), 1, out);
    ++n;
  }
  std::fclose(in);
  std::fclose(out);
  std::fprintf(stderr, "evaluated %lld positions\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Args a;
  for (int i = 2; i < argc; ++i) a.items.emplace_back(argv[i]);
  if (std::strcmp(argv[1], "gen") == 0) return runGen(a);
  if (std::strcmp(argv[1], "eval") == 0) return runEval(a);
  return usage();
}
