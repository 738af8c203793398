// The order in which a lane visits its root moves. The root keeps no table move of its
// own: the last iteration's best move and scores order the moves, and a static key
// orders what they leave tied.
#include <algorithm>
#include <numeric>

#include "board/movegen.h"
#include "search/move_traits.h"
#include "search/root_driver.h"

namespace pelgo {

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
    table[m.from][m.to] = quietGivesCapture(root, m) ? 1 : 0;
  }
}

std::int32_t rootStaticKey(const Move& m, const Search& lane, Color side, const RootGivesCapture& table) {
  if (m.capCount > 0) {
    return kCaptureOrderBase + 100 * capturedMaterial(m) + 10 * m.capCount + (m.promote ? kCapturePromotionBonus : 0);
  }
  if (m.promote) return kQuietPromotionOrder;
  std::int32_t key = lane.history[moverKind(m, side)][m.from][m.to];
  // A step next to promotion earns its bonus instead of, not on top of, the threat bonus.
  if (isNearPromotionStep(m, side)) return key + kNearPromotionBonus;
  if (table[m.from][m.to]) key += kGivesCaptureBonus;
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
