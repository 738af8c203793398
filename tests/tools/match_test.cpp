// The runner against a stand-in engine: whole games, each kind of engine failure, the
// clocks, whole matches with several games at once, the command line and the opening
// generator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "board/movegen.h"
#include "match/match.h"
#include "match/openings.h"
#include "held_writes.h"

namespace pelgo::match {

// Readable failure messages.
inline void PrintTo(Reason r, std::ostream* os) { *os << reasonText(r); }
inline void PrintTo(Result r, std::ostream* os) { *os << resultText(r); }

namespace {

EngineConfig fake(const std::string& name, std::vector<std::pair<std::string, std::string>> options = {}) {
  return {PELGO_FAKE_ENGINE, name, std::move(options)};
}

MatchSettings baseSettings() {
  MatchSettings s;
  s.engines[0] = fake("one");
  s.engines[1] = fake("two");
  s.limits.depth = 1;
  s.maxPlies = 60;
  s.moveTimeoutMs = 2000;
  s.startTimeoutMs = 2000;
  s.progress = false;
  return s;
}

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/pelgo_match_test_" + std::to_string(::getpid()) +
         "_" + name;
}

const std::string kStart = "8/pppppppp/pppppppp/8/8/PPPPPPPP/PPPPPPPP/8 w 0 0";

bool isRuleEnd(Reason r) {
  return r == Reason::NoPieces || r == Reason::NoMoves || r == Reason::NoAdvance ||
         r == Reason::Repetition || r == Reason::OnePieceEach || r == Reason::MaxLength;
}

TEST(MatchGame, RandomGamesEndByTheRules) {
  // If the runner sent the engine a position other than its own, the stand-in would
  // sooner or later play a move the runner finds illegal.
  MatchSettings s = baseSettings();
  s.maxPlies = 400;
  s.engines[0] = fake("one", {{"Mode", "random"}, {"Seed", "11"}});
  s.engines[1] = fake("two", {{"Mode", "random"}, {"Seed", "12"}});
  Engine engines[2];
  std::set<Reason> endings;
  for (int index = 0; index < 6; ++index) {
    const GameRecord g = playGame(engines, s, index, kStart);
    ASSERT_TRUE(g.verdict.over());
    EXPECT_EQ(g.culprit, -1) << reasonText(g.verdict.reason) << " " << g.detail;
    EXPECT_TRUE(isRuleEnd(g.verdict.reason)) << reasonText(g.verdict.reason);
    EXPECT_EQ(g.whiteEngine, index % 2);
    endings.insert(g.verdict.reason);
    // Replaying the record reaches a position that the rules end the same way.
    Game replay;
    replay.reset(g.start);
    for (const MoveRecord& m : g.moves) ASSERT_TRUE(replay.play(moveToString(m.move)));
    EXPECT_EQ(replay.verdict(s.maxPlies).result, g.verdict.result);
  }
  for (Engine& e : engines) e.quit(1000);
}

struct FaultCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> options;  // for engine 2 (black)
  Reason reason;
  int pliesBefore;       // moves played before the fault
  const char* detailHas;  // text expected in the fault's detail
};

TEST(MatchGame, EngineFaultsLoseTheGame) {
  const FaultCase cases[] = {
      {"illegal", {{"Mode", "illegal"}}, Reason::IllegalMove, 1, "a1-h8"},
      {"unreadable", {{"Mode", "garbage"}}, Reason::IllegalMove, 1, "xyz"},
      {"null move", {{"Mode", "nullmove"}}, Reason::IllegalMove, 1, "0000"},
      {"bestmove alone", {{"Mode", "emptybest"}}, Reason::ProtocolError, 1, "without a move"},
      {"crash", {{"Mode", "crash"}}, Reason::Crash, 1, "signal 11"},
      {"clean exit", {{"Mode", "exit"}}, Reason::Crash, 1, "exit 0"},
      {"hang", {{"Mode", "hang"}}, Reason::Timeout, 1, "no move in"},
      {"no readyok", {{"Mode", "noready"}}, Reason::ProtocolError, 0, "readyok"},
      // A second bestmove for one search is caught before the next search, not taken
      // as that search's (then illegal) answer.
      {"double bestmove", {{"Mode", "doublebest"}}, Reason::ProtocolError, 3, "unrequested"},
      // The third search of engine 2 is the game's sixth ply.
      {"late crash", {{"Mode", "crash"}, {"At", "3"}}, Reason::Crash, 5, "signal"},
      {"late illegal", {{"Mode", "illegal"}, {"At", "3"}}, Reason::IllegalMove, 5, "a1-h8"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The healthy engine answers within the time-outs of baseSettings() however busy the
    // machine, and the hung one sleeps for an hour.
    MatchSettings s = baseSettings();
    s.engines[1].options = c.options;
    Engine engines[2];
    const auto t0 = Clock::now();
    const GameRecord g = playGame(engines, s, 0, kStart);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(g.verdict.result, Result::WhiteWins);
    EXPECT_EQ(g.verdict.reason, c.reason) << reasonText(g.verdict.reason);
    EXPECT_EQ(g.culprit, 1);
    EXPECT_EQ(static_cast<int>(g.moves.size()), c.pliesBefore);
    EXPECT_NE(g.detail.find(c.detailHas), std::string::npos) << g.detail;
    EXPECT_LT(ms, 10 * s.moveTimeoutMs);  // a hung engine is given up on, never waited for
    // The details go into the game file as a tag whose quotes are escaped.
    const std::string names[2] = {"one", "two"};
    const std::string text = formatGame(g, names);
    const std::size_t tag = text.find("[Detail \"");
    ASSERT_NE(tag, std::string::npos) << text;
    std::string value = text.substr(tag + 9, text.find('\n', tag) - tag - 9);
    for (std::size_t q; (q = value.find("\\\"")) != std::string::npos;) value.erase(q, 2);
    EXPECT_EQ(value.find('"'), value.size() - 2) << text;  // only the closing quote
    EXPECT_FALSE(engines[1].healthy());
    // The engine that failed is replaced for the next game; the healthy one is kept.
    if (c.reason != Reason::ProtocolError || c.pliesBefore > 0) {
      s.engines[1].options.clear();
      const GameRecord next = playGame(engines, s, 1, kStart);
      EXPECT_EQ(next.culprit, -1) << reasonText(next.verdict.reason) << " " << next.detail;
    }
    for (Engine& e : engines) e.quit(1000);
  }
}

TEST(MatchGame, MissingExecutableIsACrash) {
  MatchSettings s = baseSettings();
  s.engines[0].path = "/nonexistent/engine";
  Engine engines[2];
  const GameRecord g = playGame(engines, s, 0, kStart);
  EXPECT_EQ(g.verdict.result, Result::BlackWins);  // engine 1 plays white in game 0
  EXPECT_EQ(g.verdict.reason, Reason::Crash);
  EXPECT_EQ(g.culprit, 0);
  EXPECT_NE(g.detail.find("exit 127"), std::string::npos) << g.detail;
  for (Engine& e : engines) e.quit(1000);
}

// The lines to the engine are held this long on their way, as a busy machine may hold
// the runner between two steps. A runner that timed its wait from one reading of the clock
// and the move's charge from another would be out by that much, and then its verdict and
// its clock would disagree.
constexpr int kHoldUs = 3000;

// The figures of a lateness detail, "took N ms (M ms allowed)" or "no move in N ms (M ms
// allowed)": the time charged and the time allowed; -1 when the detail has no such form.
struct Lateness {
  long long chargedMs = -1;
  long long allowedMs = -1;
};

Lateness latenessIn(const std::string& detail) {
  std::vector<long long> figures;
  for (std::size_t at = detail.find(" ms"); at != std::string::npos && at > 0;
       at = detail.find(" ms", at + 3)) {
    const std::size_t start = detail.find_last_not_of("0123456789", at - 1) + 1;
    if (start < at) figures.push_back(std::stoll(detail.substr(start, at - start)));
  }
  if (figures.size() != 2) return {};
  return {figures[0], figures[1]};
}

struct HungCase {
  const char* name;
  long long baseMs;     // 0: no clock
  int marginMs;
  int moveTimeoutMs;
  long long movetimeMs;
  Reason reason;
  long long allowedMs;  // what the hung move may take
};

TEST(MatchClock, AHungSideLosesWhenItsTimeIsOver) {
  const HungCase cases[] = {
      {"clock", 150, 50, 2000, 0, Reason::TimeLoss, 200},
      {"no clock", 0, 100, 150, 0, Reason::Timeout, 150},
      {"no clock, move time", 0, 100, 150, 60, Reason::Timeout, 210},
  };
  for (const HungCase& c : cases) {
    SCOPED_TRACE(c.name);
    MatchSettings s = baseSettings();
    s.limits = {};
    s.limits.baseMs = c.baseMs;
    s.limits.movetimeMs = c.movetimeMs;
    s.timeMarginMs = c.marginMs;
    s.moveTimeoutMs = c.moveTimeoutMs;
    // Far slower than the wait below: a runner that waited for the answer would fail it.
    s.engines[0].options = {{"Mode", "slow"}, {"DelayMs", "60000"}};
    Engine engines[2];
    const testing::HeldEngineCommands hold(kHoldUs);
    const auto t0 = Clock::now();
    const GameRecord g = playGame(engines, s, 0, kStart);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GT(hold.held(), 0);
    EXPECT_EQ(g.verdict.reason, c.reason) << reasonText(g.verdict.reason);
    EXPECT_EQ(g.verdict.result, Result::BlackWins);
    EXPECT_EQ(g.culprit, 0);
    EXPECT_TRUE(g.moves.empty());
    EXPECT_LT(ms, 20000);  // the allowance's end, not the engine's answer, ends the wait
    // The runner gave up only once the time it charges was over the allowance, and with
    // a clock, the clock shows that time.
    const Lateness late = latenessIn(g.detail);
    EXPECT_EQ(late.allowedMs, c.allowedMs) << g.detail;
    EXPECT_GT(late.chargedMs, c.allowedMs) << g.detail;
    if (c.baseMs > 0) {
      EXPECT_EQ(g.clockLeftMs[White], c.baseMs - late.chargedMs) << g.detail;
    }
    for (Engine& e : engines) e.quit(1000);
  }
}

TEST(MatchClock, TimeIsChargedAcrossMovesAndIncrementsRefill) {
  // 100 ms or more per move against a clock of 600 ms: no single move is too slow, but by
  // the seventh at the latest the clock runs out. Each move is charged the time the runner
  // waited for it, however long a busy machine makes that.
  constexpr long long kBaseMs = 600, kMarginMs = 30, kDelayMs = 100;
  MatchSettings s = baseSettings();
  s.limits = {};
  s.limits.baseMs = kBaseMs;
  s.timeMarginMs = kMarginMs;
  s.maxPlies = 20;
  s.engines[0].options = {{"Mode", "slow"}, {"DelayMs", std::to_string(kDelayMs)}};
  Engine engines[2];
  const testing::HeldEngineCommands hold(kHoldUs);
  const GameRecord lost = playGame(engines, s, 0, kStart);
  EXPECT_GT(hold.held(), 0);
  EXPECT_EQ(lost.verdict.reason, Reason::TimeLoss);
  EXPECT_EQ(lost.culprit, 0);
  // The clock held each move before the last, and the last was allowed what was left on
  // it plus the margin, took more, and left the clock that far below.
  long long left = kBaseMs;
  int whiteMoves = 1;  // the move that ran out of time
  for (const MoveRecord& m : lost.moves) {
    if (m.engine != 0) continue;
    EXPECT_GE(m.ms, kDelayMs);
    left -= m.ms;
    EXPECT_GE(left, -kMarginMs);
    ++whiteMoves;
  }
  EXPECT_LE(whiteMoves, static_cast<int>((kBaseMs + kMarginMs) / kDelayMs) + 1);
  const Lateness last = latenessIn(lost.detail);
  EXPECT_EQ(last.allowedMs, left + kMarginMs) << lost.detail;
  EXPECT_GT(last.chargedMs, last.allowedMs) << lost.detail;
  EXPECT_EQ(lost.clockLeftMs[White], left - last.chargedMs) << lost.detail;

  // With an increment far larger than any move takes, the clock only grows: by the
  // increment less the time of each move.
  constexpr long long kIncMs = 2000;
  s.limits.incMs = kIncMs;
  const GameRecord kept = playGame(engines, s, 0, kStart);
  EXPECT_EQ(kept.culprit, -1) << reasonText(kept.verdict.reason) << " " << kept.detail;
  long long expected = kBaseMs;
  for (const MoveRecord& m : kept.moves)
    if (m.engine == 0) expected += kIncMs - m.ms;
  EXPECT_EQ(kept.clockLeftMs[White], expected);
  EXPECT_GT(kept.clockLeftMs[White], kBaseMs);
  for (Engine& e : engines) e.quit(1000);
}

TEST(MatchProtocol, GoAndPositionLines) {
  Limits clock;
  clock.baseMs = 1000;
  clock.incMs = 100;
  const long long left[2] = {1000, -20};
  // A side slightly over its time gets 1 ms, never a value the engine reads as no clock.
  EXPECT_EQ(goLine(clock, left), "go wtime 1000 btime 1 winc 100 binc 100");
  Limits fixed;
  fixed.depth = 3;
  fixed.nodes = 5000;
  EXPECT_EQ(goLine(fixed, left), "go depth 3 nodes 5000");
  fixed = {};
  fixed.movetimeMs = 250;
  EXPECT_EQ(goLine(fixed, left), "go movetime 250");

  Game g;
  g.reset(Position::initial());
  EXPECT_EQ(positionLine(g), "position startpos");
  ASSERT_TRUE(g.play("a3-a4"));
  ASSERT_TRUE(g.play("a6-a5"));
  EXPECT_EQ(positionLine(g), "position startpos moves a3-a4 a6-a5");
  ASSERT_TRUE(g.reset("8/8/8/8/3p4/3P4/8/8 w 0 0"));
  ASSERT_TRUE(g.play("d3xd5"));
  EXPECT_EQ(positionLine(g), "position fen 8/8/8/8/3p4/3P4/8/8 w 0 0 moves d3xd5@d4");
}

std::vector<std::string> fewOpenings() {
  // Four different positions a few plies into the game.
  std::vector<std::string> out;
  std::mt19937_64 rng(5);
  while (out.size() < 4) {
    Position p;
    if (randomOpening(rng, 4, 6, p)) out.push_back(p.toFen());
  }
  return out;
}

TEST(MatchRun, ConcurrentGamesPairTheOpenings) {
  MatchSettings s = baseSettings();
  s.maxPlies = 200;
  s.engines[0] = fake("one", {{"Mode", "random"}, {"Seed", "3"}});
  s.engines[1] = fake("two", {{"Mode", "random"}, {"Seed", "4"}});
  s.openings = fewOpenings();
  s.pairs = 6;  // more pairs than openings: the list is used again from the top
  s.concurrency = 3;
  s.gamesFile = tempPath("games.txt");
  const std::vector<GameRecord> games = runMatch(s);
  ASSERT_EQ(games.size(), 12u);
  for (const GameRecord& g : games) {
    SCOPED_TRACE(g.index);
    EXPECT_TRUE(g.verdict.over());
    EXPECT_EQ(g.culprit, -1) << g.detail;
    EXPECT_EQ(g.opening, s.openings[(g.index / 2) % 4]);
    EXPECT_EQ(g.whiteEngine, g.index % 2);
  }
  const MatchSummary sum = summarize(games);
  EXPECT_EQ(sum.games, 12);
  EXPECT_EQ(sum.wins + sum.draws + sum.losses, 12);
  int pairs = 0;
  for (int k = 0; k < 5; ++k) pairs += sum.pairs[k];
  EXPECT_EQ(pairs, 6);
  // The stand-in reports one node per search, so every move of each side is counted once.
  long long moves = 0;
  for (const GameRecord& g : games) moves += static_cast<long long>(g.moves.size());
  EXPECT_GT(sum.searches[0], 0);
  EXPECT_EQ(sum.searches[0] + sum.searches[1], moves);
  EXPECT_EQ(sum.nodes[0], sum.searches[0]);
  EXPECT_EQ(sum.nodes[1], sum.searches[1]);

  // The game file holds every game once, with its opening and a move list that replays.
  std::ifstream in(s.gamesFile);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  for (const GameRecord& g : games) {
    const std::string names[2] = {"one", "two"};
    EXPECT_NE(all.find(formatGame(g, names)), std::string::npos) << g.index;
  }
  std::remove(s.gamesFile.c_str());
}

TEST(MatchRun, SummaryCountsFaultsByEngine) {
  std::vector<GameRecord> games(4);
  for (int i = 0; i < 4; ++i) games[i].index = i;
  games[0].verdict = {Result::WhiteWins, Reason::NoMoves};                 // engine 1 wins
  games[1].verdict = {Result::WhiteWins, Reason::TimeLoss};                // engine 1 lost
  games[1].whiteEngine = 1;
  games[1].culprit = 0;
  games[2].verdict = {Result::Draw, Reason::MaxLength};
  games[3].verdict = {Result::BlackWins, Reason::IllegalMove};             // engine 2 failed
  games[3].whiteEngine = 1;
  games[3].culprit = 1;
  const MatchSummary s = summarize(games);
  EXPECT_EQ(s.wins, 2);
  EXPECT_EQ(s.draws, 1);
  EXPECT_EQ(s.losses, 1);
  EXPECT_EQ(s.faults[0][0], 1);  // time loss by engine 1
  EXPECT_EQ(s.faults[1][1], 1);  // illegal move by engine 2
  EXPECT_EQ(s.drawsBy[3], 1);
  EXPECT_EQ(s.pairs[2], 1);      // win and loss
  EXPECT_EQ(s.pairs[3], 1);      // draw and win
  const std::string names[2] = {"one", "two"};
  const std::string text = formatSummary(s, names);
  EXPECT_NE(text.find("wins 2, draws 1, losses 1"), std::string::npos) << text;
  EXPECT_NE(text.find("one: time losses 1, illegal moves 0"), std::string::npos) << text;
}

// The node rate comes from each move's last reported node count over the time the
// runner waited for it, by the engine that made the move; moves without a count are left out.
TEST(MatchRun, SummaryGivesNodeRatesByEngine) {
  std::vector<GameRecord> games(2);
  for (int i = 0; i < 2; ++i) {
    games[i].index = i;
    games[i].verdict = {Result::Draw, Reason::MaxLength};
  }
  auto move = [](int engine, long long nodes, long long ms, int depth) {
    MoveRecord m;
    m.engine = engine;
    m.ms = ms;
    m.reply.nodes = nodes;
    m.reply.depth = depth;
    return m;
  };
  games[0].moves = {move(0, 3000, 100, 10), move(1, 1000, 100, 8), move(0, -1, 500, 0)};
  games[1].moves = {move(1, 1000, 100, 8), move(0, 5000, 300, 12)};
  const MatchSummary s = summarize(games);
  EXPECT_EQ(s.searches[0], 2);
  EXPECT_EQ(s.nodes[0], 8000);
  EXPECT_EQ(s.searchMs[0], 400);
  EXPECT_EQ(s.searches[1], 2);
  const std::string names[2] = {"one", "two"};
  const std::string text = formatSummary(s, names);
  EXPECT_NE(text.find("one: 2 searches, 20000 nodes per second, mean depth 11.0"), std::string::npos) << text;
  EXPECT_NE(text.find("two: 2 searches, 10000 nodes per second, mean depth 8.0"), std::string::npos) << text;
  EXPECT_NE(text.find("node rate one / two: 2.00"), std::string::npos) << text;
}

TEST(MatchRun, CommandLineWritesSummaryAndGames) {
  const std::string openings = tempPath("openings.txt");
  const std::string gamesFile = tempPath("cli_games.txt");
  {
    std::ofstream out(openings);
    out << "# two openings\n\nstartpos\n";
    out << fewOpenings()[0] << "\n";
  }
  const std::string cmd = std::string(PELGO_MATCH_BINARY) + " --engine1 " + PELGO_FAKE_ENGINE +
                          " --option1 Mode=random --option1 Seed=9 --engine2 " +
                          PELGO_FAKE_ENGINE + " --option2 Mode=illegal --option2 At=2" +
                          " --depth 1 --concurrency 2 --quiet --openings " + openings +
                          " --games " + gamesFile + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  // Engine 2 plays an illegal move in every game: four losses, charged to it.
  EXPECT_NE(out.find("4 games"), std::string::npos) << out;
  EXPECT_NE(out.find("wins 4, draws 0, losses 0"), std::string::npos) << out;
  EXPECT_NE(out.find("illegal moves 4"), std::string::npos) << out;
  EXPECT_NE(out.find("Elo +inf"), std::string::npos) << out;
  std::ifstream in(gamesFile);
  std::stringstream text;
  text << in.rdbuf();
  int records = 0;
  for (std::size_t at = 0; (at = text.str().find("[Game \"", at)) != std::string::npos; ++at)
    ++records;
  EXPECT_EQ(records, 4);
  EXPECT_NE(text.str().find("[Termination \"illegal move by"), std::string::npos);
  std::remove(openings.c_str());
  std::remove(gamesFile.c_str());
}

TEST(MatchRun, CommandLineRejectsBadArguments) {
  for (const std::string& args : {std::string("--engine1 x"), std::string("--engine1 x --engine2 y"),
                                 std::string("--engine1 x --engine2 y --tc 0"),
                                 std::string("--engine1 x --engine2 y --depth 2 --bogus")}) {
    const std::string cmd = std::string(PELGO_MATCH_BINARY) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

TEST(Openings, FileIsCheckedLineByLine) {
  const std::string path = tempPath("load.txt");
  auto load = [&](const std::string& content, std::vector<std::string>& out, std::string& error) {
    std::ofstream(path) << content;
    out.clear();
    return loadOpenings(path, out, error);
  };
  std::vector<std::string> out;
  std::string error;
  ASSERT_TRUE(load("# comment\n\n  startpos  \n8/8/3pp3/8/8/3PP3/8/8 b 3 2\r\n", out, error));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], kStart);
  EXPECT_EQ(out[1], "8/8/3pp3/8/8/3PP3/8/8 b 3 2");
  EXPECT_FALSE(load("startpos\n8/8/8/Q7/8/8/8/8 w 0 0\n", out, error));
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  EXPECT_FALSE(load("8/8/8/8/8/8/8/k7 w 0 0\n", out, error));  // already lost for white
  EXPECT_NE(error.find("over"), std::string::npos) << error;
  EXPECT_FALSE(loadOpenings(path + ".missing", out, error));
  std::remove(path.c_str());
}

OpeningSettings generatorSettings() {
  OpeningSettings s;
  s.engine = fake("judge");
  s.count = 25;
  s.depth = 1;
  s.maxCp = 50;
  s.seed = 42;
  s.moveTimeoutMs = 2000;
  s.startTimeoutMs = 2000;
  return s;
}

TEST(Openings, GeneratorKeepsLevelDistinctPositions) {
  // The stand-in scores material, so a kept position has equal material.
  OpeningSettings s = generatorSettings();
  std::vector<std::string> one;
  OpeningStats stats;
  std::string error;
  ASSERT_TRUE(makeOpenings(s, one, stats, error)) << error;
  ASSERT_EQ(one.size(), 25u);
  EXPECT_GT(stats.unbalanced, 0);  // random play does give pieces away
  std::set<std::uint64_t> hashes;
  for (const std::string& fen : one) {
    Position p;
    ASSERT_TRUE(p.fromFen(fen));
    EXPECT_FALSE(positionVerdict(p).over()) << fen;
    const int white = __builtin_popcountll(p.pieces(White));
    const int black = __builtin_popcountll(p.pieces(Black));
    EXPECT_EQ(white, black) << fen;
    EXPECT_EQ(p.bb[WhiteKing] | p.bb[BlackKing], 0u) << fen;
    EXPECT_TRUE(hashes.insert(p.hash).second) << "twice: " << fen;
  }
  // The same positions whatever the number of engines judging them.
  s.concurrency = 3;
  std::vector<std::string> three;
  ASSERT_TRUE(makeOpenings(s, three, stats, error)) << error;
  EXPECT_EQ(one, three);
}

TEST(Openings, GeneratorGivesUpOnNothingLevelAndOnBrokenEngines) {
  OpeningSettings s = generatorSettings();
  s.engine.options = {{"ScoreBias", "1000"}};
  s.maxCandidates = 30;
  std::vector<std::string> out;
  OpeningStats stats;
  std::string error;
  ASSERT_TRUE(makeOpenings(s, out, stats, error));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(stats.unbalanced, 30);

  s.engine.options = {{"Mode", "crash"}};
  EXPECT_FALSE(makeOpenings(s, out, stats, error));
  EXPECT_NE(error.find("failing"), std::string::npos) << error;
}

// The engine itself, when it is built and searches: a few short games must end by the
// rules, with no fault on either side, which checks that the runner and the engine read
// each other's positions, moves and draws alike.
TEST(MatchRealEngine, ShortGamesEndWithoutFaults) {
  {
    Engine probe;
    const EngineConfig cfg{PELGO_BINARY, "pelgo", {}};
    if (::access(PELGO_BINARY, X_OK) != 0 ||
        probe.start(cfg, -1, 10000).status != ReplyStatus::Ok ||
        probe.search("position startpos", "go depth 1", 10000)
                .status != ReplyStatus::Ok)
      GTEST_SKIP() << "the engine is not built or does not search yet";
    probe.quit(1000);
  }
  MatchSettings s = baseSettings();
  s.engines[0] = {PELGO_BINARY, "pelgo-a", {{"Hash", "16"}}};
  s.engines[1] = {PELGO_BINARY, "pelgo-b", {{"Hash", "16"}}};
  s.limits.depth = 2;
  s.maxPlies = 300;
  s.moveTimeoutMs = 20000;
  s.startTimeoutMs = 20000;
  s.openings = fewOpenings();
  s.pairs = 2;
  s.concurrency = 2;
  for (const GameRecord& g : runMatch(s)) {
    SCOPED_TRACE(g.index);
    EXPECT_TRUE(isRuleEnd(g.verdict.reason)) << reasonText(g.verdict.reason) << " " << g.detail;
    EXPECT_EQ(g.culprit, -1);
  }
}

}  // namespace
}  // namespace pelgo::match
