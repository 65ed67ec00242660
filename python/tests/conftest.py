"""Shared helpers of the module's tests: the tools the module is held to."""
import os
import subprocess
import threading

import numpy as np
import pytest


# ctest names the tools; by hand, the host build's are used.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOCKIN_SIM = os.environ.get("LOCKIN_SIM", os.path.join(ROOT, "build", "host", "lockin-sim"))
LOCKIN_BOARD = os.environ.get("LOCKIN_BOARD", os.path.join(ROOT, "build", "host", "lockin-board"))
LOCKIN_IMAGE = os.environ.get("LOCKIN_IMAGE",
                              os.path.join(ROOT, "build", "firmware", "lockin.elf"))


def run_tool(*args, stdin=None, tool=LOCKIN_SIM):
    """Runs lockin-sim (or tool) with args; returns (status, stdout, stderr)."""
    done = subprocess.run([tool, *args], input=stdin,
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stdout, done.stderr


def stream(words):
    """The codes lockin-sim stream prints for words, as an (n, 2) array."""
    status, out, err = run_tool("stream", stdin="".join(f"{w}\n" for w in words))
    assert status == 0, err
    return np.array([line.split() for line in out.splitlines()], dtype=np.int32).reshape(-1, 2)


@pytest.fixture
def rng():
    return np.random.default_rng(20261220)


def in_threads(calls):
    """Runs each of calls in a thread of its own, all at once; their results in order."""
    results = [None] * len(calls)

    def run(i):
        results[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results
