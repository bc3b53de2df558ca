#!/usr/bin/python3
"""qvassign's page in headless Chromium: a session of assignment on the nu2 example,
whose measured spectrum qvspec synthesises from constants a little off the example's
(tests/browser/fixture.py). The page loads and draws the spectrum and the predictions; a
click alone, in the spectrum or in a Loomis-Wood strip, assigns nothing; a drag across
the 1(1,1) <- 0(0,0) line proposes it and Enter assigns it; the R-branch series of Ka" = 0
is picked in the Loomis-Wood panel, and clicks on its peaks assign four more members; a
fit of the (010) constants moves every prediction towards the lines; the Levels and Check
panels show the observed levels; undo rewrites the file; the fitted constants are saved
beside the inputs; a reload finds the assignments; a second tab's edit makes the first
tab's next write stale, which is refused and the page reloads; a blend of two lines is
written as one line; Ctrl-C stops the server
cleanly. Screenshots of every panel go to OUTPUT_DIR.

    test_page.py QVASSIGN QVSPEC EXAMPLES_DIR OUTPUT_DIR

Exit status 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""

import os
import pathlib
import shutil
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import fixture  # noqa: E402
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


def counter(driver, element_id, key="drawn"):
    return driver.execute_script(
        f"return Number(document.getElementById('{element_id}').dataset.{key} || 0)")


def after(driver, element_id, before, what, key="drawn"):
    """Waits until the counter `key` of an element has passed `before`."""
    wait_for(driver, f"Number(document.getElementById('{element_id}').dataset.{key} || 0) > {before}",
             what)


def show_range(driver, lo, hi):
    before = counter(driver, "spectrum")
    driver.execute_script(f"window.qvassign.spectrum.setRange({lo}, {hi})")
    after(driver, "spectrum", before, "the trace of the new range")


def plot_point(driver, nu):
    """The offset from the centre of the spectrum plot's area (CSS pixels) of wavenumber
    nu, at mid-height, as Selenium's pointer actions take it."""
    return driver.execute_script(
        "const p = window.qvassign.spectrum.plot, r = p.over.getBoundingClientRect();"
        f"return [p.valToPos({nu}, 'x') - r.width / 2, 0];")


def hands(driver):
    """The two gestures of every session: keys pressed on the page, and a click on the tab
    of a panel by its name."""
    from selenium.webdriver.common.by import By

    def press(*keys):
        driver.find_element(By.TAG_NAME, "body").send_keys(*keys)

    def tab(name):
        driver.find_element(By.CSS_SELECTOR, f"#tabs button[data-panel='{name}']").click()

    return press, tab


def drag(driver, over, lo, hi):
    """A drag across the spectrum plot (its element `over`) from wavenumber lo to hi, in
    two moves as a hand makes it; waits for the window and returns the candidate proposed
    (None when there is none)."""
    from selenium.webdriver.common.action_chains import ActionChains
    (x0, y0), (x1, _) = plot_point(driver, lo), plot_point(driver, hi)
    ActionChains(driver).move_to_element_with_offset(over, x0, y0).click_and_hold() \
        .move_by_offset((x1 - x0) / 2, 0).move_by_offset((x1 - x0) / 2, 0).release().perform()
    wait_for(driver, "window.qvassign.window", "the window of the drag")
    return driver.execute_script("const p = window.qvassign; return p.candidates[p.chosen] || null")


def strip_point(driver, row, offset):
    """The offset from the centre of the Loomis-Wood plot's area of a point of a row at
    an offset (cm-1) from its centre."""
    return driver.execute_script(
        "const s = window.qvassign.panels['loomis-wood'].plot, p = s.plot;"
        "const r = p.over.getBoundingClientRect();"
        f"return [p.valToPos({offset}, 'x') - r.width / 2,"
        f"        p.valToPos(s.rows[{row}].y, 'y') - r.height / 2];")


def shot(driver, out, name, element_id):
    """A screenshot with an element (the tabs of the panels for a panel) at the top of
    the window."""
    top = "title" if element_id == "title" else "tabs"
    driver.execute_script(f"document.getElementById('{top}').scrollIntoView({{block: 'start'}});"
                          "for (const o of document.querySelectorAll('.u-over'))"
                          "  o.dispatchEvent(new MouseEvent('mouseleave'));")
    driver.save_screenshot(str(out / name))


def file_lines(path):
    return [l for l in path.read_text().splitlines() if l and not l.startswith("#")]


def main():
    qvassign, qvspec, examples, out = (os.path.abspath(a) for a in sys.argv[1:5])
    why = headless.missing()
    if why:
        print("browser test skipped: " + why)
        return SKIPPED
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.select import Select

    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    work = fixture.nu2_workdir(qvspec, examples, tempfile.mkdtemp(prefix="qvassign-page-") + "/nu2")
    observed = work / "observed.lin"
    start_lines = file_lines(observed)
    upper = (work / "upper.par").read_text()
    server, url = fixture.start_qvassign(qvassign, work, "--spectrum", "measured.txt")
    try:
        with headless.browser(1400, 1000) as driver:
            press, tab = hands(driver)
            version = lambda: driver.execute_script("return window.qvassign.history.version")  # noqa: E731

            driver.get(url)
            wait_for(driver, "document.body.dataset.ready === '1' && "
                     "Number(document.getElementById('spectrum').dataset.drawn || 0) > 0",
                     "the page and its spectrum")
            status = driver.find_element(By.ID, "status").text
            check(status.startswith("653 predicted lines of state 1"), "predictions: " + status)
            samples = driver.execute_script("return window.qvassign.spectrum.plot.data[0].length")
            check(samples > 1000, f"the trace is drawn ({samples} points)")
            shot(driver, out, "qvassign-page.png", "title")

            # A click alone selects nothing and writes nothing.
            show_range(driver, 1634.5, 1635.5)
            over = driver.find_element(By.CSS_SELECTOR, "#spectrum .u-over")
            x, y = plot_point(driver, 1634.97)
            ActionChains(driver).move_to_element_with_offset(over, x, y).click().perform()
            check(driver.execute_script("return window.qvassign.window") is None, "a click selects no window")
            check(driver.find_element(By.ID, "accept").get_attribute("disabled") is not None,
                  "nothing to accept after a click")
            check(version() == 1, "a click writes nothing")

            # A drag across the line: its candidates, the nearest proposed; Enter assigns it.
            chosen = drag(driver, over, 1634.85, 1635.10)
            check(chosen is not None and (chosen["ju"], chosen["kau"], chosen["kcu"],
                  chosen["jl"], chosen["kal"], chosen["kcl"]) == (1, 1, 1, 0, 0, 0),
                  f"1 1 1 <- 0 0 0 proposed: {chosen}")
            window_text = driver.find_element(By.ID, "window").text
            check("± " in window_text and "profile fit" in window_text,
                  "the window measured by a profile fit: " + window_text)
            shot(driver, out, "qvassign-window.png", "title")
            press(Keys.ENTER)
            wait_for(driver, "window.qvassign.history.version === 2", "the assignment written")
            added = [l for l in file_lines(observed) if l.startswith("1  1  1  1   0  0  0  1634.9")]
            check(len(added) == 1, "the assignment in observed.lin: " + str(file_lines(observed)[-1:]))
            check(file_lines(observed)[:len(start_lines)] == start_lines, "the other lines as they were")
            row = driver.find_element(By.ID, "assigned-rows").text
            check("1 1 1 ← 0 0 0" in row, "the assigned line listed: " + row)
            shot(driver, out, "qvassign-assigned.png", "title")

            # The Loomis-Wood panel: the R branch of Ka" = 0, Ka' = 1.
            tab("loomis-wood")
            drawn = counter(driver, "lw-plot")
            driver.execute_script(
                "for (const [id, v] of [['lw-branch', '1'], ['lw-ka', '0'], ['lw-dka', '1'], "
                "['lw-parity', '0']]) document.getElementById(id).value = v;"
                "document.getElementById('lw-half').dispatchEvent(new Event('change'));")
            after(driver, "lw-plot", drawn, "the series drawn")
            rows = driver.execute_script(
                "return window.qvassign.panels['loomis-wood'].plot.rows.map("
                "r => ({centre: r.centre, peaks: r.peaks.map(p => p.nu), marks: r.marks}))")
            members = driver.execute_script(
                "return window.qvassign.panels['loomis-wood'].members.map(l => [l.ju, l.kau, l.kcu, l.jl])")
            check(members[:6] == [[j + 1, 1, j + 1, j] for j in range(6)],
                  f"the members J\" = 0..5 of the series: {members[:6]}")
            check(len(rows[0]["marks"]) == 1 and rows[0]["marks"][0]["filled"],
                  "the assigned first member marked in its row")
            lw_over = driver.find_element(By.CSS_SELECTOR, "#lw-plot .u-over")
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", lw_over)
            # A click beside the peaks picks nothing.
            x, y = strip_point(driver, 3, 0.45)
            ActionChains(driver).move_to_element_with_offset(lw_over, x, y).click().perform()
            check(driver.execute_script("return window.qvassign.window") is None,
                  "a click beside the peaks of a strip selects no window")
            # A click on the peak nearest each strip's centre: that member proposed, Enter.
            before = {}
            for r in range(1, 5):
                peaks = rows[r]["peaks"]
                check(peaks, f"peaks found in the strip of J\" = {r}")
                peak = min(peaks, key=lambda nu: abs(nu - rows[r]["centre"]))
                before[r] = abs(peak - rows[r]["centre"])
                x, y = strip_point(driver, r, peak - rows[r]["centre"])
                ActionChains(driver).move_to_element_with_offset(lw_over, x, y).click().perform()
                wait_for(driver, "window.qvassign.window && window.qvassign.chosen >= 0",
                         f"the window of the peak of J\" = {r}")
                chosen = driver.execute_script(
                    "const p = window.qvassign; return p.candidates[p.chosen]")
                check((chosen["jl"], chosen["ju"]) == (r, r + 1),
                      f"the member of the row proposed: {chosen}")
                v = version()
                press(Keys.ENTER)
                wait_for(driver, f"window.qvassign.history.version === {v + 1}",
                         f"the assignment of J\" = {r}")
            check(len(file_lines(observed)) == len(start_lines) + 5, "five lines assigned")
            drawn = counter(driver, "lw-plot")
            wait_for(driver, "window.qvassign.panels['loomis-wood'].plot.rows[4].marks.length > 0",
                     "the new assignments marked")
            coloured = driver.execute_script(
                "return window.qvassign.panels['loomis-wood'].plot.rows.slice(0, 5).map("
                "r => r.peaks.filter(p => p.colour).length)")
            check(coloured == [1] * 5, f"the peak of each assigned member coloured: {coloured}")
            shot(driver, out, "qvassign-loomis-wood.png", "panel-loomis-wood")

            # The fit: every prediction moves onto its line (the spectrum's constants are
            # a little off the files').
            # In two stages by hand, as qvfit's --stage gives them: E on the data of J <= 3,
            # then B and C on all.
            tab("fit")
            free = driver.find_element(By.ID, "free")
            free.clear()
            Select(driver.find_element(By.ID, "fit-stages")).select_by_value("hand")
            driver.find_element(By.ID, "fit-stage-list").send_keys("1:E; J<=3\n1:B,C")
            driver.find_element(By.ID, "fit-button").click()
            wait_for(driver, "document.body.dataset.fitRun === '1'", "the fit and its predictions")
            fit_status = driver.find_element(By.ID, "fit-status").text
            check("converged" in fit_status and "NOT" not in fit_status, "the fit: " + fit_status)
            stages = driver.find_element(By.ID, "fit-stage-rows").text.splitlines()
            check(len(stages) == 2 and stages[0].startswith("1: 1:E; J<=3"), f"the stages: {stages}")
            constants = driver.find_element(By.ID, "constants-rows").text
            check("1:E" in constants and "1:C" in constants and "(" in constants,
                  "the constants with their errors in parentheses: " + constants)
            check(driver.find_element(By.ID, "fitted").is_selected(), "the predictions of the fit shown")
            # Each predicted line carries its uncertainty from the fit's covariance, in the
            # hover of its stick.
            sigmas = driver.execute_script("return window.qvassign.predictions.map(l => l.sigma)")
            check(all(x is not None and x > 0 for x in sigmas), "a predicted sigma for every line")
            show_range(driver, 1634.8, 1635.2)
            x, y = plot_point(driver, driver.execute_script(
                "return window.qvassign.predictions.find(l => l.ju === 1 && l.kau === 1 && "
                "l.jl === 0).nu"))
            ActionChains(driver).move_to_element_with_offset(over, x, y).perform()
            check("σ(predicted)" in driver.find_element(By.ID, "hover").text,
                  "the predicted sigma in the hover: " + driver.find_element(By.ID, "hover").text)
            driver.save_screenshot(str(out / "qvassign-hover-sigma.png"))  # the pointer kept
            # ... and in the candidates of a window (Escape leaves it unassigned).
            (x0, y0), (x1, _) = plot_point(driver, 1634.85), plot_point(driver, 1635.10)
            ActionChains(driver).move_to_element_with_offset(over, x0, y0).click_and_hold() \
                .move_by_offset((x1 - x0) / 2, 0).move_by_offset((x1 - x0) / 2, 0).release().perform()
            wait_for(driver, "window.qvassign.window && "
                     "document.getElementById('candidates').textContent.includes('σ(predicted)')",
                     "the predicted sigma in the candidates")
            driver.save_screenshot(str(out / "qvassign-candidates-sigma.png"))
            press(Keys.ESCAPE)
            # The residuals, a plot per state (0 the ground state's term values, 1 the
            # lines); a click on a line's mark shows it in the spectrum and assigns nothing.
            plots = driver.execute_script("return window.qvassign.residuals.plots.length")
            check(plots == 2, f"a residuals plot for each state ({plots})")
            v = version()
            res_over = driver.find_elements(By.CSS_SELECTOR, "#fit-residuals .u-over")[1]
            driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", res_over)
            target, rx, ry = driver.execute_script(
                "const p = window.qvassign.residuals.plots[1], r = p.rows[p.rows.length - 1],"
                " b = p.over.getBoundingClientRect();"
                "return [r.obs, p.valToPos(r.x, 'x') - b.width / 2,"
                "        p.valToPos(Math.max(-p.scales.y.max, Math.min(p.scales.y.max, r.residual)), 'y')"
                " - b.height / 2]")
            ActionChains(driver).move_to_element_with_offset(res_over, rx, ry).click().perform()
            wait_for(driver, f"document.getElementById('spectrum').dataset.line === String({target})",
                     "the clicked line shown in the spectrum")
            lo, hi = driver.execute_script("return window.qvassign.spectrum.range()")
            check(lo < target < hi and hi - lo < 1, f"the spectrum around the line {target}: {lo}..{hi}")
            check(version() == v and driver.execute_script("return window.qvassign.window") is None,
                  "a click on a residual assigns nothing")
            residuals = driver.execute_script(
                "const p = window.qvassign, calc = new Map(p.predictions.map(l => "
                "[`${l.jl} ${l.ju} ${l.kal} ${l.kau} ${l.kcl} ${l.kcu}`, l.nu]));"
                "return p.history.observations.filter(o => o.kind === 'line').map(o => "
                "o.value - calc.get(`${o.lower.J} ${o.upper.J} ${o.lower.Ka} ${o.upper.Ka} "
                "${o.lower.Kc} ${o.upper.Kc}`))")
            check(all(abs(d) < 0.002 for d in residuals), f"obs - calc after the fit: {residuals}")
            check(max(before.values()) > 0.005, f"the predictions were off before: {before}")
            shot(driver, out, "qvassign-fit.png", "panel-fit")
            # The synthetic spectrum of the fitted constants, with the settings the
            # measured one was made with: its lines where the measured ones are.
            driver.execute_script(
                "for (const [k, v] of [['quantity', 'transmittance'], ['pressure', '0.01'], "
                "['mole_fraction', '0.01'], ['path', '20'], ['slit', '0.004']]) "
                "document.getElementById('syn-' + k).value = v;"
                "document.getElementById('synthetic-settings').open = true;"
                "document.getElementById('synthetic').checked = true;"
                "document.getElementById('synthetic').dispatchEvent(new Event('change'));")
            line = rows[4]["centre"]
            show_range(driver, line - 0.5, line + 0.5)
            wait_for(driver, "window.qvassign.spectrum.overlay", "the synthetic spectrum")
            dips = driver.execute_script(
                "const s = window.qvassign.spectrum, o = s.overlay, [x, y] = s.plot.data;"
                "const at = (xs, ys) => xs[ys.indexOf(Math.min(...ys))];"
                "return [at(o.nu, o.min), at(Array.from(x), Array.from(y))]")
            check(abs(dips[0] - dips[1]) < 0.002,
                  f"the synthetic line of the fit where the measured one is: {dips}")
            shot(driver, out, "qvassign-synthetic.png", "title")
            tab("loomis-wood")
            wait_for(driver, "Math.abs(window.qvassign.panels['loomis-wood'].plot.rows[4].centre - "
                     f"{rows[4]['centre']}) > 0.001", "the strips moved with the predictions")

            # Levels: the five upper levels that the lines give.
            drawn = counter(driver, "panel-levels")
            tab("levels")
            after(driver, "panel-levels", drawn, "the levels")
            levels_status = driver.find_element(By.ID, "lv-status").text
            check(", 5 observed;" in levels_status, "observed levels: " + levels_status)
            shot(driver, out, "qvassign-levels.png", "panel-levels")

            # Check: the level 3(1,3) of (010), observed by one line.
            drawn = counter(driver, "panel-check")
            driver.execute_script("window.qvassign.panels.check.setLevel({state: 1, J: 3, Ka: 1, Kc: 3})")
            tab("check")
            after(driver, "panel-check", drawn, "the combination differences")
            check_status = driver.find_element(By.ID, "ck-status").text
            check("E′ observed" in check_status, "the observed level: " + check_status)
            check("assigned" in driver.find_element(By.ID, "ck-rows").text, "its line assigned")
            shot(driver, out, "qvassign-check.png", "panel-check")

            # Undo takes the last assignment back out of the file.
            v = version()
            press(Keys.CONTROL, "z")
            wait_for(driver, f"window.qvassign.history.version === {v + 1}", "the undo written")
            check(len(file_lines(observed)) == len(start_lines) + 4, "undo removes one line")

            # Save: the fitted constants beside the inputs, which stay as they were.
            tab("fit")
            driver.find_element(By.ID, "save").click()
            wait_for(driver, "document.getElementById('fit-status').textContent.startsWith('Written')",
                     "the constants saved")
            check((work / "upper.par.fit").exists(), "upper.par.fit written")
            check((work / "upper.par").read_text() == upper, "upper.par as it was")

            # A reload finds the assignments in the file.
            driver.refresh()
            wait_for(driver, "document.body.dataset.ready === '1'", "the page reloaded")
            rows_text = driver.find_element(By.ID, "assigned-rows").text
            check(rows_text.count("←") == 4 and "4 1 4 ← 3 0 3" in rows_text,
                  "the four assignments after a reload: " + rows_text)

            # A second tab deletes a line; the first tab's delete of another is then
            # stale: refused, and the first tab reloads what the file holds.
            first_tab = driver.current_window_handle
            v = version()
            driver.switch_to.new_window("tab")
            driver.get(url)
            wait_for(driver, "document.body.dataset.ready === '1'", "the second tab")
            driver.find_element(By.CSS_SELECTOR, "#assigned-rows button").click()
            wait_for(driver, f"window.qvassign.history.version === {v + 1}", "the second tab's delete")
            driver.switch_to.window(first_tab)
            lines_now = file_lines(observed)
            driver.find_elements(By.CSS_SELECTOR, "#assigned-rows button")[-1].click()
            wait_for(driver, "document.getElementById('status').textContent.includes('Another tab')",
                     "the stale write refused")
            check(file_lines(observed) == lines_now, "the stale delete wrote nothing")
            wait_for(driver, f"document.body.dataset.ready === '1' && window.qvassign.history.version === {v + 1}",
                     "the first tab reloaded")

            # A blend: the two closest predicted lines in one window, the second ticked
            # with the first: one line of the file, the transitions joined by " + ", as
            # qvfit reads a blend.
            a, b = driver.execute_script(
                "const l = window.qvassign.predictions.filter(x => x.nu > 1500 && x.nu < 1800)"
                ".sort((p, q) => p.nu - q.nu); let k = 0;"
                "for (let i = 1; i + 1 < l.length; ++i) if (l[i + 1].nu - l[i].nu < l[k + 1].nu - l[k].nu) k = i;"
                "return [l[k].nu, l[k + 1].nu]")
            check(b - a < 0.05, f"two lines close enough for a blend: {a}, {b}")
            show_range(driver, a - 0.1, b + 0.1)
            over = driver.find_element(By.CSS_SELECTOR, "#spectrum .u-over")
            driver.execute_script("document.getElementById('title').scrollIntoView({block: 'start'})")
            (x0, y0), (x1, _) = plot_point(driver, a - 0.01), plot_point(driver, b + 0.01)
            ActionChains(driver).move_to_element_with_offset(over, x0, y0).click_and_hold() \
                .move_by_offset((x1 - x0) / 2, 0).move_by_offset((x1 - x0) / 2, 0).release().perform()
            wait_for(driver, "window.qvassign.window && window.qvassign.candidates.length >= 2",
                     "a window of two candidates")
            other = driver.execute_script(
                "const p = window.qvassign; return p.candidates.findIndex((_, i) => i !== p.chosen)")
            driver.find_elements(By.CSS_SELECTOR, "#candidates input.blend")[other].click()
            check("blend of 2" in driver.find_element(By.ID, "accept").text,
                  "the accept button names the blend: " + driver.find_element(By.ID, "accept").text)
            shot(driver, out, "qvassign-blend.png", "title")
            v = version()
            lines_now = file_lines(observed)
            press(Keys.ENTER)
            wait_for(driver, f"window.qvassign.history.version === {v + 1}", "the blend written")
            added = [l for l in file_lines(observed) if l not in lines_now]
            check(len(added) == 1 and added[0].count(" + ") == 1,
                  f"one line of two transitions joined by ' + ': {added}")
            rows_text = driver.find_element(By.ID, "assigned-rows").text
            check(rows_text.count(" + ") == 1, "the blend listed with both transitions: " + rows_text)
            shot(driver, out, "qvassign-blend-assigned.png", "title")
            press(Keys.ESCAPE)
        journal = (work / "observed.lin.journal").read_text().splitlines()
        check(len(journal) == 8,
              f"eight edits journalled (five assignments, an undo, a delete, a blend), not {len(journal)}")
        check('"what":"assign a blend"' in journal[-1], "the blend journalled: " + journal[-1])
        check('"what":"assign"' in journal[0] and '"measurement"' in journal[0], "the assignment journalled")
        check('"method":"profile fit (qvpeaks, voigt) of a transmittance' in journal[0] and
              '"sigma":' in journal[0] and '"snr":' in journal[0],
              "the line measured by a profile fit, its sigma and SNR journalled: " + journal[0])
    finally:
        rest, errors = fixture.stop_qvassign(server)
    check(server.returncode == 0, f"qvassign ended with status {server.returncode}: {errors}")
    check("qvassign: stopped; the observations are in observed.lin" in rest, "the stop: " + rest)
    shutil.rmtree(work.parent, ignore_errors=True)
    print(f"{checks} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
