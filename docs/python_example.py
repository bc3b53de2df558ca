"""The worked example of docs/python.md, and its figure docs/python-nu2.svg.

Loads the example working directory examples/h2o-nu2 (the nu2 band of water), computes
its line list for upper J = 0..20 and the levels of J = 20 in both precisions, fits the
ground-state constants to the observed term values shipped with the example, prints
what docs/python.md quotes, and draws the stick spectrum and the residuals of the fit.
Run with the module built (bash docs/make-figures.sh does both):

    PYTHONPATH=build/python /usr/bin/python3 docs/python_example.py
"""
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import qvcalc  # noqa: E402

top = pathlib.Path(__file__).resolve().parent.parent

setup = qvcalc.load(top / "examples" / "h2o-nu2")  # reading never writes to the directory
print(setup)
print("model", setup.model, "| T =", setup.temperature, "K | A B C of the upper state:", setup.upper[1:4])

lines = setup.lines(j=(0, 20))
print(len(lines), "lines; the three strongest:")
strongest = np.sort(lines, order="intensity")[::-1][:3]
for r in strongest:
    print("  %2d%3d%3d <- %2d%3d%3d  %.6f cm-1  %.6e cm-2 atm-1"
          % (r["J_up"], r["Ka_up"], r["Kc_up"], r["J_low"], r["Ka_low"], r["Kc_low"],
             r["wavenumber"], r["intensity"]))

single = setup.levels(20)
double = setup.levels(20, precision="double")
difference = double["energy"] - single["energy"]
print("J = 20: %d levels, from %.5f to %.5f cm-1; double - single: at most %.2e cm-1"
      % (len(single), single["energy"].min(), single["energy"].max(), abs(difference).max()))

fit = setup.fit(free="0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ", jobs=1)  # observed.lin
print(fit)
print(fit.reason)
for c in fit.constants[:3]:
    print("  %-10s %.10f +- %.2e cm-1" % (c["name"], c["value"], c["sigma"]))
worst = fit.residuals[np.argmax(abs(fit.residuals["residual"]))]
print("largest residual: %d %d %d  %+.4f cm-1" % (worst["J"], worst["Ka"], worst["Kc"], worst["residual"]))

plt.rcParams["svg.hashsalt"] = "qvcalc"  # the same file on every run
fig, (spectrum, residuals) = plt.subplots(2, 1, figsize=(8, 6.4), height_ratios=[2, 1])
for ka_parity, colour in ((0, "#1f77b4"), (1, "#d62728")):
    pick = lines[lines["Ka_up"] % 2 == ka_parity]
    spectrum.vlines(pick["wavenumber"], 0, pick["intensity"], colors=colour, linewidth=0.8,
                    label="Ka′ %s" % ("even" if ka_parity == 0 else "odd"))
spectrum.set_xlabel("wavenumber / cm⁻¹")
spectrum.set_ylabel("intensity / cm⁻² atm⁻¹")
spectrum.set_title("H₂O ν₂, J′ = 0–20, T = %g K: %d lines" % (setup.temperature, len(lines)))
spectrum.legend()
r = fit.residuals
points = residuals.scatter(r["J"] + 0.08 * (r["Ka"] - r["J"] / 2), r["residual"] * 1e3, c=r["Ka"], cmap="viridis", s=16)
fig.colorbar(points, ax=residuals, label="Ka")
residuals.axhline(0, color="grey", linewidth=0.5)
residuals.set_xlabel("J of the ground-state level")
residuals.set_ylabel("obs − calc / 10⁻³ cm⁻¹")
residuals.set_title("Fit of 15 ground-state constants to %d term values: rms %.4f cm⁻¹" % (fit.data, fit.rms))
fig.tight_layout()
fig.savefig(top / "docs" / "python-nu2.svg", metadata={"Date": None})
print("wrote docs/python-nu2.svg")
