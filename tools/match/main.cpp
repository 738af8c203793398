// pelgo-match: plays matches between two engines over the protocol, or makes a file of
// opening positions. Usage in README.md next to this file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "match/match.h"
#include "match/openings.h"

namespace {

using namespace pelgo::match;

// Reads the command line into match settings and opening-generator settings, then runs one of two
// modes. With --make-openings, engine 1 alone judges random positions and the kept ones are
// written to --out. Otherwise the two engines play a match and a summary goes to standard output.
// Flags such as --concurrency, --move-timeout and --start-timeout fill both settings, and the
// --engine-stderr descriptor is opened once for either mode. Usage errors exit with 2; a failed or
// short opening run exits with 1.
const char* kUsage =
    "usage: pelgo-match --engine1 PATH [--option1 NAME=VALUE]... [--name1 NAME]\n"
    "                   --engine2 PATH [--option2 NAME=VALUE]... [--name2 NAME]\n"
    "                   [--tc SECONDS[+INCREMENT]] [--nodes N] [--depth N] [--movetime MS]\n"
    "                   [--openings FILE] [--pairs N] [--concurrency N] [--games FILE]\n"
    "                   [--max-plies N] [--time-margin MS] [--move-timeout MS]\n"
    "                   [--start-timeout MS] [--restart] [--engine-stderr FILE] [--quiet]\n"
    "       pelgo-match --make-openings N --engine1 PATH [--option1 NAME=VALUE]...\n"
    "                   --out FILE [--gen-depth N] [--gen-max-cp CP] [--gen-plies MIN-MAX]\n"
    "                   [--seed N] [--concurrency N]\n";

// Parses the whole string in base 10. It fails when no digit was read, when anything trails the
// number ("12ms"), or when strtoll reports overflow through errno. errno is cleared first because
// strtoll leaves it untouched on success.
bool parseLong(const std::string& text, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end) return false;
  out = v;
  return true;
}

// Accepts only the 32-bit signed range [-2^31, 2^31), so "2147483648" fails instead of wrapping in
// the cast.
bool parseInt(const std::string& text, int& out) {
  long long v = 0;
  if (!parseLong(text, v) || v < -(1LL << 31) || v >= (1LL << 31)) return false;
  out = static_cast<int>(v);
  return true;
}

// "10" or "10+0.1": seconds for the clock and the increment.
bool parseTimeControl(const std::string& text, Limits& limits) {
  const std::size_t plus = text.find('+');
  char* end = nullptr;
  const double base = std::strtod(text.c_str(), &end);
  // Without a '+' the base must fill the whole text; with one, the base must end exactly at the
  // first '+'. So "10x" and "10-1+2" both fail.
  if (end == text.c_str() || (plus == std::string::npos ? *end != '\0' : *end != '+')) return false;
  double inc = 0;
  if (plus != std::string::npos) {
    const char* s = text.c_str() + plus + 1;
    inc = std::strtod(s, &end);
    if (end == s || *end) return false;
  }
  if (base <= 0 || inc < 0) return false;
  // Rounds to the nearest millisecond: "10+0.1" gives baseMs 10000 and incMs 100.
  limits.baseMs = static_cast<long long>(base * 1000 + 0.5);
  limits.incMs = static_cast<long long>(inc * 1000 + 0.5);
  return true;
}

// Splits at the first '=', so "Hash=64" adds ("Hash", "64") and a value may itself hold '='. An
// empty name ("=5") is refused; an empty value ("Hash=") is kept. Repeated --option flags
// accumulate in order.
bool parseOption(const std::string& text, EngineConfig& e) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  e.options.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  return true;
}

std::string defaultName(const EngineConfig& e, int number) {
  // find_last_of gives npos when there is no '/', and npos + 1 wraps to 0, so a bare "pelgo" is
  // kept whole. A path ending in '/' leaves an empty name and falls back to "engine" plus the
  // number.
  std::string name = e.path.substr(e.path.find_last_of('/') + 1);
  if (name.empty()) name = "engine" + std::to_string(number);
  // Options are appended so two runs of one binary with different options get different names. For
  // example, "/bin/pelgo" with Hash=64 and Threads=2 becomes "pelgo(Hash=64,Threads=2)".
  if (!e.options.empty()) {
    name += "(";
    for (std::size_t i = 0; i < e.options.size(); ++i)
      name += (i ? "," : "") + e.options[i].first + "=" + e.options[i].second;
    name += ")";
  }
  return name;
}

// Prints the message and the usage text to standard error and returns 2, so every parse error can
// end main with return fail(...).
int fail(const std::string& message) {
  std::cerr << "pelgo-match: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  MatchSettings match;
  OpeningSettings gen;
  std::string openingsFile, outFile, stderrFile;
  int makeOpenings = 0;
  // Records which engines got an explicit --name. Only the others receive defaultName, and only
  // after all flags are read, so --name works before or after --engine.
  bool names[2] = {false, false};

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    int n = 0;
    long long ln = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--engine1" || arg == "--engine2") {
      if (!value(match.engines[arg.back() - '1'].path)) return fail("missing value for " + arg);
    } else if (arg == "--option1" || arg == "--option2") {
      if (!value(v) || !parseOption(v, match.engines[arg.back() - '1']))
        return fail(arg + " wants NAME=VALUE");
    } else if (arg == "--name1" || arg == "--name2") {
      if (!value(match.engines[arg.back() - '1'].name)) return fail("missing value for " + arg);
      names[arg.back() - '1'] = true;
    } else if (arg == "--tc") {
      if (!value(v) || !parseTimeControl(v, match.limits)) return fail("--tc wants SECONDS[+INC]");
    } else if (arg == "--nodes") {
      if (!value(v) || !parseLong(v, ln) || ln < 1) return fail("--nodes wants a count");
      match.limits.nodes = ln;
    } else if (arg == "--depth") {
      if (!value(v) || !parseInt(v, n) || n < 1) return fail("--depth wants a depth");
      match.limits.depth = n;
    } else if (arg == "--movetime") {
      if (!value(v) || !parseLong(v, ln) || ln < 1) return fail("--movetime wants milliseconds");
      match.limits.movetimeMs = ln;
    } else if (arg == "--openings") {
      if (!value(openingsFile)) return fail("missing value for --openings");
    } else if (arg == "--pairs") {
      if (!value(v) || !parseInt(v, match.pairs) || match.pairs < 1) return fail("--pairs wants a count");
    } else if (arg == "--concurrency") {
      if (!value(v) || !parseInt(v, n) || n < 1) return fail("--concurrency wants a count");
      match.concurrency = gen.concurrency = n;
    } else if (arg == "--games") {
      if (!value(match.gamesFile)) return fail("missing value for --games");
    } else if (arg == "--max-plies") {
      if (!value(v) || !parseInt(v, match.maxPlies) || match.maxPlies < 0)
        return fail("--max-plies wants a count");
    } else if (arg == "--time-margin") {
      if (!value(v) || !parseInt(v, match.timeMarginMs) || match.timeMarginMs < 0)
        return fail("--time-margin wants milliseconds");
    } else if (arg == "--move-timeout") {
      if (!value(v) || !parseInt(v, n) || n < 1) return fail("--move-timeout wants milliseconds");
      match.moveTimeoutMs = gen.moveTimeoutMs = n;
    } else if (arg == "--start-timeout") {
      if (!value(v) || !parseInt(v, n) || n < 1) return fail("--start-timeout wants milliseconds");
      match.startTimeoutMs = gen.startTimeoutMs = n;
    } else if (arg == "--restart") {
      match.restart = true;
    } else if (arg == "--engine-stderr") {
      if (!value(stderrFile)) return fail("missing value for --engine-stderr");
    } else if (arg == "--quiet") {
      match.progress = false;
    } else if (arg == "--make-openings") {
      if (!value(v) || !parseInt(v, makeOpenings) || makeOpenings < 1)
        return fail("--make-openings wants a count");
    } else if (arg == "--out") {
      if (!value(outFile)) return fail("missing value for --out");
    } else if (arg == "--gen-depth") {
      if (!value(v) || !parseInt(v, gen.depth) || gen.depth < 1) return fail("--gen-depth wants a depth");
    } else if (arg == "--gen-max-cp") {
      if (!value(v) || !parseInt(v, gen.maxCp) || gen.maxCp < 0) return fail("--gen-max-cp wants a score");
    } else if (arg == "--gen-plies") {
      // The comma operator discards value()'s result. When the flag is last, v stays empty, find
      // gives npos and the check fails. "4-8" sets minPlies 4 and maxPlies 8; "-4-8" fails because
      // the text before the first dash is empty.
      const std::size_t dash = (value(v), v.find('-'));
      if (dash == std::string::npos || !parseInt(v.substr(0, dash), gen.minPlies) ||
          !parseInt(v.substr(dash + 1), gen.maxPlies) || gen.minPlies < 1 ||
          gen.maxPlies < gen.minPlies)
        return fail("--gen-plies wants MIN-MAX");
    } else if (arg == "--seed") {
      if (!value(v) || !parseLong(v, ln)) return fail("--seed wants a number");
      // A negative seed wraps in the cast, so "-1" becomes 2^64 - 1 rather than an error.
      gen.seed = static_cast<std::uint64_t>(ln);
    } else {
      return fail("unknown argument " + arg);
    }
  }

  int stderrFd = -1;
  if (!stderrFile.empty()) {
    // O_APPEND adds to an existing file across runs. O_CLOEXEC keeps this descriptor from staying
    // open in child processes under its own number.
    stderrFd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (stderrFd < 0) return fail("cannot open " + stderrFile);
  }

  // This mode takes precedence over the match: engine 2, the limits and other match-only flags are
  // parsed and checked, then ignored.
  if (makeOpenings > 0) {
    if (match.engines[0].path.empty() || outFile.empty())
      return fail("--make-openings needs --engine1 and --out");
    gen.engine = match.engines[0];
    gen.count = makeOpenings;
    gen.stderrFd = stderrFd;
    std::vector<std::string> positions;
    OpeningStats stats;
    std::string error;
    if (!pelgo::match::makeOpenings(gen, positions, stats, error)) {
      std::cerr << "pelgo-match: " << error << "\n";
      return 1;
    }
    // The header starts with '#', which loadOpenings skips, so the file can go straight back in
    // through --openings.
    std::ofstream out(outFile, std::ios::trunc);
    out << "# " << positions.size() << " opening positions: random play of " << gen.minPlies
        << "-" << gen.maxPlies << " plies from the start position (seed " << gen.seed
        << "), kept when a depth " << gen.depth << " search scores them within +/-" << gen.maxCp
        << "\n";
    for (const std::string& p : positions) out << p << "\n";
    // One check after all writes also catches a file that never opened, since every write to it
    // fails.
    if (!out) return fail("cannot write " + outFile);
    std::cout << "candidates " << stats.candidates << ", kept " << stats.kept
              << ", unbalanced " << stats.unbalanced << ", without score " << stats.noScore
              << ", engine failures " << stats.engineFailures << "\n";
    if (stats.kept < makeOpenings)
      std::cerr << "pelgo-match: only " << stats.kept << " positions found\n";
    // Exits with 1 when makeOpenings stopped short of the count, even though the positions it
    // found were written.
    return stats.kept == makeOpenings ? 0 : 1;
  }

  for (int e = 0; e < 2; ++e) {
    if (match.engines[e].path.empty()) return fail("--engine1 and --engine2 are required");
    if (!names[e]) match.engines[e].name = defaultName(match.engines[e], e + 1);
  }
  // Equal names, whether defaulted or given, get "#1" and "#2". For example, two bare "pelgo"
  // engines become "pelgo#1" and "pelgo#2", so progress lines, tags and the summary can tell them
  // apart.
  if (match.engines[0].name == match.engines[1].name) {
    match.engines[0].name += "#1";
    match.engines[1].name += "#2";
  }
  // Without any limit the go line would be a bare "go", with nothing to end the search.
  if (!match.limits.clock() && match.limits.nodes == 0 && match.limits.depth == 0 &&
      match.limits.movetimeMs == 0)
    return fail("give a limit: --tc, --nodes, --depth or --movetime");
  if (!openingsFile.empty()) {
    std::string error;
    if (!loadOpenings(openingsFile, match.openings, error)) return fail(error);
    // A file holding only comments or blank lines loads without error but is refused here. Without
    // --openings, runMatch plays from the start position.
    if (match.openings.empty()) return fail(openingsFile + " holds no position");
  }
  match.stderrFd = stderrFd;

  const std::vector<GameRecord> games = runMatch(match);
  const std::string labels[2] = {match.engines[0].name, match.engines[1].name};
  std::cout << formatSummary(summarize(games), labels) << std::flush;
  if (stderrFd >= 0) ::close(stderrFd);
  return 0;
}
