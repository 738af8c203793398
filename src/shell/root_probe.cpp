/*
 * Turns a tablebase probe of the root into the progress-line word, with an empty path or failed
 * probe giving "miss".
 */
#include "shell/root_probe.h"

#include "tablebase/orvant_tablebase.h"

namespace pelgo {

std::string rootTablebaseWord(const std::string& path, const Position& root) {
  if (path.empty()) return "miss";
  TablebaseHit hit{};
  if (!probeOrvantTablebase(path, root, hit)) return "miss";
  return hit.result > 0 ? "win" : hit.result < 0 ? "loss" : "draw";
}

}  // namespace pelgo
