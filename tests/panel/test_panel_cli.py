"""lockin-board --panel's command line: what it refuses, before anything
listens, and a port already taken."""
import subprocess

import pytest

from conftest import LOCKIN_BOARD, LOCKIN_IMAGE


def board(*args):
    image = [] if "--image" in args else ["--image", LOCKIN_IMAGE]
    done = subprocess.run([LOCKIN_BOARD, *image, *args], capture_output=True,
                          text=True, check=False, timeout=60)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize("args,complaint", [
    (["--csv", "x.csv"], "--panel writes no files"),
    (["--plot", "x.png"], "--panel writes no files"),
    (["--seconds", "2"], "--panel runs until stopped: --seconds and --samples do not apply"),
    (["--samples", "10"], "--panel runs until stopped"),
    (["--gdb", "0"], "--panel and --gdb each drive the board"),
    (["--dut", "gain=1", "--dut", "gain=2"], "--panel serves one board: give one --dut"),
    (["--dut-sweep", "gain=0.1:0.2:2"], "--panel serves one board"),
    (["--dut", "lowpass=-5"], "lowpass=-5: the corner frequency must be above 0 Hz"),
    (["--panel-speed", "fast"], "--panel-speed"),
    (["--image", "/nonexistent.elf"], "cannot open /nonexistent.elf"),
], ids=lambda v: v if isinstance(v, str) else " ".join(v))
def test_refused_before_it_serves(args, complaint):
    status, out, err = board("--panel", "0", *args)
    assert status == 2
    assert out == ""  # no URL: nothing listens
    assert complaint in err and err.count("\n") == 1


def test_a_port_out_of_range_is_refused():
    status, out, err = board("--panel", "65536")
    assert status == 2 and out == "" and "--panel" in err


def test_a_port_taken_is_an_error(panels):
    first = panels()
    status, out, err = board("--panel", str(first.port))
    assert status == 1 and out == ""
    assert err.startswith(f"lockin-board: cannot listen on 127.0.0.1:{first.port}: ")
    assert first.state()["samples"] >= 0  # the first serves on
