"""The engine executable as a child process on pipes: the one way the scripts in bench/ and
tests/stress/ start the engine, send it commands, read its lines with a time-out, time an
answer and read a field of an info line.

A script finds this folder from its own place in the repository:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    from engine_pipe import Engine

Reading waits on the pipe itself (select), in the calling thread: no reader thread stands
between the engine's line and the time taken of it. Standard error, where a sanitizer
reports, goes to a temporary file, so that the engine never waits on a full pipe.
"""
import collections
import os
import select
import subprocess
import tempfile
import time

ANSWER_TIMEOUT_S = 120.0  # a sanitizer build is slow; a missing answer takes this long
REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPENINGS = os.path.join(REPOSITORY, "data", "openings", "openings.txt")


class EngineError(RuntimeError):
    """The engine did not answer in time, or closed its output."""


class Engine:
    def __init__(self, path):
        self._err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._err)
        self._fd = self.proc.stdout.fileno()
        self._lines = collections.deque()  # whole lines read off the pipe, not yet taken
        self._partial = b""
        self._closed = False

    def send(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def set_option(self, name, value):
        if isinstance(value, bool):
            value = "true" if value else "false"
        self.send("setoption name %s value %s" % (name, value))

    def _take_output(self, timeout_s):
        """Waits up to timeout_s for output and splits what came into lines; False when
        nothing came in time."""
        ready, _, _ = select.select([self._fd], [], [], max(0.0, timeout_s))
        if not ready:
            return False
        chunk = os.read(self._fd, 65536)
        if not chunk:
            self._closed = True
            return True
        *whole, self._partial = (self._partial + chunk).split(b"\n")
        self._lines.extend(line.decode() for line in whole)
        return True

    def _lines_within(self, seconds):
        """The lines as they come, the ones already read first, until the time is up or the
        output closes."""
        deadline = time.monotonic() + seconds
        while True:
            while self._lines:
                yield self._lines.popleft()
            left = deadline - time.monotonic()
            if self._closed or left <= 0 or not self._take_output(left):
                return

    def read_through(self, prefix, timeout_s=ANSWER_TIMEOUT_S):
        """The lines up to and including the first that starts with prefix."""
        got = []
        for line in self._lines_within(timeout_s):
            got.append(line)
            if line.startswith(prefix):
                return got
        raise EngineError("%s: no line starting with %r within %g s" % (
            "engine closed its output" if self._closed else "no answer", prefix, timeout_s))

    def collect(self, seconds):
        """Every line that comes within the time."""
        return list(self._lines_within(seconds))

    def answer(self, command, prefix="bestmove", timeout_s=ANSWER_TIMEOUT_S):
        """Sends command; (the lines through the first that starts with prefix, the ms from
        the send to that line)."""
        t0 = time.perf_counter()
        self.send(command)
        lines = self.read_through(prefix, timeout_s)
        return lines, ms_since(t0)

    def ready(self, timeout_s=ANSWER_TIMEOUT_S):
        """Sends "isready"; the lines that came before "readyok"."""
        self.send("isready")
        return self.read_through("readyok", timeout_s)[:-1]

    def new_game(self, position="startpos"):
        """Empty tables and heuristics and the given position, so that no search depends on
        the one before."""
        self.send("ucinewgame")
        self.send("position " + position)
        self.ready()

    def resident_mb(self):
        try:
            with open("/proc/%d/status" % self.proc.pid) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024.0
        except OSError:
            pass
        return None

    def quit(self, timeout_s=ANSWER_TIMEOUT_S):
        """Sends "quit" and closes the input; the exit status, or None when the engine had
        to be killed."""
        try:
            self.send("quit")
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            return self.proc.wait(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.proc.stdout.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stderr_lines(self):
        """What the engine wrote to standard error; read once it has ended."""
        self._err.seek(0)
        return self._err.read().decode(errors="replace").splitlines()


def field(line, name):
    """The number after the word name in line; None without that word."""
    words = line.split()
    return int(words[words.index(name) + 1]) if name in words else None


def search_infos(lines):
    """The info lines of a search: those with a depth."""
    return [line for line in lines if line.startswith("info depth ")]


def ms_since(t0):
    """Milliseconds since t0, a time.perf_counter() reading."""
    return (time.perf_counter() - t0) * 1000.0


def load_openings():
    """The balanced openings the repository carries, as position texts."""
    with open(OPENINGS) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]
