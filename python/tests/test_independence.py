"""Two setups in one process never meet: used alternately and from two threads."""
import threading

import numpy as np

import qvcalc


def two_setups(example):
    nu2 = qvcalc.load(example("h2o-nu2"))
    upper = nu2.upper
    upper[1:4] *= 1.01  # other A, B, C
    return nu2, nu2.with_upper(upper), qvcalc.load(example("h2o-triad"))


def results(setup):
    return (setup.levels(12)["energy"], setup.lines(j=(0, 8), jobs=2),
            setup.levels(30, precision="double")["energy"])


def same(a, b):
    return all(np.array_equal(np.asarray(x), np.asarray(y)) for x, y in zip(a, b))


def test_setups_used_alternately_give_each_its_own_results(example):
    setups = two_setups(example)
    alone = [results(s) for s in setups]
    assert not same(alone[0], alone[1])
    for _ in range(2):
        for s, r in zip(setups, alone):
            assert same(results(s), r)


def test_setups_on_threads_give_each_its_own_results(example):
    setups = two_setups(example)
    alone = [results(s) for s in setups]
    found = {}

    def work(k):
        found[k] = [results(setups[k % 3]) for _ in range(3)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k, runs in found.items():
        assert all(same(r, alone[k % 3]) for r in runs)
    assert len(found) == 6


def test_results_do_not_depend_on_what_ran_before(example):
    # A fit (Ceres, many LAPACK calls) between two calculations of another setup leaves
    # every bit of them as it was.
    triad = qvcalc.load(example("h2o-triad"))
    before = triad.levels(15, precision="double"), triad.lines(j=(0, 10), precision="double", jobs=1)
    nu2 = qvcalc.load(example("h2o-nu2"))
    nu2.fit(free="0:A,B,C", jobs=1)
    after = triad.levels(15, precision="double"), triad.lines(j=(0, 10), precision="double", jobs=1)
    assert same(before, after)
