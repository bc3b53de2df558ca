#!/usr/bin/python3
"""qvassign's page in headless Chromium, on a copy of the nu2 example with its synthetic
spectrum: the page loads and draws the spectrum and the predictions; a click alone
assigns nothing; a drag across the 1(1,1) <- 0(0,0) line proposes it, Enter assigns it
into the observation file; undo and redo rewrite the file; a second tab's edit makes the
first tab's next write stale, which is refused and the page reloads; Ctrl-C stops the
server cleanly. Screenshots go to OUTPUT_DIR.

    test_page.py QVASSIGN EXAMPLES_DIR SPECTRUM OUTPUT_DIR

Exit status 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import headless  # noqa: E402

SKIPPED = 77
checks = 0


def check(condition, what):
    global checks
    if not condition:
        raise AssertionError(what)
    checks += 1


def wait_for(driver, script, what, limit=30.0):
    """Waits (at most `limit` seconds, a limit and not a measurement) until the page's
    script returns a true value, and returns it."""
    deadline = time.time() + limit
    while time.time() < deadline:
        value = driver.execute_script("return " + script)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def drawn(driver):
    return driver.execute_script("return Number(document.getElementById('spectrum').dataset.drawn || 0)")


def show_range(driver, lo, hi):
    before = drawn(driver)
    driver.execute_script(f"window.qvassign.spectrum.setRange({lo}, {hi})")
    wait_for(driver, f"Number(document.getElementById('spectrum').dataset.drawn || 0) > {before}",
             "the trace of the new range")


def plot_point(driver, nu):
    """The offset from the centre of the plot's area (CSS pixels) of wavenumber nu, at
    mid-height, as Selenium's pointer actions take it."""
    return driver.execute_script(
        "const p = window.qvassign.spectrum.plot, r = p.over.getBoundingClientRect();"
        f"return [p.valToPos({nu}, 'x') - r.width / 2, 0];")


def file_lines(path):
    return [l for l in path.read_text().splitlines() if l and not l.startswith("#")]


def main():
    qvassign, examples, spectrum, out = (os.path.abspath(a) for a in sys.argv[1:5])
    why = headless.missing()
    if why:
        print("browser test skipped: " + why)
        return SKIPPED
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="qvassign-page-"))
    for f in pathlib.Path(examples, "h2o-nu2").iterdir():
        shutil.copy(f, work / f.name)
    shutil.copy(spectrum, work / "measured.txt")
    observed = work / "observed.lin"
    start_lines = file_lines(observed)
    server = subprocess.Popen([qvassign, "--spectrum", "measured.txt"], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = server.stdout.readline()
        check(first.startswith("qvassign: open http://127.0.0.1:"), "the address: " + first)
        url = first.split("open ", 1)[1].strip()
        with headless.browser(1400, 1000) as driver:
            driver.get(url)
            wait_for(driver, "document.body.dataset.ready === '1' && "
                     "Number(document.getElementById('spectrum').dataset.drawn || 0) > 0",
                     "the page and its spectrum")
            status = driver.find_element(By.ID, "status").text
            check(status.startswith("653 predicted lines of state 1"), "predictions: " + status)
            samples = driver.execute_script("return window.qvassign.spectrum.plot.data[0].length")
            check(samples > 1000, f"the trace is drawn ({samples} points)")
            driver.save_screenshot(str(out / "qvassign-page.png"))

            show_range(driver, 1630, 1640)
            over = driver.find_element(By.CSS_SELECTOR, "#spectrum .u-over")
            # A click alone selects nothing and writes nothing.
            x, y = plot_point(driver, 1634.97)
            ActionChains(driver).move_to_element_with_offset(over, x, y).click().perform()
            check(driver.execute_script("return window.qvassign.window") is None, "a click selects no window")
            check(driver.find_element(By.ID, "accept").get_attribute("disabled") is not None,
                  "nothing to accept after a click")
            check(driver.execute_script("return window.qvassign.history.version") == 1, "a click writes nothing")

            # A drag across the line: its candidates, the nearest proposed; Enter assigns it.
            (x0, y0), (x1, _) = plot_point(driver, 1634.85), plot_point(driver, 1635.10)
            ActionChains(driver).move_to_element_with_offset(over, x0, y0).click_and_hold() \
                .move_by_offset((x1 - x0) / 2, 0).move_by_offset((x1 - x0) / 2, 0).release().perform()
            wait_for(driver, "window.qvassign.window", "the window of the drag")
            chosen = driver.execute_script(
                "const p = window.qvassign; return p.candidates[p.chosen] || null")
            check(chosen is not None and (chosen["ju"], chosen["kau"], chosen["kcu"],
                  chosen["jl"], chosen["kal"], chosen["kcl"]) == (1, 1, 1, 0, 0, 0),
                  f"1 1 1 <- 0 0 0 proposed: {chosen}")
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ENTER)
            wait_for(driver, "window.qvassign.history.version === 2", "the assignment written")
            added = [l for l in file_lines(observed) if l.startswith("1  1  1  1   0  0  0  1634.9")]
            check(len(added) == 1, "the assignment in observed.lin: " + str(file_lines(observed)[-1:]))
            check(file_lines(observed)[:len(start_lines)] == start_lines, "the other lines as they were")
            row = driver.find_element(By.ID, "assigned-rows").text
            check("1 1 1 ← 0 0 0" in row, "the assigned line listed: " + row)
            driver.save_screenshot(str(out / "qvassign-assigned.png"))

            # Undo and redo rewrite the file.
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.CONTROL, "z")
            wait_for(driver, "window.qvassign.history.version === 3", "the undo written")
            check(file_lines(observed) == start_lines, "undo leaves the file as it was")
            driver.find_element(By.ID, "redo").click()
            wait_for(driver, "window.qvassign.history.version === 4", "the redo written")
            check(len(file_lines(observed)) == len(start_lines) + 1, "redo assigns the line again")

            # A second tab deletes the line; the first tab's undo is then stale: refused,
            # and the first tab reloads what the file holds.
            first_tab = driver.current_window_handle
            driver.switch_to.new_window("tab")
            driver.get(url)
            wait_for(driver, "document.body.dataset.ready === '1'", "the second tab")
            driver.find_element(By.CSS_SELECTOR, "#assigned-rows button").click()
            wait_for(driver, "window.qvassign.history.version === 5", "the second tab's delete")
            driver.switch_to.window(first_tab)
            driver.find_element(By.ID, "undo").click()
            wait_for(driver, "document.getElementById('status').textContent.includes('Another tab')",
                     "the stale write refused")
            check(file_lines(observed) == start_lines, "the stale undo wrote nothing")
            wait_for(driver, "document.body.dataset.ready === '1' && window.qvassign.history.version === 5",
                     "the first tab reloaded")
        journal = (work / "observed.lin.journal").read_text().splitlines()
        check(len(journal) == 4, f"four edits journalled, not {len(journal)}")
        check('"what":"assign"' in journal[0] and '"measurement"' in journal[0], "the assignment journalled")
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGINT)
        rest, errors = server.communicate(timeout=30)
    check(server.returncode == 0, f"qvassign ended with status {server.returncode}: {errors}")
    check("qvassign: stopped; the observations are in observed.lin" in rest, "the stop: " + rest)
    shutil.rmtree(work, ignore_errors=True)
    print(f"{checks} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
