// The pieces of the root driver that have rules of their own: the order in which a lane
// visits its root moves, the aspiration window, the report throttle, how the other
// lanes differ from the master, and the vote between lanes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "search/search.h"

namespace pelgo {

// ---- root move ordering ----

// [from][to]: 1 when the opponent has a capture after this quiet root move.
using RootGivesCapture = std::array<std::array<std::uint8_t, kSquareCount>, kSquareCount>;

// Puts the moves named by the lane's one-shot order hint first, in hint order, the rest
// after them in their previous order; empties the hint in every case.
void applyRootOrderHint(Search& lane, std::vector<Move>& rootMoves);
void buildRootGivesCapture(const Position& root, const std::vector<Move>& rootMoves, RootGivesCapture& table);
// Captures by material, then quiet promotions, then quiet moves by history with bonuses
// for a step next to promotion or for a move that offers the opponent a capture.
std::int32_t rootStaticKey(const Move& m, const Search& lane, Color side, const RootGivesCapture& table);

// What the root comparator reads; nothing changes it while a visit order is sorted.
struct RootOrderView {
  const std::vector<RootLine>& lines;
  const Move& currentBest;
  const Search& lane;
  Color side;
  const RootGivesCapture& givesCapture;
};

// True when line i is visited before line j: the current best move first, then the
// higher score of the last completed iteration, then the higher static key.
bool rootMoveBefore(const RootOrderView& view, int i, int j);
// Indices of the root lines in visit order; tied lines keep their index order.
std::vector<int> orderRootMoves(const RootOrderView& view);
// Best score first; equal scores keep their order.
void sortRootLines(std::vector<RootLine>& lines);

// ---- tablebase tie-break ----

// How much play the position after a root move leaves: the complexity base plus four
// points per legal reply, at most twelve replies counted (-1..78).
int rootMoveComplexity(const Position& after);
// When the root is in the tablebase under path, reorders the lines tied with the best
// score by the complexity after their moves (simplest first when the root is won, most
// complicated first otherwise); bestMove and info's bestMove, pv and lines then follow
// the new first line. Scores never change.
void applyPracticalTablebaseTieBreak(const std::string& path, const Position& root, std::vector<RootLine>& lines,
                                     Move& bestMove, SearchInfo& info);

// ---- aspiration window ----

struct AspirationWindow {
  int alpha;
  int beta;
  int delta;
};

// Full window up to depth 3, otherwise previousScore +- delta; other lanes widen delta by
// their lane number modulo 8.
AspirationWindow openingWindow(int depth, int previousScore, int laneIndex);
// After a fail at score: the failed bound moves past score by delta, or to the full bound
// once it would leave -2000..2000; delta doubles.
void widenAfterFailLow(AspirationWindow& w, int score);
void widenAfterFailHigh(AspirationWindow& w, int score);

// No iteration begins once 85 percent of the time to the deadline has passed.
bool deadlineShareSpent(std::int64_t elapsedMs, std::int64_t deadlineMs);

// ---- progress reports ----

struct ReportThrottle {
  std::int64_t lastReportMs = -1;
  std::uint64_t lastReportNodes = 0;

  // Whether an unforced report is due: the first one always, then after more than 49 ms
  // or at least 65,536 nodes.
  bool due(std::int64_t elapsedMs, std::uint64_t totalNodes) const;
};

// The master's reports to the caller's callback during one search.
class RootReporter {
 public:
  RootReporter(Search& lane, InfoCallback callback) : lane_(lane), callback_(std::move(callback)) {}

  void report(const SearchInfo& info, bool force);
  // The same with the elapsed time given, so the throttle can be driven by a test.
  void reportAt(const SearchInfo& info, bool force, std::int64_t elapsedMs);
  const ReportThrottle& throttle() const { return throttle_; }

 private:
  Search& lane_;
  InfoCallback callback_;
  ReportThrottle throttle_;
};

// ---- lanes ----

// Whether the lane with this index (1 and up; 0 is the master, which skips nothing)
// leaves out iteration depth.
bool laneSkipsDepth(int laneIndex, int depth);
// Whether other lane i (0-based) gets a rotated root order under LaneDiversity.
bool laneRotates(int threads, int laneDiversity, int i);
// The depth limit of other lane i (0-based): every second lane goes one ply deeper than
// the master was asked to, up to 56.
int laneDepthLimit(int masterDepth, int i);
// The root moves rotated to begin at position (i + 1) mod n.
std::vector<Move> rotatedRootOrder(const std::vector<Move>& rootMoves, int i);

// ---- the vote ----

struct VoteLane {
  std::int32_t depth;
  std::int32_t score;
  Move move;
  std::uint64_t pvLength;
};

struct VoteBucket {
  Move move;
  std::int64_t weight;
  std::int32_t count;
  int bestLane;
};

// Index of the lane whose result wins the vote by move, or -1 when no lane has a result;
// votes receives the number of lanes behind the winning move.
int voteBestLane(const std::vector<VoteLane>& lanes, int& votes);

}  // namespace pelgo
