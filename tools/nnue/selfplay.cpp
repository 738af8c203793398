#include "selfplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "board/movegen.h"
#include "eval/eval.h"
#include "search/search.h"

namespace pelgo::nnuedata {

namespace {

constexpr std::uint64_t kEmptySlot = 0;
constexpr std::size_t kFlushRecords = 4096;

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

int randomBelow(std::uint64_t& s, int n) { return static_cast<int>(splitmix(s) % static_cast<std::uint64_t>(n)); }

class Writer {
 public:
  Writer(std::FILE* out, const SelfPlayConfig& cfg, SelfPlayStats& stats) : out_(out), cfg_(cfg), stats_(stats) {}

  // Writes a finished game's records; false once the target is reached.
  bool write(const std::vector<TrainingRecord>& recs) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t have = stats_.positions.load();
    if (have >= cfg_.targetPositions) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(recs.size(), cfg_.targetPositions - have));
    if (n > 0) std::fwrite(recs.data(), sizeof(TrainingRecord), n, out_);
    stats_.positions += n;
    return stats_.positions.load() < cfg_.targetPositions;
  }

 private:
  std::FILE* out_;
  const SelfPlayConfig& cfg_;
  SelfPlayStats& stats_;
  std::mutex mutex_;
};

int resultFor(GameResult r, std::uint8_t side) {
  if (r == GameResult::Draw) return 0;
  const bool whiteWon = r == GameResult::WhiteWin;
  return (whiteWon == (side == 0)) ? 1 : -1;
}

void playGames(const SelfPlayConfig& cfg, int threadIndex, SeenSet& seen, Writer& writer, SelfPlayStats& stats,
               std::atomic<bool>& done) {
  std::uint64_t rng = cfg.seed * 0x100000001b3ull + static_cast<std::uint64_t>(threadIndex) * 0x9e3779b97f4a7c15ull;
  auto search = std::make_unique<Search>();
  search->setHashMb(static_cast<std::uint64_t>(cfg.hashMb));
  SearchLimits limits;
  limits.nodes = cfg.nodesPerMove;
  if (cfg.depthPerMove > 0) limits.depth = cfg.depthPerMove;

  std::vector<TrainingRecord> recs;
  std::vector<std::uint64_t> history;
  MoveList moves;
  while (!done.load(std::memory_order_relaxed)) {
    search->newGame();
    recs.clear();
    history.clear();
    Position pos = cfg.openings.empty() ? Position::initial()
                                        : cfg.openings[static_cast<std::size_t>(
                                              randomBelow(rng, static_cast<int>(cfg.openings.size())))];
    GameResult result = GameResult::Draw;
    bool finished = false;
    int ply = 0;
    const int randomPlies =
        cfg.randomPliesMin + randomBelow(rng, std::max(1, cfg.randomPliesMax - cfg.randomPliesMin + 1));
    for (int i = 0; i < randomPlies && !finished; ++i, ++ply) {
      if (gameOver(pos, history, result)) {
        finished = true;
        break;
      }
      generateLegalMoves(pos, moves);
      history.push_back(pos.hash);
      pos.make(moves.moves[randomBelow(rng, moves.count)]);
    }
    if (finished) continue;  // a random opening that ends the game teaches nothing

    int decisiveRun = 0;
    int decisiveSign = 0;
    for (;; ++ply) {
      if (gameOver(pos, history, result)) break;
      if (ply >= cfg.maxPlies) {
        result = GameResult::Draw;
        break;
      }
      // Games from a few hundred openings soon meet positions earlier games played; an
      // occasional random move sends the game somewhere new. It is not searched, and the
      // position before it is not written.
      if (cfg.randomMovePermille > 0 && randomBelow(rng, 1000) < cfg.randomMovePermille) {
        generateLegalMoves(pos, moves);
        history.push_back(pos.hash);
        pos.make(moves.moves[randomBelow(rng, moves.count)]);
        continue;
      }
      // Only a quiet position not written before can give a record. Most positions of a
      // long run are captures or were written by earlier games: with otherNodes set they
      // get a cheaper search that only has to play the game on, and a lone legal move
      // none at all.
      const bool quiet = !hasAnyCapture(pos);
      const bool wanted = ply >= cfg.minRecordPly && quiet && !seen.contains(pos.hash);
      // The list serves the lone-move test and, after the search, make(), which wants a
      // move of the generator's own list.
      generateLegalMoves(pos, moves);
      std::uint64_t budget = cfg.nodesPerMove;
      if (!wanted && cfg.otherNodes > 0) {
        budget = cfg.otherNodes;
        if (moves.count == 1) {
          if (quiet && ply >= cfg.minRecordPly) stats.duplicates += 1;
          history.push_back(pos.hash);
          pos.make(moves.moves[0]);
          continue;
        }
      }
      // Fixed-node searches are deterministic: two games that meet in one position would
      // play on identically. A node limit drawn afresh for every move keeps them apart.
      limits.nodes = budget;
      if (budget > 0 && cfg.nodeJitterPct > 0) {
        const std::uint64_t span = budget * static_cast<std::uint64_t>(cfg.nodeJitterPct) / 100;
        limits.nodes = budget - span + splitmix(rng) % (2 * span + 1);
      }
      search->gameHistory = history;
      const SearchInfo info = search->go(pos, limits, {});
      stats.nodes += info.nodes;
      stats.plies += 1;
      if (isEmptyMove(info.bestMove)) break;  // cannot happen with legal moves; be safe
      const int score = info.score;

      if (ply >= cfg.minRecordPly && std::abs(score) <= cfg.recordMaxCp && quiet) {
        if (wanted && seen.insert(pos.hash)) {
          TrainingRecord rec;
          encodePosition(pos, rec);
          rec.score = static_cast<std::int16_t>(score);
          rec.gamePly = static_cast<std::uint16_t>(std::min(ply, 65535));
          recs.push_back(rec);
        } else {
          stats.duplicates += 1;
        }
      }

      // Scores from white's view decide adjudication.
      const int whiteScore = pos.side == White ? score : -score;
      const int sign = whiteScore >= cfg.adjudicateCp ? 1 : whiteScore <= -cfg.adjudicateCp ? -1 : 0;
      if (sign != 0 && sign == decisiveSign) {
        ++decisiveRun;
      } else {
        decisiveRun = sign != 0 ? 1 : 0;
        decisiveSign = sign;
      }
      if (decisiveRun >= cfg.adjudicatePlies) {
        result = decisiveSign > 0 ? GameResult::WhiteWin : GameResult::BlackWin;
        break;
      }

      // Early on, any root move scored close to the best may be played: fixed-node
      // searches are deterministic, and this keeps the games apart without blunders.
      Move chosen = info.bestMove;
      if (ply < cfg.varietyPlies && info.lines.size() > 1) {
        int close = 0;
        for (const RootLine& line : info.lines)
          if (line.score > -kInfinity && line.score >= score - cfg.varietyCp) ++close;
        if (close > 1) {
          int k = randomBelow(rng, close);
          for (const RootLine& line : info.lines)
            if (line.score > -kInfinity && line.score >= score - cfg.varietyCp && k-- == 0) {
              chosen = line.move;
              break;
            }
        }
      }

      int pick = -1;
      for (int i = 0; i < moves.count; ++i)
        if (moves.moves[i] == chosen) {
          pick = i;
          break;
        }
      if (pick < 0) break;
      history.push_back(pos.hash);
      pos.make(moves.moves[pick]);
    }

    for (TrainingRecord& r : recs) r.result = static_cast<std::int8_t>(resultFor(result, r.side));
    stats.games += 1;
    (result == GameResult::WhiteWin ? stats.whiteWins : result == GameResult::BlackWin ? stats.blackWins
                                                                                       : stats.draws) += 1;
    if (!writer.write(recs)) done.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

SeenSet::SeenSet(int log2Slots)
    : slots_(new std::atomic<std::uint64_t>[std::size_t(1) << log2Slots]), mask_((std::uint64_t(1) << log2Slots) - 1) {
  for (std::uint64_t i = 0; i <= mask_; ++i) slots_[i].store(kEmptySlot, std::memory_order_relaxed);
}

bool SeenSet::contains(std::uint64_t key) const {
  if (key == kEmptySlot) key = 1;
  std::uint64_t i = (key * 0x9e3779b97f4a7c15ull) >> 7;
  for (int probe = 0; probe < 64; ++probe, ++i) {
    const std::uint64_t cur = slots_[i & mask_].load(std::memory_order_relaxed);
    if (cur == key) return true;
    if (cur == kEmptySlot) return false;
  }
  return false;
}

bool SeenSet::insert(std::uint64_t key) {
  if (key == kEmptySlot) key = 1;  // the empty marker stands for "free"
  std::uint64_t i = (key * 0x9e3779b97f4a7c15ull) >> 7;
  for (int probe = 0; probe < 64; ++probe, ++i) {
    std::atomic<std::uint64_t>& slot = slots_[i & mask_];
    std::uint64_t cur = slot.load(std::memory_order_relaxed);
    if (cur == key) return false;
    if (cur == kEmptySlot) {
      if (slot.compare_exchange_strong(cur, key, std::memory_order_relaxed)) return true;
      if (cur == key) return false;
    }
  }
  return true;  // crowded neighbourhood: accept rather than loop
}

bool gameOver(Position& pos, const std::vector<std::uint64_t>& history, GameResult& result) {
  int score = 0;
  if (terminalScore(pos, 0, score, 0, true)) {
    const bool sideWins = score > 0;
    result = score == 0 ? GameResult::Draw
             : (sideWins == (pos.side == White)) ? GameResult::WhiteWin
                                                   : GameResult::BlackWin;
    return true;
  }
  MoveList moves;
  generateLegalMoves(pos, moves);
  if (moves.count == 0) {
    result = pos.side == White ? GameResult::BlackWin : GameResult::WhiteWin;
    return true;
  }
  // Third occurrence: the same position (side to move included) twice before.
  int seen = 0;
  for (std::uint64_t h : history) seen += h == pos.hash ? 1 : 0;
  if (seen >= 2) {
    result = GameResult::Draw;
    return true;
  }
  return false;
}

std::vector<Position> readOpenings(const std::string& path) {
  std::vector<Position> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    if (line == "startpos") {
      out.push_back(Position::initial());
      continue;
    }
    Position p;
    if (p.fromFen(line)) out.push_back(p);
  }
  return out;
}

void runSelfPlay(const SelfPlayConfig& cfg, std::FILE* out, SelfPlayStats& stats, bool progress) {
  SeenSet seen(26);
  Writer writer(out, cfg, stats);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < cfg.threads; ++t)
    threads.emplace_back([&, t] { playGames(cfg, t, seen, writer, stats, done); });
  if (progress) {
    while (!done.load()) {
      for (int i = 0; i < 100 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (cfg.maxSeconds > 0 && s >= cfg.maxSeconds) done.store(true);
      std::fprintf(stderr, "%.0fs games %llu positions %llu (%.0f/s) dup %llu plies/game %.1f W/D/B %llu/%llu/%llu\n", s,
                   (unsigned long long)stats.games.load(), (unsigned long long)stats.positions.load(),
                   stats.positions.load() / std::max(1.0, s), (unsigned long long)stats.duplicates.load(),
                   stats.plies.load() / std::max<double>(1, stats.games.load()),
                   (unsigned long long)stats.whiteWins.load(), (unsigned long long)stats.draws.load(),
                   (unsigned long long)stats.blackWins.load());
    }
  }
  for (auto& th : threads) th.join();
}

}  // namespace pelgo::nnuedata
