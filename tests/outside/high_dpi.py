#!/usr/bin/env python3
"""The Windows program on a display scaled to 200 % (192 dpi), judged from outside only.

The same build is started twice under wine, each time in a fresh prefix that tells it the display's
resolution: 96 dpi (100 %) and the one asked for. Each start goes from the Idle screen to a failure
screen (OK with no device plugged in: Error ID 0x0E21) and ends with a click on Close where it is
drawn at that scale. Against the start at 96 dpi, the one at the higher resolution has to show

- a window whose content is the 96-dpi one, and the size the program lays out, times the scale
  (a size left unscaled, scaled twice or with a frame counted into it shows here);
- the same texts, read back with OCR: the Idle screen with every word it has at 96 dpi and the
  failure screen with its Error ID (a text cut by its box loses words);
- a warning icon whose outer edge is a band about one pixel wide, as an image drawn pixel for
  pixel gives. The 96-dpi screen enlarged to the same size, as a system enlarges a program that
  cannot scale itself, is measured the same way alongside: its band is several times as wide, and a
  measure that cannot tell the two apart fails.

    high_dpi.py --bin BIN_DIR --work WORK_DIR [--dpi 192] [--image-tool NATIVE_KLDIMAGE]

Needs DISPLAY (an Xvfb of the caller's); starts its own window manager on it. Screenshots stay in
WORK_DIR/<dpi>dpi/.
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import end_to_end as e2e  # noqa: E402

sys.path.insert(0, str(e2e.REPO / "resources"))
import make_warning_icon as icon_shapes  # noqa: E402

BASE_DPI = 96

# The square the failure screens draw the warning icon into, at 100 %.
ICON_SIDE = 64

# The screen's background, and how far a pixel has to be from it and from black to count in
# an edge's soft band (a tenth of the way, as the in-process icon test counts alpha).
BACKGROUND = 0xEA
BAND_MARGIN = 0.1

# Soft pixels per pixel of the outline's length: about one for an edge drawn sharp at its scale.
SHARP_BAND = 1.3
# The enlarged 96-dpi icon has to measure at least this much wider, or the measure tells nothing.
ENLARGED_AT_LEAST = 1.5

NO_DEVICE = "0x0E21"


class ScaledRun(e2e.Run):
    """A start of the program on a display of `scale` times 96 dpi."""

    def __init__(self, target, folder, scenario_lines, scale):
        super().__init__(target, folder, scenario_lines)
        self.scale = scale

    def scaled(self, point):
        return round(point[0] * self.scale), round(point[1] * self.scale)

    def declared_size(self):
        return self.scaled(super().declared_size())


class Seen:
    def __init__(self, dpi, size, idle, failure, shot):
        self.dpi = dpi
        self.size = size
        self.idle = idle
        self.failure = failure
        self.shot = shot


# =================================================================================================
def make_prefix(prefix, dpi):
    made = e2e.run(["bash", str(e2e.REPO / "scripts" / "wine-prefix.sh"), "--plain", "--dpi", str(dpi)],
                   env=dict(os.environ, WINEPREFIX=str(prefix)))
    if made.returncode != 0 or not (prefix / "system.reg").is_file():
        raise e2e.Failure(f"no wine prefix at {dpi} dpi made in {prefix}: {made.stdout}")


def seen_at(dpi, args, work, images=None):
    """Starts the program at `dpi`, goes to the failure screen and closes it; what was seen."""
    folder = work / f"{dpi}dpi"
    folder.mkdir()
    prefix = folder / "wineprefix"
    make_prefix(prefix, dpi)
    target = e2e.Target("wine", args.bin, folder, args.image_tool, prefix=str(prefix))
    try:
        target.serve()
        if images is None:
            images = e2e.prepare_images(target, work / "images")
        scenario = folder / "no-device"
        scenario.mkdir()
        e2e.place_image("good", images, scenario)
        run_ = ScaledRun(target, scenario, [], dpi / BASE_DPI)
        try:
            run_.start()
            idle, _ = run_.await_screen(e2e.IDLE, "idle")
            run_.key("Return")                      # OK
            failure, shot = run_.await_screen(e2e.FAILURE, f"error-{NO_DEVICE[2:]}")
            shown = e2e.error_id(failure)
            e2e.expect(shown == NO_DEVICE, f"the screen shows Error ID {shown}, not {NO_DEVICE}: {failure!r}")
            run_.click(run_.scaled(e2e.RIGHT_BUTTON))   # Close, clicked where it is drawn at this scale
            run_.await_exit()
            e2e.nothing_written(run_)
        except e2e.Failure as problem:
            raise e2e.Failure(f"at {dpi} dpi: {problem}") from None
        finally:
            run_.kill()
    finally:
        target.stop_all()
        # A prefix is more than a gigabyte, and a failure is read from the screenshots, which stay.
        shutil.rmtree(prefix, ignore_errors=True)
    return Seen(dpi, run_.size, idle, failure, shot), images


# =================================================================================================
def pixels(picture):
    """Width, height and the RGB bytes of a picture."""
    width, height = map(int, e2e.run(["identify", "-format", "%w %h", str(picture)]).stdout.split())
    raw = subprocess.run(["convert", str(picture), "-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    if len(raw) != width * height * 3:
        raise e2e.Failure(f"{picture} could not be read")
    return width, height, raw


def outline_length(scale):
    """The length of the icon's outer outline in pixels at `scale`."""
    corners = [(x * ICON_SIDE / icon_shapes.GRID_WIDTH * scale, y * ICON_SIDE / icon_shapes.GRID_HEIGHT * scale)
               for x, y in icon_shapes.OUTER]
    return sum(math.dist(corners[i], corners[(i + 1) % 3]) for i in range(3))


def soft_edge_band(picture, scale):
    """Pixels of the icon's outer edge that are neither background nor black (greys: the yellow
    face and the mark blend with black into colours), per pixel of the outline's length."""
    width, height, raw = pixels(picture)

    def at(x, y):
        i = (y * width + x) * 3
        return raw[i], raw[i + 1], raw[i + 2]

    def yellow(r, g, b):
        return r > 200 and g > 150 and b < 100

    face = [(x, y) for y in range(height) for x in range(width) if yellow(*at(x, y))]
    if not face:
        raise e2e.Failure(f"no warning icon in {picture.name}")
    # The face's box, widened by the outline around it.
    margin = math.ceil(2 * icon_shapes.INSET * ICON_SIDE / icon_shapes.GRID_WIDTH * scale)
    left = max(min(x for x, _ in face) - margin, 0)
    right = min(max(x for x, _ in face) + margin, width - 1)
    top = max(min(y for _, y in face) - margin, 0)
    bottom = min(max(y for _, y in face) + margin, height - 1)

    low, high = BACKGROUND * BAND_MARGIN, BACKGROUND * (1 - BAND_MARGIN)
    soft = 0
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            r, g, b = at(x, y)
            if max(r, g, b) - min(r, g, b) <= 24 and low < (r + g + b) / 3 < high:
                soft += 1
    return soft / outline_length(scale)


def enlarged(picture, scale):
    """The picture enlarged `scale` times with bilinear filtering, as a system enlarges the window
    of a program that does not scale itself."""
    large = picture.with_name(picture.stem + f"-enlarged-{scale:g}x.png")
    e2e.run(["convert", str(picture), "-filter", "Triangle", "-resize", f"{scale * 100:g}%", str(large)])
    return large


def words(text):
    """The words of a reading, without the single letters OCR makes of a button's edges."""
    return re.findall(r"[A-Za-z0-9]{2,}", text)


# =================================================================================================
def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--dpi", type=int, default=192)
    parser.add_argument("--image-tool", default=None, help="a native kldimage, for builds without one")
    args = parser.parse_args()

    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    scale = args.dpi / BASE_DPI

    window_manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    problems = []
    try:
        base, images = seen_at(BASE_DPI, args, work)
        high, _ = seen_at(args.dpi, args, work, images)
    except e2e.Failure as failure:
        e2e.log(f"FAIL {failure}")
        return 1
    finally:
        window_manager.terminate()

    for seen in (base, high):
        e2e.log(f"{seen.dpi} dpi: window content {seen.size[0]}x{seen.size[1]}")
        e2e.log(f"{seen.dpi} dpi: the Idle screen reads {seen.idle!r}")
        e2e.log(f"{seen.dpi} dpi: the failure screen reads {seen.failure!r}")

    wanted = (round(base.size[0] * scale), round(base.size[1] * scale))
    if high.size != wanted:
        problems.append(f"at {args.dpi} dpi the content is {high.size[0]}x{high.size[1]}, not {wanted[0]}x{wanted[1]} "
                        f"({scale:g} x the {base.size[0]}x{base.size[1]} at {BASE_DPI} dpi)")

    for screen, at_base, at_high in (("Idle", base.idle, high.idle), ("failure", base.failure, high.failure)):
        lost = [w for w in words(at_base) if w not in words(at_high)]
        if lost:
            problems.append(f"at {args.dpi} dpi the {screen} screen lacks {lost} that it shows at {BASE_DPI} dpi")

    band_base = soft_edge_band(base.shot, 1.0)
    band_high = soft_edge_band(high.shot, scale)
    band_enlarged = soft_edge_band(enlarged(base.shot, scale), scale)
    e2e.log(f"the warning icon's soft edge, pixels per pixel of outline: {band_base:.2f} at {BASE_DPI} dpi, "
            f"{band_high:.2f} at {args.dpi} dpi, {band_enlarged:.2f} for the {BASE_DPI}-dpi screen enlarged {scale:g} x")
    if band_high >= SHARP_BAND:
        problems.append(f"at {args.dpi} dpi the icon's edge is soft: {band_high:.2f} pixels wide, not under {SHARP_BAND}")
    if band_enlarged < band_high * ENLARGED_AT_LEAST:
        problems.append(f"the measure does not tell an enlarged icon ({band_enlarged:.2f}) from a sharp one ({band_high:.2f})")

    for problem in problems:
        e2e.log(f"FAIL {problem}")
    if problems:
        return 1
    e2e.log("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
