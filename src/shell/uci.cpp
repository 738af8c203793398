/*
 * Turns protocol lines into UciShell actions and implements the commands that run on the protocol
 * thread: position and history setup, board printing, tablebase probes and perft. handleLine trims
 * the line, splits off the first space-separated word, looks it up in kCommands and calls the
 * handler. Almost every command first calls stopSearch(false, ...), so the position and search
 * state never change under the worker thread and the interrupted search prints no bestmove. run
 * sizes the hash table and loads the network once, then feeds lines until "quit" or end of input.
 */
#include "shell/uci.h"

#include <chrono>
#include <istream>
#include <ostream>
#include <vector>

#include "board/movegen.h"
#include "eval/eval.h"
#include "eval/nnue.h"
#include "shell/options.h"
#include "tablebase/orvant_tablebase.h"
#include "shell/text.h"

namespace pelgo {
namespace {

// Unknown stands for every word missing from kCommands; handleLine ignores such lines.
enum class Command {
  Uci,
  IsReady,
  UciNewGame,
  Position,
  SetHistory,
  SetOption,
  Go,
  Stop,
  PonderHit,
  Book,
  Print,
  Perft,
  Tablebase,
  TablebaseRaw,
  Quit,
  Unknown,
};

// The deepest "perft" the shell runs; a larger depth is ignored like an unreadable one.
// No such count could ever finish, and the bound keeps the memory of the levels walked
// below a megabyte.
constexpr std::int32_t kMaxPerftDepth = 10000;

struct CommandEntry {
  const char* word;
  Command command;
};

// Exact, case-sensitive command words; "d" and "print" both map to Print.
constexpr CommandEntry kCommands[] = {
    {"uci", Command::Uci},
    {"isready", Command::IsReady},
    {"ucinewgame", Command::UciNewGame},
    {"position", Command::Position},
    {"sethistory", Command::SetHistory},
    {"setoption", Command::SetOption},
    {"go", Command::Go},
    {"stop", Command::Stop},
    {"ponderhit", Command::PonderHit},
    {"book", Command::Book},
    {"d", Command::Print},
    {"print", Command::Print},
    {"perft", Command::Perft},
    {"tb", Command::Tablebase},
    {"tbraw", Command::TablebaseRaw},
    {"quit", Command::Quit},
};

// A linear scan where the first exact match wins, so "Go" or "go\t" gives Unknown.
Command lookupCommand(const std::string& word) {
  for (const CommandEntry& e : kCommands)
    if (word == e.word) return e.command;
  return Command::Unknown;
}

}  // namespace

// ponderLimits starts as a depth-only limit with no move time and no node limit.
UciShell::UciShell() : position(Position::initial()), hashMb(kDefaultHashMb) {
  ponderLimits = SearchLimits{kDefaultSearchDepth, 0, 0};
}

// The worker is joined before the master search it runs goes away.
UciShell::~UciShell() = default;

// The lock keeps info lines from the worker thread and replies from the protocol thread from
// interleaving within a line.
void UciShell::emitLine(const std::string& text, std::ostream& out) {
  std::lock_guard<std::mutex> lock(outputMutex);
  out << text << '\n';
  out.flush();
}

int UciShell::run(std::istream& in, std::ostream& out) {
  // A null stream means a smaller table than asked for is taken silently at start-up.
  applyHashSize(hashMb, nullptr);
  // The embedded network is loaded only if no network is available yet.
  if (!nnue::available()) nnue::loadEmbedded();

  std::string raw;
  while (std::getline(in, raw)) {
    if (!handleLine(raw, out)) return 0;
  }
  // At end of input without "quit", a running search is stopped without a bestmove line.
  stopSearch(false, out);
  return 0;
}

bool UciShell::handleLine(const std::string& raw, std::ostream& out) {
  const std::string line = trim(raw);
  if (line.empty()) return true;

  // Only a plain space ends the command word: "go\tdepth 3" is one unknown word.
  const std::size_t space = line.find(' ');
  const std::string word = space == std::string::npos ? line : line.substr(0, space);
  // For "position startpos moves e2e4", word is "position" and rest is "startpos moves e2e4".
  const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space + 1));

  switch (lookupCommand(word)) {
    case Command::Uci:
      cmdUci(out);
      break;
    case Command::IsReady:
      emitLine("readyok", out);
      break;
    case Command::UciNewGame:
      stopSearch(false, out);
      search.newGame();
      position = Position::initial();
      break;
    case Command::Position:
      stopSearch(false, out);
      cmdPosition(rest);
      break;
    case Command::SetHistory:
      stopSearch(false, out);
      cmdSetHistory(rest);
      break;
    case Command::SetOption:
      stopSearch(false, out);
      cmdSetOption(rest, out);
      break;
    case Command::Go:
      cmdGo(rest, out);
      break;
    case Command::Stop:
      // Only "stop" emits the pending bestmove; it also ends pondering, so a later "ponderhit"
      // does nothing.
      stopSearch(true, out);
      pondering = false;
      break;
    case Command::PonderHit:
      cmdPonderHit(out);
      break;
    case Command::Print:
      stopSearch(false, out);
      cmdPrintBoard(out);
      break;
    case Command::Perft: {
      stopSearch(false, out);
      // "perft 5 x" gives 5 and text without a number gives 0. A depth above the bound also
      // becomes 0, and cmdPerft then lists each root move with count 1.
      const std::int32_t depth = leadingInt32(rest);
      cmdPerft(depth <= kMaxPerftDepth ? depth : 0, out);
      break;
    }
    case Command::Quit:
      stopSearch(false, out);
      // Returning false makes run stop reading lines.
      return false;
    case Command::Book:
      stopSearch(false, out);
      cmdBook(rest, out);
      break;
    case Command::Tablebase:
    case Command::TablebaseRaw:
      stopSearch(false, out);
      // Both words share one handler; the flag chooses the raw probe.
      cmdTablebase(lookupCommand(word) == Command::TablebaseRaw, out);
      break;
    case Command::Unknown:
      break;
  }
  return true;
}

// The whole reply is written under a single lock, so a worker's info line cannot land inside the
// option listing.
void UciShell::cmdUci(std::ostream& out) {
  std::lock_guard<std::mutex> lock(outputMutex);
  out << "id name Pelgo Engine 3.1\n";
  out << "id author pelgo\n";
  for (const char* line : kOptionLines) out << line << '\n';
  if (nnue::available()) out << "info string NNUE network active (embedded)\n";
  out << "uciok\n";
  out.flush();
}

// Each legal move of the current position is tested with moveMatchesString and the first match
// wins; an illegal or malformed token gives false and leaves move untouched.
bool UciShell::parseMoveToken(const std::string& token, Move& move) {
  MoveList list;
  generateLegalMoves(position, list);
  for (int i = 0; i < list.count; ++i) {
    if (moveMatchesString(list.moves[i], token)) {
      move = list.moves[i];
      return true;
    }
  }
  return false;
}

void UciShell::cmdPosition(const std::string& rest) {
  const std::vector<std::string> words = tokenize(rest);
  // With no arguments, the position and the history stay as they were.
  if (words.empty()) return;

  std::size_t next = 0;
  if (words[0] == "startpos") {
    position = Position::initial();
    next = 1;
  } else if (words[0] == "fen") {
    std::string text;
    std::size_t i = 1;
    // At most four words after "fen" are joined, and the loop stops earlier at "moves": "fen A B C
    // moves x" gives "A B C" with next at "moves".
    for (; i < words.size() && i <= 4 && words[i] != "moves"; ++i) {
      if (!text.empty()) text += ' ';
      text += words[i];
    }
    Position parsed;
    // An unreadable FEN leaves both the position and the history unchanged.
    if (!parsed.fromFen(text)) return;
    position = parsed;
    next = i;
  }

  // With any other first word, next stays 0, so "position moves e2e4" plays moves on the current
  // position. A bare "moves" clears the history.
  if (next < words.size() && words[next] == "moves" && next + 1 < words.size()) {
    std::vector<std::uint64_t> history;
    for (std::size_t i = next + 1; i < words.size(); ++i) {
      Move move{};
      // Parsing stops at the first unmatched token; the moves before it stay played.
      if (!parseMoveToken(words[i], move)) break;
      // The hash is taken before each move, so the history holds the earlier positions but not the
      // current one.
      history.push_back(position.hash);
      position.make(move);
    }
    search.gameHistory = std::move(history);
  } else {
    search.gameHistory.clear();
  }
}

// Pieces are split on ';' and trimmed. The loop runs while start <= size so the last piece is
// read: "A;B" gives "A" then "B". Empty or unreadable pieces add nothing, and the result replaces
// the whole history.
void UciShell::cmdSetHistory(const std::string& rest) {
  std::vector<std::uint64_t> history;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(';', start);
    if (end == std::string::npos) end = rest.size();
    const std::string piece = trim(rest.substr(start, end - start));
    if (!piece.empty()) {
      Position parsed;
      if (parsed.fromFen(piece)) history.push_back(parsed.hash);
    }
    start = end + 1;
  }
  search.gameHistory = std::move(history);
}

void UciShell::cmdPrintBoard(std::ostream& out) {
  static const char kLetters[] = {'P', 'K', 'p', 'k', '.'};
  for (int row = 0; row < 8; ++row) {
    out << char('8' - row) << ' ';
    // Row 0 is printed as rank 8, so square file + 8*row puts square 0 at a8 and square 63 at h1.
    for (int file = 0; file < 8; ++file) out << ' ' << kLetters[position.at(static_cast<Square>(file + 8 * row))];
    out << '\n';
  }
  out << "    a b c d e f g h\n";
  out << "STM: " << (position.side == White ? "white" : "black") << "  halfmove: " << position.halfmove
      << "  noAdvance: " << int(position.noAdvance) << "  hash: 0x" << std::hex << position.hash << std::dec << '\n';
  // Always with both draw rules on, whatever the options say.
  out << "eval: " << evaluate(position, EvalParams{true, true}, -1) << " (from stm)\n";
  // std::dec was restored above, so later numbers print in decimal.
  out << "fen: " << position.toFen() << '\n';
  out.flush();
}

void UciShell::cmdTablebase(bool raw, std::ostream& out) {
  const char* name = raw ? "tbraw" : "tb";
  TablebaseHit hit{};
  const std::string& path = search.tablebasePath;
  // An empty path counts as a miss without any probe.
  const bool found =
      !path.empty() && (raw ? probeOrvantTablebaseRaw(path, position, hit) : probeOrvantTablebase(path, position, hit));
  if (found) {
    out << name << " file " << hit.file << " ordinal " << hit.ordinal << " value " << unsigned(hit.value)
        << " result " << (hit.result > 0 ? "win" : hit.result < 0 ? "loss" : "draw") << '\n';
  } else {
    out << name << " miss\n";
  }
  out.flush();
}

void UciShell::cmdPerft(int depth, std::ostream& out) {
  const auto started = std::chrono::steady_clock::now();
  MoveList list;
  generateLegalMoves(position, list);
  std::uint64_t total = 0;
  for (int i = 0; i < list.count; ++i) {
    const Move& m = list.moves[i];
    const Undo u = position.make(m);
    // Depth 1 or less counts each legal move as 1, so depths 0 and 1 print the same list. make and
    // unmake leave the position as it was.
    const std::uint64_t count = depth > 1 ? perft(position, depth - 1) : 1;
    position.unmake(m, u);
    out << moveToString(m) << ": " << count << '\n';
    total += count;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // The total is the sum of the per-move counts, and the time covers move generation and output.
  out << "\nNodes: " << total << "  Time: " << elapsed << " ms\n";
  out.flush();
}

}  // namespace pelgo
