/*
 * Plays the games of a match and turns their records into text. runMatch hands game numbers to
 * worker threads through an atomic counter. Each worker owns two Engine objects kept across its
 * games and calls playGame for each number. playGame sends positionLine and goLine before every
 * move, charges each reply's time to the mover's clock, and ends the game on a rule verdict or the
 * first fault. A mutex guards the running tally, the game file and standard output; summarize and
 * formatSummary then work on the finished records.
 */
#include "match/match.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace pelgo::match {
namespace {

// Milliseconds an engine gets to exit after being asked to quit, both before a restart and when a
// worker ends.
constexpr int kQuitGraceMs = 1000;

// Gives the column of a fault in MatchSummary::faults and in formatSummary's fault names. It
// returns -1 for reasons that end games by rule, which are charged to no one.
int faultIndex(Reason r) {
  switch (r) {
    case Reason::TimeLoss: return 0;
    case Reason::IllegalMove: return 1;
    case Reason::Crash: return 2;
    case Reason::Timeout: return 3;
    case Reason::ProtocolError: return 4;
    default: return -1;
  }
}

// Called only for replies that are not Ok; any status besides Timeout and Crash counts as a
// protocol error.
Reason reasonFor(ReplyStatus s) {
  switch (s) {
    case ReplyStatus::Timeout: return Reason::Timeout;
    case ReplyStatus::Crash: return Reason::Crash;
    default: return Reason::ProtocolError;
  }
}

// The start position in the same text form loadOpenings writes, so positionLine can recognise it
// by comparing text.
std::string startFen() { return Position::initial().toFen(); }

Color colorOfEngine(const GameRecord& g, int engine) {
  return engine == g.whiteEngine ? White : Black;
}

std::string signedText(double v, int decimals) {
  if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
  // Values that would print as zero at this precision become exactly 0. So -0.03 with one decimal
  // (below 0.05) prints "+0.0" rather than "-0.0".
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;  // no "-0.0"
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(decimals);
  o << (v >= 0 ? "+" : "") << v;
  return o.str();
}

// Gives, for example, "+12.3 +/- 8.4". The margin is printed unsigned, and an infinite margin as
// "inf".
std::string eloText(const EloEstimate& e) {
  std::ostringstream o;
  o << signedText(e.elo, 1) << " +/- ";
  if (std::isinf(e.margin)) {
    o << "inf";
  } else {
    o.setf(std::ios::fixed);
    o.precision(1);
    o << e.margin;
  }
  return o.str();
}

// A tag value with its quotes and backslashes escaped, as game files write them.
std::string tagValue(const std::string& text) {
  // Puts a backslash before each quote and backslash, so a"b becomes a\"b and the tag's closing
  // quote stays the only unescaped one.
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

double engine1Points(const GameRecord& g) {
  switch (g.verdict.result) {
    case Result::Draw: return 0.5;
    case Result::WhiteWins: return g.whiteEngine == 0 ? 1.0 : 0.0;
    case Result::BlackWins: return g.whiteEngine == 0 ? 0.0 : 1.0;
    // Result::None falls through to half a point. summarize skips such games before calling this,
    // but runMatch's running tally counts them as draws.
    case Result::None: break;
  }
  return 0.5;
}

std::string positionLine(const Game& game) {
  const std::string fen = game.start().toFen();
  std::string line = "position ";
  // Compares text, so a start given as a position text equal to the initial one is still sent as
  // "startpos".
  if (fen == startFen()) {
    line += "startpos";
  } else {
    line += "fen ";
    line += fen;
  }
  // Sends the whole move list from the start every time, as in "position startpos moves <m1>
  // <m2>".
  if (!game.moves().empty()) {
    line += " moves";
    for (const Move& m : game.moves()) {
      line += ' ';
      line += moveToString(m);
    }
  }
  return line;
}

std::string goLine(const Limits& limits, const long long clockMs[2]) {
  std::ostringstream o;
  o << "go";
  if (limits.clock()) {
    // The engine reads a clock below 1 ms as no clock at all and would search without a
    // time limit; a side that has run slightly over (within the margin) still gets 1 ms.
    o << " wtime " << std::max(1LL, clockMs[White]) << " btime " << std::max(1LL, clockMs[Black])
      << " winc " << limits.incMs << " binc " << limits.incMs;
  }
  // Each limit above 0 is appended, so limits combine: --tc 10+0.1 with --depth 8 ends in "winc
  // 100 binc 100 depth 8".
  if (limits.movetimeMs > 0) o << " movetime " << limits.movetimeMs;
  if (limits.depth > 0) o << " depth " << limits.depth;
  if (limits.nodes > 0) o << " nodes " << limits.nodes;
  return o.str();
}

GameRecord playGame(Engine engines[2], const MatchSettings& settings, int index,
                    const std::string& opening) {
  GameRecord rec;
  rec.index = index;
  rec.opening = opening;
  // Even numbers give engine 1 white and odd numbers engine 2, so games 2k and 2k + 1 swap colours
  // on one opening.
  rec.whiteEngine = index % 2 == 0 ? 0 : 1;
  Game game;
  // An opening text that does not parse falls back to the start position instead of ending the
  // game.
  if (!game.reset(opening)) game.reset(Position::initial());
  rec.start = game.start();
  const Limits& limits = settings.limits;
  long long clock[2] = {limits.baseMs, limits.baseMs};  // by colour

  // An engine that lost by a fault gets a fresh process for its next game, even when it
  // is still answering: whatever put it wrong may still be in its state.
  auto lose = [&](int engine, Reason reason, const std::string& detail) {
    rec.verdict = {lossFor(colorOfEngine(rec, engine)), reason};
    rec.culprit = engine;
    rec.detail = detail;
    engines[engine].kill();
  };
  auto finish = [&]() {
    rec.clockLeftMs[White] = clock[White];
    rec.clockLeftMs[Black] = clock[Black];
    return rec;
  };

  // Engine 1 is set up before engine 2, so a start-up fault of engine 1 loses the game with no
  // moves before engine 2 is touched.
  for (int e = 0; e < 2; ++e) {
    // With restart set, each engine is asked to quit first. Any engine not healthy, after that or
    // after a kill in an earlier game, is started again here.
    if (settings.restart) engines[e].quit(kQuitGraceMs);
    if (!engines[e].healthy()) {
      const SearchReply r =
          engines[e].start(settings.engines[e], settings.stderrFd, settings.startTimeoutMs);
      if (r.status != ReplyStatus::Ok) {
        lose(e, reasonFor(r.status), "start-up: " + r.detail);
        return finish();
      }
    }
    const SearchReply r = engines[e].newGame(settings.startTimeoutMs);
    if (r.status != ReplyStatus::Ok) {
      lose(e, reasonFor(r.status), "new game: " + r.detail);
      return finish();
    }
  }

  for (;;) {
    const Verdict v = game.verdict(settings.maxPlies);
    if (v.over()) {
      rec.verdict = v;
      return finish();
    }
    const Color side = game.position().side;
    // Maps the side to move to an engine: with whiteEngine 1, White's moves go to index 1.
    const int e = rec.whiteEngine == 0 ? (side == White ? 0 : 1) : (side == White ? 1 : 0);
    // With a clock, the allowance is what is left plus the margin, never below 0: 2000 ms left and
    // a 100 ms margin allow 2100 ms. Without a clock, it is the move timeout plus any move time,
    // for example 30000 + 500.
    const long long allowedMs =
        limits.clock() ? std::max(0LL, clock[side] + settings.timeMarginMs)
                       : settings.moveTimeoutMs + limits.movetimeMs;
    const SearchReply reply = engines[e].search(positionLine(game), goLine(limits, clock), allowedMs);

    // A move is late exactly when the time charged to it is over its allowance, whether
    // the runner gave up on it or read it at the last moment: with a clock, exactly when
    // the clock went past the margin.
    const bool answered = reply.status == ReplyStatus::Ok;
    if (answered || reply.status == ReplyStatus::Timeout) {
      // Timed-out replies are charged too. Example: 50 ms left and a 100 ms margin allow 150 ms. A
      // move taking 120 ms leaves the clock at -70 and is still on time; with no increment, the
      // next go line gives that side 1 ms.
      if (limits.clock()) clock[side] -= reply.elapsedMs;
      if (reply.elapsedMs > allowedMs) {
        lose(e, limits.clock() ? Reason::TimeLoss : Reason::Timeout,
             (answered ? "took " : "no move in ") + std::to_string(reply.elapsedMs) + " ms (" +
                 std::to_string(allowedMs) + " ms allowed)");
        return finish();
      }
    }
    // Only crashes, protocol failures and timeouts still within the allowance get here; each loses
    // with the reason from reasonFor.
    if (!answered) {
      lose(e, reasonFor(reply.status), reply.detail);
      return finish();
    }
    // The increment is credited after an on-time answer but before the move is checked, so an
    // illegal move still leaves it in clockLeftMs.
    if (limits.clock()) clock[side] += limits.incMs;
    if (!game.play(reply.move)) {
      lose(e, Reason::IllegalMove, "bestmove " + reply.move);
      return finish();
    }
    // Stores the move as Game recorded it, with the engine index and time charged; reply keeps the
    // engine's reported score, depth and nodes.
    rec.moves.push_back({game.moves().back(), e, reply.elapsedMs, reply});
  }
}

MatchSummary summarize(const std::vector<GameRecord>& games) {
  MatchSummary s;
  std::vector<const GameRecord*> byIndex;
  for (const GameRecord& g : games) {
    // Games without a verdict are left out of every count and of the pairs.
    if (!g.verdict.over()) continue;
    ++s.games;
    const double p = engine1Points(g);
    if (p == 1.0) ++s.wins;
    else if (p == 0.0) ++s.losses;
    else ++s.draws;
    const int f = faultIndex(g.verdict.reason);
    // A fault is charged to the culprit only; a rule ending, or a fault with no culprit, adds
    // nothing here.
    if (f >= 0 && g.culprit >= 0) ++s.faults[g.culprit][f];
    switch (g.verdict.reason) {
      case Reason::Repetition: ++s.drawsBy[0]; break;
      case Reason::NoAdvance: ++s.drawsBy[1]; break;
      case Reason::OnePieceEach: ++s.drawsBy[2]; break;
      case Reason::MaxLength: ++s.drawsBy[3]; break;
      case Reason::NoPieces: ++s.decisiveBy[0]; break;
      case Reason::NoMoves: ++s.decisiveBy[1]; break;
      default: break;
    }
    byIndex.push_back(&g);
    for (const MoveRecord& m : g.moves) {
      // Only replies with a node count (nodes not negative) enter the search figures, so mean
      // depth and node rate cover the same moves.
      if (m.reply.nodes < 0 || m.engine < 0 || m.engine > 1) continue;
      ++s.searches[m.engine];
      s.nodes[m.engine] += m.reply.nodes;
      s.searchMs[m.engine] += m.ms;
      s.depthSum[m.engine] += m.reply.depth;
    }
  }
  // A pair is the two games of one opening: numbers 2k and 2k + 1.
  std::sort(byIndex.begin(), byIndex.end(),
            [](const GameRecord* a, const GameRecord* b) { return a->index < b->index; });
  // After sorting, a pair counts only when game 2k is directly followed by 2k + 1. If 2k + 1 is
  // missing, 2k is passed over and the loop moves on by one.
  for (std::size_t i = 0; i + 1 < byIndex.size(); ++i) {
    const GameRecord& a = *byIndex[i];
    const GameRecord& b = *byIndex[i + 1];
    if (a.index % 2 == 0 && b.index == a.index + 1) {
      // The pair's points, doubled, pick the bucket: a win and a draw give 1.5, times 2 is 3, so
      // pairs[3].
      ++s.pairs[static_cast<int>(std::lround(2 * (engine1Points(a) + engine1Points(b))))];
      ++i;
    }
  }
  s.trinomial = trinomialElo(s.wins, s.draws, s.losses);
  s.pentanomial = pentanomialElo(s.pairs);
  return s;
}

std::string formatSummary(const MatchSummary& s, const std::string names[2]) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  const int pairCount = s.pairs[0] + s.pairs[1] + s.pairs[2] + s.pairs[3] + s.pairs[4];
  o << "Match " << names[0] << " vs " << names[1] << ": " << s.games << " games\n";
  o.precision(2);
  o << "  " << names[0] << ": wins " << s.wins << ", draws " << s.draws << ", losses "
    << s.losses << ", score "
    << (s.games ? 100.0 * (s.wins + 0.5 * s.draws) / s.games : 0.0) << "%\n";
  o.precision(1);
  if (s.games > 0) {
    // The pentanomial line needs at least one complete pair; the trinomial line needs only one
    // counted game.
    if (pairCount > 0) {
      o << "  Elo " << eloText(s.pentanomial) << " (95%, pentanomial, " << pairCount
        << " pairs), LOS " << 100.0 * s.pentanomial.los << "%\n";
    }
    o << "  Elo " << eloText(s.trinomial) << " (95%, trinomial), LOS "
      << 100.0 * s.trinomial.los << "%\n";
  }
  if (pairCount > 0) {
    o << "  pairs by points 0 / 0.5 / 1 / 1.5 / 2: " << s.pairs[0] << " / " << s.pairs[1]
      << " / " << s.pairs[2] << " / " << s.pairs[3] << " / " << s.pairs[4] << "\n";
  }
  o << "  wins by no pieces " << s.decisiveBy[0] << ", by no legal move " << s.decisiveBy[1]
    << "\n";
  o << "  draws by repetition " << s.drawsBy[0] << ", no-advance " << s.drawsBy[1]
    << ", one piece each " << s.drawsBy[2] << ", maximum length (adjudicated) " << s.drawsBy[3]
    << "\n";
  for (int e = 0; e < 2; ++e) {
    if (s.searches[e] == 0) continue;
    // Timed by the runner from its position line to "bestmove", so the engine's set-up of
    // the position and the start-up costs of a search count.
    o << "  " << names[e] << ": " << s.searches[e] << " searches, "
      << static_cast<long long>(s.searchMs[e] > 0 ? 1000.0 * s.nodes[e] / s.searchMs[e] : 0.0)
      << " nodes per second, mean depth " << double(s.depthSum[e]) / s.searches[e] << "\n";
  }
  // The three checks rule out a zero divisor. A value above 1 means engine 1 searched more nodes
  // per millisecond.
  if (s.nodes[1] > 0 && s.searchMs[0] > 0 && s.searchMs[1] > 0) {
    o.precision(2);
    o << "  node rate " << names[0] << " / " << names[1] << ": "
      << (double(s.nodes[0]) / s.searchMs[0]) / (double(s.nodes[1]) / s.searchMs[1]) << "\n";
  }
  static const char* kFaultNames[5] = {"time losses", "illegal moves", "crashes", "timeouts",
                                       "protocol errors"};
  for (int e = 0; e < 2; ++e) {
    o << "  " << names[e] << ":";
    for (int f = 0; f < 5; ++f) o << (f ? ", " : " ") << kFaultNames[f] << " " << s.faults[e][f];
    o << "\n";
  }
  return o.str();
}

std::string formatGame(const GameRecord& g, const std::string names[2]) {
  std::ostringstream o;
  o << "[Game \"" << g.index + 1 << "\"]\n";
  o << "[White \"" << tagValue(names[g.whiteEngine]) << "\"]\n";
  o << "[Black \"" << tagValue(names[1 - g.whiteEngine]) << "\"]\n";
  o << "[Opening \"" << g.start.toFen() << "\"]\n";
  o << "[Result \"" << resultText(g.verdict.result) << "\"]\n";
  o << "[Termination \"" << reasonText(g.verdict.reason);
  if (g.culprit >= 0) o << " by " << tagValue(names[g.culprit]);
  o << "\"]\n";
  if (!g.detail.empty()) o << "[Detail \"" << tagValue(g.detail) << "\"]\n";
  o << "[Plies \"" << g.moves.size() << "\"]\n\n";
  std::string line;
  Color side = g.start.side;
  int number = 1;
  auto put = [&](const std::string& word) {
    // Words are joined by single spaces, and the line is flushed before a word that would take it
    // past 79 characters. A longer word still gets a line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > 79) {
      o << line << "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  };
  for (std::size_t i = 0; i < g.moves.size(); ++i) {
    // When Black moves first, the text opens with "1..." and the number rises after each Black
    // move, as in "1... <m> 2. <m> <m>".
    if (side == White) put(std::to_string(number) + ".");
    else if (i == 0) put(std::to_string(number) + "...");
    put(moveToString(g.moves[i].move));
    if (side == Black) ++number;
    side = side == White ? Black : White;
  }
  put(resultText(g.verdict.result));
  o << line << "\n\n";
  return o.str();
}

std::vector<GameRecord> runMatch(const MatchSettings& settings) {
  const std::vector<std::string> openings =
      settings.openings.empty() ? std::vector<std::string>{startFen()} : settings.openings;
  const int pairs = settings.pairs > 0 ? settings.pairs : static_cast<int>(openings.size());
  const int total = 2 * pairs;
  std::vector<GameRecord> records(total);

  std::ofstream gamesOut;
  if (!settings.gamesFile.empty()) gamesOut.open(settings.gamesFile, std::ios::trunc);
  const std::string names[2] = {settings.engines[0].name, settings.engines[1].name};

  std::atomic<int> next{0};
  std::mutex lock;
  int done = 0, wins = 0, draws = 0, losses = 0;
  auto worker = [&]() {
    Engine engines[2];
    for (;;) {
      const int i = next.fetch_add(1);
      if (i >= total) break;
      // Game i uses opening (i / 2) % count, so both games of a pair share one and extra pairs
      // cycle. With 3 openings, games 6 and 7 use opening 0 again.
      GameRecord rec = playGame(engines, settings, i, openings[(i / 2) % openings.size()]);
      // The lock is held through the game file, the progress line and the store into records, so
      // output never interleaves. records is sized up front, and each index is written only by the
      // worker that drew it.
      std::lock_guard<std::mutex> guard(lock);
      const double p = engine1Points(rec);
      (p == 1.0 ? wins : p == 0.0 ? losses : draws) += 1;
      ++done;
      // Games are written in the order they finish, not by number, and flushed after each one.
      if (gamesOut.is_open()) gamesOut << formatGame(rec, names) << std::flush;
      if (settings.progress) {
        std::cout << "game " << i + 1 << " (" << done << "/" << total << "): "
                  << names[rec.whiteEngine] << " - " << names[1 - rec.whiteEngine] << " "
                  << resultText(rec.verdict.result) << " (" << reasonText(rec.verdict.reason)
                  << (rec.culprit >= 0 ? " by " + names[rec.culprit] : std::string()) << ", "
                  << rec.moves.size() << " plies)  " << names[0] << " +" << wins << " ="
                  << draws << " -" << losses << std::endl;
      }
      records[i] = std::move(rec);
    }
    for (Engine& e : engines) e.quit(kQuitGraceMs);
  };
  // Starts no more threads than games, and at least one even when concurrency is 0 or less.
  const int threads = std::max(1, std::min(settings.concurrency, total));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  return records;
}

bool loadOpenings(const std::string& path, std::vector<std::string>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Every line is counted, skipped ones included, so an error names the file's real line.
    ++number;
    // Spaces, tabs and carriage returns are trimmed, so indented lines and CRLF endings load.
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    const std::string text = line.substr(first, last - first + 1);
    Position p = Position::initial();
    if (text != "startpos" && !p.fromFen(text)) {
      error = path + ":" + std::to_string(number) + ": not a position: " + text;
      return false;
    }
    if (positionVerdict(p).over()) {
      error = path + ":" + std::to_string(number) + ": the game is already over: " + text;
      return false;
    }
    // Stored in the engine's own form: "startpos" becomes the initial position text, which
    // positionLine turns back into "startpos".
    out.push_back(p.toFen());
  }
  return true;
}

}  // namespace pelgo::match
