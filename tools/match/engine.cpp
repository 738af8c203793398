#include "match/engine.h"

#include <cstdlib>
#include <sstream>

namespace pelgo::match {
namespace {

long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Depth, nodes and score of an info line, when it has them; a line without a score (an
// "info string") leaves the reply's last score alone.
void readInfo(const std::string& line, SearchReply& reply) {
  std::istringstream in(line);
  std::string word;
  in >> word;  // "info"
  while (in >> word) {
    if (word == "depth") {
      std::string v;
      if (in >> v) reply.depth = std::atoi(v.c_str());
    } else if (word == "nodes") {
      std::string v;
      if (in >> v) reply.nodes = std::atoll(v.c_str());
    } else if (word == "score") {
      std::string kind, v;
      if (!(in >> kind >> v)) return;
      if (kind == "cp" || kind == "mate") {
        reply.hasScore = true;
        reply.mate = kind == "mate";
        reply.value = std::atoi(v.c_str());
      }
    } else if (word == "string" || word == "pv") {
      return;  // the rest of the line is free text or moves
    }
  }
}

}  // namespace

SearchReply Engine::fail(ReplyStatus status, const std::string& detail) {
  SearchReply r;
  r.status = status;
  r.detail = detail;
  if (status == ReplyStatus::Crash) {
    const std::string how = proc_.exitText();
    if (how != "running") r.detail += " (" + how + ")";
  }
  proc_.kill();
  healthy_ = false;
  return r;
}

SearchReply Engine::waitFor(const std::string& answer, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    switch (proc_.readLine(line, deadline)) {
      case ReadStatus::Closed: return fail(ReplyStatus::Crash, "ended before \"" + answer + "\"");
      case ReadStatus::Timeout:
        return fail(ReplyStatus::ProtocolError, "no \"" + answer + "\" in time");
      case ReadStatus::Line: break;
    }
    if (startsWith(line, "id name ")) idName_ = line.substr(8);
    if (line == answer) {
      SearchReply ok;
      ok.status = ReplyStatus::Ok;
      return ok;
    }
  }
}

SearchReply Engine::start(const EngineConfig& config, int stderrFd, int timeoutMs) {
  healthy_ = false;
  idName_.clear();
  if (!proc_.start(config.path, {}, stderrFd)) return fail(ReplyStatus::Crash, "cannot start");
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!proc_.writeLine("uci", deadline)) return fail(ReplyStatus::Crash, "input closed");
  SearchReply r = waitFor("uciok", deadline);
  if (r.status != ReplyStatus::Ok) return r;
  for (const auto& [name, value] : config.options) {
    if (!proc_.writeLine("setoption name " + name + " value " + value, deadline))
      return fail(ReplyStatus::Crash, "input closed");
  }
  if (!proc_.writeLine("isready", deadline)) return fail(ReplyStatus::Crash, "input closed");
  r = waitFor("readyok", deadline);
  if (r.status == ReplyStatus::Ok) healthy_ = true;
  return r;
}

SearchReply Engine::newGame(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!proc_.writeLine("ucinewgame", deadline) || !proc_.writeLine("isready", deadline))
    return fail(ReplyStatus::Crash, "input closed");
  return waitFor("readyok", deadline);
}

SearchReply Engine::search(const std::string& positionLine, const std::string& goLine,
                           long long allowedMs) {
  // Whatever the engine wrote since its last answer is read first: a "bestmove" there
  // was never asked for, and taken as the answer to this search it would look like an
  // illegal move instead of the protocol fault it is.
  std::string line;
  for (;;) {
    const ReadStatus s = proc_.readLine(line, Clock::now());
    if (s == ReadStatus::Closed) return fail(ReplyStatus::Crash, "ended between searches");
    if (s == ReadStatus::Timeout) break;
    if (line == "bestmove" || startsWith(line, "bestmove "))
      return fail(ReplyStatus::ProtocolError, "unrequested " + line);
  }
  // The move is timed from here, before its position line: reading and setting up the
  // position is the engine's work, and so is a write held up by an engine that does not
  // read. The wait and the time charged count from this one reading, so whatever holds
  // the runner between two steps counts in both or in neither.
  const auto sent = Clock::now();
  // Whole milliseconds are charged, rounded down: the move is over its allowance from
  // allowedMs + 1 on, and the wait lasts until then.
  const auto deadline = sent + std::chrono::milliseconds(allowedMs + 1);
  // The time is read before a failure kills the process, which takes time of its own.
  auto failTimed = [&](ReplyStatus status, const std::string& detail) {
    const long long ms = msSince(sent);
    SearchReply r = fail(status, detail);
    r.elapsedMs = ms;
    return r;
  };
  if (!proc_.writeLine(positionLine, deadline) || !proc_.writeLine(goLine, deadline))
    return failTimed(ReplyStatus::Crash, "input closed");
  SearchReply reply;
  for (;;) {
    switch (proc_.readLine(line, deadline)) {
      case ReadStatus::Closed: return failTimed(ReplyStatus::Crash, "ended during the search");
      case ReadStatus::Timeout: return failTimed(ReplyStatus::Timeout, "no bestmove in time");
      case ReadStatus::Line: break;
    }
    if (startsWith(line, "info ")) {
      readInfo(line, reply);
      continue;
    }
    if (line != "bestmove" && !startsWith(line, "bestmove ")) continue;
    reply.elapsedMs = msSince(sent);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (!(in >> reply.move)) {
      const bool keepScore = reply.hasScore;
      const long long ms = reply.elapsedMs;
      reply = fail(ReplyStatus::ProtocolError, "bestmove without a move");
      reply.hasScore = keepScore;
      reply.elapsedMs = ms;
      return reply;
    }
    reply.status = ReplyStatus::Ok;
    return reply;
  }
}

void Engine::quit(int graceMs) {
  if (proc_.running()) {
    proc_.writeLine("quit", Clock::now() + std::chrono::milliseconds(graceMs));
    proc_.stop(graceMs);
  }
  proc_.kill();
  healthy_ = false;
}

void Engine::kill() {
  proc_.kill();
  healthy_ = false;
}

}  // namespace pelgo::match
