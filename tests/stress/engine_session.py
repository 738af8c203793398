"""The engine executable on pipes for the stress scripts beside this one: a reader thread
queues its output, so that every read can have a timeout, and keeps what it writes to
standard error (where a sanitizer reports)."""
import queue
import subprocess
import threading
import time

ANSWER_TIMEOUT_S = 120.0   # a sanitizer build is slow; a missing answer takes this long


class Session:
    """The engine on pipes; a reader thread queues its output lines."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.err = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        self.err_reader = threading.Thread(target=self._pump, args=(self.proc.stderr, self.err.append), daemon=True)
        self.err_reader.start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def _lines_within(self, seconds):
        """The lines as they come, until the time is up."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                yield self.lines.get(timeout=left)
            except queue.Empty:
                return

    def read_through(self, prefix, timeout_s=ANSWER_TIMEOUT_S):
        """Lines up to the first that starts with prefix; None on timeout."""
        got = []
        for line in self._lines_within(timeout_s):
            got.append(line)
            if line.startswith(prefix):
                return got
        return None

    def collect(self, seconds):
        """Every line that comes within the time."""
        return list(self._lines_within(seconds))

    def finish(self):
        try:
            self.send("quit")
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            status = self.proc.wait(timeout=ANSWER_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None
        self.err_reader.join(timeout=ANSWER_TIMEOUT_S)  # everything written to standard error
        return status
