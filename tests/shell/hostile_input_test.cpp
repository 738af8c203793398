// Protocol sessions with inputs a careless or hostile front end can send: numbers at the
// edge of what the parser accepts, and paths that name something other than a regular
// file. The engine must answer as usual and never stop or hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "shell/engine_session.h"
#include "support/engine_process.h"
#include "tablebase/tb_index.h"

namespace pelgo {
namespace {

constexpr const char* kHugeMs = "9223372036854775807";

// Sends the lines, then waits up to timeoutMs in all for a line that starts with
// `prefix`; everything read is kept for the failure message.
bool answers(testing::EngineProcess& e, const std::vector<std::string>& lines, const std::string& prefix,
             std::string& seen, int timeoutMs = 20000) {
  for (const std::string& l : lines) e.sendLine(l);
  const std::vector<std::string> got = testing::readThroughWithin(e, prefix, timeoutMs);
  for (const std::string& line : got) seen += line + "\n";
  return !got.empty() && testing::startsWith(got.back(), prefix);
}

TEST(HostileInput, HugeTimesMeanNoPracticalLimit) {
  // With a depth the search ends there; without one it runs until "stop". Before, the
  // deadline arithmetic overflowed: undefined behaviour, and in practice a search that
  // gave up after a few iterations.
  struct Case {
    std::vector<std::string> script;
    bool endsByItself;
  };
  const std::string huge = kHugeMs;
  const std::vector<Case> cases = {
      {{"go depth 2 movetime " + huge}, true},
      {{"go depth 2 wtime " + huge + " btime " + huge + " movestogo 1"}, true},
      {{"go depth 2 wtime " + huge + " winc " + huge + " btime 1000"}, true},
      {{"go ponder depth 2 movetime " + huge, "ponderhit"}, true},
      {{"go ponder depth 2 nodes 18446744073709551615", "ponderhit"}, true},
      {{"go movetime " + huge}, false},
      {{"go wtime " + huge + " btime " + huge + " movestogo 1"}, false},
      {{"go ponder movetime " + huge, "ponderhit"}, false},
  };
  for (const Case& c : cases) {
    testing::EngineProcess e;
    std::vector<std::string> script = {"position startpos"};
    script.insert(script.end(), c.script.begin(), c.script.end());
    std::string seen;
    if (!c.endsByItself) {
      EXPECT_FALSE(answers(e, script, "bestmove ", seen, 700)) << c.script.front() << "\n" << seen;
      script = {"stop"};
    }
    EXPECT_TRUE(answers(e, script, "bestmove ", seen)) << c.script.front() << "\n" << seen;
    EXPECT_EQ(seen.find("bestmove 0000"), std::string::npos) << seen;
    e.sendLine("quit");
    e.finish();
    EXPECT_EQ(e.errText(), "") << c.script.front();
  }
}

class NotARegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("pelgo-fifo-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string fifo(const std::filesystem::path& at) {
    std::filesystem::create_directories(at.parent_path());
    EXPECT_EQ(mkfifo(at.c_str(), 0600), 0);
    return at.string();
  }

  std::filesystem::path dir_;
};

TEST_F(NotARegularFile, NetworkPathIsAFailedLoad) {
  const std::string fifoPath = fifo(dir_ / "net.nnue");
  for (const std::string& path : {fifoPath, dir_.string(), std::string("/dev/zero")}) {
    testing::EngineProcess e;
    std::string seen;
    EXPECT_TRUE(answers(e, {"setoption name EvalFile value " + path, "isready"}, "readyok", seen, 10000)) << path;
    EXPECT_NE(seen.find("info string NNUE load FAILED: " + path), std::string::npos) << seen;
    e.sendLine("quit");
    e.finish();
    EXPECT_EQ(e.errText(), "");
  }
}

TEST_F(NotARegularFile, TablebaseFileIsAMiss) {
  // A three-piece position: its distance file is looked up under MTW/ by its key.
  const std::string fen = "8/8/8/3k4/8/8/1P6/2K5 w 0 0";
  Position pos;
  ASSERT_TRUE(pos.fromFen(fen));
  tb::ensureCountTable();
  tb::Mapping mapping;
  ASSERT_TRUE(tb::mapPosition(pos, mapping));
  fifo(dir_ / "MTW" / mapping.key);

  testing::EngineProcess e;
  std::string seen;
  EXPECT_TRUE(answers(e,
                      {"setoption name TablebasePath value " + dir_.string(), "position fen " + fen, "tbraw", "tb",
                       "go depth 3"},
                      "bestmove ", seen, 10000))
      << seen;
  EXPECT_NE(seen.find("tbraw miss\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("tb miss\n"), std::string::npos) << seen;
  e.sendLine("quit");
  e.finish();
  EXPECT_EQ(e.errText(), "");
}

}  // namespace
}  // namespace pelgo
