#!/usr/bin/python3
"""The steps of docs/tutorial-qvassign.md in headless Chromium, checked as they go, with
the tutorial's screenshots: a copy of examples/h2o-triad with the synthetic spectrum of
spectrum.sh; qvassign started and its page opened; the predictions of (001); the P-branch
series of Ka" = 0 in the Loomis-Wood panel; low-J lines assigned by a drag in the
spectrum and by clicks on the strips' peaks; a fit of E, A, B, C of (001) that moves the
predictions onto the track; more lines assigned; a fit of the quartic constants too;
the residuals in the Levels panel; the constants saved; qvfit on the observation file
from the command line giving the page's constants.

    shots.py QVASSIGN QVSPEC QVFIT EXAMPLES_DIR RECORDS OUTPUT_DIR

RECORDS: the HITRAN2016 records that the tutorial ships,
docs/data/hitran-h2o-3400-3750.par. The screenshots go to OUTPUT_DIR
(docs/tutorial-qvassign to renew the tutorial's). Exit status 77 (skipped)
when Chromium, chromedriver or Selenium is missing, or the records are not there.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "browser"))
import fixture  # noqa: E402
import headless  # noqa: E402
import test_page as page_test  # noqa: E402  (the waits and pointer positions of the page's test)
from test_page import (after, check, counter, drag, hands, show_range,  # noqa: E402
                       strip_point, wait_for)

SKIPPED = 77
TUTORIAL = HERE.parent / "tutorial-qvassign.md"
# The free constants of the two fits (qvfit's --free syntax).
FIRST_FIT = "1:E,A,B,C"
SECOND_FIT = "1:E,A,B,C,DK,DJK,DJ,dK,dJ"


def shoot(driver, selector, path):
    """A screenshot of one element of the page (a CSS selector; scrolled into view, the
    pointer off every plot so that no hover line is drawn)."""
    from selenium.webdriver.common.by import By
    element = driver.find_element(By.CSS_SELECTOR, selector)
    driver.execute_script(
        "arguments[0].scrollIntoView({block: 'start'});"
        "for (const o of document.querySelectorAll('.u-over'))"
        "  o.dispatchEvent(new MouseEvent('mouseleave'));", element)
    element.screenshot(str(path))


def observed_lines(work):
    """The lines of the observation file that are not comments."""
    text = (work / "observed.lin").read_text()
    return [l for l in text.splitlines() if l.strip() and not l.startswith("#")]


def series(driver, branch, ka, dka, parity, half):
    """Chooses a series of state 1 in the Loomis-Wood panel and waits until it is drawn;
    returns its rows (centre, peaks) and members (J', Ka', Kc', J")."""
    drawn = counter(driver, "lw-plot")
    driver.execute_script(
        f"for (const [id, v] of [['lw-state', '1'], ['lw-branch', '{branch}'], ['lw-ka', '{ka}'],"
        f" ['lw-dka', '{dka}'], ['lw-parity', '{parity}'], ['lw-half', '{half}']])"
        "  document.getElementById(id).value = v;"
        "document.getElementById('lw-half').dispatchEvent(new Event('change'));")
    after(driver, "lw-plot", drawn, "the series drawn")
    return driver.execute_script(
        "const p = window.qvassign.panels['loomis-wood'];"
        "return p.plot.rows.map((r, i) => ({centre: r.centre, peaks: r.peaks.map(q => q.nu),"
        "  jl: p.members[i].jl, ju: p.members[i].ju, kau: p.members[i].kau,"
        "  kcu: p.members[i].kcu}))")


def assign_in_strip(driver, press, row, nu):
    """A click on the peak at nu in a row of the Loomis-Wood panel, then Enter: that
    row's member assigned to the peak's measured centre."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    lw_over = driver.find_element(By.CSS_SELECTOR, "#lw-plot .u-over")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", lw_over)
    centre = driver.execute_script(
        f"return window.qvassign.panels['loomis-wood'].plot.rows[{row}].centre")
    x, y = strip_point(driver, row, nu - centre)
    ActionChains(driver).move_to_element_with_offset(lw_over, x, y).click().perform()
    wait_for(driver, "window.qvassign.window && window.qvassign.chosen >= 0",
             f"the window of the peak at {nu}")
    v = driver.execute_script("return window.qvassign.history.version")
    press(Keys.ENTER)
    wait_for(driver, f"window.qvassign.history.version === {v + 1}", f"the assignment at {nu}")


def assign_nearest(driver, press, chosen, lower_j):
    """In the series (branch, Ka", dKa, parity) of state 1, the members of these J"
    assigned each to the peak of its strip nearest its prediction."""
    rows = series(driver, *chosen, 0.6)
    for r, row in enumerate(rows):
        if row["jl"] in lower_j:
            check(row["peaks"], f"a peak in the strip of J\" = {row['jl']}")
            peak = min(row["peaks"], key=lambda nu: abs(nu - row["centre"]))
            assign_in_strip(driver, press, r, peak)


def quoted(text, counts=()):
    """Checks that the tutorial quotes a message of the run as the run printed it (its
    lines joined), but for the numbers of iterations ("after N iterations", and the words
    of `text` at the indices `counts`): in the last digits the arithmetic of one compiler
    is not another's, and the trust region's path to the same minimum may take an
    iteration more or fewer."""
    words = text.split()
    counts = set(counts) | {i for i in range(1, len(words) - 1)
                            if words[i - 1] == "after" and words[i + 1].startswith("iteration")}
    pattern = r"\s+".join(r"\d+" if i in counts else re.escape(w) for i, w in enumerate(words))
    check(re.search(pattern, TUTORIAL.read_text()), "the tutorial quotes: " + text)


def hitran_lines(records, upper, lower):
    """The wavenumbers of the HITRAN records of one band (global quanta "v1 v2 v3"),
    by their quanta J' Ka' Kc' J" Ka" Kc"."""
    lines = {}
    with open(records) as f:
        for r in f:
            if r[67:82].split() == upper.split() and r[82:97].split() == lower.split():
                q = tuple(int(r[i:i + 3]) for i in (97, 100, 103, 112, 115, 118))
                lines[q] = float(r[3:15])
    return lines


def run_fit(driver, free, run, stages=""):
    """The fit of the Fit panel with these free constants, in stages ("": none, "auto":
    qvfit's --stages auto); returns the page's status."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.select import Select
    driver.find_element(By.CSS_SELECTOR, "#tabs button[data-panel='fit']").click()
    box = driver.find_element(By.ID, "free")
    box.clear()
    box.send_keys(free)
    Select(driver.find_element(By.ID, "fit-stages")).select_by_value(stages)
    driver.find_element(By.ID, "fit-button").click()
    wait_for(driver, f"document.body.dataset.fitRun === '{run}'", f"fit {run} and its predictions",
             limit=120)
    return driver.find_element(By.ID, "fit-status").text


def main():
    qvassign, qvspec, qvfit, examples, records, out = (os.path.abspath(a) for a in sys.argv[1:7])
    why = headless.missing()
    if not why and not os.path.exists(records):
        why = "the HITRAN records are not at " + records
    if why:
        print("tutorial skipped: " + why)
        return SKIPPED
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    truth = hitran_lines(records, "0 0 1", "0 0 0")
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    top = pathlib.Path(tempfile.mkdtemp(prefix="qvassign-tutorial-"))
    # 1. The working directory: a copy of the triad example and the synthetic spectrum.
    work = top / "tutorial"
    shutil.copytree(pathlib.Path(examples) / "h2o-triad", work)
    for f in work.iterdir():
        f.chmod(0o644)
    subprocess.run(["bash", str(HERE / "spectrum.sh"), records, "measured.txt", qvspec], cwd=work,
                   check=True)
    server, url = fixture.start_qvassign(qvassign, work, "--spectrum", "measured.txt")
    try:
        with headless.browser(1300, 1000) as driver:
            press, tab = hands(driver)

            # 2. The page, with the predictions of (001) alone, J' 0..12.
            driver.get(url)
            wait_for(driver, "document.body.dataset.ready === '1' && "
                     "Number(document.getElementById('spectrum').dataset.drawn || 0) > 0",
                     "the page and its spectrum")
            for box in driver.find_elements(By.CSS_SELECTOR, "#states input"):
                if box.get_attribute("value") != "1":
                    box.click()
            driver.find_element(By.ID, "jmax").clear()
            driver.find_element(By.ID, "jmax").send_keys("12")
            driver.find_element(By.ID, "predict").click()
            wait_for(driver, "document.getElementById('status').textContent.includes('J′ 0..12')",
                     "the predictions of (001)")
            status = driver.find_element(By.ID, "status").text
            check(re.match(r"\d+ predicted lines of state 1, J′ 0\.\.12", status),
                  "the predictions of state 1: " + status)
            quoted(status)
            # How far the rough constants are: their lines of J' <= 20 against the records.
            lines = driver.execute_script(
                "return fetch('/api/predictions?states=1&jmin=0&jmax=20').then(r => r.json())"
                ".then(a => a.lines)")
            apart = {}
            for l in lines:
                if tuple(l[1:7]) in truth:
                    apart.setdefault(l[1], []).append(truth[tuple(l[1:7])] - l[7])
            every = [d for ds in apart.values() for d in ds]
            rms = lambda ds: (sum(d * d for d in ds) / len(ds)) ** 0.5  # noqa: E731
            check(len(every) == 353 and round(rms(every), 1) == 2.9 and
                  round(max(abs(d) for d in every)) == 27 and round(rms(apart[3]), 2) == 0.14 and
                  round(rms(apart[10])) == 6,
                  f"the rough constants against the records: {len(every)} lines, rms {rms(every)}")
            low = [truth[tuple(l[1:7])] - l[7] for l in lines
                   if l[1] <= 3 and l[2] <= 1 and tuple(l[1:7]) in truth]
            check(max(abs(d) for d in low) < 0.06, f"J' <= 3, Ka' <= 1 within 0.06 cm-1: {low}")
            show_range(driver, 3640, 3750)
            shoot(driver, "body", out / "page.png")

            # 3. The Loomis-Wood series: P branch, Ka" = 0 (Ka' = 0), strips of +-0.6 cm-1.
            tab("loomis-wood")
            rows = series(driver, -1, 0, 0, 0, 0.6)
            check([r["jl"] for r in rows[:11]] == list(range(1, 12)),
                  f"the members J\" = 1..11: {[r['jl'] for r in rows]}")
            shoot(driver, "#panel-loomis-wood", out / "loomis-wood-start.png")
            track = {r["jl"]: round(truth[(r["ju"], 0, r["kcu"], r["jl"], 0, r["jl"])] - r["centre"], 2)
                     for r in rows if r["jl"] in (3, 5, 7, 8, 10)}
            check(track == {3: -0.02, 5: -0.10, 7: -0.23, 8: -0.31, 10: -0.45},
                  f"the true track from the predictions: {track}")

            # 4. P(1) assigned by a drag across its peak in the spectrum.
            tab("assign")
            show_range(driver, 3731.8, 3732.5)
            over = driver.find_element(By.CSS_SELECTOR, "#spectrum .u-over")
            chosen = drag(driver, over, 3732.08, 3732.19)
            check(chosen is not None and (chosen["ju"], chosen["kau"], chosen["kcu"],
                  chosen["jl"], chosen["kal"], chosen["kcl"]) == (0, 0, 0, 1, 0, 1),
                  f"0 0 0 <- 1 0 1 proposed: {chosen}")
            shoot(driver, "body", out / "drag.png")
            quoted(re.search(r"measured at (\S+ ± \S+ cm⁻¹)",
                             driver.find_element(By.ID, "window").text).group(1))
            check(driver.find_element(By.ID, "hover").text.strip() == "",
                  "nothing named in the spectrum's hover line once the pointer has left it")
            press(Keys.ENTER)
            wait_for(driver, "window.qvassign.history.version === 2", "the assignment written")

            # ... and the peaks nearest the predictions of J" = 2..5 in the strips of the
            # series, and of J" = 2..4 of the series Ka" = 1, Ka" + Kc" = J".
            tab("loomis-wood")
            assign_nearest(driver, press, (-1, 0, 0, 0), range(2, 6))
            assign_nearest(driver, press, (-1, 1, 0, 0), range(2, 5))
            check(len(observed_lines(work)) == 8, "eight lines in observed.lin")
            series(driver, -1, 0, 0, 0, 0.6)
            shoot(driver, "#panel-loomis-wood", out / "loomis-wood-assigned.png")

            # 5. The fit of E, A, B, C of (001): the predictions move onto the track.
            status = run_fit(driver, FIRST_FIT, 1)
            check("converged" in status and "NOT" not in status, "the first fit: " + status)
            shoot(driver, "#panel-fit", out / "fit-first.png")
            print(status)
            tab("loomis-wood")
            rows = series(driver, -1, 0, 0, 0, 0.6)
            shoot(driver, "#panel-loomis-wood", out / "loomis-wood-fitted.png")
            track = {r["jl"]: round(truth[(r["ju"], 0, r["kcu"], r["jl"], 0, r["jl"])] - r["centre"], 2)
                     for r in rows if r["jl"] <= 10}
            check(all(abs(track[j]) <= 0.01 for j in range(1, 8)) and track[8] == 0.02 and
                  track[10] == 0.10, f"the track from the first fit's predictions: {track}")

            # 6. More lines: J" = 6..10 of Ka" = 0, 5 and 6 of Ka" = 1; the fit of the
            # quartic constants that Ka" <= 1 determine.
            assign_nearest(driver, press, (-1, 0, 0, 0), range(6, 11))
            assign_nearest(driver, press, (-1, 1, 0, 0), range(5, 7))
            status = run_fit(driver, SECOND_FIT, 2, "auto")
            check("converged" in status and "NOT" not in status, "the second fit: " + status)
            print(status)
            stages = driver.find_element(By.ID, "fit-stage-rows").text.splitlines()
            check(len(stages) == 2 and stages[0].startswith("1: order <= 2, J <= 5"),
                  f"two stages, E, A, B, C first on J <= 5: {stages}")
            for stage in stages:
                quoted(stage, counts=(len(stage.split()) - 3,))
            second_status = status
            second_rms = float(re.search(r"rms ([0-9.e-]+) cm", status).group(1))
            shoot(driver, "#panel-fit", out / "fit-second.png")
            tab("loomis-wood")
            series(driver, -1, 1, 0, 0, 0.6)
            shoot(driver, "#panel-loomis-wood", out / "loomis-wood-second.png")
            check(driver.find_element(By.ID, "lw-hover").text.strip() == "",
                  "nothing named in the strips' hover line once the pointer has left them")
            # The other series of Ka" = 1 (Ka" + Kc" = J" + 1), not fitted: its track
            # leaves the predictions by +0.4 cm-1 at J" = 5 and jumps to -0.2 at J" = 6.
            rows = series(driver, -1, 1, 0, 1, 0.6)
            offsets = {}
            for r in rows:
                q = (r["ju"], r["kau"], r["kcu"], r["jl"], 1, r["jl"])
                if q in truth:
                    offsets[r["jl"]] = truth[q] - r["centre"]
            check({j: round(offsets[j], 2) for j in range(2, 7)} ==
                  {2: 0.01, 3: 0.04, 4: 0.10, 5: 0.40, 6: -0.22},
                  f"the track of Ka\" = 1, Kc\" = J\" jumps at J\" = 5: {offsets}")
            # ... and closes in on the Ka" = 0 series: J 1 J and J 0 J come together.
            pair = {j: truth[(j - 1, 1, j - 1, j, 1, j)] - truth[(j - 1, 0, j - 1, j, 0, j)]
                    for j in (8, 10)}
            check(round(pair[8], 2) == 0.04 and round(pair[10], 3) == 0.004,
                  f"the lines of Ka\" = 1 and 0 apart: {pair}")
            shoot(driver, "#panel-loomis-wood", out / "loomis-wood-resonance.png")
            # Its members J" = 2..4, assigned and fitted with the others, spoil the fit;
            # undone, the fit is the second one again.
            assign_nearest(driver, press, (-1, 1, 0, 1), range(2, 5))
            # Every assignment of the session is the line of its HITRAN record.
            for line in observed_lines(work):
                q = tuple(int(v) for v in line.split()[1:7])
                nu = float(line.split()[7])
                check(q in truth and abs(nu - truth[q]) < 0.003,
                      f"the assignment {line} is the HITRAN line {truth.get(q)}")
            status = run_fit(driver, SECOND_FIT, 3, "auto")
            print(status)
            quoted(status.split(": ", 1)[1].split(", weighted")[0])
            rms = float(re.search(r"rms ([0-9.e-]+) cm", status).group(1))
            check(rms > 10 * second_rms, f"the fit with J 1 J of (001): {status}")
            # qvfit on these 18 lines, with the iterations it needs, and with the sextic
            # constants free too.
            (top / "eighteen.lin").write_text((work / "observed.lin").read_text())
            for free, lowest in ((SECOND_FIT, 0.0135), (SECOND_FIT + ",HK,HKJ,HJK,HJ", 0.007)):
                subprocess.run([qvfit, "--quiet", "--free", free, "--max-iter", "500", "--out",
                                str(top / "x.par"), "--report", str(top / "x.out"), "--json",
                                str(top / "x.json"), str(top / "eighteen.lin")],
                               cwd=work, check=True, stdout=subprocess.DEVNULL)
                result = json.loads((top / "x.json").read_text())
                print(free, result["iterations"], result["rms"])
                check(result["converged"] and lowest < result["rms"] < 1.2 * lowest,
                      f"qvfit on the 18 lines, {free}: rms {result['rms']}")
            v = driver.execute_script("return window.qvassign.history.version")
            for k in range(1, 4):
                press(Keys.CONTROL, "z")
                wait_for(driver, f"window.qvassign.history.version === {v + k}", f"undo {k}")
            check(len(observed_lines(work)) == 15, "three undos leave the fifteen lines")
            status = run_fit(driver, SECOND_FIT, 4, "auto")
            check(status.replace("fit 4", "fit 2") == second_status, "the second fit again: " + status)
            tab("loomis-wood")

            # 7. The residuals and the levels.
            drawn = counter(driver, "panel-levels")
            tab("levels")
            after(driver, "panel-levels", drawn, "the levels")
            check(", 15 observed;" in driver.find_element(By.ID, "lv-status").text,
                  "the fifteen observed levels")
            # The curves' names start beyond their last levels (on the right of the point
            # they are drawn at), off the curves.
            drawn = counter(driver, "panel-levels")
            driver.execute_script(
                "window.curveNames = [];"
                "const fill = CanvasRenderingContext2D.prototype.fillText;"
                "CanvasRenderingContext2D.prototype.fillText = function(t, x, y) {"
                "  if (String(t).startsWith('Ka ')) window.curveNames.push(this.textAlign);"
                "  return fill.apply(this, arguments); };"
                "document.getElementById('lv-ka-max').dispatchEvent(new Event('change'));")
            after(driver, "panel-levels", drawn, "the levels drawn again")
            aligns = driver.execute_script("return window.curveNames")
            check(aligns and all(a in ("left", "start") for a in aligns),
                  f"the curves' names drawn from their ends rightwards: {aligns}")
            driver.set_window_size(1300, 1500)  # the panel's three plots in one picture
            shoot(driver, "#panel-levels", out / "levels.png")
            # The share of the other states: about 0.01 % in the levels of Ka <= 1, J <= 6;
            # 10 % and more in Ka = 3 (Ka + Kc = J) at J = 5 and 9.
            levels = driver.execute_script(
                "return fetch('/api/levels?state=1&constants=fitted').then(r => r.json())"
                ".then(a => a.levels)")
            other = {(l[0], l[1], l[2]): 1 - l[5][0] for l in levels}
            low = max(v for (j, ka, kc), v in other.items() if ka <= 1 and j <= 6)
            check(5e-5 < low < 2e-4, f"the low levels mixed by about 0.01 %: {low}")
            check(other[(5, 3, 2)] > 0.1 and other[(9, 3, 6)] > 0.1,
                  f"Ka = 3 mixed at J = 5 and 9: {other[(5, 3, 2)]}, {other[(9, 3, 6)]}")

            # The Check panel of 4(1,4) of (001), reached by the jumping series.
            drawn = counter(driver, "panel-check")
            driver.execute_script(
                "document.getElementById('ck-half').value = '0.6';"
                "window.qvassign.panels.check.setLevel({state: 1, J: 4, Ka: 1, Kc: 4})")
            tab("check")
            after(driver, "panel-check", drawn, "the combination differences")
            quoted(re.search(r"\d+ of the \d+ strips hold a peak at \S+ cm⁻¹ \(±0\.01\) from their "
                             r"places: the level may lie \S+ cm⁻¹ from its prediction",
                             driver.find_element(By.ID, "ck-status").text).group(0))
            shoot(driver, "#panel-check", out / "check.png")

            # 8. Save: the fitted constants beside the parameter files.
            tab("fit")
            driver.find_element(By.ID, "save").click()
            wait_for(driver, "document.getElementById('fit-status').textContent.startsWith('Written')",
                     "the constants saved")
            check((work / "upper.par.fit").exists() and (work / "upper.par.fit.cov").exists() and
                  (work / "upper.par").read_text() ==
                  (pathlib.Path(examples) / "h2o-triad" / "upper.par").read_text(),
                  "upper.par.fit and its covariance beside upper.par, which is as it was")
            page_fit = driver.execute_script(
                "return fetch('/api/fit/result').then(r => r.json())")
    finally:
        rest, errors = fixture.stop_qvassign(server)
    check(server.returncode == 0, f"qvassign ended with status {server.returncode}: {errors}")
    check("qvassign: stopped; the observations are in observed.lin" in rest, "the stop: " + rest)

    # 9. qvfit on the observation file, from the command line: the page's constants.
    said = subprocess.run([qvfit, "--quiet", "--free", SECOND_FIT, "--stages", "auto",
                           "--max-iter", "50", "--out", "upper.qvfit", "--json", "qvfit.json"],
                          cwd=work, check=True, capture_output=True, text=True).stdout
    quoted(said.strip().splitlines()[-1])
    cli = json.loads((work / "qvfit.json").read_text())["constants"]
    # The same fit from the same start in the same engine and BLAS: the same constants to the
    # last bit, in the same number of iterations (before both programs were linked to the one
    # BLAS, the page's eigensolver called another and its fit ended 7e-7 errors away).
    check([c["name"] for c in cli] == [c["name"].split()[-1] for c in page_fit["constants"]],
          "the same constants free")
    apart = max(abs(a["value"] - b["value"]) / a["error"] for a, b in zip(cli, page_fit["constants"]))
    check(apart == 0, f"qvfit's constants are the page's (apart by {apart:.2g} of their errors)")
    iterations = json.loads((work / "qvfit.json").read_text())["iterations"]
    check(iterations == page_fit["iterations"],
          f"qvfit took the page's iterations ({iterations} and {page_fit['iterations']})")
    print(f"qvfit and the page apart by at most {apart:.2g} standard errors")
    shutil.rmtree(top, ignore_errors=True)
    print(f"{page_test.checks} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
