// Runs the built engine executable as a child process and talks to it over pipes, the
// way a front end does.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pelgo::testing {

class EngineProcess {
 public:
  // A non-zero addressSpaceBytes caps the child's address space (RLIMIT_AS), to make
  // large allocations fail on purpose.
  explicit EngineProcess(const std::string& path = PELGO_BINARY, unsigned long long addressSpaceBytes = 0);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  void send(const std::string& text);  // written as is; add '\n' yourself
  void sendLine(const std::string& line) { send(line + "\n"); }
  void closeInput();

  // Next whole line of standard output without its newline; false on timeout or end.
  bool readLine(std::string& line, int timeoutMs = 10000);
  // Reads lines until one equals `until` (included in the result) or the timeout.
  std::vector<std::string> readUntil(const std::string& until, int timeoutMs = 10000);

  // Closes the input, waits for the exit and collects what is left of both streams.
  // Returns the raw wait status, or -1 when the process had to be killed.
  int finish(int timeoutMs = 20000);

  // CPU time the engine process has used so far, all its threads together; -1 when it
  // cannot be read. Unlike the time from a command to its answer, this does not grow
  // while the engine waits for a CPU on a busy machine.
  double cpuMs() const;

  const std::string& remainingOut() const { return outBuf_; }
  const std::string& errText() const { return errBuf_; }

 private:
  bool pump(int timeoutMs);  // reads whatever arrives within the timeout

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string outBuf_;
  std::string errBuf_;
};

struct EngineRun {
  std::string out;
  std::string err;
  int status = -1;  // raw wait status
};

// Feeds the whole script, closes the input and collects everything.
EngineRun runEngine(const std::string& script, int timeoutMs = 60000);

std::vector<std::string> splitLines(const std::string& text);

}  // namespace pelgo::testing
