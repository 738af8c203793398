// bookgen: builds the engine's opening book from its own search, and measures how level
// the positions at the ends of the book lines are.
//
//   bookgen build <out.bin> [--depth D] [--threads T] [--step S] [--maxscore M] [--hash MB]
//   bookgen balance <book.bin> [--depth D] [--threads T] [--samples N] [--hash MB]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "board/movegen.h"
#include "book_builder.h"
#include "eval/nnue.h"
#include "search/search.h"

using namespace pelgo;
using namespace pelgo::bookbuild;

namespace {

// The shape of the engine's book: positions with one, two, three and four moves, and the
// moves scored level with the best.
constexpr int kPositionsWith[kMaxBookMoves + 1] = {0, 82433, 3121, 793, 2060};
constexpr int kExtraTopWeights = 648;

// The start position's records are set by hand rather than searched: both flank pushes
// and two of the centre pushes, the h-file push weighted highest.
const std::vector<FixedRecord> kStartRecords = {
    {0x0828, 975},   // a3-a4
    {0x08EB, 925},   // d3-d4
    {0x09AE, 925},   // g3-g4
    {0x09EF, 1000},  // h3-h4
};

// The defaults are the settings data/book/book.bin was built with.
struct Settings {
  int depth = 9;
  int threads = 4;
  int step = 2;
  int hashMb = 4;
  int samples = 400;
  int maxScore = 100;  // a line ends where the search finds one side a man ahead
};

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One search lane per thread, cleared before every position so that a position's scores
// do not depend on what the lane searched before.
struct EngineScorer {
  std::shared_ptr<Search> search;
  int depth;

  void operator()(const Position& root, int maxMoves, int maxGap, std::vector<ScoredMove>& out) const {
    out.clear();
    Position pos = root;
    MoveList legal;
    generateLegalMoves(pos, legal);
    if (legal.count == 0) return;
    if (legal.count == 1) {
      out.push_back(ScoredMove{legal.moves[0], 0});
      return;
    }
    search->newGame();
    std::vector<Move> rest(legal.moves, legal.moves + legal.count);
    // Each search over the moves not yet found gives the exact score of the best of them.
    while (static_cast<int>(out.size()) < maxMoves && !rest.empty()) {
      search->rootMoveFilter = rest;
      const SearchInfo info = search->go(root, SearchLimits{depth, 0, 0}, InfoCallback{});
      if (info.depth == 0 || isEmptyMove(info.bestMove)) break;
      if (!out.empty() && out.front().score - info.score > maxGap) break;
      out.push_back(ScoredMove{info.bestMove, info.score});
      rest.erase(std::find_if(rest.begin(), rest.end(), [&](const Move& m) { return sameMove(m, info.bestMove); }));
    }
  }
};

std::vector<Scorer> makeScorers(const Settings& s) {
  std::vector<Scorer> scorers;
  for (int t = 0; t < s.threads; ++t) {
    auto search = std::make_shared<Search>();
    search->setHashMb(static_cast<std::uint64_t>(s.hashMb));
    scorers.push_back(EngineScorer{search, s.depth});
  }
  return scorers;
}

void printHistogram(const char* title, const std::vector<int>& byPly) {
  std::printf("%s\n", title);
  long total = 0, weighted = 0;
  for (std::size_t p = 0; p < byPly.size(); ++p) {
    if (byPly[p] == 0) continue;
    std::printf("  ply %2zu: %6d\n", p, byPly[p]);
    total += byPly[p];
    weighted += static_cast<long>(p) * byPly[p];
  }
  if (total > 0) std::printf("  total %ld, mean ply %.2f\n", total, double(weighted) / double(total));
}

int cmdBuild(const std::string& path, const Settings& s) {
  BuildOptions options;
  for (int k = 1; k <= kMaxBookMoves; ++k) options.shape.positionsWith[k] = kPositionsWith[k];
  options.shape.extraTopWeights = kExtraTopWeights;
  options.gapPerStep = s.step;
  options.maxAbsScore = s.maxScore;
  options.startRecords = kStartRecords;
  const auto t0 = std::chrono::steady_clock::now();
  options.progress = [&](const std::string& line) {
    std::fprintf(stderr, "[%7.1fs] %s\n", secondsSince(t0), line.c_str());
  };
  std::vector<Scorer> scorers = makeScorers(s);
  BuildResult result;
  std::string error;
  if (!buildBook(Position::initial(), options, scorers, result, error)) {
    std::fprintf(stderr, "bookgen: %s\n", error.c_str());
    return 1;
  }
  if (!writeBookFile(path, result.records)) {
    std::fprintf(stderr, "bookgen: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %zu records to %s: depth %d, %d threads, weight step per %d, level within %d, %llu positions "
              "scored, %.1f s\n",
              result.records.size(), path.c_str(), s.depth, s.threads, s.step, s.maxScore,
              static_cast<unsigned long long>(result.positionsScored), secondsSince(t0));
  printHistogram("book positions by ply:", result.keysAtPly);
  printHistogram("line ends (positions after a book move, not in the book) by ply:", result.leavesAtPly);
  return 0;
}

// Replays the book from the start position along its own moves and searches a spread
// sample of the positions where its lines end, from White's point of view.
int cmdBalance(const std::string& path, const Settings& s) {
  std::vector<BookRecord> records;
  if (!readBookFile(path, records)) {
    std::fprintf(stderr, "bookgen: cannot read %s\n", path.c_str());
    return 1;
  }
  std::unordered_map<std::uint64_t, std::vector<std::uint16_t>> byKey;
  for (const BookRecord& r : records) byKey[r.key].push_back(r.moveCode);

  struct Node {
    Position pos;
    int ply;
  };
  std::vector<Node> queue{{Position::initial(), 0}};
  std::unordered_set<std::uint64_t> seen{queue[0].pos.hash};
  std::vector<Node> leaves;
  std::vector<int> keysAtPly, leavesAtPly;
  auto bump = [](std::vector<int>& v, int p) {
    if (static_cast<int>(v.size()) <= p) v.resize(p + 1, 0);
    ++v[p];
  };
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Node node = queue[i];
    auto it = byKey.find(node.pos.hash);
    if (it == byKey.end()) {
      leaves.push_back(node);
      bump(leavesAtPly, node.ply);
      continue;
    }
    bump(keysAtPly, node.ply);
    Position pos = node.pos;
    MoveList legal;
    generateLegalMoves(pos, legal);
    for (std::uint16_t code : it->second) {
      for (int m = 0; m < legal.count; ++m) {
        if (moveCode(legal.moves[m]) != code) continue;
        Position child = pos;
        child.make(legal.moves[m]);
        if (seen.insert(child.hash).second) queue.push_back(Node{child, node.ply + 1});
        break;
      }
    }
  }
  printHistogram("book positions by ply:", keysAtPly);
  printHistogram("line ends by ply:", leavesAtPly);

  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s.samples), leaves.size());
  std::vector<Node> sample;
  for (std::size_t k = 0; k < n; ++k) sample.push_back(leaves[k * leaves.size() / n]);
  std::vector<int> scores(n, 0);
  std::vector<std::thread> pool;
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  for (int t = 0; t < s.threads; ++t) {
    pool.emplace_back([&] {
      Search search;
      search.setHashMb(static_cast<std::uint64_t>(s.hashMb));
      for (std::size_t k = next.fetch_add(1); k < n; k = next.fetch_add(1)) {
        search.newGame();
        const SearchInfo info = search.go(sample[k].pos, SearchLimits{s.depth, 0, 0}, InfoCallback{});
        scores[k] = sample[k].pos.side == White ? info.score : -info.score;
      }
    });
  }
  for (std::thread& t : pool) t.join();

  double sumAbs = 0, sum = 0;
  int worst = 0, within25 = 0, within50 = 0, within100 = 0;
  std::size_t worstAt = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int a = std::abs(scores[k]);
    sumAbs += a;
    sum += scores[k];
    within25 += a <= 25;
    within50 += a <= 50;
    within100 += a <= 100;
    if (a > worst) {
      worst = a;
      worstAt = k;
    }
  }
  std::printf("line ends searched: %zu of %zu at depth %d (%.1f s, %d threads)\n", n, leaves.size(), s.depth,
              secondsSince(t0), s.threads);
  if (n > 0) {
    std::printf("  mean |score| %.1f, mean score (White's view) %+.1f, worst |score| %d at %s (ply %d)\n",
                sumAbs / double(n), sum / double(n), worst, sample[worstAt].pos.toFen().c_str(), sample[worstAt].ply);
    std::printf("  |score| <= 25: %d, <= 50: %d, <= 100: %d\n", within25, within50, within100);
    // Equal sums on any number of threads show that the searches are reproducible.
    std::uint64_t mix = 0;
    for (std::size_t k = 0; k < n; ++k) mix = mix * 31 + static_cast<std::uint64_t>(scores[k]);
    std::printf("  score fingerprint %016llx\n", static_cast<unsigned long long>(mix));
  }
  return 0;
}

bool parseSettings(int argc, char** argv, int from, Settings& s) {
  for (int i = from; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (flag == "--depth") s.depth = std::clamp(v, 1, 40);
    else if (flag == "--threads") s.threads = std::clamp(v, 1, 64);
    else if (flag == "--step") s.step = std::max(v, 1);
    else if (flag == "--hash") s.hashMb = std::max(v, 1);
    else if (flag == "--samples") s.samples = std::max(v, 1);
    else if (flag == "--maxscore") s.maxScore = std::max(v, 0);
    else return false;
  }
  return (argc - from) % 2 == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (argc < 3 || !parseSettings(argc, argv, 3, s)) {
    std::fprintf(stderr,
                 "usage: bookgen build <out.bin> [--depth D] [--threads T] [--step S] [--maxscore M] [--hash MB]\n"
                 "       bookgen balance <book.bin> [--depth D] [--threads T] [--samples N] [--hash MB]\n");
    return 2;
  }
  if (!nnue::available()) nnue::loadEmbedded();
  const std::string mode = argv[1];
  if (mode == "build") return cmdBuild(argv[2], s);
  if (mode == "balance") return cmdBalance(argv[2], s);
  std::fprintf(stderr, "bookgen: unknown mode %s\n", mode.c_str());
  return 2;
}
