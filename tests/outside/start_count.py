#!/usr/bin/env python3
"""Counts how often the program starts without showing its window.

Each start is a fresh copy of the program in a folder of its own beside the simulated device (a
device plugged in, no image), made and started as the end-to-end scenarios make and start theirs
(end_to_end.py's Target and Run); a start is good once a visible window titled "Updater Program"
belongs to its process within the limit, and the program is then killed (the count is about
start-up only). For every start without a window the cause is kept: the exit code or signal and
wine's crash lines, or, when the program is still running at the limit, its threads' backtraces
and whether a window came later.

    start_count.py [--quick] [--limit S] [--build DIR | --bin DIR] [--work DIR] [N] [TARGET...]

TARGET: native, win64 or win32 (all three when none is named), each from BUILD/<target>/bin
(default build/), or the one named from --bin. N starts per target: 200, or 5 with --quick. The
limit is 10 s. Exits non-zero when any start showed no window in time or a target cannot run at
all. What a failed start left stays in WORK/<target>/<start>/ (default build/start-count).

Needs DISPLAY (an Xvfb of the caller's; scripts/start-count.sh starts one); starts its own window
manager on it. Natively every copy shares one runtime folder of the count's own, where the
single-instance lock lives, so that copies other people start cannot turn a start into a hand-over.
"""

import argparse
import bisect
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import end_to_end as e2e  # noqa: E402

# A start that misses the limit is still watched this long, to tell a slow start from a lost one.
PATIENCE_S = 60.0
TARGETS = ["native", "win64", "win32"]
CRASH_LINE = re.compile(r"Unhandled exception|Unhandled page fault|illegal instruction|Assertion|"
                        r"terminate called|Segmentation|could not load")


def load():
    return Path("/proc/loadavg").read_text().split()[0]


def visible_windows():
    return e2e.run(["xdotool", "search", "--all", "--onlyvisible", "--name", f"^{e2e.TITLE}$"]).stdout.split()


class Start(e2e.Run):
    """One start of a fresh copy, watched for its window."""

    def copies(self):
        """The processes of this copy other than the one started: a 32-bit program under wine64
        runs in a process that wine's start.exe makes for it, which names the copy."""
        named = self.target.path_for_program(self.folder / self.target.files[0])
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == self.process.pid:
                continue
            try:
                command = (entry / "cmdline").read_bytes().decode(errors="replace")
            except OSError:
                continue
            if named in command:
                found.append(int(entry.name))
        return found

    def has_window(self):
        return any(self.owns(w) for w in visible_windows())

    def end(self):
        for pid in [self.process.pid] + self.copies():
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        self.process.wait()


class Count:
    def __init__(self, name, bin_dir, work, limit, count):
        self.name = name
        self.limit = limit
        self.count = count
        self.folder = work / name
        self.target = e2e.Target("native" if name == "native" else "wine", bin_dir, work)
        if name != "native":
            # Not -all: wine's crash lines and its automatic backtrace are what explain a lost start.
            self.target.env["WINEDEBUG"] = "fixme-all"
        else:
            runtime = work / "runtime"
            runtime.mkdir(mode=0o700, exist_ok=True)
            self.target.env["XDG_RUNTIME_DIR"] = str(runtime)

    def ready(self):
        missing = [f for f in self.target.files if not (self.target.bin / f).is_file()]
        if missing:
            return f"{self.name}: not built ({', '.join(missing)} missing in {self.target.bin})"
        if self.name == "native":
            return None
        self.target.make_prefix()
        # A prefix made before the 32-bit side worked cannot start any 32-bit program.
        prefix = Path(self.target.env["WINEPREFIX"])
        if not (prefix / "drive_c/windows/syswow64/kernel32.dll").is_file():
            return f"wine prefix {prefix} has no 32-bit system (syswow64/kernel32.dll missing)"
        # A crash prints its backtrace and ends the program instead of waiting behind a dialog.
        e2e.run([e2e.WINE, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
                 "/t", "REG_DWORD", "/d", "0", "/f"], env=dict(self.target.env, WINEDEBUG="-all"))
        self.warm_wine(r"C:\windows\syswow64\notepad.exe" if self.name == "win32" else "notepad")
        return None

    def warm_wine(self, notepad):
        """The wine server and its desktop stay up between starts, as Windows does between a user's
        starts: a small program of the same width brings them up once, before the count."""
        began = time.monotonic()
        helper = subprocess.Popen([e2e.WINE, notepad], env=dict(self.target.env, WINEDEBUG="-all"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Found by its title: wine hands the builtin program to a process of its own.
        while time.monotonic() - began < PATIENCE_S and \
                not e2e.run(["xdotool", "search", "--onlyvisible", "--name", "Notepad"]).stdout.split():
            time.sleep(0.2)
        helper.kill()
        helper.wait()
        e2e.log(f"wine desktop up in {time.monotonic() - began:.2f} s")

    def run(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        load_began, began = load(), time.monotonic()
        e2e.log(f"==== {self.name}: {self.count} starts, {self.limit:g} s each for the window (load average {load_began})")
        times, causes = [], []
        for n in range(1, self.count + 1):
            folder = self.folder / f"{n:03d}"
            folder.mkdir()
            start = Start(self.target, folder, [e2e.DEVICE])
            cause = self.one(start)
            if cause is None:
                times.append(start.seen)
                shutil.rmtree(folder)
            else:
                causes.append(f"start {n:03d}: {cause}")
                e2e.log(f"{self.name} start {n:03d}: {cause}")
        # A copy left over would hold the single-instance lock for whatever runs next.
        self.target.stop_all()

        total = time.monotonic() - began
        figures = (f"window after median {statistics.median_low(times):.2f} s, max {max(times):.2f} s"
                   if times else "no window seen")
        lines = [f"{self.name}: {self.count} starts, {len(causes)} without a window ({figures}; "
                 f"{total / self.count:.2f} s per start; load average {load_began} to {load()})"]
        return lines + ["  " + c for c in causes], not causes

    def one(self, start):
        """None when the start showed its window within the limit, else why not."""
        began = time.monotonic()
        start.process = self.target.start(start.folder, start.scenario)
        running = True
        while True:
            if start.has_window():
                start.seen = time.monotonic() - began
                start.end()
                return None
            if start.process.poll() is not None:
                running = False
                break
            if time.monotonic() - began >= self.limit:
                break
            time.sleep(0.1)

        cause = ""
        if running:
            windows = e2e.run(["xdotool", "search", "--pid", str(start.process.pid)]).stdout.split()
            (start.folder / "windows.txt").write_text(
                f"windows of process {start.process.pid} at {self.limit:g} s (any title, visible or not):\n"
                + "".join(f'  {w} "{e2e.run(["xdotool", "getwindowname", w]).stdout.strip()}"\n' for w in windows))
            self.backtraces(start)
            cause = (f"still running at {self.limit:g} s without a window (load average {load()}); "
                     f"threads in {start.folder / 'threads.txt'}")
            while not start.has_window() and start.process.poll() is None and time.monotonic() - began < PATIENCE_S:
                time.sleep(0.2)
            if start.has_window():
                cause += f"; the window came after {time.monotonic() - began:.2f} s (the debugger's pause included)"
            elif start.process.poll() is None:
                cause += f"; still no window after {PATIENCE_S:.0f} s"
        if start.process.poll() is None:
            start.end()
        else:
            code = start.process.returncode
            if running:
                cause += f"; then ended with exit code {code}"
            elif self.name == "native" and code < 0:
                cause = f"killed by signal {-code}"
            else:
                cause = f"ended with exit code {code}"
        crash = [line for line in start.errors().splitlines() if CRASH_LINE.search(line)][:5]
        return cause + (": " + "  ".join(crash) if crash else "")

    def backtraces(self, start):
        """What the threads of a program that is up but shows no window are doing."""
        out = start.folder / "threads.txt"
        if self.name == "native":
            e2e.write_threads(start.process.pid, out)
            return
        # The 32-bit program is examined by the 32-bit debugger; winedbg knows processes by their
        # Windows ids, so ours is looked up by name first.
        debugger, tools = ("winedbg", "x86_64-w64-mingw32") if self.name == "win64" else \
            (r"C:\windows\syswow64\winedbg.exe", "i686-w64-mingw32")
        env = dict(self.target.env, WINEDEBUG="-all")
        program = self.target.files[0]
        try:
            listing = subprocess.run([e2e.WINE, debugger, "--command", "info threads"], env=env, text=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout.replace("\r", "")
        except subprocess.TimeoutExpired:
            listing = ""
        (start.folder / "wine-threads.txt").write_text(listing)
        wpid, ours, commands = None, False, []
        for line in listing.splitlines():
            if re.match(r"^[0-9a-f]", line):
                ours = wpid is None and program in line
                if ours:
                    wpid = line.split()[0]
                    commands.append(f"attach 0x{wpid}")
            elif ours and line.startswith("\t"):
                commands.append(f"bt 0x{line.split()[0]}")
        if wpid is None:
            out.write_text(f"no Windows process named {program}\n")
            return
        # Thread by thread: "bt all" would walk every process of the prefix, which takes minutes.
        try:
            traced = subprocess.run([e2e.WINE, debugger], input="\n".join(commands + ["detach", "quit"]) + "\n",
                                    env=env, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=300).stdout.replace("\r", "")
        except subprocess.TimeoutExpired as expired:
            traced = (expired.stdout or b"").decode(errors="replace") if isinstance(expired.stdout, bytes) else (expired.stdout or "")
        files = [start.folder / program, start.folder / self.target.files[1]]
        out.write_text(f"== threads of {program} (Windows process {wpid}), by {debugger}\n" + symbolized(traced, tools, files))


def symbolized(text, tools, files):
    """Adds the nearest symbol to each frame winedbg could only give as module+offset."""
    tables = {}
    for path in files:
        base = e2e.pe_facts(path).image_base
        symbols = sorted((int(p[0], 16), p[2]) for p in
                         (line.split(" ", 2) for line in e2e.run([f"{tools}-nm", "-C", "--defined-only", str(path)]).stdout.splitlines())
                         if len(p) == 3 and p[1] in ("T", "t"))
        tables[path.stem.lower()] = (base, [a for a, _ in symbols], [n for _, n in symbols])
    frame = re.compile(r" in (\S+) \(\+0x([0-9a-f]+)\)")
    lines = []
    for line in text.splitlines():
        found = frame.search(line)
        if found and found.group(1) in tables:
            base, addresses, names = tables[found.group(1)]
            address = base + int(found.group(2), 16)
            i = bisect.bisect_right(addresses, address) - 1
            if i >= 0:
                line += f"  <{names[i]}+0x{address - addresses[i]:x}>"
        lines.append(line)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Counts the program's starts without a window.")
    parser.add_argument("--quick", action="store_true", help="5 starts a target")
    parser.add_argument("--limit", type=float, default=10.0, help="seconds a start has for its window")
    parser.add_argument("--build", default=str(e2e.REPO / "build"), help="each target from BUILD/<target>/bin")
    parser.add_argument("--bin", default="", help="the one target named from this folder")
    parser.add_argument("--work", default=str(e2e.REPO / "build" / "start-count"))
    parser.add_argument("words", nargs="*", metavar="N|TARGET")
    args = parser.parse_args()

    count, targets = (5 if args.quick else 200), []
    for word in args.words:
        if word in TARGETS:
            targets.append(word)
        elif word.isdigit():
            count = int(word)
        else:
            parser.error(f"neither a number nor one of {', '.join(TARGETS)}: {word}")
    targets = targets or TARGETS
    if args.bin and len(targets) != 1:
        parser.error("--bin names the folder of one target")

    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    summary = work / "summary.txt"
    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lines, good = [], True
    try:
        for name in targets:
            bin_dir = Path(args.bin) if args.bin else Path(args.build) / name / "bin"
            counting = Count(name, bin_dir, work, args.limit, count)
            try:
                problem = counting.ready()
            except e2e.Failure as failure:
                problem = f"{name}: {failure}"
            if problem:
                e2e.log(problem)
                lines.append(problem)
                good = False
                continue
            these, passed = counting.run()
            for line in these:
                e2e.log(line)
            lines += these
            good = good and passed
    finally:
        window_manager.terminate()
    summary.write_text("\n".join(lines) + "\n")
    e2e.log(f"==== summary ({summary})")
    e2e.log("\n".join(lines))
    if good:
        e2e.log("PASS")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
