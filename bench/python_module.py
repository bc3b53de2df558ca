"""Fixed costs of the Python module, two builds side by side in one run.

    python3 bench/python_module.py BASELINE_PYTHONPATH NEW_PYTHONPATH [REPS]

Each PYTHONPATH is the python/ directory of a build (build/python). Every figure is
measured in fresh interpreters, the two builds alternating, REPS times (default 7),
and the best (smallest) value of each is kept:

- import: the resident memory that `import qvcalc` adds to the bare interpreter
  (VmRSS of /proc/self/status), the time of the import, and the threads the process
  then has;
- levels: a loop of Setup.levels(J) over J = 0..30 of the triad example, single and
  double precision, and one call of levels(0) (its fixed cost), best of 20 loops in
  one interpreter after 3 warm-up loops;
- CPU: the process's CPU time (every thread) over its wall time from before the
  import to the end of 10 double-precision loops on one thread: 1.0 means no thread
  burns CPU beside the calculation (an OpenBLAS pool spinning shows as more).

The ratios are NEW / BASELINE. Run from the repository's root (the examples are read
from examples/).
"""
import json
import os
import subprocess
import sys

PROBE = r"""
import json, os, sys, time
def rss():
    for l in open('/proc/self/status'):
        if l.startswith('VmRSS'):
            return int(l.split()[1])
wall0, cpu0 = time.perf_counter(), time.process_time()
bare = rss()
t = time.perf_counter()
import qvcalc
out = {'import_ms': (time.perf_counter() - t) * 1e3, 'import_kb': rss() - bare,
       'threads': len(os.listdir('/proc/self/task'))}
s = qvcalc.load('examples/h2o-triad')
if sys.argv[1] == 'levels':
    for prec in ('single', 'double'):
        for _ in range(3):
            [s.levels(j, precision=prec) for j in range(31)]
        best = 1e9
        for _ in range(20):
            t = time.perf_counter()
            for j in range(31):
                s.levels(j, precision=prec)
            best = min(best, time.perf_counter() - t)
        out['loop_ms_' + prec] = best * 1e3
        best = 1e9
        for _ in range(20):
            t = time.perf_counter()
            for _ in range(100):
                s.levels(0, precision=prec)
            best = min(best, (time.perf_counter() - t) / 100)
        out['j0_us_' + prec] = best * 1e6
else:
    for _ in range(10):
        [s.levels(j, precision='double') for j in range(31)]
    out['cpu_per_wall'] = (time.process_time() - cpu0) / (time.perf_counter() - wall0)
print(json.dumps(out))
"""


def probe(pythonpath, what):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    env.pop("OPENBLAS_NUM_THREADS", None)
    done = subprocess.run([sys.executable, "-c", PROBE, what], env=env, capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout)


def main():
    baseline, new = sys.argv[1], sys.argv[2]
    reps = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    best = {baseline: {}, new: {}}
    for _ in range(reps):
        for build in (baseline, new):
            for what in ("levels", "cpu"):
                for key, value in probe(build, what).items():
                    best[build][key] = min(value, best[build].get(key, value))
    rows = [("import qvcalc: resident memory added, MB", "import_kb", 1 / 1024),
            ("import qvcalc: time, ms", "import_ms", 1),
            ("threads after the import", "threads", 1),
            ("levels J 0..30, single, ms", "loop_ms_single", 1),
            ("levels J 0..30, double, ms", "loop_ms_double", 1),
            ("levels(0), single, us", "j0_us_single", 1),
            ("levels(0), double, us", "j0_us_double", 1),
            ("CPU / wall, import and double loops", "cpu_per_wall", 1)]
    print("%-42s %10s %10s %8s" % ("", "baseline", "new", "ratio"))
    for label, key, scale in rows:
        b, n = best[baseline][key] * scale, best[new][key] * scale
        print("%-42s %10.3f %10.3f %8.3f" % (label, b, n, n / b if b else float("nan")))


if __name__ == "__main__":
    main()
