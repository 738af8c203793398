// The Search object: construction, settings, resets, the repetition test, the start of a
// search and the small services every node relies on.
#include "search/search.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "tablebase/orvant_tablebase.h"

namespace pelgo {
namespace {

constexpr std::uint64_t kEmptyEvalSlot = ~std::uint64_t(0);
constexpr int kNoAdvanceKeyRotation = 23;
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// Salts for a tablebase root whose own and turned file keys coincide: the side to move
// then has to tell the two searches' table entries apart.
constexpr std::uint64_t kWhiteRootSalt = 0xd6e8feb86659fd93ull;
constexpr std::uint64_t kBlackRootSalt = 0xa5a3564e27f8862full;
constexpr std::uint64_t kUnsizedTableMb = 64;
constexpr std::uint64_t kUnsizedSecondTableMb = 16;

// Builds the late-move reduction table as (ln d · ln m + 1) / 2, truncated toward zero; rows and
// columns 0 to 2 stay 0. For d = 8, m = 8: ln 8 ≈ 2.08, so (4.32 + 1) / 2 ≈ 2.66, stored as 2. The
// largest entry, at d = m = 63, is about 9.08, stored as 9, so every value fits in a byte.
std::array<std::array<std::uint8_t, 64>, 64> makeLmr() {
  std::array<std::array<std::uint8_t, 64>, 64> t{};
  for (int d = 0; d < 64; ++d) {
    for (int m = 0; m < 64; ++m) {
      if (d <= 2 || m <= 2) continue;
      const double r = (std::log(double(d)) * std::log(double(m)) + 1.0) * 0.5;
      t[d][m] = static_cast<std::uint8_t>(r > 0.0 ? r : 0.0);
    }
  }
  return t;
}

// Reads the steady clock, so elapsed times are unaffected by changes to the wall clock.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const std::array<std::array<std::uint8_t, 64>, 64> LMR = makeLmr();

// Three points per piece (kings counted twice), less six, plus one point per 50 of material
// imbalance up to 12, all capped at 30. Two white men against one black king: 3·(3+1−2) = 6, plus
// |200−350|/50 = 3, gives 9.
int positionComplexityBase(const Position& pos) {
  const int pieces = std::popcount(pos.occupied());
  const int kings = std::popcount(pos.bb[WhiteKing] | pos.bb[BlackKing]);
  const int material = 100 * std::popcount(pos.bb[WhiteMan]) + 350 * std::popcount(pos.bb[WhiteKing]) -
                       100 * std::popcount(pos.bb[BlackMan]) - 350 * std::popcount(pos.bb[BlackKing]);
  return std::min(30, 3 * (pieces + kings - 2) + std::min(12, std::abs(material) / 50));
}

// Xors each byte into the hash, then multiplies by the prime, so byte order matters.
std::uint64_t fnv1a64(const std::string& text) {
  std::uint64_t h = kFnvOffset;
  for (unsigned char c : text) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

// The eval cache starts with every key marked empty, and clearHeuristics zeroes the per-ply and
// history tables.
Search::Search()
    : evalCacheKeys(kEvalCacheSize, kEmptyEvalSlot), evalCacheValues(kEvalCacheSize, 0) {
  std::memset(keyStack, 0, sizeof(keyStack));
  std::memset(pvLength, 0, sizeof(pvLength));
  clearHeuristics();
}

Search::~Search() {
  // Threads first: a lane must not be freed while its thread may still touch it.
  for (auto& t : laneThreads) t.reset();
  laneThreads.clear();
  helperLanes.clear();
}

// A quarter of Hash, rounded up, and never below 1 MB: Hash 10 gives 13/4 = 3 MB, and Hash 1 gives
// 1 MB. With Hash still unset it uses the fixed default instead.
std::uint64_t Search::secondTableMb() const {
  return hashMb == 0 ? kUnsizedSecondTableMb : std::max<std::uint64_t>(1, (hashMb + 3) / 4);
}

// A request of 0 is stored as 1 MB. The second table is resized only while it already holds
// memory, so it stays unallocated while no lane uses it.
void Search::setHashMb(std::uint64_t mb) {
  hashMb = mb == 0 ? 1 : mb;
  mainTT.resize(hashMb);
  if (secondTT.hasArray()) secondTT.resize(secondTableMb());
}

void Search::fitSecondTable() {
  // Sized here rather than by the first search that needs it, which would otherwise wait
  // for its pages; given back while no lane uses it.
  if (!lanesUseSecondTable()) {
    secondTT.release();
  } else if (!secondTT.hasArray()) {
    secondTT.resize(secondTableMb());
  }
}

// threads is stored first because lanesUseSecondTable reads it inside fitSecondTable.
void Search::setThreads(int n) {
  threads = n;
  fitSecondTable();
}

void Search::setSharedTT(bool on) {
  if (on == sharedTT) return;
  sharedTT = on;
  // The lanes change tables: what the main table holds was written under the other
  // setting, and a second table is either given back or taken fresh and empty.
  mainTT.clear();
  fitSecondTable();
}

// Only tables that already hold memory are cleared; an unsized table stays unsized.
void Search::clearHash() {
  if (mainTT.hasArray()) mainTT.clear();
  if (secondTT.hasArray()) secondTT.clear();
}

void Search::clearHeuristics() {
  std::memset(killers, 0, sizeof(killers));
  std::memset(history, 0, sizeof(history));
  std::memset(counterMoves, 0, sizeof(counterMoves));
  std::memset(contHistory, 0, sizeof(contHistory));
  std::memset(prevMoves, 0, sizeof(prevMoves));
  std::memset(pvLength, 0, sizeof(pvLength));
  std::memset(pvTable, 0, sizeof(pvTable));
}

void Search::clearEvalCache() { std::fill(evalCacheKeys.begin(), evalCacheKeys.end(), kEmptyEvalSlot); }

// Clears this object's two tables. For each lane it clears the heuristics, eval cache and game
// history, but not the lane's own tables.
void Search::newGame() {
  clearHash();
  clearHeuristics();
  clearEvalCache();
  gameHistory.clear();
  for (auto& lane : helperLanes) {
    lane->clearHeuristics();
    lane->clearEvalCache();
    lane->gameHistory.clear();
  }
}

// The hash is cleared only on a real change, so no entry searched under the old setting survives.
// Each lane applies the same rule to its own tables.
void Search::setLmrClamp(bool on) {
  if (lmrClamp != on) clearHash();
  lmrClamp = on;
  for (auto& lane : helperLanes) lane->setLmrClamp(on);
}

void Search::setTacticalBudget(int n) {
  if (tacticalBudget != n) clearHash();
  tacticalBudget = n;
  for (auto& lane : helperLanes) lane->setTacticalBudget(n);
}

// Integer division rounds toward zero, so 1 becomes 0 and −5 becomes −2.
void Search::decayHistory() {
  for (auto& byFrom : history)
    for (auto& byTo : byFrom)
      for (auto& h : byTo) h /= 2;
}

// A repeat inside the tree is a draw at once. Only every second ply is checked, where the same
// side is to move, and the root slot 0 is left out. Otherwise the position must be found more than
// once across the tree and the game history. For ply 6 and window 4, slots 4 and 2 are checked.
bool Search::repetitionDraw(std::uint64_t key, int ply, int window) const {
  const int lo = std::max(ply - window, 1);
  for (int i = ply - 2; i >= lo; i -= 2)
    if (keyStack[i] == key) return true;
  return countHistoryEntries(key, ply, window, false) > 1;
}

// The tree part counts same-parity slots down to ply − window, or down to 1 when treeOnly. The
// game history is read only when the window reaches back past the root.
int Search::countHistoryEntries(std::uint64_t key, int ply, int window, bool treeOnly) const {
  const int lo = std::max(treeOnly ? 1 : 0, ply - window);
  int count = 0;
  for (int i = ply - 2; i >= lo; i -= 2)
    if (i < kMaxPly && keyStack[i] == key) ++count;
  if (treeOnly || ply - window >= 0 || gameHistory.empty()) return count;

  const int n = static_cast<int>(gameHistory.size());
  int start;
  int lowest;
  // If the root is not the last history entry, then entry n−1 has the other side to move, and an
  // even ply starts at n−2. If the root is the last entry, an even ply starts at n−1. For example,
  // with n = 10, rootInHistory 1, ply 4 and window 8, entries 9, 7 and 5 are read.
  if (rootInHistory == 0) {
    start = n - 2 + (ply & 1);
    lowest = ply - window + n;
  } else {
    start = n - 1 - (ply & 1);
    lowest = ply - window + n - 1;
  }
  lowest = std::max(lowest, 0);
  for (int j = start; j >= lowest; j -= 2)
    if (gameHistory[j] == key) ++count;
  // With rootInHistory 1, the root can be counted twice, once as keyStack[0] and once as the last
  // history entry, so one count is removed. The max keeps the result from falling below zero.
  if (key == rootKey) count -= rootInHistory;
  return std::max(count, 0);
}

void Search::prepareSearch(const Position& root, const SearchLimits& searchLimits) {
  limits = searchLimits;
  activeLimits.depth.store(searchLimits.depth, std::memory_order_relaxed);
  activeLimits.movetimeMs.store(searchLimits.movetimeMs, std::memory_order_relaxed);
  activeLimits.movetimeFromMs.store(0, std::memory_order_relaxed);
  activeLimits.nodes.store(searchLimits.nodes, std::memory_order_relaxed);
  activeLimits.wholeMoveTime.store(searchLimits.wholeMoveTime, std::memory_order_relaxed);
  // Only the master resets stop, because lanes read the master's flag through stopRequested and
  // timeUp.
  if (!isHelperLane) stop.store(false, std::memory_order_relaxed);
  nodes = 0;
  clockTestBlock = 0;
  publishedNodes.store(0, std::memory_order_relaxed);
  seldepth = 0;
  ownDepth = 0;
  ownScore = 0;
  clearLive();
  if (!isHelperLane) {
    liveVoteActive = false;
    for (auto& lane : helperLanes) lane->clearLive();
  }
  startTime.store(nowNs(), std::memory_order_relaxed);
  if (!isHelperLane) startCounter.fetch_add(1, std::memory_order_acq_rel);
  std::memset(pvLength, 0, sizeof(pvLength));
  std::memset(keyStack, 0, sizeof(keyStack));

  if (!isHelperLane) {
    if (!activeTT->hasArray()) mainTT.resize(kUnsizedTableMb);
    // Raising the generation ages the entries of earlier searches. Only the master does this, once
    // per search.
    ++activeTT->generation;
    if (lanesUseSecondTable()) {
      if (!secondTT.hasArray()) secondTT.resize(secondTableMb());
      ++secondTT.generation;
    }
  }

  rootKey = root.hash;
  rootSide = root.side;
  rootFileKeys[0].clear();
  rootFileKeys[1].clear();
  if (!tablebasePath.empty()) orvantTablebaseRootFileKeys(root, rootFileKeys);

  // With no tablebase both file keys are empty, so the two hashes are equal and their xor, the
  // salt, is zero.
  const std::uint64_t h0 = fnv1a64(rootFileKeys[0]);
  const std::uint64_t h1 = fnv1a64(rootFileKeys[1]);
  keySalt = h0 ^ h1;
  if (!tablebasePath.empty() && h0 == h1) keySalt = rootSide == White ? kWhiteRootSalt : kBlackRootSalt;

  // Records whether the game history already ends with the root position; countHistoryEntries uses
  // this to pick its parity and to avoid counting the root twice.
  rootInHistory = (!gameHistory.empty() && gameHistory.back() == rootKey) ? 1 : 0;
  keyStack[0] = rootKey;
}

// Integer division truncates to whole milliseconds.
std::int64_t Search::elapsedMs() const {
  return (nowNs() - startTime.load(std::memory_order_relaxed)) / 1000000;
}

// A lane stops only when the master's flag is raised. The node limit is tested against the
// master's own node count, and a deadline of 0 or less means no time limit.
bool Search::timeUp() {
  Search* m = master != nullptr ? master : this;
  if (m->stop.load(std::memory_order_relaxed)) return true;
  if (isHelperLane) return false;
  const std::uint64_t nodeLimit = m->activeLimits.nodes.load(std::memory_order_relaxed);
  if (nodeLimit != 0 && m->nodes >= nodeLimit) return true;
  const std::int64_t deadline = m->activeLimits.movetimeMs.load(std::memory_order_relaxed);
  if (deadline <= 0) return false;
  return m->elapsedMs() >= deadline;
}

void Search::ponderHit(const SearchLimits& newLimits) {
  activeLimits.depth.store(newLimits.depth, std::memory_order_relaxed);
  // The limits count from now; a sum past the largest count means no practical limit.
  const std::int64_t elapsed = elapsedMs();
  // Example: with 3000 ms elapsed and a move time of 2000, the deadline becomes 5000. The deadline
  // is stored last, with release order, after its start and its kind.
  const std::int64_t deadline = newLimits.movetimeMs <= 0 ? 0
                                : newLimits.movetimeMs > INT64_MAX - elapsed ? INT64_MAX
                                                                             : elapsed + newLimits.movetimeMs;
  // The start and the kind of move time are published with the deadline: a search that
  // read the new deadline with the old start would take the ponder time for part of the
  // move time.
  activeLimits.movetimeFromMs.store(elapsed, std::memory_order_relaxed);
  activeLimits.wholeMoveTime.store(newLimits.wholeMoveTime, std::memory_order_relaxed);
  activeLimits.movetimeMs.store(deadline, std::memory_order_release);
  // publishedNodes can trail the true count by up to 255 nodes. With 1,000,000 published and a
  // 500,000 node limit, the search stops at 1,500,000.
  const std::uint64_t searched = publishedNodes.load(std::memory_order_relaxed);
  const std::uint64_t nodeLimit = newLimits.nodes == 0 ? 0
                                  : newLimits.nodes > UINT64_MAX - searched ? UINT64_MAX
                                                                            : searched + newLimits.nodes;
  activeLimits.nodes.store(nodeLimit, std::memory_order_relaxed);
}

// Puts move ahead of the child's line; the child must already have set pvLength[ply + 1].
void Search::updatePv(int ply, const Move& move) {
  pvTable[ply][0] = move;
  const int n = pvLength[ply + 1];
  for (int i = 0; i < n; ++i) pvTable[ply][i + 1] = pvTable[ply + 1][i];
  pvLength[ply] = n + 1;
}

// With noAdvanceDraw on, the no-advance counter is folded into the key, so the same board with
// different counters gets different keys. All counts at or above kNoAdvanceKeyCount − 1 share one
// key.
std::uint64_t Search::evalCacheKey(const Position& pos) const {
  std::uint64_t key = pos.hash;
  if (evalParams.noAdvanceDraw) {
    const int n = std::min<int>(pos.noAdvance, kNoAdvanceKeyCount - 1);
    key ^= std::rotl(Zobrist::instance().noAdvanceKeys[n], kNoAdvanceKeyRotation);
  }
  return key;
}

int Search::evalCached(const Position& pos, int ply) {
  const std::uint64_t key = evalCacheKey(pos);
  // The cache is direct-mapped: the slot is the low 16 bits of the key, and a new entry overwrites
  // the old one.
  const std::size_t slot = key & (kEvalCacheSize - 1);
  if (evalCacheKeys[slot] == key) return evalCacheValues[slot];
  const int v = evaluate(pos, evalParams, ply);
  evalCacheKeys[slot] = key;
  evalCacheValues[slot] = v;
  return v;
}

bool Search::tablebaseScore(const Position& pos, int ply, int& score) const {
  // No probe is made above seven pieces, or when no tablebase path is set.
  if (tablebasePath.empty() || std::popcount(pos.occupied()) > kTablebaseMaxPieces) return false;
  TablebaseHit hit{};
  if (!probeOrvantTablebase(tablebasePath, pos, hit)) return false;
  return scoreTablebaseAnswer(pos, ply, hit.result, hit.hasDistance, hit.value, hit.pieces, hit.file, score);
}

bool Search::scoreTablebaseAnswer(const Position& pos, int ply, int result, bool hasDistance,
                                  int value, int pieces, const std::string& file, int& score) const {
  // A draw is scored as the position's complexity, seen from the root side: a complexity of 9
  // gives +9 when the root side is to move and −9 otherwise.
  if (result == 0) {
    const int v = positionComplexityBase(pos);
    score = pos.side == rootSide ? v : -v;
    return true;
  }
  // Six- and seven-piece answers from the root's own file (or its turned twin) are left
  // to the search.
  if (pieces > 5 && !file.empty() &&
      ((!rootFileKeys[0].empty() && file == rootFileKeys[0]) ||
       (!rootFileKeys[1].empty() && file == rootFileKeys[1])))
    return false;
  int d;
  if (hasDistance) {
    // A win with distance 20 found at ply 5 gives d = 25 and a score of 28000 − 25 = 27975. d is
    // capped at 512, so tablebase scores never come closer to zero than ±27488.
    d = ply + value;
  } else {
    // Without a distance only a loss for the root side is trusted.
    const bool rootLoses = (result > 0 && pos.side != rootSide) || (result < 0 && pos.side == rootSide);
    if (!rootLoses) return false;
    d = ply;
  }
  d = std::min(d, kTablebaseDistanceCap);
  score = result > 0 ? kTablebaseWin - d : d - kTablebaseWin;
  return true;
}

}  // namespace pelgo
