// The order in which a lane visits its root moves. The root keeps no table move of its
// own: the last iteration's best move and scores order the moves, and a static key
// orders what they leave tied.
#include <algorithm>
#include <numeric>

#include "board/movegen.h"
#include "search/move_traits.h"
#include "search/root_driver.h"

namespace pelgo {
namespace {

constexpr std::int32_t kRootCaptureBase = 1000000;
constexpr std::int32_t kRootCapturePromotionBonus = 50000;
constexpr std::int32_t kRootQuietPromotionKey = 800000;
constexpr std::int32_t kRootNearPromotionBonus = 4000;
constexpr std::int32_t kRootGivesCaptureBonus = 3000;
constexpr std::int32_t kCapturedKingValue = 350;
constexpr std::int32_t kCapturedManValue = 100;

}  // namespace

void applyRootOrderHint(Search& lane, std::vector<Move>& rootMoves) {
  if (lane.rootOrderHint.empty()) return;
  const std::vector<Move>& hint = lane.rootOrderHint;
  auto hintPosition = [&hint](const Move& m) {
    return static_cast<std::size_t>(std::find(hint.begin(), hint.end(), m) - hint.begin());
  };
  std::stable_sort(rootMoves.begin(), rootMoves.end(),
                   [&](const Move& a, const Move& b) { return hintPosition(a) < hintPosition(b); });
  lane.rootOrderHint.clear();
}

void buildRootGivesCapture(const Position& root, const std::vector<Move>& rootMoves, RootGivesCapture& table) {
  for (auto& row : table) row.fill(0);
  for (const Move& m : rootMoves) {
    if (m.capCount != 0 || m.promote) continue;
    Position after = root;
    after.bb[moverKind(m, root.side)] ^= bit(m.from) | bit(m.to);
    after.side = root.side == White ? Black : White;
    table[m.from][m.to] = hasAnyCapture(after) ? 1 : 0;
  }
}

std::int32_t rootStaticKey(const Move& m, const Search& lane, Color side, const RootGivesCapture& table) {
  if (m.capCount > 0) {
    std::int32_t material = 0;
    for (int i = 0; i < m.capCount; ++i)
      material += isKingKind(Piece(m.capKind[i])) ? kCapturedKingValue : kCapturedManValue;
    return kRootCaptureBase + 100 * material + 10 * m.capCount + (m.promote ? kRootCapturePromotionBonus : 0);
  }
  if (m.promote) return kRootQuietPromotionKey;
  std::int32_t key = lane.history[moverKind(m, side)][m.from][m.to];
  // A step next to promotion earns its bonus instead of, not on top of, the threat bonus.
  if (isNearPromotionStep(m, side)) return key + kRootNearPromotionBonus;
  if (table[m.from][m.to]) key += kRootGivesCaptureBonus;
  return key;
}

bool rootMoveBefore(const RootOrderView& view, int i, int j) {
  const RootLine& a = view.lines[i];
  const RootLine& b = view.lines[j];
  const bool aBest = a.move == view.currentBest;
  const bool bBest = b.move == view.currentBest;
  if (aBest != bBest) return aBest;
  if (a.score != b.score) return a.score > b.score;
  return rootStaticKey(a.move, view.lane, view.side, view.givesCapture) >
         rootStaticKey(b.move, view.lane, view.side, view.givesCapture);
}

std::vector<int> orderRootMoves(const RootOrderView& view) {
  std::vector<int> order(view.lines.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps tied lines in their index order for every list length, which
  // makes one lane's search repeatable to the node.
  std::stable_sort(order.begin(), order.end(), [&view](int i, int j) { return rootMoveBefore(view, i, j); });
  return order;
}

void sortRootLines(std::vector<RootLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const RootLine& a, const RootLine& b) { return a.score > b.score; });
}

}  // namespace pelgo
