// One game as the runner keeps it: the position, the moves played, every position's
// hash, and the rules that end a game, applied the way the engine itself scores
// finished games so that a match never continues a game the engine believes is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace pelgo::match {

enum class Result { None, WhiteWins, BlackWins, Draw };

enum class Reason {
  None,
  NoPieces,       // the side to move has no piece left
  NoMoves,        // the side to move has pieces but no legal move
  NoAdvance,      // more than 31 plies without a capture or a forward man step
  Repetition,     // the same position with the same side to move a third time
  OnePieceEach,   // one piece against one, and the side to move cannot capture
  MaxLength,      // the runner's own length limit
  TimeLoss,       // a side used more time than its clock held
  IllegalMove,    // a move that is not legal here, or cannot be read
  Crash,          // the engine process ended
  Timeout,        // no answer within the move timeout
  ProtocolError,  // the engine did not follow the protocol
};

struct Verdict {
  Result result = Result::None;
  Reason reason = Reason::None;
  bool over() const { return result != Result::None; }
};

// Plies after which the no-advance rule draws: the counter must go above this.
constexpr int kNoAdvanceLimit = 31;
constexpr int kRepetitionCount = 3;

const char* reasonText(Reason r);
const char* resultText(Result r);  // "1-0", "0-1", "1/2-1/2", "*"

class Game {
 public:
  // False when the position text does not parse.
  bool reset(const std::string& fenText);
  void reset(const Position& start);

  const Position& position() const { return pos_; }
  const Position& start() const { return start_; }
  const std::vector<Move>& moves() const { return moves_; }
  int plies() const { return static_cast<int>(moves_.size()); }

  // Plays the first legal move whose text the token matches, as the engine's own shell
  // would read it. False, with nothing changed, when no legal move matches.
  bool play(const std::string& token);
  void play(const Move& legalMove);

  // How the game stands now: over by the rules, or over by length when maxPlies > 0
  // and that many plies were played, else Result::None.
  Verdict verdict(int maxPlies) const;

  // How many times the current position (pieces and side to move) has occurred.
  int occurrences() const;

 private:
  Position start_;
  Position pos_;
  std::vector<Move> moves_;
  std::vector<std::uint64_t> hashes_;  // every position so far, the current one last
};

// The winner when `loser` (the side that failed or was mated) loses.
inline Result lossFor(Color loser) {
  return loser == White ? Result::BlackWins : Result::WhiteWins;
}

// The rules alone, on a bare position with no history: used for tests and for
// rejecting finished positions in the opening generator.
Verdict positionVerdict(const Position& pos);

}  // namespace pelgo::match
