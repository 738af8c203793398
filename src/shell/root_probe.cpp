#include "shell/root_probe.h"

namespace pelgo {

std::string rootTablebaseWord(const std::string& path, const Position& root) {
  (void)root;
  if (path.empty()) return "miss";
  // Tablebase probing joins with the tablebase reader.
  return "miss";
}

}  // namespace pelgo
