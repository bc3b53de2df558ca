#!/usr/bin/python3
"""Plotting libraries of the qvassign page compared in headless Chromium: a trace of
10^6 points drawn, zoomed (10 steps down to 1 % of the range), panned (20 steps of a
10 % window) and redrawn whole, timed with the Performance API in the page.

    /usr/bin/python3 bench/plotlib/run.py [POINTS] [REPEATS]

uPlot from web/node_modules (npm ci in web/), dygraphs from Debian's libjs-dygraphs.
Prints, per library, the medians over the repeats of each step's median (ms): the redraw
as the library finishes it, and until the next animation frame.
"""

import json
import os
import pathlib
import statistics
import sys
import tempfile
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent.parent / "tests" / "browser"))
import headless  # noqa: E402

points = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
why = headless.missing()
if why:
    sys.exit("bench/plotlib: " + why)

with tempfile.TemporaryDirectory() as root:
    root = pathlib.Path(root)
    for name in ("trace.js", "uplot.html", "dygraphs.html"):
        (root / name).symlink_to(here / name)
    (root / "uplot").symlink_to(here.parent.parent / "web" / "node_modules" / "uplot" / "dist")
    (root / "dygraphs").symlink_to("/usr/share/javascript/dygraphs")
    with headless.static_server(root) as base, headless.browser() as driver:
        driver.set_script_timeout(300)
        for page in ("uplot.html", "dygraphs.html"):
            runs = []
            for _ in range(repeats):
                driver.get(f"{base}{page}?n={points}")
                deadline = time.time() + 300
                result = None
                while result is None and time.time() < deadline:
                    result = driver.execute_script("return window.result || null")
                    time.sleep(0.2)
                runs.append(result)
            med = lambda key, k: statistics.median(  # noqa: E731
                statistics.median(t[k] for t in r[key]) for r in runs)
            first = statistics.median(r["first"][0] for r in runs)
            first_frame = statistics.median(r["first"][1] for r in runs)
            print(f"{runs[0]['library']:16s} {points} points: first draw {first:7.1f} ms "
                  f"({first_frame:.1f} to the frame); zoom {med('zoom', 0):6.1f} ms "
                  f"({med('zoom', 1):.1f}); pan {med('pan', 0):6.1f} ms ({med('pan', 1):.1f}); "
                  f"whole range {med('full', 0):6.1f} ms ({med('full', 1):.1f}); "
                  f"JS heap {runs[0]['heap'] / 2**20:.0f} MiB")
