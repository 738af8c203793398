/*
 * Runs search.go with an empty info callback and copies out the final iteration's result, taking
 * the node count from search.nodes.
 */
#include "search/fixed_depth.h"

namespace pelgo {

FixedDepthResult searchFixedDepth(Search& search, const Position& root, const SearchLimits& limits) {
  const SearchInfo info = search.go(root, limits, InfoCallback{});
  FixedDepthResult result;
  result.depth = info.depth;
  result.score = info.score;
  result.bestMove = info.bestMove;
  result.pv = info.pv;
  result.nodes = search.nodes;
  return result;
}

}  // namespace pelgo
