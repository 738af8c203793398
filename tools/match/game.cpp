/*
 * Turns the board rules into game results and keeps one game's history. positionVerdict judges a
 * bare position. Game holds the start position, the current one, the moves played and one hash per
 * position. Both play overloads end in play(Move), which keeps the hash list one entry longer than
 * the move list. verdict checks the position rules first, then repetition, then the length limit.
 */
#include "match/game.h"

#include <algorithm>

#include "board/movegen.h"

namespace pelgo::match {

const char* reasonText(Reason r) {
  switch (r) {
    case Reason::None: return "none";
    case Reason::NoPieces: return "no pieces";
    case Reason::NoMoves: return "no legal move";
    case Reason::NoAdvance: return "no-advance draw";
    case Reason::Repetition: return "repetition";
    case Reason::OnePieceEach: return "one piece each";
    case Reason::MaxLength: return "maximum length";
    case Reason::TimeLoss: return "time loss";
    case Reason::IllegalMove: return "illegal move";
    case Reason::Crash: return "crash";
    case Reason::Timeout: return "timeout";
    case Reason::ProtocolError: return "protocol error";
  }
  // Values outside the named enumerators fall through to here.
  return "?";
}

const char* resultText(Result r) {
  switch (r) {
    case Result::WhiteWins: return "1-0";
    case Result::BlackWins: return "0-1";
    case Result::Draw: return "1/2-1/2";
    case Result::None: break;
  }
  return "*";
}

Verdict positionVerdict(const Position& pos) {
  const Color us = pos.side;
  // A side without pieces has lost; after a move that is always the side to move, but
  // a position text can describe either.
  if (!pos.pieces(White)) return {Result::BlackWins, Reason::NoPieces};
  if (!pos.pieces(Black)) return {Result::WhiteWins, Reason::NoPieces};

  // The legal-move generator is handed a copy because pos is const here.
  Position copy = pos;
  MoveList legal;
  generateLegalMoves(copy, legal);
  if (legal.count == 0) return {lossFor(us), Reason::NoMoves};

  // Checked after the no-move test, so a side left without moves at the limit loses rather than
  // draws. A counter of 32 draws; 31 does not.
  if (pos.noAdvance > kNoAdvanceLimit) return {Result::Draw, Reason::NoAdvance};

  const bool onePieceEach = __builtin_popcountll(pos.pieces(White)) == 1 &&
                            __builtin_popcountll(pos.pieces(Black)) == 1;
  // moves[0] exists because a count of 0 has already returned.
  if (onePieceEach && legal.moves[0].capCount == 0)  // captures are compulsory: all or none
    return {Result::Draw, Reason::OnePieceEach};
  return {};
}

bool Game::reset(const std::string& fenText) {
  Position p;
  if (!p.fromFen(fenText)) return false;
  reset(p);
  return true;
}

void Game::reset(const Position& start) {
  start_ = start;
  pos_ = start;
  moves_.clear();
  // Seeding the list with the start hash gives it plies() + 1 entries from here on.
  hashes_.assign(1, start.hash);
}

bool Game::play(const std::string& token) {
  MoveList legal;
  generateLegalMoves(pos_, legal);
  for (int i = 0; i < legal.count; ++i) {
    if (moveMatchesString(legal.moves[i], token)) {
      play(legal.moves[i]);
      return true;
    }
  }
  return false;
}

void Game::play(const Move& legalMove) {
  pos_.make(legalMove);
  moves_.push_back(legalMove);
  hashes_.push_back(pos_.hash);
}

int Game::occurrences() const {
  // The current position's own entry is counted, so a fresh position gives 1 and a third visit
  // gives 3.
  return static_cast<int>(std::count(hashes_.begin(), hashes_.end(), pos_.hash));
}

Verdict Game::verdict(int maxPlies) const {
  const Verdict v = positionVerdict(pos_);
  if (v.over()) return v;
  // Reached only when the position rules found no result, so a win by those rules takes precedence
  // over a repetition draw.
  if (occurrences() >= kRepetitionCount) return {Result::Draw, Reason::Repetition};
  // A maxPlies of 0 or less turns the length limit off.
  if (maxPlies > 0 && plies() >= maxPlies) return {Result::Draw, Reason::MaxLength};
  return {};
}

}  // namespace pelgo::match
