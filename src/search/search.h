// One search lane: tables, settings, heuristics, the game history it searches from and
// the tree search itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "eval/eval.h"
#include "search/parked_thread.h"
#include "search/tt.h"

namespace pelgo {

// Score landmarks (kMateScore comes with the evaluation).
constexpr int kDecidedScore = 29872;  // beyond it the game is decided
constexpr int kMateBound = 29744;     // from here on scores are stored relative to the node
constexpr int kTablebaseWin = 28000;
constexpr int kTablebaseDistanceCap = 512;
constexpr int kInfinity = 32000;      // -kInfinity also means "no score yet"

constexpr int kMaxPly = 64;           // per-ply tables; negamax hands over to captures beyond
constexpr int kDefaultSearchDepth = 48;
constexpr int kEvalCacheSize = 1 << 16;
constexpr int kMaxQuietsRecorded = 32;
constexpr std::uint64_t kClockTestInterval = 512;  // nodes between two looks at the limits
constexpr int kHistoryLimit = 16384;
constexpr int kTablebaseMaxPieces = 7;
constexpr unsigned long long kLaneStackBytes = kWorkerStackBytes;
constexpr std::size_t kCacheLineBytes = 64;

struct SearchLimits {
  std::int32_t depth = kDefaultSearchDepth;
  std::int64_t movetimeMs = 0;  // 0 or less: none
  std::uint64_t nodes = 0;      // 0: none
  // The move time is the user's own ("go movetime"), to be searched in full, rather than
  // an allotment from the clock, where an iteration that cannot finish is not begun.
  bool wholeMoveTime = false;
};

// The limits in force while a search runs. "ponderhit" rewrites them from the shell's
// thread while the search reads them, hence one atomic word each.
struct ActiveLimits {
  std::atomic<std::int32_t> depth{kDefaultSearchDepth};
  std::atomic<std::int64_t> movetimeMs{0};  // deadline in ms since startTime, 0: none
  std::atomic<std::int64_t> movetimeFromMs{0};  // when the move time began: 0 or the ponderhit
  std::atomic<std::uint64_t> nodes{0};
  std::atomic<bool> wholeMoveTime{false};
};

struct RootLine {
  Move move{};
  std::int32_t score = -kInfinity;
  std::vector<Move> pv;
};

struct SearchInfo {
  std::int32_t depth = 0;
  std::int32_t seldepth = 0;
  std::int32_t score = 0;
  std::uint64_t nodes = 0;
  std::int64_t timeMs = 0;
  std::vector<Move> pv;
  Move bestMove{};
  std::int32_t rootMoveCount = 0;
  std::vector<RootLine> lines;
  std::int32_t lanes = 0;
  std::int32_t votes = 0;
};

using InfoCallback = std::function<void(const SearchInfo&)>;

// A lane's last completed iteration, published under its liveMutex.
struct LiveResult {
  std::int32_t depth = 0;
  std::int32_t score = 0;
  Move move{};
  std::vector<Move> pv;
  bool published = false;
};

// The move made at a ply of the current path; valid is 0 after a null move.
struct PrevMove {
  std::uint8_t kind;
  std::uint8_t to;
  std::uint8_t valid;
};

struct QuietRecord {
  std::uint8_t kind;
  std::uint8_t from;
  std::uint8_t to;
};

// Mate-range scores are kept in the table relative to the node that stores them.
constexpr int scoreToTable(int score, int ply) {
  return score >= kMateBound ? score + ply : score <= -kMateBound ? score - ply : score;
}
constexpr int scoreFromTable(int score, int ply) {
  return score >= kMateBound ? score - ply : score <= -kMateBound ? score + ply : score;
}

// Late-move reductions by [remaining depth][moves searched], filled before main runs.
extern const std::array<std::array<std::uint8_t, 64>, 64> LMR;

// Pieces and kings of both sides and the material imbalance, capped at 30: how much play
// a position has left. Scores tablebase draws in the tree and orders equal root moves.
int positionComplexityBase(const Position& pos);

// 64-bit FNV-1a of the bytes of text.
std::uint64_t fnv1a64(const std::string& text);

class Search {
 public:
  Search();
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // ---- settings and resets (shell thread, no search running) ----
  void setHashMb(std::uint64_t mb);
  // The lanes' own table holds memory just while there are lanes that use it (Threads
  // above 1 and SharedTT off): these two size it or give it back.
  void setThreads(int n);
  void setSharedTT(bool on);
  void clearHash();
  void clearHeuristics();
  void clearEvalCache();
  void newGame();
  void setLmrClamp(bool on);
  void setTacticalBudget(int n);
  void decayHistory();

  // ---- repetition ----
  bool repetitionDraw(std::uint64_t key, int ply, int window) const;
  int countHistoryEntries(std::uint64_t key, int ply, int window, bool treeOnly) const;

  // ---- the root ----
  // Searches root within the limits and returns the last completed iteration, or on the
  // master with Threads above 1 the result the vote between the lanes settles on.
  // callback receives every completed iteration and, throttled, the last one again while
  // the next runs; it is called on this thread.
  SearchInfo go(Position root, const SearchLimits& searchLimits, InfoCallback callback);
  // The start of a search: per-search state, table ageing, root keys and salt.
  void prepareSearch(const Position& root, const SearchLimits& searchLimits);

  // ---- lanes ----
  // Empties this lane's published result.
  void clearLive();
  // Publishes a completed iteration for the master's reports.
  void publishLive(const SearchInfo& info);
  // Published nodes of the master and the lanes taking part in its search.
  std::uint64_t reportedNodeCount() const;
  // Folds the lanes' published results into a report of the master (the live vote).
  void applyLiveVote(SearchInfo& info);
  // The number of other lanes that take part in a search: Threads - 1, or fewer while
  // fewer lanes exist.
  int activeLaneCount() const;
  // Sets up the other lanes for this root and hands each its search; returns how many
  // were started. laneResults receives one result per lane once it is waited for.
  int startLanes(const Position& root, const std::vector<Move>& rootMoves, const std::vector<Move>& filter,
                 std::vector<SearchInfo>& laneResults);
  // Raises the stop flag and waits until the first started lanes are idle again.
  void stopLanes(int started);
  // The final vote between this lane's result and the lanes' results; true when the
  // result was replaced by a different one.
  bool voteOnResult(SearchInfo& result, const std::vector<SearchInfo>& laneResults);

  // ---- tree search ----
  int negamax(Position& pos, int depth, int alpha, int beta, int ply, std::uint16_t excluded);
  int quiescence(Position& pos, int alpha, int beta, int ply);
  int evalCached(const Position& pos, int ply);
  bool tablebaseScore(const Position& pos, int ply, int& score) const;
  // Scores one tablebase answer the way the tree uses it; false when the answer is
  // refused. file is the answer's file key, pieces its piece count.
  bool scoreTablebaseAnswer(const Position& pos, int ply, int result, bool hasDistance,
                            int value, int pieces, const std::string& file, int& score) const;
  bool timeUp();
  void ponderHit(const SearchLimits& newLimits);
  void updatePv(int ply, const Move& move);

  // ---- move ordering ----
  void scoreMoves(const Position& pos, const MoveList& list, int ply, std::uint16_t ttMove,
                  std::int32_t* scores, bool* givesCapture) const;
  // Killer, history, counter-move and continuation updates after a quiet move's cutoff.
  void updateQuietCutoff(const Move& move, int kind, int depth, int ply, const QuietRecord* quiets,
                         int quietCount);
  int quietHistory(int kind, int from, int to, int ply) const;

  // ---- keys and node services ----
  std::uint64_t evalCacheKey(const Position& pos) const;
  std::uint64_t nodeKey(const Position& pos) const { return evalCacheKey(pos) ^ keySalt; }
  bool stopRequested() const {
    return (master != nullptr ? master->stop : stop).load(std::memory_order_relaxed);
  }
  void raiseStop() { (master != nullptr ? master->stop : stop).store(true, std::memory_order_relaxed); }
  // True at the first node of a tree search after the counter has passed another
  // multiple of kClockTestInterval. Most nodes are counted where no test is made (leaves,
  // table cutoffs, the capture search), so waiting for the counter to stand exactly on a
  // multiple at a node that tests would skip most of them, and the clock with them.
  bool clockTestDue() {
    const std::uint64_t block = nodes / kClockTestInterval;
    if (block == clockTestBlock) return false;
    clockTestBlock = block;
    return true;
  }
  void countNode() {
    ++nodes;
    if ((nodes & 255) == 0) publishedNodes.store(nodes, std::memory_order_relaxed);
  }
  std::int64_t elapsedMs() const;

  // ---- fields ----
  TT mainTT;
  TT secondTT;
  TT* activeTT = &mainTT;
  bool sharedTT = false;
  std::int32_t laneDiversity = 100;
  std::int32_t tacticalBudget = 0;
  bool lmrClamp = true;
  std::uint64_t hashMb = 0;
  std::int32_t threads = 1;
  bool isHelperLane = false;
  std::int32_t laneIndex = 0;
  Search* master = nullptr;
  std::vector<std::unique_ptr<Search>> helperLanes;
  std::vector<std::unique_ptr<ParkedThread>> laneThreads;
  // Every lane reads the master's stop flag after each move it searches: it gets a cache
  // line of its own, so that the master's counters written nearby do not keep taking the
  // line away from the lanes.
  alignas(kCacheLineBytes) std::atomic<bool> stop{false};
  alignas(kCacheLineBytes) std::atomic<std::uint64_t> startCounter{0};
  std::atomic<std::uint64_t> publishedNodes{0};
  std::atomic<std::int64_t> startTime{0};  // monotonic clock, nanoseconds
  SearchLimits limits;
  ActiveLimits activeLimits;
  std::uint64_t nodes = 0;
  std::uint64_t clockTestBlock = 0;  // nodes / kClockTestInterval at the last clock test
  std::int32_t seldepth = 0;
  // This lane's own last completed iteration of its last search, before the vote between
  // lanes may have put another lane's result (of another depth) in its place.
  std::int32_t ownDepth = 0;
  std::int32_t ownScore = 0;
  std::string tablebasePath;
  // File keys of a six- or seven-piece root and of its 180-degree turn; empty otherwise.
  std::array<std::string, 2> rootFileKeys;
  std::mutex liveMutex;
  LiveResult liveResult;
  std::function<void()> progressCallback;
  bool liveVoteActive = false;
  EvalParams evalParams;
  std::vector<Move> rootMoveFilter;
  std::vector<Move> rootOrderHint;
  Move killers[kMaxPly][2];
  std::int32_t history[kPieceKinds][kSquareCount][kSquareCount];
  PrevMove prevMoves[kMaxPly];
  std::uint16_t counterMoves[kPieceKinds][kSquareCount];
  std::int16_t contHistory[kPieceKinds * kSquareCount][kPieceKinds][kSquareCount];
  // Hashes of the positions before each move played, oldest first.
  std::vector<std::uint64_t> gameHistory;
  std::uint64_t rootKey = 0;
  Color rootSide = White;
  std::int32_t rootInHistory = 0;
  std::uint64_t keySalt = 0;
  std::uint64_t keyStack[kMaxPly];
  std::vector<std::uint64_t> evalCacheKeys;
  std::vector<std::int32_t> evalCacheValues;
  std::int32_t pvLength[kMaxPly];
  Move pvTable[kMaxPly][kMaxPly];

 private:
  int captureSearch(Position& pos, int alpha, int beta, int ply);
  std::uint64_t secondTableMb() const;  // the lanes' own table: a quarter of Hash
  bool lanesUseSecondTable() const { return threads > 1 && !sharedTT; }
  void fitSecondTable();
};

}  // namespace pelgo
