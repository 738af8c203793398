/*
 * Builds balanced opening positions. Random legal play from the start position makes candidates,
 * and a fixed-depth search keeps those scored within maxCp. Candidates are drawn with their
 * numbers from one seeded generator under a mutex. Each worker thread judges them with its own
 * engine, and the kept positions are sorted by number and cut to the count, so the result does not
 * depend on which worker finished first.
 */
#include "match/openings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "board/movegen.h"
#include "match/game.h"

namespace pelgo::match {
namespace {

// Without maxCandidates, at most count × 100 candidates are drawn, for example 5000 for 50
// openings.
constexpr int kCandidatesPerOpening = 100;
// Counted across all workers; the sixth failure aborts the whole run.
constexpr int kMaxEngineFailures = 5;  // restarts tolerated before giving up

}  // namespace

bool randomOpening(std::mt19937_64& rng, int minPlies, int maxPlies, Position& out) {
  Position pos = Position::initial();
  const int span = std::max(0, maxPlies - minPlies);
  // The ply count is uniform over [minPlies, maxPlies]: 4 and 8 give 4 + rng % 5. A max below the
  // min gives exactly minPlies.
  const int plies = minPlies + static_cast<int>(rng() % static_cast<std::uint64_t>(span + 1));
  for (int i = 0; i < plies; ++i) {
    MoveList legal;
    generateLegalMoves(pos, legal);
    // A walk that reaches no legal move or a finished game is discarded, though the generator has
    // still advanced.
    if (legal.count == 0) return false;
    pos.make(legal.moves[rng() % static_cast<std::uint64_t>(legal.count)]);
    if (positionVerdict(pos).over()) return false;
  }
  out = pos;
  return true;
}

bool makeOpenings(const OpeningSettings& settings, std::vector<std::string>& out,
                  OpeningStats& stats, std::string& error) {
  const int limit = settings.maxCandidates > 0 ? settings.maxCandidates
                                               : settings.count * kCandidatesPerOpening;
  std::mt19937_64 rng(settings.seed);
  std::unordered_set<std::uint64_t> seen;
  std::vector<std::pair<int, std::string>> kept;
  std::mutex lock;
  int nextIndex = 0;
  int failures = 0;
  std::atomic<bool> abort{false};
  std::atomic<int> keptCount{0};

  // The candidate with a given number is the same however many engines run: numbers
  // and positions are handed out together under the lock, from one generator.
  auto claim = [&](int& index, Position& pos) {
    std::lock_guard<std::mutex> guard(lock);
    if (abort || keptCount >= settings.count) return false;
    // Failed walks and repeated positions (same hash) use up tries but not candidate numbers.
    // After 1000 tries in one call, or at the limit, the worker gets false and stops.
    for (int tries = 0; tries < 1000 && nextIndex < limit; ++tries) {
      Position p;
      if (!randomOpening(rng, settings.minPlies, settings.maxPlies, p)) continue;
      if (!seen.insert(p.hash).second) continue;
      index = nextIndex++;
      pos = p;
      ++stats.candidates;
      return true;
    }
    return false;
  };

  auto worker = [&]() {
    Engine engine;
    int index = 0;
    Position pos;
    while (claim(index, pos)) {
      SearchReply r;
      bool judged = false;
      // Two attempts per candidate. r holds the start-up failure if the engine would not start;
      // otherwise it holds the newGame or search result.
      for (int attempt = 0; attempt < 2 && !judged; ++attempt) {
        if (!engine.healthy())
          r = engine.start(settings.engine, settings.stderrFd, settings.startTimeoutMs);
        if (engine.healthy()) r = engine.newGame(settings.startTimeoutMs);
        if (r.status == ReplyStatus::Ok) {
          r = engine.search("position fen " + pos.toFen(),
                            "go depth " + std::to_string(settings.depth), settings.moveTimeoutMs);
        }
        judged = r.status == ReplyStatus::Ok;
        if (!judged) {
          std::lock_guard<std::mutex> guard(lock);
          ++stats.engineFailures;
          if (++failures > kMaxEngineFailures) {
            abort = true;
            error = "the engine keeps failing: " + r.detail;
          }
          if (abort) break;
        }
      }
      if (!judged) {
        if (abort) break;
        continue;
      }
      std::lock_guard<std::mutex> guard(lock);
      if (!r.hasScore) {
        ++stats.noScore;
      } else if (r.mate || std::abs(r.value) > settings.maxCp) {
        ++stats.unbalanced;
      } else {
        kept.emplace_back(index, pos.toFen());
        ++keptCount;
      }
    }
    engine.quit(1000);
  };

  std::vector<std::thread> pool;
  for (int t = 0; t < std::max(1, settings.concurrency); ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  // On abort, the positions found so far are dropped and error says why.
  if (abort) return false;

  std::sort(kept.begin(), kept.end());
  if (static_cast<int>(kept.size()) > settings.count) kept.resize(settings.count);
  stats.kept = static_cast<int>(kept.size());
  out.clear();
  for (auto& k : kept) out.push_back(std::move(k.second));
  return true;
}

}  // namespace pelgo::match
