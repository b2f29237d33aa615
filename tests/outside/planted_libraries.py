#!/usr/bin/env python3
"""Nothing the program loads comes from its own folder but the device library.

A web page can leave a file in a Downloads folder without asking, and Windows looks in a
program's own folder first for every library that is not one of its KnownDLLs. Here a marker
library (bin/planted/planted-marker.dll, which only leaves "<its path>.loaded" behind when it is
loaded) is planted beside the program under the name of every library worth planting: each one
the program imports that is not a KnownDLL, each one the framework loads by bare name at run
time, and the usual suspects. Wine is told to prefer a native copy of each (name=n,b, Windows'
own rule for a name outside KnownDLLs). Then a whole update runs and the window is asked for its
accessibility root, as a screen reader asks it first; the test fails if any marker was loaded.

A control comes first, among the same markers: plantcontrol.exe imports winmm and loads
UIAutomationCore.dll by bare name, and must be caught both ways, or planting could not be seen.

Wine's own system libraries take some names from the program's folder while the loader resolves
their imports, before any code of the program runs: wine 8's user32 takes version.dll, comctl32.dll
and shcore.dll so. On Windows those libraries are KnownDLLs, whose imports always come from the
system folder. So plantquiet.exe, which imports the same KnownDLLs as the program and ends in its
first instruction, is run among the markers too: what it is caught taking is wine's doing, is not
held against the program, and is said; the program's own import table is checked for those names
instead (scripts/check-win32.sh for the product, and below).

    planted_libraries.py --bin BIN_DIR --work WORK_DIR [--image-tool NATIVE_KLDIMAGE] [--report] [--names A,B]

With --report the names the program took are listed and only a failing control fails the run:
for looking at a build made before the program restricted its library search. --names plants
those names alone, to see what one of them does.
"""

import argparse
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import end_to_end as e2e

REPO = Path(__file__).resolve().parents[2]
KNOWN_DLLS = [line.strip() for line in (REPO / "cmake" / "known-dlls.txt").read_text().splitlines()
              if re.fullmatch(r"[a-z0-9_]+", line.strip())]
DEVICE_LIBRARY = "dizezuverudodo"

# What the framework loads by bare name at run time (its LoadLibrary calls), and the names an
# attacker tries first beside a Windows program.
LOADED_AT_RUN_TIME = ["uiautomationcore", "shcore", "uxtheme", "comctl32", "d2d1", "dwrite"]
USUAL_SUSPECTS = ["version", "winmm", "dxgi", "wininet", "wsock32", "uiautomationcore", "shcore", "dwmapi",
                  "uxtheme", "comctl32", "d2d1", "dwrite"]
CONTROL_CAUGHT = ["winmm", "uiautomationcore"]


def imports_of(program):
    return e2e.pe_facts(program).imports


def names_to_plant(program):
    imported = [name for name in imports_of(program) if name not in KNOWN_DLLS and name != DEVICE_LIBRARY]
    wanted = set(imported + LOADED_AT_RUN_TIME + USUAL_SUSPECTS) - set(KNOWN_DLLS)
    return sorted(wanted), imported


def plant(folder, marker, names):
    for name in names:
        shutil.copy2(marker, folder / f"{name}.dll")


def loaded(folder, names):
    """The planted names whose marker was loaded (the loader may have spelled the name in capitals,
    as the import table does)."""
    markers = {path.name.lower() for path in folder.glob("*.loaded")}
    return [name for name in names if f"{name}.dll.loaded" in markers]


def preferring_native(target, names):
    return target.env["WINEDLLOVERRIDES"] + "".join(f";{name}=n,b" for name in names)


def run_among_markers(target, planted_folder, program, names, work):
    """Runs one of the planting test's own programs in a folder of its own among the markers; the
    names it was caught taking."""
    folder = work / program.removesuffix(".exe")
    folder.mkdir()
    shutil.copy2(planted_folder / program, folder / program)
    plant(folder, planted_folder / "planted-marker.dll", names)
    env = dict(target.env, WINEDLLOVERRIDES=preferring_native(target, names))
    try:
        said = e2e.run([e2e.WINE, program], cwd=folder, env=env, timeout=180)
    except subprocess.TimeoutExpired:
        raise e2e.Failure(f"{program} did not end within 180 s")
    caught = loaded(folder, names)
    e2e.log(f"{program} took {', '.join(caught) or 'nothing'} from its folder"
            + (f" ({said.stdout.strip()!r})" if said.stdout.strip() else ""))
    return caught


def run_control(target, planted_folder, names, work):
    names = sorted(set(names + CONTROL_CAUGHT))
    caught = run_among_markers(target, planted_folder, "plantcontrol.exe", names, work)
    missed = [name for name in CONTROL_CAUGHT if name not in caught]
    if missed:
        raise e2e.Failure(f"the control was not seen taking {', '.join(missed)} from its folder: planting is not seen here")


def wines_own(target, planted_folder, program, names, work):
    """What wine takes from the folder by itself, for a program importing the program's KnownDLLs."""
    needed = [name for name in imports_of(program) if name in KNOWN_DLLS]
    quiet = imports_of(planted_folder / "plantquiet.exe")
    missing = [name for name in needed if name not in quiet]
    if missing:
        raise e2e.Failure(f"plantquiet.exe does not import {', '.join(missing)}, as the program does: it measures nothing")
    return run_among_markers(target, planted_folder, "plantquiet.exe", names, work)


def run_update(target, planted_folder, names, work, context, images):
    """A whole update among the markers, the window asked for its accessibility root first. The
    markers loaded, and what went wrong (None when the update ran through)."""
    folder = work / "update"
    folder.mkdir()
    e2e.place_image("good", images, folder)
    _, _, lines, scenario = next(s for s in e2e.SCENARIOS if s[0] == "full-update")
    run_ = e2e.Run(target, folder, lines)
    plant(folder, planted_folder / "planted-marker.dll", names)
    target.env["WINEDLLOVERRIDES"] = preferring_native(target, names)
    problem = None
    try:
        run_.start()
        run_.await_screen(e2e.IDLE, "idle")
        # The question a screen reader, magnifier or touch keyboard asks as soon as it looks at
        # the window: the framework loads UIAutomationCore.dll to answer it.
        asked = e2e.run([e2e.WINE, str(target.bin / "uia-probe" / "uiaask.exe"), e2e.TITLE], env=target.env, timeout=120)
        e2e.log(f"window asked for its accessibility root: {asked.stdout.strip() or 'no answer'}")
        e2e.log(f"update: {scenario(run_, context)}")
    except e2e.Failure as failure:
        problem = str(failure)
    finally:
        run_.kill()
    return loaded(folder, names), problem


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--image-tool", default=None, help="a native kldimage, for builds without one")
    parser.add_argument("--report", action="store_true")
    parser.add_argument("--names", default="")
    args = parser.parse_args()

    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    target = e2e.Target("wine", args.bin, work, args.image_tool)
    # A program that crashes on a marker ends at once instead of waiting for a debugger.
    target.env["WINEDLLOVERRIDES"] += ";winedbg.exe=d"
    planted_folder = target.bin / "planted"
    program = target.bin / target.files[0]
    names, imported = names_to_plant(program)
    if args.names:
        names = sorted(set(args.names.split(",")))
    e2e.log(f"imports that are not KnownDLLs: {', '.join(imported) or 'none'}")
    e2e.log(f"planted beside the program: {', '.join(names)}")

    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    began = time.monotonic()
    try:
        target.make_prefix()
        run_control(target, planted_folder, names, work)
        by_wine = wines_own(target, planted_folder, program, names, work)
        images = e2e.prepare_images(target, work / "images")
        context = e2e.Context(images["good"].read_bytes())
        taken, problem = run_update(target, planted_folder, names, work, context, images)
    except e2e.Failure as failure:
        e2e.log(f"FAIL: {failure}")
        return 1
    finally:
        target.stop_all()
        window_manager.terminate()

    own = [name for name in taken if name not in by_wine]
    e2e.log(f"the program took {', '.join(own) or 'nothing'} from its folder"
            + (f" (and wine's own libraries {', '.join(by_wine)}, before the program ran)" if by_wine else "")
            + (f"; {problem}" if problem else "; the update ran through") + f" ({time.monotonic() - began:.0f} s)")
    if args.report:
        e2e.log("PASS")
        return 0
    if imported:
        e2e.log(f"FAIL: the program imports {', '.join(imported)}, which are not KnownDLLs")
        return 1
    if own or problem:
        e2e.log("FAIL")
        return 1
    e2e.log("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
