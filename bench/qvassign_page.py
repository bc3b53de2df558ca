#!/usr/bin/python3
"""qvassign's page in headless Chromium, timed in the page with the Performance API:

  drag      the end of a drag across a line (the mouse button released) to its
            measurement and candidates shown, and Enter to the assignment shown (the
            assigned lines' table and the spectrum's mark), on a spectrum of 10^6 points;
  pan/zoom  a pan (a tenth of the view) and a zoom (a wheel step) of that spectrum to the
            trace of the new range drawn;
  refit     a click on "fit" to every prediction moved: a fit of 30 free constants (ten of
            each state of the triad) to 300 lines, then the predictions of the fitted
            constants fetched and drawn, the Loomis-Wood strips among them;
  memory    the page (its JS heap, and the resident set of its renderer process) after
            a spectrum of 10^7 points is loaded, zoomed, panned and strips drawn.

    /usr/bin/python3 bench/qvassign_page.py BUILD_DIR [REPEATS [CASES]]

Each time is taken until the page's own work ends (a MutationObserver on what it
updates) and, in brackets, until the next animation frame (headless Chromium's frames
come every 16.7 ms, so that figure has a floor of one frame). Prints the median and the
largest of REPEATS (default 20) of each; CASES (default all) names some of them:
"drag,pan,refit,memory". The spectra are made by qvspec
(tests/browser/fixture.py); the 10^7-point one takes a minute and 300 MB of disk.
"""

import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "tests" / "browser"))
import fixture  # noqa: E402
import headless  # noqa: E402

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 20
cases = sys.argv[3].split(",") if len(sys.argv) > 3 else ["drag", "pan", "refit", "memory"]
examples = here.parent / "examples"
why = headless.missing()
if why:
    sys.exit("bench/qvassign_page: " + why)

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# In the page: `__mark(target, what)` resolves when the page has updated `target` (an
# attribute or the children of an element, observed), then after the next animation
# frame; the times are from `__t0`, set by a capturing listener of the user's action.
INSTRUMENT = """
window.__t0 = 0;
for (const type of ['mouseup', 'keydown', 'click', 'wheel'])
  window.addEventListener(type, () => { window.__t0 = performance.now(); }, true);
window.__watch = (selector, options) => new Promise((resolve) => {
  const element = document.querySelector(selector);
  const seen = new MutationObserver(() => {
    seen.disconnect();
    const done = performance.now();
    requestAnimationFrame(() => resolve([done - window.__t0, performance.now() - window.__t0]));
  });
  seen.observe(element, options);
});
"""


def watch(driver, selector, options, action):
    """Runs `action` (a user's action by Selenium) while the page watches `selector`;
    returns the page's two times (ms) from the action to the update and to the frame."""
    driver.execute_script(f"window.__pending = window.__watch('{selector}', {options})")
    action()
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; window.__pending.then(done)")


def timed_in_page(driver, script):
    """Runs an async script in the page that returns its own [work, frame] times."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        f"(async () => {{ {script} }})().then(done)")


def summary(name, times):
    work = [t[0] for t in times]
    frame = [t[1] for t in times]
    print(f"{name:34s} median {statistics.median(work):7.1f} ms ({statistics.median(frame):.1f}), "
          f"largest {max(work):7.1f} ms ({max(frame):.1f}), {len(times)} times")


class Session:
    """qvassign serving a working directory, and a browser on its page."""

    def __init__(self, work, driver):
        self.server = subprocess.Popen([str(build / "qvassign"), "--spectrum", "measured.txt"],
                                       cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True)
        self.url = self.server.stdout.readline().split("open ", 1)[1].strip()
        self.driver = driver
        self.points = sum(1 for _ in open(pathlib.Path(work) / "measured.txt")) - 2
        driver.get(self.url)
        self.wait("document.body.dataset.ready === '1'", 300)
        driver.execute_script(INSTRUMENT)

    def wait(self, script, limit=60):
        deadline = time.time() + limit
        while time.time() < deadline:
            if self.driver.execute_script("return " + script):
                return
            time.sleep(0.05)
        raise SystemExit("timed out: " + script)

    def close(self):
        self.server.send_signal(signal.SIGINT)
        self.server.communicate(timeout=60)


def drag_and_assign(s):
    d = s.driver
    d.set_window_size(1400, 1000)
    over = d.find_element(By.CSS_SELECTOR, "#spectrum .u-over")
    lines = d.execute_script(
        "return window.qvassign.predictions.filter(l => l.nu > 1600 && l.nu < 1700 && "
        "l.intensity > 0.05).map(l => l.nu)")
    dragged, assigned = [], []
    for nu in lines[:repeats]:
        d.execute_script(f"window.qvassign.spectrum.setRange({nu - 0.5}, {nu + 0.5})")
        time.sleep(0.3)
        x0, x1 = d.execute_script(
            "const p = window.qvassign.spectrum.plot, w = p.over.getBoundingClientRect().width;"
            f"return [p.valToPos({nu - 0.02}, 'x') - w / 2, p.valToPos({nu + 0.02}, 'x') - w / 2]")
        dragged.append(watch(d, "#assign-box", "{attributes: true}", lambda: ActionChains(d)
                             .move_to_element_with_offset(over, x0, 0).click_and_hold()
                             .move_by_offset((x1 - x0) / 2, 0).move_by_offset((x1 - x0) / 2, 0)
                             .release().perform()))
        s.wait("window.qvassign.chosen >= 0")
        assigned.append(watch(d, "#assigned-rows", "{childList: true}",
                              lambda: d.find_element(By.TAG_NAME, "body").send_keys(Keys.ENTER)))
    summary("drag to the candidates shown", dragged)
    summary("Enter to the assignment shown", assigned)


def pan_and_zoom(s):
    d = s.driver
    d.execute_script("window.qvassign.spectrum.setRange(1450, 1850)")
    time.sleep(1)
    step = """
      const s = window.qvassign.spectrum, el = document.getElementById('spectrum');
      const drawn = () => new Promise((resolve) => {
        const seen = new MutationObserver(() => { seen.disconnect(); resolve(); });
        seen.observe(el, {attributes: true, attributeFilter: ['data-drawn']});
      });
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const out = [];
      for (let i = 0; i < %d; ++i) {
        const [a, b] = s.range();
        const t0 = performance.now(), waiting = drawn();
        %s
        await waiting;
        const t1 = performance.now();
        await frame();
        out.push([t1 - t0, performance.now() - t0]);
      }
      return out;"""
    pan = "s.setRange(a + 0.1 * (b - a), b + 0.1 * (b - a) - 0.0);"
    # A wheel step as the page takes it: zoom by 0.8 about the middle of the plot.
    zoom = ("const o = s.plot.over, r = o.getBoundingClientRect();"
            "o.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: r.left + r.width / 2,"
            " clientY: r.top + r.height / 2, bubbles: true, cancelable: true}));")
    summary("zoom of the whole range", timed_in_page(d, step % (repeats, zoom)))
    d.execute_script("window.qvassign.spectrum.setRange(1600, 1640)")
    time.sleep(0.5)
    summary("pan of 40 cm-1 by 4 cm-1", timed_in_page(d, step % (repeats, pan)))
    d.execute_script("window.qvassign.spectrum.setRange(1450, 1850)")
    time.sleep(0.5)
    summary("pan of the whole range", timed_in_page(d, step % (repeats, pan)))


def refit(s):
    d = s.driver
    d.find_element(By.CSS_SELECTOR, "#tabs button[data-panel='loomis-wood']").click()
    s.wait("Number(document.getElementById('lw-plot').dataset.drawn || 0) > 0")
    free = "1-3:E,A,B,C,DK,DJK,DJ,dK,dJ,HK"
    d.execute_script(f"document.getElementById('free').value = '{free}'")
    times = []
    for run in range(1, min(repeats, 10) + 1):
        # The fit's button, pressed from the script (the Fit panel is not on show):
        # the strips of the Loomis-Wood panel are redrawn with the predictions.
        times.append(watch(d, "body", "{attributes: true, attributeFilter: ['data-fit-run']}",
                           lambda: d.execute_script(
                               "document.getElementById('fit-button').dispatchEvent("
                               "new MouseEvent('click', {bubbles: true}))")))
        s.wait(f"document.body.dataset.fitRun === '{run}' && "
               "!document.getElementById('fit-button').disabled")
        d.execute_script("document.getElementById('fitted').checked = false")
    print(d.execute_script("return document.getElementById('fit-status').textContent"))
    summary("refit, 30 constants, 300 lines", times)


def descendants(root):
    """The processes under process `root`."""
    parent = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        parent[int(pid)] = int(stat.rsplit(")", 1)[1].split()[1])
    found, frontier = [], [root]
    while frontier:
        p = frontier.pop()
        children = [c for c, pp in parent.items() if pp == p]
        found += children
        frontier += children
    return found


def memory_of(pid, kind=None):
    """Resident set and its private part (the pages no other process shares), MiB, of a
    process, when its command line has --type=KIND (or whatever it is)."""
    try:
        cmd = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
        rollup = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0, 0
    if kind is not None and f"--type={kind}".encode() not in cmd:
        return 0, 0
    kib = {l.split(":")[0]: int(l.split()[1]) for l in rollup.splitlines()[1:]}
    return kib["Rss"] / 1024, (kib["Private_Clean"] + kib["Private_Dirty"]) / 1024


def renderer_memory(driver):
    """(resident, private) MiB of the renderer processes of the browser."""
    under = descendants(driver.service.process.pid)
    both = [memory_of(p, "renderer") for p in under]
    return sum(b[0] for b in both), sum(b[1] for b in both)


def memory(s, blank):
    """The page's memory after a tour of a large spectrum; `blank`: the renderer's
    memory on an empty page, for comparison."""
    d = s.driver
    for lo, hi in ((1450, 1850), (1600, 1610), (1650, 1660), (1450, 1850), (1700, 1700.5)):
        d.execute_script(f"window.qvassign.spectrum.setRange({lo}, {hi})")
        time.sleep(1)
    d.find_element(By.CSS_SELECTOR, "#tabs button[data-panel='loomis-wood']").click()
    s.wait("Number(document.getElementById('lw-plot').dataset.drawn || 0) > 0")
    time.sleep(1)
    d.execute_cdp_cmd("Performance.enable", {})
    heap = d.execute_cdp_cmd("Performance.getMetrics", {})
    metrics = {m["name"]: m["value"] for m in heap["metrics"]}
    points = d.execute_script("return window.qvassign.spectrum.plot.data[0].length")
    total = d.execute_script("return window.qvassign.spectrum.full")
    rss, private = renderer_memory(d)
    print(f"spectrum of {s.points} points ({total[0]}..{total[1]} cm-1): JS heap "
          f"{metrics['JSHeapUsedSize'] / 2**20:.1f} MiB used ({metrics['JSHeapTotalSize'] / 2**20:.1f}"
          f" MiB held); renderer {rss:.0f} MiB resident, {private:.0f} MiB of it private (an "
          f"empty page: {blank[0]:.0f} and {blank[1]:.0f}); qvassign {memory_of(s.server.pid)[0]:.0f}"
          f" MiB resident; the trace drawn holds {points} points")


def main():
    with tempfile.TemporaryDirectory(prefix="qvassign-bench-") as root:
        root = pathlib.Path(root)
        qvspec, qvband = str(build / "qvspec"), str(build / "qvband")
        with headless.browser(1400, 1000) as driver:
            driver.set_script_timeout(600)
            if "drag" in cases or "pan" in cases:
                million = fixture.nu2_workdir(qvspec, examples, root / "nu2-1e6", step="0.0004")
                s = Session(million, driver)
                try:
                    if "pan" in cases:
                        pan_and_zoom(s)
                    if "drag" in cases:
                        drag_and_assign(s)
                finally:
                    s.close()
            if "refit" in cases:
                s = Session(fixture.triad_workdir(qvspec, qvband, examples, root / "triad"), driver)
                try:
                    refit(s)
                finally:
                    s.close()
        if "memory" in cases:
            for step, name in (("0.001", "nu2-4e5"), ("0.00004", "nu2-1e7")):
                work = fixture.nu2_workdir(qvspec, examples, root / name, step=step,
                                           more=("--force",))
                with headless.browser(1400, 1000) as driver:
                    driver.set_script_timeout(600)
                    driver.get("about:blank")
                    time.sleep(1)
                    blank = renderer_memory(driver)
                    s = Session(work, driver)
                    try:
                        memory(s, blank)
                    finally:
                        s.close()
                shutil.rmtree(work)


if __name__ == "__main__":
    main()
