// "setoption": every option's accepted value and what a change resets.
#include <algorithm>
#include <ostream>
#include <vector>

#include "eval/eval.h"
#include "eval/nnue.h"
#include "shell/options.h"
#include "shell/text.h"
#include "shell/uci.h"

namespace pelgo {
namespace {

// Only exact "true" or "1" turn a switch on; "True" or "yes" turn it off.
bool checkValue(const std::string& value) { return value == "true" || value == "1"; }

// Joins words[from, to) with single spaces; empty when from >= to.
std::string joinWords(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (!text.empty()) text += ' ';
    text += words[i];
  }
  return text;
}

// A draw rule changes what positions are worth: stored scores and cached evaluations of
// every lane become stale.
void changeDrawRule(Search& search, bool EvalParams::*flag, bool value) {
  // An unchanged value keeps the hash table and the evaluation caches.
  if (search.evalParams.*flag == value) return;
  search.clearHash();
  search.clearEvalCache();
  for (auto& lane : search.helperLanes) lane->clearEvalCache();
  search.evalParams.*flag = value;
}

}  // namespace

void UciShell::applyHashSize(std::uint64_t mb, std::ostream* out) {
  hashMb = mb;
  search.setHashMb(mb);
  // The table shrinks by halves when the system cannot give the size asked for; the
  // engine goes on with what it got and says so.
  const std::uint64_t gotMb = search.mainTT.cellCount * sizeof(TT::Cell) >> 20;
  // mb rounded down to a power of two: 100 gives 64. The notice appears only when the table got
  // less than that. mb must be at least 1, since __builtin_clzll of zero is undefined.
  const std::uint64_t wantedMb = std::uint64_t(1) << (63 - __builtin_clzll(mb));
  if (out && gotMb < wantedMb)
    emitLine("info string Hash " + std::to_string(mb) + " MB not available, using " + std::to_string(gotMb) + " MB",
             *out);
}

void UciShell::cmdSetOption(const std::string& rest, std::ostream& out) {
  const std::vector<std::string> words = tokenize(rest);
  // Fewer than four words are ignored, so "name Ponder" with no value changes nothing.
  if (words.size() < 4) return;

  // "name" is optional. Names and values may span several words: "name Tablebase Path value a b"
  // gives name "Tablebase Path" and value "a b". Runs of whitespace inside them become single
  // spaces.
  const std::size_t nameStart = words[0] == "name" ? 1 : 0;
  std::size_t valueAt = nameStart;
  while (valueAt < words.size() && words[valueAt] != "value") ++valueAt;
  const std::string name = joinWords(words, nameStart, valueAt);
  const std::string value = valueAt < words.size() ? joinWords(words, valueAt + 1, words.size()) : std::string();

  if (name == "Hash") {
    // A missing, zero or negative size becomes 1 MB.
    applyHashSize(std::max<std::int64_t>(1, leadingInt32(value)), &out);
  } else if (name == "Threads") {
    search.setThreads(std::clamp(leadingInt32(value), 1, 512));
  } else if (name == "MultiPV") {
    multiPv = std::clamp(leadingInt32(value), 1, 24);
  } else if (name == "NoAdvanceDraw") {
    changeDrawRule(search, &EvalParams::noAdvanceDraw, checkValue(value));
  } else if (name == "RepetitionDraw") {
    changeDrawRule(search, &EvalParams::repetitionDraw, checkValue(value));
  } else if (name == "TacticalBudget") {
    search.setTacticalBudget(std::max(0, leadingInt32(value)));
  } else if (name == "LmrClamp") {
    search.setLmrClamp(checkValue(value));
  } else if (name == "EvalFile") {
    // The search is reset only after a successful load; a failed load keeps the current network.
    if (nnue::loadFile(value)) {
      search.newGame();
      out << "info string NNUE loaded: " << value << '\n';
    } else {
      out << "info string NNUE load FAILED: " << value << '\n';
    }
    out.flush();
  } else if (name == "UseNNUE") {
    nnue::setEnabled(checkValue(value));
    search.newGame();
  } else if (name == "SharedTT") {
    search.setSharedTT(checkValue(value));
  } else if (name == "LaneDiversity") {
    search.laneDiversity = std::clamp(leadingInt32(value), 0, 100);
  } else if (name == "NnueScale") {
    nnue::setScalePercent(leadingInt32(value));
    search.newGame();
  } else if (name == "NnueBlend") {
    nnue::setBlendPercent(leadingInt32(value));
    search.newGame();
  } else if (name == "TablebasePath") {
    // The hash table is cleared only when the path really changes.
    if (value != search.tablebasePath) {
      search.clearHash();
      search.tablebasePath = value;
    }
  } else if (name == "EvalNoise") {
    setEvalNoise(leadingInt32(value));
    search.newGame();
  } else if (name == "NoiseSeed") {
    setEvalNoiseSeed(leadingUint64(value));
    search.newGame();
  }
  // "Ponder" and unknown names change nothing.
}

}  // namespace pelgo
