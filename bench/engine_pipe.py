"""The engine executable as a child process on pipes, for the timing scripts beside this one."""
import subprocess
import time

TIMEOUT_S = 120.0


class Engine:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def read_until(self, accept):
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("engine closed its output")
            if accept(line):
                return line
        raise RuntimeError("engine did not answer in time")

    def read_through(self, prefix):
        """Lines up to and including the first that starts with prefix."""
        lines = []
        self.read_until(lambda line: lines.append(line) or line.startswith(prefix))
        return lines

    def ready(self):
        self.send("isready")
        self.read_until(lambda line: line.strip() == "readyok")

    def resident_mb(self):
        try:
            with open("/proc/%d/status" % self.proc.pid) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024.0
        except OSError:
            pass
        return None

    def quit(self):
        try:
            self.send("quit")
        except BrokenPipeError:
            pass
        self.proc.wait(timeout=TIMEOUT_S)


def is_search_info(line):
    return line.startswith("info ") and not line.startswith("info string") and " time " in line


def field(line, name):
    words = line.split()
    return int(words[words.index(name) + 1])


def ms_since(t0):
    """Milliseconds since t0, a time.perf_counter() reading."""
    return (time.perf_counter() - t0) * 1000.0
