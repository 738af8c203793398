#include "match/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pelgo::match {
namespace {

// 0 only once the deadline has come. Rounded up: a wait cut short by a fraction of a
// millisecond would report a timeout before the deadline.
int msUntil(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(
      std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::string& path, const std::vector<std::string>& args,
                         int stderrFd) {
  kill();
  // A write to an engine that has died must fail with an error, not end the runner.
  std::signal(SIGPIPE, SIG_IGN);

  // Every descriptor is close-on-exec: with several games running at once, an engine
  // that inherited another engine's pipe would keep it open and hide that engine's end.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  int errFd = stderrFd;
  int nullFd = -1;
  if (errFd < 0) {
    nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    errFd = nullFd;
  }

  // Everything the child needs is prepared before the fork: between fork and exec only
  // async-signal-safe calls are allowed, since other threads may hold locks.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (errFd >= 0) dup2(errFd, 2);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (nullFd >= 0) ::close(nullFd);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  pid_ = pid;
  inFd_ = in[1];
  outFd_ = out[0];
  fcntl(inFd_, F_SETFL, fcntl(inFd_, F_GETFL) | O_NONBLOCK);
  fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
  buf_.clear();
  status_ = 0;
  reaped_ = false;
  return true;
}

bool ChildProcess::writeLine(const std::string& line, Clock::time_point deadline) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    if (inFd_ < 0) return false;
    const ssize_t n = ::write(inFd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{inFd_, POLLOUT, 0};
      const int wait = msUntil(deadline);
      if (wait == 0) return false;
      ::poll(&p, 1, wait);
      continue;
    }
    return false;  // EPIPE: the child no longer reads
  }
  return true;
}

ReadStatus ChildProcess::readLine(std::string& line, Clock::time_point deadline) {
  for (;;) {
    const std::size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > 0 && buf_[end - 1] == '\r') --end;
      line.assign(buf_, 0, end);
      buf_.erase(0, nl + 1);
      return ReadStatus::Line;
    }
    if (outFd_ < 0) {
      if (!buf_.empty()) {  // a last line without its newline still counts
        line.swap(buf_);
        buf_.clear();
        return ReadStatus::Line;
      }
      return ReadStatus::Closed;
    }
    char chunk[8192];
    const ssize_t n = ::read(outFd_, chunk, sizeof chunk);
    if (n > 0) {
      buf_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      closeFd(outFd_);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      closeFd(outFd_);
      continue;
    }
    const int wait = msUntil(deadline);
    if (wait == 0) return ReadStatus::Timeout;
    pollfd p{outFd_, POLLIN, 0};
    ::poll(&p, 1, wait);
  }
}

bool ChildProcess::reap(bool block) {
  if (pid_ <= 0) return true;
  if (reaped_) return true;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // not our child any more; nothing left to wait for
      reaped_ = true;
      status_ = 0;
      return true;
    }
    return false;
  }
}

void ChildProcess::stop(int graceMs) {
  if (pid_ <= 0) return;
  closeFd(inFd_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
  while (!reap(false) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  closeFd(outFd_);
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  if (!reap(false)) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  closeFd(inFd_);
  closeFd(outFd_);
  pid_ = -1;
  buf_.clear();
}

std::string ChildProcess::exitText() {
  if (pid_ <= 0 && !reaped_) return "not started";
  if (!reaped_) {
    // The output closes a moment before the process is gone; give it that moment.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (!reap(false) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!reaped_) return "running";
  }
  if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
  if (WIFEXITED(status_)) return "exit " + std::to_string(WEXITSTATUS(status_));
  return "ended";
}

}  // namespace pelgo::match
