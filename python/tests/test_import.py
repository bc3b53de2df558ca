"""What importing the package loads: the compiled part, not numpy nor a pool of BLAS threads."""
import json
import os
import subprocess
import sys

import pytest

PROBE = """
import json, os, sys
import qvcalc
after_import = {'numpy': 'numpy' in sys.modules, 'threads': len(os.listdir('/proc/self/task')),
                'blas_threads': os.environ.get('OPENBLAS_NUM_THREADS')}
qvcalc.load(sys.argv[1]).levels(3, precision='double')
print(json.dumps(dict(after_import, numpy_after_levels='numpy' in sys.modules)))
"""


@pytest.mark.parametrize("users_setting", [None, "4"])
def test_import_loads_numpy_and_blas_threads_only_when_needed(users_setting):
    env = {k: v for k, v in os.environ.items() if k != "OPENBLAS_NUM_THREADS"}
    if users_setting:
        env["OPENBLAS_NUM_THREADS"] = users_setting
    done = subprocess.run([sys.executable, "-c", PROBE, os.path.join(os.environ["QV_EXAMPLES_DIR"], "h2o-nu2")],
                          env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    # The variable set for OpenBLAS's start is gone again; a user's own setting stays.
    assert seen["blas_threads"] == users_setting
    assert not seen["numpy"] and seen["numpy_after_levels"]
    if users_setting is None:
        assert seen["threads"] == 1  # OpenBLAS started no pool
