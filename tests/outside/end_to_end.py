#!/usr/bin/env python3
"""The program used as a person uses it, and judged only from outside.

Each scenario copies the real executable and the simulated device library into a folder of its
own, with an image file made by the image tool and a scenario file that sets the device up. The
program is driven with keys and clicks (xdotool) and observed through what a person or the device
would see: the window (found by its title, measured, photographed and read back with OCR), the
commands the simulated device received, the device's flash after the program let go of it, and
whether and how fast the process ended.

    end_to_end.py --mode native|wine --bin BIN_DIR --work WORK_DIR [--only NAME,...]
                  [--pictures DIR] [--image-tool NATIVE_KLDIMAGE] [--failing-dxgi DLL] [--prefix WINEPREFIX]

Needs DISPLAY (an Xvfb of the caller's); starts its own window manager on it. In wine mode a
fresh wine prefix is made inside WORK_DIR first (by scripts/wine-prefix.sh --plain: a copy of the
prefix UPDATER_WINE_TEMPLATE names, when it names one). Every screenshot stays in WORK_DIR/<scenario>/.
With --pictures, the screens the README shows are copied there as well.
"""

import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import xcapture

# OCR and the enlarging of screenshots run many times a scenario: on one thread each they read the
# same and take about half the processor time (their thread pools spin while they wait, and the
# tests share the processors with the program and wine).
os.environ.update(OMP_THREAD_LIMIT="1", MAGICK_THREAD_LIMIT="1")

REPO = Path(__file__).resolve().parents[2]
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
TITLE = "Updater Program"
WIDTH, HEIGHT = 456, 154

# Where a person clicks: the button at the right and the one left of it (centres, window pixels).
RIGHT_BUTTON = (WIDTH - 70, HEIGHT - 30)
LEFT_BUTTON = (WIDTH - 180, HEIGHT - 30)

# The progress bar (left, top, width, height in window pixels).
BAR = (20, HEIGHT - 80, WIDTH - 40, 20)

# How long the program may take to go after the last button, and the user-visible screens.
CLOSE_LIMIT_S = 6.0
SCREEN_TIMEOUT_S = 60.0

# Start takes a press only once the Ready screen has stood for a second (longer with a longer
# double-click time); a person reads the versions first, and so does every scenario here.
START_HOLD_S = 1.0
READ_THE_VERSIONS_S = START_HOLD_S + 0.3


def program_header(name):
    """One of the program's headers in engine/, whose numbers and rows the scenarios read."""
    return (REPO / "engine" / name).read_text()


# The program gives a device that stays busy this long (one block) up as no longer answering.
BLOCK_BUSY_LIMIT_S = int(re.search(r"\bblockWriteLimitMs = (\d+);", program_header("ProtocolConstants.h")).group(1)) / 1000

# Every result code the program declares, by name, as the screen shows it ("0x0E36"): its rows
# in engine/UpdateState.h, "row (Name, 0xE..)" one a line.
RESULT_CODES = {name: f"0x{int(value, 16):04X}"
                for name, value in re.findall(r"^ *row \((\w+), *0x([0-9A-Fa-f]+)\)", program_header("UpdateState.h"), re.M)}

IMAGE_NAME = "kldbr1__v110.bin"
IMAGE_STAMP = 0x20251231
FLASH_SIZE = 0x200000

# Section layout of the device's flash (offset = address), as the image file holds it.
SECTION_0 = (0x000000, 0x090000)
SECTION_1 = (0x090000, 0x1D0000)
SECTION_2 = (0x1D0000, 0x1E0000)
SECTION_2_SHORT = (0x1D0000, 0x1D1000)

CMD_STATUS, CMD_VERSION, CMD_BEGIN_BLOCK, CMD_DATA = 0x00, 0x01, 0x02, 0x03
CMD_CHECKSUM, CMD_BLOCK_STATUS, CMD_FINISH, CMD_PREPARE, CMD_LEAVE = 0x04, 0x05, 0x06, 0x08, 0x09
CMD_COMPLETION = 0x0A

# Files that are no image at all must be answered at once and cost no memory.
SPECIAL_FILE_LIMIT_S = 5.0
MEMORY_LIMIT_MIB = 400

# The image a changed file is replaced with, made beside the others.
REJECTED_OPTIONS = ["--version", "9.99", "--bad-crc"]
REJECTED_IMAGE = "rejected.bin"
ARRIVAL_MS = 2000


# What OCR read, by the pixels it read it from (a whole screenshot).
READINGS = {}


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


class PeFacts:
    """What objdump -p reads from a Windows program or library's headers."""

    def __init__(self, text):
        found = re.search(r"file format (\S+)", text)
        self.format = found.group(1) if found else ""
        found = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M)
        self.image_base = int(found.group(1), 16) if found else 0
        # The libraries its import table names, in lower case without .dll.
        self.imports = sorted({name.lower().removesuffix(".dll") for name in re.findall(r"DLL Name: (\S+)", text)})

    @property
    def is_32_bit(self):
        return self.format == "pei-i386"


def pe_facts(path):
    for objdump in ("x86_64-w64-mingw32-objdump", "i686-w64-mingw32-objdump"):
        listed = run([objdump, "-p", str(path)])
        if listed.returncode == 0:
            return PeFacts(listed.stdout)
    raise Failure(f"no objdump could read {path}")


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def write_threads(pid, path):
    """Every thread's backtrace of the native process, by gdb, into the file."""
    with open(path, "w") as out:
        try:
            subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "info threads", "-ex", "thread apply all bt"],
                           stdout=out, stderr=subprocess.STDOUT, timeout=120)
        except subprocess.TimeoutExpired:
            out.write("gdb took more than 120 s\n")


# =================================================================================================
class Target:
    """One build of the program: how to copy it, start it and make images with its tool."""

    def __init__(self, mode, bin_dir, work, image_tool=None, failing_dxgi=None, prefix=""):
        self.mode = mode
        self.given_prefix = prefix
        self.bin = Path(bin_dir)
        self.failing_dxgi = Path(failing_dxgi).resolve() if failing_dxgi else None
        self.env = dict(os.environ)
        # The texts a person reads here are the English ones, whatever the machine's language.
        self.env.update({"LC_ALL": "C", "LANG": "C", "LANGUAGE": ""})

        # What a screen reader is given, read through the test's uiautomationcore.dll (Windows only).
        self.uia_probe = self.bin / "uia-probe" if mode == "wine" and (self.bin / "uia-probe" / PROBE_DLL).is_file() else None

        if mode == "wine":
            self.files = ["REDOZOVAZOZEzadovOvavezu.exe", "dizezuverudodo.dll"]
            self.tool = [WINE, str(self.bin / "kldimage.exe")]
            self.env.update({"WINEPREFIX": prefix or str(work / "wineprefix"), "WINEDEBUG": "-all",
                             "WINEDLLOVERRIDES": "mscoree,mshtml="})
            if self.failing_dxgi is not None:
                # The dxgi.dll in the prefix's system folder, which refuses every factory, instead
                # of wine's.
                self.env["WINEDLLOVERRIDES"] += ";dxgi=n"
        else:
            self.files = ["REDOZOVAZOZEzadovOvavezu", "libdizezuverudodo.so"]
            self.tool = [str(self.bin / "kldimage")]
        # The tests' stand-ins for system libraries, as placed in the prefix's system folder:
        # the program loads system libraries from there alone. (name: where wine's own is kept)
        self.replaced = {}

        # A build without tools (the 32-bit product) has its images made by another build's tool,
        # run here natively.
        self.native_tool = image_tool is not None
        if self.native_tool:
            self.tool = [str(Path(image_tool).resolve())]

    def make_prefix(self):
        if self.given_prefix:
            log(f"wine prefix {self.given_prefix} used as it is")
            self.serve()
            return
        prefix = Path(self.env["WINEPREFIX"])
        shutil.rmtree(prefix, ignore_errors=True)
        began = time.monotonic()
        # Windows of their own on the display, no virtual desktop; with the Japanese face the
        # program asks for, so that its screens are drawn as on Windows. A copy of the test
        # command's template prefix when it names one (UPDATER_WINE_TEMPLATE).
        made = run(["bash", str(REPO / "scripts" / "wine-prefix.sh"), "--plain"], env=self.env)
        if made.returncode != 0 or not (prefix / "system.reg").is_file():
            raise Failure(f"no wine prefix made in {prefix}: {made.stdout}")
        template = os.environ.get("UPDATER_WINE_TEMPLATE", "")
        how = "copied from the template" if template and (Path(template) / "system.reg").is_file() else "made"
        log(f"fresh wine prefix {how} in {time.monotonic() - began:.1f} s")
        self.serve()

    def system_folder(self):
        """The prefix's system folder for the program: system32, or syswow64 for a 32-bit one."""
        windows = Path(self.env["WINEPREFIX"]) / "drive_c" / "windows"
        return windows / ("syswow64" if pe_facts(self.bin / self.files[0]).is_32_bit else "system32")

    def place_stand_ins(self):
        """The tests' dxgi.dll that refuses and their uiautomationcore.dll that writes the tree
        down, each in the prefix's system folder in place of wine's, where the program loads them
        from (wine told to prefer it where a run wants it). Put back by put_back_stand_ins."""
        stand_ins = {}
        if self.failing_dxgi is not None:
            stand_ins["dxgi.dll"] = self.failing_dxgi
        if self.uia_probe is not None:
            stand_ins[PROBE_DLL] = self.uia_probe / PROBE_DLL
        folder = self.system_folder()
        for name, stand_in in stand_ins.items():
            placed = folder / name
            kept = folder / (name + ".wine")
            if placed.is_file() and not kept.is_file():
                shutil.copy2(placed, kept)
            self.replaced[name] = kept
            shutil.copy2(stand_in, placed)

    def put_back_stand_ins(self):
        folder = self.system_folder() if self.replaced else None
        for name, kept in self.replaced.items():
            if kept.is_file():
                shutil.move(kept, folder / name)
        self.replaced = {}

    def serve(self):
        """The prefix's wineserver and wine's services started apart (scripts/wine-serve.sh):
        started by a tool whose output is read here, they would hold it open, and every such
        read would wait for the server to end."""
        served = run(["bash", str(REPO / "scripts" / "wine-serve.sh")], env=self.env, timeout=120)
        if served.returncode != 0:
            raise Failure(f"wine's server and services not started: {served.stdout}")

    def path_for_program(self, path):
        return windows_path(path) if self.mode == "wine" else str(path)

    def make_image(self, path, *options):
        out = str(path) if self.native_tool else self.path_for_program(path)
        result = run(self.tool + ["make", out] + list(options), env=self.env)
        if result.returncode != 0 or not Path(path).is_file():
            raise Failure(f"kldimage make {out} {' '.join(options)} failed (exit {result.returncode}): {result.stdout}")

    def start(self, folder, scenario, reads_tree=False):
        env = dict(self.env)
        env["DIZEZUVERUDODO_SCENARIO"] = self.path_for_program(scenario)
        if reads_tree:
            env.update(tree_environment(self, folder))
        program = "./" + self.files[0]
        args = [WINE, program] if self.mode == "wine" else [program]
        # What the program says on its error output is kept beside its other traces.
        with open(folder / "stderr.txt", "wb") as errors:
            return subprocess.Popen(args, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=errors)

    def ask_to_end_session(self):
        """Asks every program of the prefix whether the session may end, as Windows does before it
        ends one; True when none refused. (A forced end cannot be had from wine's own tools: it
        tells a program that refused that the session goes on.)"""
        return run([WINE, "wineboot", "--end-session"], env=self.env, timeout=60).returncode == 0

    def stop_all(self):
        """Ends every program of the prefix and its server, and waits until the server is gone
        (-k only asks it to end), so that the prefix can be deleted and another made at once."""
        if self.mode == "wine":
            run([WINESERVER, "-k"], env=self.env)
            run([WINESERVER, "-w"], env=self.env, timeout=60)

    def close_request(self, class_prefix=None):
        """WM_CLOSE to the program's top-level windows, as taskkill without /F sends it: to all of
        them, or to those whose class begins with the prefix. The classes it was sent to."""
        helper = self.bin / "close-request" / "closerequest.exe"
        sent = run([WINE, str(helper), TITLE] + ([class_prefix] if class_prefix else []), env=self.env, timeout=60)
        return sent.stdout.split() if sent.returncode == 0 else []


# =================================================================================================
class Run:
    """One start of the program in its own folder, and what can be seen of it from outside."""

    def __init__(self, target, folder, scenario_lines, framed=False, reads_tree=False):
        self.target = target
        self.framed = framed
        self.folder = folder
        self.shots = 0
        self.shot_pixels = b""
        self.window = None
        self.size = None
        self.process = None
        self.reads_tree = reads_tree
        self.record = folder / "written.txt"
        self.flash = folder / "flash.bin"

        for name in target.files:
            shutil.copy2(target.bin / name, folder / name)
        if reads_tree and target.uia_probe is None:
            raise Failure(f"no {PROBE_DLL} of the tests' in {target.bin / 'uia-probe'}")

        lines = list(scenario_lines)
        lines.append("record " + target.path_for_program(self.record))
        lines.append("flash-dump " + target.path_for_program(self.flash))
        self.scenario = folder / "scenario.txt"
        self.scenario.write_text("\n".join(lines) + "\n")

    # ---------------------------------------------------------------------------------------------
    def start(self):
        self.process = self.target.start(self.folder, self.scenario, self.reads_tree)
        deadline = time.monotonic() + SCREEN_TIMEOUT_S

        # The window counts once the same one is found twice in a row and can be measured: the
        # toolkit may replace its first window while the program starts.
        previous, size = None, None
        while time.monotonic() < deadline:
            # This run's window only: one of the previous run may still be on its way out.
            found = [w for w in run(["xdotool", "search", "--all", "--onlyvisible", "--name", f"^{TITLE}$"]).stdout.split()
                     if self.owns(w)]
            current = found[0] if len(found) == 1 else None
            if current is not None and current == previous:
                geometry = run(["xdotool", "getwindowgeometry", current]).stdout
                size = re.search(r"Geometry:\s*(\d+)x(\d+)", geometry)
                if size is not None:
                    self.window = current
                    break
            previous = current
            if self.process.poll() is not None:
                raise Failure(f"the program ended before showing a window (exit {self.process.returncode})")
            time.sleep(0.4)
        else:
            raise Failure(f'no single lasting window titled "{TITLE}" within {SCREEN_TIMEOUT_S:.0f} s')

        self.size = (int(size.group(1)), int(size.group(2)))
        wanted = self.declared_size()
        if self.size != wanted:
            raise Failure(f"window content is {self.size[0]}x{self.size[1]}, not {wanted[0]}x{wanted[1]}")

    def declared_size(self):
        """The window's content as the program lays it out, in pixels at 100 % scaling."""
        return WIDTH, HEIGHT

    def owns(self, window):
        """Whether the window is this run's program: the process started, or, for a 32-bit program
        under wine64, the process that wine's start.exe made for it (it names this run's copy)."""
        pid = run(["xdotool", "getwindowpid", window]).stdout.strip()
        if pid == str(self.process.pid):
            return True
        try:
            command = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
        except (OSError, ValueError):
            return False
        return self.target.path_for_program(self.folder / self.target.files[0]) in command

    def focus(self):
        if run(["xdotool", "windowactivate", "--sync", self.window]).returncode != 0:
            run(["xdotool", "windowfocus", self.window])
        time.sleep(0.3)

    def key(self, name):
        self.focus()
        run(["xdotool", "key", "--clearmodifiers", name])

    def click(self, position):
        self.focus()
        x, y = position
        run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"])

    # ---------------------------------------------------------------------------------------------
    def screenshot(self, label):
        self.shots += 1
        path = self.folder / f"{self.shots:02d}-{label}.png"
        self.shot_pixels = xcapture.window_rgb(self.window, *self.size)
        if self.shot_pixels:
            xcapture.write_png(path, *self.size, self.shot_pixels)
        elif run(["import", "-window", self.window, str(path)]).returncode != 0 or not path.is_file():
            raise Failure("no screenshot of the window could be taken")
        if self.framed:
            # With the title bar, as the README shows the screens.
            run(["import", "-frame", "-strip", "-window", self.window, str(path.with_suffix(".frame.png"))])
        return path

    def read_screen(self, label):
        """The window's text as OCR reads it, and the screenshot it was read from. OCR reads the
        same pixels the same way: a screen seen before is not read again."""
        shot = self.screenshot(label)
        if not self.shot_pixels:
            return read_text(shot), shot
        key = (self.size, hashlib.sha1(self.shot_pixels).digest())
        if key not in READINGS:
            READINGS[key] = read_text(shot)
        return READINGS[key], shot

    def await_screen(self, screen, label, timeout=SCREEN_TIMEOUT_S):
        """Waits until the window shows the screen; returns what was read and the screenshot."""
        deadline = time.monotonic() + timeout
        read, text = None, ""
        while True:
            if self.process.poll() is not None:
                raise Failure(f"the program ended (exit {self.process.returncode}) while waiting for {screen.name}")
            # Reading the window is slow: a message area that has not changed since the last
            # reading is not read again, nor is an updating screen whose bar alone has moved,
            # unless the wait looks at the figure.
            pixels = self.message_pixels()
            changed = not pixels or pixels != read
            only_the_bar = changed and bool(pixels and read) and not screen.reads_progress \
                and self.only_the_bar_moved(read, pixels, text)
            if changed and not only_the_bar:
                text, shot = self.read_screen(label)
                if screen.matches(text):
                    return text, shot
                shot.unlink()
                shot.with_suffix(".frame.png").unlink(missing_ok=True)
                self.shots -= 1
                read = pixels
            if time.monotonic() > deadline:
                raise Failure(f"{screen.name} not shown within {timeout:.0f} s; the window reads: {text!r}")
            time.sleep(0.3)

    @staticmethod
    def only_the_bar_moved(before, now, text_before):
        """Whether the updating screen read from `before` is shown still, with only its progress
        bar changed: a wait that does not look at the figure need not read it again."""
        above_bar = len(now) * BAR[1] // (HEIGHT - 60)
        return UPDATING.matches(text_before) and now[:above_bar] == before[:above_bar]

    def message_pixels(self):
        """The message area's pixels (everything above the buttons), raw: cheap enough to poll."""
        return xcapture.window_pixels(self.window, 0, 0, WIDTH, HEIGHT - 60)

    def seconds_until_message_changes(self, before, since, timeout):
        """Seconds from `since` until the message area no longer shows `before`."""
        while time.monotonic() - since < timeout:
            now = self.message_pixels()
            if now and now != before:
                return time.monotonic() - since
            time.sleep(0.05)
        return None

    def await_exit(self, timeout=CLOSE_LIMIT_S, expected_code=0):
        """Seconds until the process ended; fails when it did not end in time or not with the
        expected exit code."""
        began = time.monotonic()
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout:.0f} s{self.why_still_running()}")
        elapsed = time.monotonic() - began
        if code != expected_code:
            raise Failure(f"the program ended with exit code {code}, not {expected_code}")
        return elapsed

    def why_still_running(self):
        """What a program that should have ended is doing: its window as it is now, and natively
        every thread's backtrace. Kept in the scenario's folder; the text says where."""
        kept = []
        try:
            kept.append(self.screenshot("still-running").name)
        except Failure:
            pass
        if self.target.mode == "native" and shutil.which("gdb"):
            trace = self.folder / "backtrace.txt"
            write_threads(self.process.pid, trace)
            kept.append(trace.name)
            # Shown with the failure too: a run elsewhere may leave nothing else behind.
            lines = trace.read_text(errors="replace").splitlines()
            wanted = [line for line in lines if line.startswith(("Thread ", "#", "*", "  Id"))]
            return f" (kept: {', '.join(kept)}); its threads:\n" + "\n".join(wanted[:200])
        return f" (kept: {', '.join(kept)})" if kept else ""

    def errors(self):
        path = self.folder / "stderr.txt"
        return path.read_text(errors="replace") if path.is_file() else ""

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # ---------------------------------------------------------------------------------------------
    def commands(self):
        """The command codes the device received, in order (byte 1 of each 64-byte report)."""
        if not self.record.is_file():
            return []
        return [int(line[2:4], 16) for line in self.record.read_text().split() if len(line) == 128]

    def flash_bytes(self):
        if not self.flash.is_file():
            raise Failure("the device's flash was not saved: the program did not let go of the device")
        data = self.flash.read_bytes()
        if len(data) != FLASH_SIZE:
            raise Failure(f"the flash dump holds {len(data)} bytes")
        return data


# =================================================================================================
class Screen:
    def __init__(self, name, pattern):
        self.name = name
        self.pattern = re.compile(pattern, re.IGNORECASE)
        self.reads_progress = "Progress:" in pattern

    def matches(self, text):
        return self.pattern.search(text) is not None


IDLE = Screen("the Idle screen", r"Push OK")
READY = Screen("the Ready screen", r"Update Version")
UPDATING = Screen("the updating screen", r"Updating your")
COMPLETE = Screen("the Complete screen", r"now complete")
FAILURE = Screen("a failure screen", r"Error\s*ID")
PROGRESSING = Screen("the progress bar between 10 and 99 %", r"Progress: [1-9][0-9]%$")


def any_of(*screens):
    return Screen(" or ".join(s.name for s in screens), "|".join(f"(?:{s.pattern.pattern})" for s in screens))


def tesseract(image, *options):
    return subprocess.run(["tesseract", str(image), "-"] + list(options), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout


def enlarged(shot):
    """The screenshot three times as large and grey: the program's text is small for OCR."""
    large = shot.with_suffix(".ocr.png")
    run(["convert", str(shot), "-resize", "300%", "-colorspace", "Gray", str(large)])
    return large


def read_words(large):
    """The words OCR finds, in reading order, each with its box (left, top, width, height)."""
    words = []
    for row in tesseract(large, "tsv").splitlines()[1:]:
        cells = row.split("\t")
        if len(cells) == 12 and cells[0] == "5" and cells[11].strip():
            words.append((cells[11].strip(), *map(int, cells[6:10])))
    return words


def read_text(shot):
    large = enlarged(shot)
    words = read_words(large)
    text = " ".join(word for word, *_ in words)
    code = read_code(large, words)
    large.unlink(missing_ok=True)
    # The code is read a second time on its own, where a reader that knows it is a hexadecimal
    # number cannot take a 0 for an O or see a digit twice.
    if code is not None:
        text = re.sub(r"Error\s*ID\s*:?\s*\S*", f"Error ID: {code}", text, count=1, flags=re.IGNORECASE)
    if UPDATING.matches(text):
        text += f" Progress: {read_progress(shot)}"
    return text


def read_progress(shot):
    """The figure on the progress bar: white on the bar's colours, so it is read apart, inverted."""
    bar = shot.with_suffix(".bar.png")
    left, top, width, height = BAR
    run(["convert", str(shot), "-crop", f"{width}x{height}+{left}+{top}", "+repage", "-resize", "400%",
         "-colorspace", "Gray", "-threshold", "70%", "-negate", str(bar)])
    figure = "".join(tesseract(bar, "--psm", "7", "-c", "tessedit_char_whitelist=0123456789%").split())
    bar.unlink(missing_ok=True)
    return figure


def read_code(large, words):
    """The word after "Error ID:" read on its own as hexadecimal, or None without such a line."""
    for index, (word, *_) in enumerate(words[:-1]):
        if re.fullmatch(r"ID:?", word, re.IGNORECASE):
            _, left, top, width, height = words[index + 1]
            margin = 12
            crop = large.with_suffix(".code.png")
            run(["convert", str(large), "-crop",
                 f"{width + 2 * margin}x{height + 2 * margin}+{max(left - margin, 0)}+{max(top - margin, 0)}",
                 "+repage", str(crop)])
            code = "".join(tesseract(crop, "--psm", "8", "-c", "tessedit_char_whitelist=0123456789ABCDEFx").split())
            crop.unlink(missing_ok=True)
            return code
    return None


def error_id(text):
    """The code after "Error ID:" as the screen shows it."""
    found = re.search(r"Error\s*ID\s*:?\s*(\S+)", text)
    return found.group(1) if found else None


def count(commands, code):
    return sum(1 for c in commands if c == code)


# =================================================================================================
# Scenarios. Each gets a Run already started on the Idle screen and a Context; it drives the
# program to its end and checks what it sees.
class Context:
    def __init__(self, image):
        self.image = image


def expect(condition, text):
    if not condition:
        raise Failure(text)


def expect_flash(run_, image, written, erased):
    """The device's flash equals the image over each `written` range; each `erased` range
    (range, what it means if not) was left as erased flash."""
    flash = run_.flash_bytes()
    for start, end in written:
        expect(flash[start:end] == image[start:end], f"flash 0x{start:06X}-0x{end:06X} differs from the image")
    for (start, end), meaning in erased:
        expect(flash[start:end] == b"\xff" * (end - start), meaning)


def press_start(run_):
    time.sleep(READ_THE_VERSIONS_S)
    run_.key("Return")                      # Start


def press_ok_then_start(run_, versions=None):
    run_.key("Return")                      # OK: image search and device queries
    text, _ = run_.await_screen(READY, "ready")
    if versions is not None:
        shown = re.findall(r"Version:?\s*Ver\.?\s*(\S+)", text)
        expect(shown == list(versions), f"the Ready screen shows versions {shown}, not {list(versions)}: {text!r}")
    press_start(run_)


def ends_with_the_whole_image(run_, context, timeout=180):
    """The update runs to the Complete screen, OK ends the program, and the device holds the whole
    image with one Finish. The seconds from OK to the end."""
    run_.await_screen(COMPLETE, "complete", timeout=timeout)
    run_.key("Return")
    elapsed = run_.await_exit()
    expect_flash(run_, context.image, written=(SECTION_0, SECTION_1, SECTION_2), erased=())
    expect(count(run_.commands(), CMD_FINISH) == 1, "no single Finish command")
    return elapsed


def full_update(run_, context):
    press_ok_then_start(run_, versions=("1.02", "1.10"))
    run_.await_screen(UPDATING, "updating")
    # The bar on its way, if a reading falls inside the transfer (a fast one may be missed).
    text, shot = run_.await_screen(any_of(PROGRESSING, COMPLETE), "progress", timeout=180)
    if COMPLETE.matches(text):
        for taken in (shot, shot.with_suffix(".frame.png")):
            if taken.exists():
                taken.rename(taken.with_name(taken.name.replace("-progress", "-complete")))
    else:
        run_.await_screen(COMPLETE, "complete", timeout=180)
    run_.key("Return")                      # OK on the Complete screen ends the program
    elapsed = run_.await_exit()

    expect_flash(run_, context.image, written=(SECTION_0, SECTION_1, SECTION_2), erased=())
    commands = run_.commands()
    expect(count(commands, CMD_BEGIN_BLOCK) == 16, f"{count(commands, CMD_BEGIN_BLOCK)} blocks begun, not 16")
    expect(count(commands, CMD_FINISH) == 1, "no single Finish command")
    return f"flash equals the image's three sections; 16 blocks; ended {elapsed:.1f} s after OK"


def up_to_date_update(run_, context):
    press_ok_then_start(run_, versions=("1.10", "1.10"))
    run_.await_screen(COMPLETE, "complete", timeout=180)
    run_.key("Return")
    elapsed = run_.await_exit()

    expect_flash(run_, context.image, written=(SECTION_1, SECTION_2_SHORT),
                 erased=((SECTION_0, "section 0 was written although the device holds it"),
                         ((SECTION_2_SHORT[1], FLASH_SIZE), "flash beyond the shortened last section was written")))
    commands = run_.commands()
    expect(count(commands, CMD_BEGIN_BLOCK) == 11, f"{count(commands, CMD_BEGIN_BLOCK)} blocks begun, not 11")
    return f"section 0 left alone, sections 1 and 2 (4 KiB) written; 11 blocks; ended {elapsed:.1f} s after OK"


def failure_after(action, code, close_by="click", screen_timeout=SCREEN_TIMEOUT_S, check=None, shown_within=None):
    """A scenario that ends on the failure screen with `code`, then Close. `code` may name one
    code per mode ({"native": ..., "wine": ...}) where the file system differs. With
    `shown_within`, the failure screen has to be there that many seconds after the action (the
    reading itself takes about a second) and the program's memory has to stay small."""

    def scenario(run_, context):
        wanted = code[run_.target.mode] if isinstance(code, dict) else code
        timing = ""
        if shown_within is not None:
            # Timed by the message area's pixels, not by reading it: OCR takes seconds of its own.
            run_.focus()
            before = run_.message_pixels()
            action(run_)
            acted = time.monotonic()
            seen = run_.seconds_until_message_changes(before, acted, shown_within)
            expect(seen is not None, f"the screen did not change within {shown_within:.0f} s of OK")
            resident = resident_mib(run_.process.pid)
            expect(resident is None or resident < MEMORY_LIMIT_MIB,
                   f"the program holds {resident:.0f} MiB, more than {MEMORY_LIMIT_MIB} MiB")
            timing = f"; changed {seen:.2f} s after OK" + (f", {resident:.0f} MiB resident" if resident is not None else "")
        else:
            action(run_)
        text, shot = run_.await_screen(FAILURE, f"error-{wanted[2:]}", timeout=screen_timeout)
        shown = error_id(text)
        expect(shown == wanted, f"the screen shows Error ID {shown}, not {wanted}: {text!r}")
        if close_by == "click":
            run_.click(RIGHT_BUTTON)
        else:
            run_.key("Return")
        elapsed = run_.await_exit()
        extra = check(run_) if check is not None else ""
        return f"shows {wanted}{timing}; gone {elapsed:.1f} s after Close{extra}"

    return scenario


def resident_mib(pid):
    """The process's resident memory in MiB, as Linux counts it (also for a wine process)."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def ok_pressed(run_):
    run_.key("Return")


def started(run_):
    press_ok_then_start(run_)


def image_changed_after_ready(change):
    """OK, then once the Ready screen shows the checked image, the file changes; then Start. The
    bytes that passed the check are the ones written, whatever became of the file: the update
    ends complete with the flash equal to the checked image."""

    def scenario(run_, context):
        run_.key("Return")
        run_.await_screen(READY, "ready")
        change(run_.folder / IMAGE_NAME)
        press_start(run_)
        elapsed = ends_with_the_whole_image(run_, context)
        return f"the checked image written whole; ended {elapsed:.1f} s after OK"

    return scenario


def removed(path):
    path.unlink()


def cut_to_1_mib(path):
    with open(path, "r+b") as image:
        image.truncate(0x100000)


def replaced_by_rejected(path):
    # The image kldimage rejects (CRC wrong, version 9.99) over the same payload: sections 0 and 1
    # are byte for byte the checked ones, section 2 (the version) is not.
    shutil.copy2(path.parent.parent / "images" / REJECTED_IMAGE, path)


def ready_then_removed(run_):
    # The device goes seconds after answering the version query: in Ready, as nothing presses
    # Start. A slow reading may first see the screen after the removal.
    run_.key("Return")
    run_.await_screen(any_of(READY, FAILURE), "ready")


def arrives_then_full_update(run_, context):
    # The device arrives ARRIVAL_MS after the library started, before the Idle screen showed.
    time.sleep(ARRIVAL_MS / 1000 + 1.0)
    return "device arrived after the start; " + full_update(run_, context)


def only_status_written(run_):
    commands = run_.commands()
    expect(commands == [CMD_STATUS], f"commands other than one status query: {commands}")
    return "; the status query went unanswered"


def no_finish(run_):
    commands = run_.commands()
    expect(count(commands, CMD_FINISH) == 0, "a Finish reached the device")
    return f"; {count(commands, CMD_CHECKSUM)} blocks, no Finish"


def nothing_written(run_):
    commands = run_.commands()
    expect(all(c in (CMD_STATUS, CMD_VERSION, CMD_LEAVE) for c in commands),
           f"commands beyond the queries were written: {sorted(set(commands))}")
    return "; nothing written but queries"


def stopped_in_transfer(run_):
    commands = run_.commands()
    expect(count(commands, CMD_FINISH) == 0, "the update was finished although it failed")
    expect(count(commands, CMD_DATA) > 0, "the failure came before the transfer")
    return f"; {count(commands, CMD_DATA)} data commands, no Finish"


# -------------------------------------------------------------------------------------------------
# Leaving: Close while the device answers slowly, a quit request during the transfer, and an end
# that cannot be refused.
SLOW_REPLY_MS = 1500


def await_command(run_, code, timeout=SCREEN_TIMEOUT_S):
    """Waits until the device has received a command with that code; seconds waited."""
    began = time.monotonic()
    while code not in run_.commands():
        if time.monotonic() - began > timeout:
            raise Failure(f"command 0x{code:02X} never reached the device")
        if run_.process.poll() is not None:
            raise Failure(f"the program ended (exit {run_.process.returncode}) before command 0x{code:02X}")
        time.sleep(0.05)
    return time.monotonic() - began


def leave_came_last(run_):
    commands = run_.commands()
    expect(commands and commands[-1] == CMD_LEAVE,
           f"the last command was 0x{commands[-1]:02X}, not Leave" if commands else "no command at all")
    expect(count(commands, CMD_LEAVE) == 1, f"{count(commands, CMD_LEAVE)} Leave commands")
    expect(count(commands, CMD_BEGIN_BLOCK) == 0, "a block was begun")
    return commands


def close_in_confirmed_then_prepare_fails(run_, context):
    """Close right after Start while Prepare goes unanswered: the update ends with 0x0E36 on its
    own, the failure shows instead of the program ending, and no Leave follows the failed
    exchange; Close on the failure screen then ends the program at once."""
    run_.key("Return")                      # OK
    run_.await_screen(READY, "ready")
    press_start(run_)
    await_command(run_, CMD_PREPARE, timeout=10)
    run_.click(LEFT_BUTTON)                 # Close, still offered on the Confirmed screen
    text, _ = run_.await_screen(FAILURE, "error-0E36", timeout=30)
    expect(error_id(text) == "0x0E36", f"the screen shows Error ID {error_id(text)}, not 0x0E36: {text!r}")
    expect(run_.process.poll() is None, f"the program ended (exit {run_.process.returncode}) instead of showing the failure")
    expect(count(run_.commands(), CMD_LEAVE) == 0, "Leave went out after the failed Prepare")
    run_.click(RIGHT_BUTTON)                # Close on the failure screen
    elapsed = run_.await_exit()
    commands = run_.commands()
    expect(commands and commands[-1] == CMD_PREPARE, f"commands after the failed Prepare: {commands[-4:]}")
    return f"failure 0x0E36 shown, no Leave after the failed Prepare; gone {elapsed:.1f} s after Close"


def close_in_ready(run_, context):
    run_.key("Return")                      # OK
    run_.await_screen(READY, "ready")
    run_.click(LEFT_BUTTON)                 # Close
    elapsed = run_.await_exit(timeout=CLOSE_LIMIT_S + SLOW_REPLY_MS / 1000)
    commands = leave_came_last(run_)
    expect(count(commands, CMD_PREPARE) == 0, "Prepare was sent although Start was not pressed")
    return f"Leave last of {len(commands)} commands; gone {elapsed:.1f} s after Close"


def close_in_confirmed(run_, context):
    run_.key("Return")                      # OK
    run_.await_screen(READY, "ready")
    press_start(run_)                       # Prepare goes out, answered 1.5 s later
    await_command(run_, CMD_PREPARE, timeout=10)
    began = time.monotonic()
    run_.click(LEFT_BUTTON)                 # Close, still offered on the Confirmed screen
    clicked = time.monotonic() - began
    expect(clicked < SLOW_REPLY_MS / 1000, f"Close took {clicked:.1f} s to click: Prepare may have been answered")
    elapsed = run_.await_exit(timeout=CLOSE_LIMIT_S + 2 * SLOW_REPLY_MS / 1000)
    commands = leave_came_last(run_)
    expect(count(commands, CMD_PREPARE) == 1, f"{count(commands, CMD_PREPARE)} Prepare commands")
    return (f"Close {clicked:.1f} s after Prepare; Leave last of {len(commands)} commands, after Prepare; "
            f"gone {elapsed:.1f} s after Close")


def quit_refused_in_transfer(run_, context):
    press_ok_then_start(run_)
    run_.await_screen(UPDATING, "updating")
    asked = ["Alt+F4"]
    run_.key("alt+F4")                      # the window manager's close request
    # The window manager keeps F4 to itself; Alt alone again lets the window see Alt released.
    run_.key("alt")
    if run_.target.mode == "wine":
        # The end-of-session request that may be refused; wineboot fails when a program refuses.
        expect(not run_.target.ask_to_end_session(), "the program agreed to end the session in the transfer")
        asked.append("the end-of-session request (refused)")
    time.sleep(1.0)
    expect(run_.process.poll() is None, f"the program ended (exit {run_.process.returncode}) on a quit request")
    elapsed = ends_with_the_whole_image(run_, context)
    return f"{' and '.join(asked)} during the transfer changed nothing; update complete; ended {elapsed:.1f} s after OK"


# -------------------------------------------------------------------------------------------------
# Never stuck, never surprised.
HIDDEN_WINDOW_CLASSES = ["HID_WINDOW_CALLBACK", "UpdaterSessionEndWindow", "JUCE_"]


def close_requests_in_transfer(run_, context):
    """A close request to each hidden window of the program during the transfer, then to all of
    its windows at once as taskkill without /F sends it: nothing changes, the update ends complete
    and OK still ends the program."""
    press_ok_then_start(run_)
    run_.await_screen(UPDATING, "updating")
    await_command(run_, CMD_DATA, timeout=30)
    asked = []
    for prefix in HIDDEN_WINDOW_CLASSES + [None]:
        classes = run_.target.close_request(prefix)
        expect(classes, f"no window of the program's to send a close request to ({prefix or 'all'})")
        asked.append(prefix.rstrip("_") if prefix else f"all {len(classes)}")
        time.sleep(0.5)
        expect(run_.process.poll() is None, f"the program ended (exit {run_.process.returncode}) on a close request")
    elapsed = ends_with_the_whole_image(run_, context, timeout=240)
    return f"close requests to {', '.join(asked)} windows in the transfer changed nothing; complete; ended {elapsed:.1f} s after OK"


def busy_given_up(run_):
    commands = run_.commands()
    polls = count(commands, CMD_BLOCK_STATUS)
    expect(count(commands, CMD_FINISH) == 0, "a Finish went out although the block was never written")
    expect(commands and commands[-1] == CMD_BLOCK_STATUS, f"commands after the last poll: {commands[-4:]}")
    expect(count(commands, CMD_BEGIN_BLOCK) == 1, f"{count(commands, CMD_BEGIN_BLOCK)} blocks begun, not 1")
    return f"; given up after {polls} busy polls, no Finish"


def block_busy_for_ever(run_, context):
    """A device that answers "busy" to every poll of the first block: the update is given up after
    the program's bound, not held for ever."""
    began = time.monotonic()
    shown = failure_after(started, "0x0E36", screen_timeout=BLOCK_BUSY_LIMIT_S + 90, check=busy_given_up)(run_, context)
    return f"{shown}; {time.monotonic() - began:.0f} s from Start to the end"


def double_click_on_ok(run_, context):
    """A double-click on OK: its second click lands on Start, which takes no press yet. The Ready
    screen stays with its versions and nothing is prepared; a Start pressed once the screen has
    stood acts (the device then refuses the first block, which ends the run quickly)."""
    run_.focus()
    x, y = RIGHT_BUTTON
    run(["xdotool", "mousemove", "--window", run_.window, str(x), str(y), "click", "--repeat", "2", "--delay", "300", "1"])
    run_.await_screen(READY, "ready")
    expect(count(run_.commands(), CMD_PREPARE) == 0, "a double-click on OK started the update")
    press_start(run_)
    await_command(run_, CMD_PREPARE, timeout=10)
    text, _ = run_.await_screen(FAILURE, "error-0E41")
    expect(error_id(text) == "0x0E41", f"the screen shows Error ID {error_id(text)}, not 0x0E41: {text!r}")
    run_.click(RIGHT_BUTTON)
    elapsed = run_.await_exit()
    expect(count(run_.commands(), CMD_PREPARE) == 1, f"{count(run_.commands(), CMD_PREPARE)} Prepare commands")
    return f"the double-click left the Ready screen; a later Start prepared once; gone {elapsed:.1f} s after Close"


def return_hammered_on_ok(run_, context):
    """Return pressed quickly again and again from the first screen: the first press is OK, none
    of the others reaches Start. The Ready screen stays; Close then leaves as usual."""
    run_.focus()
    run(["xdotool", "key", "--clearmodifiers", "--repeat", "8", "--delay", "150", "Return"])
    time.sleep(0.3)
    expect(count(run_.commands(), CMD_PREPARE) == 0, "Return pressed quickly started the update")
    run_.await_screen(READY, "ready")
    expect(count(run_.commands(), CMD_PREPARE) == 0, "Return pressed quickly started the update")
    run_.click(LEFT_BUTTON)                 # Close
    elapsed = run_.await_exit()
    leave_came_last(run_)
    return f"8 quick Returns: OK, then none reached Start; Leave last; gone {elapsed:.1f} s after Close"


def ended_in_transfer(signal_number):
    """A signal, which cannot be refused, in the middle of a block: the program ends soon, writes
    nothing after the exchange in flight (neither Leave nor Finish), and says so."""

    def scenario(run_, context):
        press_ok_then_start(run_)
        run_.await_screen(UPDATING, "updating")
        await_command(run_, CMD_DATA, timeout=30)
        time.sleep(0.5)
        before = len(run_.commands())
        run_.process.send_signal(signal_number)
        expected = 128 + signal_number
        elapsed = run_.await_exit(timeout=CLOSE_LIMIT_S, expected_code=expected)
        commands = run_.commands()
        expect(len(commands) - before <= 1,
               f"{len(commands) - before} commands written after the signal: {commands[before:][:8]}")
        expect(count(commands, CMD_FINISH) == 0 and count(commands, CMD_LEAVE) == 0,
               "Leave or Finish went out after the signal")
        name = "SIGTERM" if signal_number == signal.SIGTERM else "SIGINT"
        expect(f"ended by {name} during the update" in run_.errors(),
               f"the program did not say it was ended: {run_.errors()!r}")
        return (f"exit code {expected} {elapsed:.1f} s after {name}; {len(commands) - before} command(s) "
                f"after it, no Leave or Finish; said so on its error output")

    return scenario


DEVICE = "device 1 0x25"
DEVICE_102 = [DEVICE, "device-version 1.02", "device-stamp 0x20240315"]
UP_TO_DATE = [DEVICE, "device-version 1.10", f"device-stamp 0x{IMAGE_STAMP:08X}"]

# The result codes the scenarios below show, as they name them.
SHOWN = set()


def shows(name):
    """The Error ID of the result code `name` (engine/UpdateState.h), which a scenario shows."""
    SHOWN.add(name)
    return RESULT_CODES[name]


# name, image ("good", kldimage options, a special kind, or None), scenario lines, scenario
SCENARIOS = [
    ("full-update", "good", DEVICE_102 + ["block-busy-polls 2", "completion-polls 3"], full_update),
    ("up-to-date", "good", [DEVICE, "device-version 1.10", f"device-stamp 0x{IMAGE_STAMP:08X}"], up_to_date_update),

    # Every result code the user can meet, reached through the device or the image file.
    ("no-image", None, DEVICE_102, failure_after(ok_pressed, shows("ImageMissing"), check=nothing_written)),
    ("image-unreadable", "unreadable", DEVICE_102, failure_after(ok_pressed, shows("ImageUnreadable"), check=nothing_written)),
    ("image-size", ["--size", "1000"], DEVICE_102, failure_after(ok_pressed, shows("ImageSizeWrong"), close_by="key")),
    ("image-stamp", ["--bad-stamp"], DEVICE_102, failure_after(ok_pressed, shows("ImageStampInvalid"))),
    ("image-spoiled", ["--bad-crc"], DEVICE_102, failure_after(ok_pressed, shows("ImageCrcWrong"), check=nothing_written)),
    ("device-stamp", "good", [DEVICE, "device-version 1,00"],
     failure_after(ok_pressed, shows("DeviceStampInvalid"), check=nothing_written)),
    ("no-device", "good", [], failure_after(ok_pressed, shows("NoDevice"), check=nothing_written)),
    ("status-error-1", "good", DEVICE_102 + ["fault 0 1 error 1"], failure_after(ok_pressed, shows("DeviceError1"))),
    # The image file removed after its check: the checked bytes are sent, so ImageOpenFailed
    # (0x0E32) is never shown and the update ends complete.
    ("image-gone", "good", DEVICE_102, image_changed_after_ready(removed)),
    ("status-error-2", "good", DEVICE_102 + ["fault 0 1 error 2"], failure_after(ok_pressed, shows("DeviceError2"))),
    ("block-error-3", "good", DEVICE_102 + ["fault 5 2 error 3"], failure_after(started, shows("DeviceError3"), check=stopped_in_transfer)),
    ("block-error-4", "good", DEVICE_102 + ["fault 5 1 error 4"], failure_after(started, shows("DeviceError4"), check=stopped_in_transfer)),
    ("reply-never-comes", "good", DEVICE_102 + ["fault 5 3 no-reply"],
     failure_after(started, shows("ReplyTimeout"), screen_timeout=90, check=stopped_in_transfer)),
    ("removed-in-transfer", "good", DEVICE_102 + ["fault 3 3000 remove"],
     failure_after(started, shows("DeviceRemoved"), check=stopped_in_transfer)),
    ("other-target", "good", DEVICE_102 + ["fault 0 1 other-target"], failure_after(ok_pressed, shows("ProtocolError"))),

    # The image changed between its check (OK) and the transfer (Start): the checked bytes go.
    ("image-cut-after-ready", "good", DEVICE_102, image_changed_after_ready(cut_to_1_mib)),
    ("image-replaced-after-ready", "good", DEVICE_102, image_changed_after_ready(replaced_by_rejected)),

    # Under the image's name something that is no plain file. Through wine (Z:) a FIFO and a
    # device are not files at all.
    ("image-sparse-64g", "sparse", DEVICE_102,
     failure_after(ok_pressed, shows("ImageSizeWrong"), check=nothing_written, shown_within=SPECIAL_FILE_LIMIT_S)),
    ("image-dev-zero", "dev-zero", DEVICE_102,
     failure_after(ok_pressed, {"native": shows("ImageUnreadable"), "wine": shows("ImageMissing")},
                   check=nothing_written, shown_within=SPECIAL_FILE_LIMIT_S)),
    ("image-fifo", "fifo", DEVICE_102,
     failure_after(ok_pressed, {"native": shows("ImageUnreadable"), "wine": shows("ImageMissing")},
                   check=nothing_written, shown_within=SPECIAL_FILE_LIMIT_S)),
    ("image-dangling-link", "dangling", DEVICE_102,
     failure_after(ok_pressed, shows("ImageMissing"), check=nothing_written, shown_within=SPECIAL_FILE_LIMIT_S)),
    ("image-folder", "folder", DEVICE_102,
     failure_after(ok_pressed, shows("ImageMissing"), check=nothing_written, shown_within=SPECIAL_FILE_LIMIT_S)),

    # The device removed at each stage. During the opening queries the state is still Idle, where
    # a removal changes nothing: the unanswered status query times out.
    ("removed-in-queries", "good", DEVICE_102 + ["fault 0 1 remove"],
     failure_after(ok_pressed, shows("ReplyTimeout"), screen_timeout=90, check=only_status_written)),
    ("removed-in-ready", "good", DEVICE_102 + ["fault 1 1 remove-after-ms 5000"],
     failure_after(ready_then_removed, shows("DeviceRemoved"), check=nothing_written)),
    ("removed-in-confirmed", "good", DEVICE_102 + ["fault 8 1 remove"],
     failure_after(started, shows("DeviceRemoved"), check=no_finish)),
    ("removed-in-block-wait", "good", DEVICE_102 + ["block-busy-polls 2", "fault 5 4 remove"],
     failure_after(started, shows("DeviceRemoved"), check=stopped_in_transfer)),
    ("removed-in-finish-wait", "good", UP_TO_DATE + ["completion-polls 3", "fault 10 2 remove"],
     failure_after(started, shows("DeviceRemoved"), screen_timeout=180, check=no_finish)),
    ("device-arrives-later", "good", [f"arrive-after-ms {ARRIVAL_MS} 1 0x25", "device-version 1.02", "device-stamp 0x20240315"],
     arrives_then_full_update),

    # The device answered that it is done, but the Finish command could not be written.
    ("finish-not-written", "good", UP_TO_DATE + ["fault 6 1 write-fails"],
     failure_after(started, shows("ProtocolError"), screen_timeout=180, check=no_finish)),

    # Leaving.
    ("close-in-ready", "good", DEVICE_102 + [f"latency-ms {SLOW_REPLY_MS}"], close_in_ready),
    ("close-in-confirmed", "good", DEVICE_102 + [f"latency-ms {SLOW_REPLY_MS}"], close_in_confirmed),
    ("quit-refused-in-transfer", "good", DEVICE_102 + ["block-busy-polls 5", "completion-polls 3"],
     quit_refused_in_transfer),
    ("close-in-confirmed-prepare-times-out", "good", DEVICE_102 + ["fault 8 1 no-reply"],
     close_in_confirmed_then_prepare_fails),

    # Never stuck: a device busy for ever; never surprised: no Start by a double-click or hammering.
    ("block-busy-for-ever", "good", DEVICE_102 + ["block-busy-polls 2147483647"], block_busy_for_ever),
    ("double-click-on-ok", "good", DEVICE_102 + ["fault 2 1 error 1"], double_click_on_ok),
    ("return-hammered-on-ok", "good", DEVICE_102, return_hammered_on_ok),
]

# Every result code the program declares is shown by a scenario above, but those no user can
# meet, with the scenario that shows why. A new code without a scenario stops every run here.
NEVER_SHOWN = {"ImageOpenFailed": "image-gone"}
UNSHOWN = sorted(set(RESULT_CODES) - SHOWN - set(NEVER_SHOWN))
if not RESULT_CODES or UNSHOWN or not set(NEVER_SHOWN) <= set(RESULT_CODES):
    raise SystemExit(f"end_to_end.py: no scenario shows the result codes {UNSHOWN} (engine/UpdateState.h: "
                     f"{len(RESULT_CODES)} read), or NEVER_SHOWN names one it does not declare")

# A close request as Windows sends it (taskkill without /F, a restart manager): only under wine.
WINE_ONLY = [
    ("close-requests-in-transfer", "good", DEVICE_102 + ["block-busy-polls 2"], close_requests_in_transfer),
]

# An end that cannot be refused, natively: the signals. The device answers slowly, so that the
# exchange in flight is easy to tell from any after it.
NATIVE_ONLY = [
    ("sigterm-in-transfer", "good", DEVICE_102 + ["latency-ms 100"], ended_in_transfer(signal.SIGTERM)),
    ("sigint-in-transfer", "good", DEVICE_102 + ["latency-ms 100"], ended_in_transfer(signal.SIGINT)),
]

# Screens the README shows, by scenario and screenshot label.
PICTURES = {
    "idle.png": ("full-update", "idle"),
    "ready.png": ("full-update", "ready"),
    "updating.png": ("full-update", "progress"),
    "complete.png": ("full-update", "complete"),
    "no-device.png": ("no-device", "error-0E21"),
}


# =================================================================================================
# What a screen reader is given, read from outside (Windows builds only). The tests' own
# uiautomationcore.dll in the prefix's system folder writes down the elements the program hands out each time
# uiaask.exe asks the window for its root element, as a client of UI Automation asks it; the events
# the program raises are added to a file of their own. Each screen's tree is held against what the
# screen shows: the window's title, the message's lines, the icon, the buttons and the bar.
PROBE_DLL = "uiautomationcore.dll"
TREE_FILE, EVENTS_FILE = "uia-tree.txt", "uia-events.txt"

# The events the program is seen to raise, by their UI Automation numbers.
EVENT_NAMES = {20002: "structure changed", 20005: "focus changed", 20008: "layout invalidated",
               20016: "window opened", 30005: "name changed", 30045: "value changed"}

QUOTED = r'"((?:[^"\\]|\\.)*)"'
ELEMENT_LINE = re.compile(r"^( *)(\S+) " + QUOTED + r"(.*)$")


def tree_environment(target, folder):
    """What the program is started with when it is to load the probe: wine told to prefer it, and
    the files it writes to."""
    return {"WINEDLLOVERRIDES": target.env["WINEDLLOVERRIDES"] + ";uiautomationcore=n",
            "UPDATER_UIA_TREE": target.path_for_program(folder / TREE_FILE),
            "UPDATER_UIA_EVENTS": target.path_for_program(folder / EVENTS_FILE)}


def unescaped(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), text)


class Element:
    """One line of the probe's tree: type, name, value, range value and flags (invoke, focus, ...)."""

    def __init__(self, line):
        found = ELEMENT_LINE.match(line)
        if found is None:
            raise Failure(f"the probe wrote a line that is no element: {line!r}")
        self.depth = len(found.group(1)) // 2
        self.kind = found.group(2)
        self.name = unescaped(found.group(3))
        rest = found.group(4)
        value = re.search(" value=" + QUOTED, rest)
        self.value = unescaped(value.group(1)) if value else None
        rest = re.sub(" value=" + QUOTED, "", rest)
        ranged = re.search(r" range=(\S+)/", rest)
        self.range = float(ranged.group(1)) if ranged else None
        self.flags = set(word for word in rest.split() if not word.startswith("range="))

    def __str__(self):
        shown = f'{self.kind} "{self.name}"'
        if self.value is not None:
            shown += f' value "{self.value}"'
        return shown + "".join(f" {flag}" for flag in sorted(self.flags))


class Tree:
    def __init__(self, text):
        lines = text.splitlines()
        if len(lines) < 3 or not lines[0].startswith("caption ") or not lines[-1].startswith("focused "):
            raise Failure(f"the probe's tree is cut short: {text!r}")
        self.caption = unescaped(re.match("caption " + QUOTED, lines[0]).group(1))
        self.elements = [Element(line) for line in lines[1:-1]]
        focused = lines[-1][len("focused "):]
        self.focused = None if focused == "none" else Element(focused)

    def below_root(self, kind):
        return [e for e in self.elements[1:] if e.kind == kind]

    def said(self):
        """The message as a screen reader reads it: the texts in their order."""
        return " ".join(e.name for e in self.below_root("text"))


def read_tree(run_, label):
    """Asks the window for its root element, as a screen reader does first, and returns the tree
    the probe wrote down. A copy stays beside the screenshots."""
    tree_file = run_.folder / TREE_FILE
    tree_file.unlink(missing_ok=True)
    asked = run([WINE, str(run_.target.uia_probe / "uiaask.exe"), TITLE], env=run_.target.env, timeout=120)
    if asked.returncode != 0 or not tree_file.is_file():
        raise Failure(f"no tree was written when the window was asked for its root element: {asked.stdout.strip()!r}")
    text = tree_file.read_text(encoding="utf-8")
    shutil.copy2(tree_file, run_.folder / f"{run_.shots:02d}-{label}.tree.txt")
    return Tree(text)


def words(text):
    return re.findall(r"[a-z0-9]+", text.lower())


def expect_tree(run_, screen, label, shown, buttons, default=None, icon=False, progress=None, versions=None,
                told_since=None):
    """The screen's tree against what the screen shows (`shown`, read by OCR): the window named as
    its title, the message's words as text, the versions and the Error ID alike, the icon as a
    named image on a failure screen only, each visible button with its caption and a press, no
    hidden one, the focus on the default button, and the bar named with the percentage it shows
    (`progress`, or just a percentage with True). With `told_since` (a count of events), a client
    was told of the default button after that many: its focus or its new caption. What was read
    is logged."""
    tree = read_tree(run_, label)
    root = tree.elements[0]
    expect(root.kind == "window" and root.name == TITLE and tree.caption == TITLE,
           f"the root is {root}, the window's caption {tree.caption!r}; both should be {TITLE!r}")

    said = tree.said()
    expect(screen.matches(said), f"the tree's texts do not read as {screen.name}: {said!r}")
    # Every word OCR reads above the buttons is in the texts; the buttons' captions and the bar's
    # figure are elements of their own.
    others = set(words(" ".join(e.name for e in tree.below_root("button"))))
    unread = [w for w in words(shown.split(" Progress: ")[0]) if w not in words(said) and w not in others]
    expect(not unread, f"words on the screen that no text element holds: {unread}; the texts: {said!r}")
    expect(error_id(said) == error_id(shown),
           f"the texts give Error ID {error_id(said)}, the screen {error_id(shown)}: {said!r}")
    if versions is not None:
        told = re.findall(r"Version:?\s*Ver\.?\s*(\S+)", said)
        expect(told == list(versions), f"the texts give versions {told}, not {list(versions)}: {said!r}")

    named = sorted(e.name for e in tree.below_root("button"))
    expect(named == sorted(buttons), f"the buttons are {named}, not {sorted(buttons)}")
    for button in tree.below_root("button"):
        expect("invoke" in button.flags and "offscreen" not in button.flags and "disabled" not in button.flags,
               f"{button} cannot be pressed")
    if default is not None:
        expect(tree.focused is not None and tree.focused.kind == "button" and tree.focused.name == default,
               f"the focus is on {tree.focused}, not on the button {default!r}")
        # The window says it has the focus too: JUCE counts the focus of a child as its own.
        focus = [e for e in tree.elements[1:] if "focus" in e.flags]
        expect(len(focus) == 1 and focus[0].name == default, f"elements that say they have the focus: {[str(e) for e in focus]}")
        if told_since is not None:
            since = events(run_)[told_since:]
            expect(any(line.startswith(("event 20005 ", "property 30005 ")) and f'button "{default}"' in line for line in since),
                   f"no client was told of the focused button {default!r}; the events since the last screen: {since}")

    images = tree.below_root("image")
    expect(len(images) == (1 if icon else 0) and all(e.name for e in images),
           f"the icon in the tree: {[str(e) for e in images]}; {'one named image' if icon else 'none'} expected")

    bars = tree.below_root("progressbar")
    if progress is None:
        expect(not bars, f"a progress bar in the tree although none is shown: {[str(e) for e in bars]}")
    else:
        expect(len(bars) == 1 and bars[0].name, f"the progress bar in the tree: {[str(e) for e in bars]}")
        bar = bars[0]
        expect(bar.value is not None and re.fullmatch(r"\d+%", bar.value) and bar.range == int(bar.value[:-1]),
               f"the bar's value is {bar.value!r}, its range value {bar.range}")
        if progress is not True:
            expect(bar.value == progress, f"the bar's value is {bar.value!r}, the screen shows {progress!r}")

    log(f"  tree on {screen.name}: " + "; ".join(str(e) for e in tree.elements) + f"; focused: {tree.focused}")
    return f"{label} {len(tree.elements)} elements"


def events(run_):
    """The events the program raised while the probe was there, one a line, in order."""
    path = run_.folder / EVENTS_FILE
    return path.read_text(encoding="utf-8").splitlines() if path.is_file() else []


def events_seen(run_):
    """The events the program raised while the probe was there, counted by kind."""
    counted = {}
    for line in events(run_):
        number = int(line.split()[1])
        name = EVENT_NAMES.get(number, str(number))
        counted[name] = counted.get(name, 0) + 1
    return ", ".join(f"{name} {n}" for name, n in sorted(counted.items())) or "none"


def screen_reader_update(run_, context):
    """An update from the Idle screen to the Complete one, each screen's tree read on the way."""
    text, _ = run_.await_screen(IDLE, "idle-read")
    read = [expect_tree(run_, IDLE, "idle", text, buttons=("Cancel", "OK"), default="OK")]
    # Events are seen from the first question on: each later screen's default button is told.
    told = len(events(run_))
    run_.key("Return")
    text, _ = run_.await_screen(READY, "ready")
    read.append(expect_tree(run_, READY, "ready", text, buttons=("Close", "Start"), default="Start",
                            versions=("1.02", "1.10"), told_since=told))
    told = len(events(run_))
    press_start(run_)
    text, _ = run_.await_screen(COMPLETE, "complete", timeout=180)
    read.append(expect_tree(run_, COMPLETE, "complete", text, buttons=("OK",), default="OK", told_since=told))
    run_.key("Return")
    elapsed = run_.await_exit()
    expect_flash(run_, context.image, written=(SECTION_0, SECTION_1, SECTION_2), erased=())
    return f"trees read: {', '.join(read)}; events: {events_seen(run_)}; ended {elapsed:.1f} s after OK"


def screen_reader_stuck(run_, context):
    """A device busy for ever on the first block: the updating screen stands still, so the bar's
    value can be held against the figure it shows; then the failure screen it ends on."""
    press_ok_then_start(run_)
    text, _ = run_.await_screen(UPDATING, "updating")
    # The bar stands still once it has eased to where the update is: the same figure read before
    # and after the tree.
    for _ in range(10):
        tree_read = read_tree(run_, "updating-bar")
        after, _ = run_.read_screen("updating-after")
        figure = after.split(" Progress: ")[-1] if " Progress: " in after else None
        if figure is not None and figure == text.split(" Progress: ")[-1]:
            break
        text = after
    else:
        raise Failure(f"the bar did not stand still: the screen reads {text!r}")
    bars = tree_read.below_root("progressbar")
    expect(bars and bars[0].value == figure, f"the bar says {[str(b) for b in bars]}, the screen shows {figure}")
    read = [expect_tree(run_, UPDATING, "updating", text, buttons=(), progress=figure)]
    told = len(events(run_))
    text, _ = run_.await_screen(FAILURE, "error-0E36", timeout=BLOCK_BUSY_LIMIT_S + 90)
    expect(error_id(text) == "0x0E36", f"the screen shows Error ID {error_id(text)}, not 0x0E36: {text!r}")
    read.append(expect_tree(run_, FAILURE, "error-0E36", text, buttons=("Close",), default="Close", icon=True,
                            told_since=told))
    run_.click(RIGHT_BUTTON)
    elapsed = run_.await_exit()
    return f"bar {figure} read alike; trees read: {', '.join(read)}; events: {events_seen(run_)}; gone {elapsed:.1f} s after Close"


SCREEN_READER = [
    ("screen-reader-update", "good", DEVICE_102 + ["block-busy-polls 2", "completion-polls 3"], screen_reader_update),
    ("screen-reader-stuck", "good", DEVICE_102 + ["block-busy-polls 2147483647"], screen_reader_stuck),
]
TREE_SCENARIOS = {name for name, *_ in SCREEN_READER}


# =================================================================================================
def prepare_images(target, folder):
    folder.mkdir(parents=True, exist_ok=True)
    made = {}
    options = ["--version", "1.10", "--stamp", f"0x{IMAGE_STAMP:08X}", "--seed", "7"]
    for _, image, _, _ in SCENARIOS:
        key = "good" if image == "good" else tuple(image) if isinstance(image, list) else None
        if key is None or key in made:
            continue
        path = folder / f"image-{len(made)}.bin"
        target.make_image(path, *(options + ([] if key == "good" else list(key))))
        made[key] = path
    target.make_image(folder / REJECTED_IMAGE, *(options + REJECTED_OPTIONS))
    return made


def place_image(image, images, folder):
    if image is None:
        return
    target = folder / IMAGE_NAME
    if image == "unreadable":
        # Listed like any file, but opening it is refused even to an administrator.
        os.symlink("/proc/sys/vm/compact_memory", target)
        return
    if image == "sparse":
        with open(target, "wb") as sparse:
            sparse.truncate(64 << 30)
        return
    if image == "dev-zero":
        os.symlink("/dev/zero", target)
        return
    if image == "fifo":
        os.mkfifo(target)
        return
    if image == "dangling":
        os.symlink(folder / "gone.bin", target)
        return
    if image == "folder":
        target.mkdir()
        return
    key = "good" if image == "good" else tuple(image)
    shutil.copy2(images[key], target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["native", "wine"], required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="")
    parser.add_argument("--pictures", default="")
    parser.add_argument("--image-tool", default=None, help="a native kldimage, for builds without one")
    parser.add_argument("--failing-dxgi", default=None, help="wine: a dxgi.dll that refuses every factory")
    # A prefix of the caller's (without a virtual desktop) instead of a fresh one in WORK_DIR.
    parser.add_argument("--prefix", default="")
    args = parser.parse_args()

    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    target = Target(args.mode, args.bin, work, args.image_tool, args.failing_dxgi,
                    prefix=str(Path(args.prefix).resolve()) if args.prefix else "")
    table = SCENARIOS + (NATIVE_ONLY if args.mode == "native" else WINE_ONLY + SCREEN_READER)
    chosen = [s for s in table if not args.only or s[0] in args.only.split(",")]

    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = []
    try:
        if args.mode == "wine":
            target.make_prefix()
            target.place_stand_ins()
        images = prepare_images(target, work / "images")
        context = Context(images["good"].read_bytes())

        for name, image, lines, scenario in chosen:
            folder = work / name
            folder.mkdir()
            place_image(image, images, folder)
            run_ = Run(target, folder, lines, framed=bool(args.pictures), reads_tree=name in TREE_SCENARIOS)
            began = time.monotonic()
            try:
                run_.start()
                run_.await_screen(IDLE, "idle")
                detail = scenario(run_, context)
                if target.failing_dxgi is not None and not (folder / "dxgi-refused.txt").is_file():
                    raise Failure("the program never asked the refusing dxgi.dll for a factory")
                results.append((name, True, detail))
                log(f"PASS {name} ({time.monotonic() - began:.1f} s): {detail}")
            except Failure as failure:
                results.append((name, False, str(failure)))
                log(f"FAIL {name} ({time.monotonic() - began:.1f} s): {failure}")
            finally:
                run_.kill()

        if args.pictures:
            pictures = Path(args.pictures)
            pictures.mkdir(parents=True, exist_ok=True)
            for picture, (scenario, label) in PICTURES.items():
                shots = sorted((work / scenario).glob(f"*-{label}.frame.png"))
                if picture == "updating.png" and not shots:
                    shots = sorted((work / scenario).glob("*-updating.frame.png"))
                if shots:
                    shutil.copy2(shots[0], pictures / picture)
                    log(f"picture {picture} from {shots[0].relative_to(work)}")
    finally:
        target.stop_all()
        target.put_back_stand_ins()
        window_manager.terminate()

    failed = [r for r in results if not r[1]]
    log(f"{len(results) - len(failed)} of {len(results)} scenarios passed ({args.mode})")
    if not failed and results:
        log("PASS")
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
