// tbgen: solves the distance tablebase files of two to five pieces by retrograde
// analysis and writes them as MTW/<key> below an output directory.
//
//   tbgen --out DIR [--pieces N] [--file KEY]... [--threads T] [--verify]
//
// --pieces N writes every file of two to N pieces (default 4); --file KEY writes that
// file and every file it depends on instead. --verify checks each written file against
// forward move generation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "solver.h"
#include "tablebase/tb_format.h"
#include "tb_writer.h"

using namespace pelgo;

// Exits with 2 on bad usage, 1 when solving or writing fails or any verified file disagrees, and 0
// otherwise.
int main(int argc, char** argv) {
  std::string out;
  int pieces = 4, threads = 1;
  bool verify = false;
  std::vector<tb::FileId> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument and advances i past it. At the end of argv it yields "", so
    // a trailing --out leaves out empty and fails the check below, and atoi("") gives 0.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--out") {
      out = next();
    } else if (arg == "--pieces") {
      pieces = std::atoi(next().c_str());
    } else if (arg == "--threads") {
      threads = std::atoi(next().c_str());
    } else if (arg == "--verify") {
      verify = true;
    } else if (arg == "--file") {
      tb::FileId f;
      const std::string key = next();
      // Any key that parses but has more than kMaxDistancePieces pieces is rejected as well.
      if (!tb::parseFileKey(key, f) || f.pieces() > tb::kMaxDistancePieces) {
        std::fprintf(stderr, "tbgen: not a distance file key: %s\n", key.c_str());
        return 2;
      }
      wanted.push_back(f);
    } else {
      std::fprintf(stderr, "usage: tbgen --out DIR [--pieces N] [--file KEY]... [--threads T] [--verify]\n");
      return 2;
    }
  }
  // pieces is checked even when --file is given, although it is then unused.
  if (out.empty() || pieces < 2 || pieces > tb::kMaxDistancePieces) {
    std::fprintf(stderr, "usage: tbgen --out DIR [--pieces N<=5] [--file KEY]... [--threads T] [--verify]\n");
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  tbgen::Solver solver(threads);
  if (wanted.empty()) {
    // Levels are solved in order from one piece upward; the first failure ends the run with exit 1
    // before anything is written.
    for (int n = 1; n <= pieces; ++n) {
      if (!solver.solveAll(n)) return 1;
      std::fprintf(stderr, "tbgen: %d pieces solved at %.1f s\n", n, seconds());
    }
  } else {
    for (const auto& f : wanted)
      if (!solver.solve(f)) return 1;
  }

  std::uint64_t positions = 0, bytes = 0;
  int failures = 0;
  for (const auto& f : solver.solvedFiles()) {
    // Files below kMinPieces are solved, but no file is written for them, and they count in
    // neither total.
    if (f.pieces() < tb::kMinPieces) continue;
    const auto* values = solver.values(f);
    const auto file = tbgen::buildTablebaseFile(*values, false);
    const std::string key = tb::fileKeyText(f);
    if (!tbgen::writeBytes(tbgen::tablebaseFilePath(out, key), file)) {
      std::fprintf(stderr, "tbgen: cannot write %s\n", key.c_str());
      return 1;
    }
    const auto s = solver.stats(f);
    // positions sums the value counts and bytes sums the encoded sizes, over the written files
    // only.
    positions += values->size();
    bytes += file.size();
    std::printf("%-14s %12llu positions  win %llu  loss %llu  draw %llu  longest %d\n", key.c_str(),
                static_cast<unsigned long long>(s.positions), static_cast<unsigned long long>(s.wins),
                static_cast<unsigned long long>(s.losses), static_cast<unsigned long long>(s.draws),
                s.longest);
    // A disagreement does not stop the loop: the remaining files are still written and checked,
    // and the exit code becomes 1 at the end.
    if (verify) {
      const auto bad = solver.verify(f);
      // bad is the number of positions whose stored value disagrees with forward move generation;
      // zero means the file passed.
      if (bad) {
        std::fprintf(stderr, "tbgen: %s: %llu positions disagree with their moves\n", key.c_str(),
                     static_cast<unsigned long long>(bad));
        ++failures;
      }
    }
  }
  std::fprintf(stderr, "tbgen: %llu positions, %llu bytes written in %.1f s\n",
               static_cast<unsigned long long>(positions), static_cast<unsigned long long>(bytes), seconds());
  return failures ? 1 : 0;
}
