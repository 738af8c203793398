/*
 * Runs the engine as a child process joined to the test by three pipes: send writes to its
 * standard input, while pump moves whatever arrives on standard output and standard error into two
 * separate buffers. readLine hands out whole lines from the output buffer, calling pump until a
 * shared deadline; readUntil repeats it under one deadline. finish closes the input, drains both
 * streams, then waits for the exit and kills the child when time runs out; it clears pid_, so the
 * destructor only kills a child that finish never reaped.
 */
#include "support/engine_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace pelgo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll treats a negative timeout as waiting forever.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

EngineProcess::EngineProcess(const std::string& path, unsigned long long addressSpaceBytes) {
  int in[2], out[2], err[2];
  // On failure no child is started: pid_ and the descriptors stay -1, so send does nothing and
  // readLine returns false.
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
  // A write to a child that has exited then fails with an error that send stops on, instead of a
  // signal ending the test process.
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ == 0) {
    // Set in the child before exec, so only the engine gets the limit.
    if (addressSpaceBytes != 0) {
      rlimit limit{addressSpaceBytes, addressSpaceBytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must not keep the write end of its own input, or closing inFd_ would never show it
    // end of input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    // _exit leaves the parent's copied exit handlers and stdio buffers alone; finish reports this
    // status when the exec fails.
    _exit(127);
  }
  // Dropping the parent's copies of the child's write ends lets read return 0 once the child
  // exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  inFd_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
}

EngineProcess::~EngineProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {inFd_, outFd_, errFd_})
    if (fd >= 0) close(fd);
}

void EngineProcess::send(const std::string& text) {
  std::size_t done = 0;
  // Loops because write may take only part of the text; a write interrupted by a signal is
  // retried, and any other failure stops silently.
  while (inFd_ >= 0 && done < text.size()) {
    const ssize_t n = write(inFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void EngineProcess::closeInput() {
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
}

double EngineProcess::cpuMs() const {
  clockid_t clock;
  timespec t{};
  if (pid_ <= 0 || clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool EngineProcess::pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  const int ready = poll(fds, 2, timeoutMs);
  if (ready <= 0) return false;
  bool any = false;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    // poll skips a negative descriptor, so a stream already closed is never read again.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? outBuf_ : errBuf_).append(buf, static_cast<std::size_t>(n));
      any = true;
    } else if (n == 0) {
      close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
      any = true;
    }
  }
  return any;
}

bool EngineProcess::readLine(std::string& line, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::size_t nl = outBuf_.find('\n');
    // Checked before anything else, so lines already buffered are returned even after the stream
    // has closed or the deadline has passed.
    if (nl != std::string::npos) {
      line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return true;
    }
    if (outFd_ < 0 && errFd_ < 0) return false;
    // A last piece without a newline stays in outBuf_, where remainingOut still returns it.
    if (outFd_ < 0) {
      // Standard output is closed; no further line can come.
      return false;
    }
    const int left = msLeft(deadline);
    if (left == 0) return false;
    pump(left);
  }
}

std::vector<std::string> EngineProcess::readUntil(const std::string& until, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::string> lines;
  std::string line;
  // One deadline covers all the lines; on timeout the lines read so far are returned, without
  // `until`.
  while (readLine(line, msLeft(deadline))) {
    lines.push_back(line);
    if (line == until) break;
  }
  return lines;
}

int EngineProcess::finish(int timeoutMs) {
  closeInput();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((outFd_ >= 0 || errFd_ >= 0) && msLeft(deadline) > 0) pump(msLeft(deadline));
  int status = -1;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    // After the deadline the child is killed and reaped so it leaves no zombie, and -1 reports the
    // kill.
    if (msLeft(deadline) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status = -1;
      break;
    }
    usleep(1000);
  }
  pid_ = -1;
  return status;
}

EngineRun runEngine(const std::string& script, int timeoutMs) {
  EngineProcess engine;
  engine.send(script);
  EngineRun run;
  run.status = engine.finish(timeoutMs);
  // Nothing was read line by line, so this is the whole standard output.
  run.out = engine.remainingOut();
  run.err = engine.errText();
  return run;
}

// Splits at each '\n' without keeping it: "a\n\nb" gives "a", "" and "b"; a final newline adds no
// empty line, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace pelgo::testing
