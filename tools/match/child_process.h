// A child process on three pipes, read line by line with deadlines. The match runner
// must never wait on an engine without a time limit, so every read and write here takes
// a deadline and a process that misses it can be killed.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelgo::match {

using Clock = std::chrono::steady_clock;

enum class ReadStatus { Line, Timeout, Closed };

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts path with args; standard error goes to stderrFd (or /dev/null when -1).
  // False when the pipes or the fork fail; a path that cannot be executed shows up as
  // a child that exits at once (status 127) and closes its output.
  bool start(const std::string& path, const std::vector<std::string>& args, int stderrFd);

  bool running() const { return pid_ > 0; }

  // Writes the line and a newline. False when the child has closed its input or the
  // deadline passed with the pipe still full.
  bool writeLine(const std::string& line, Clock::time_point deadline);

  // Next line of standard output without its newline (a carriage return before it is
  // dropped too). Closed means the child closed its output: it has ended or is ending.
  ReadStatus readLine(std::string& line, Clock::time_point deadline);

  // Closes the input, waits up to graceMs for the child to leave, then kills it.
  void stop(int graceMs);
  // Kills the child at once and reaps it.
  void kill();

  // After stop/kill or a Closed read: how the child ended ("exit 0", "signal 11", ...).
  // Reaps the child if it has already ended; "running" when it has not.
  std::string exitText();

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  std::string buf_;
  int status_ = 0;
  bool reaped_ = false;
};

}  // namespace pelgo::match
