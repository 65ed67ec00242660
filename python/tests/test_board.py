"""lockin.Board against lockin-board and the host chain."""
import csv
import os
import re
import signal
import threading
import time
import numpy as np
import pytest

import lockin
from conftest import LOCKIN_BOARD, LOCKIN_IMAGE, in_threads, run_tool


def board_tool(*args):
    status, out, err = run_tool("--image", LOCKIN_IMAGE, *args, tool=LOCKIN_BOARD)
    return status, out, err


def summary_figures(text):
    """The numbers of lockin-board's summary lines that a run record holds."""
    figures = {}
    patterns = {
        "samples": r"^samples\s+(\d+)$",
        "sample_rate_hz": r"^sample rate\s+([\d.]+) Hz",
        "boot_ms": r"^boot to first trigger\s+([\d.]+) ms",
        "settled_dac2": r"^settled dac2Code\s+(\d+)",
        "implied_amplitude": r"^implied amplitude\s+([-\d.]+) counts",
        "isr": r"^interrupt cycles\s+min (\d+)\s+median (\d+)\s+max (\d+)",
        "overruns": r"^overruns\s+(\d+)$",
        "unmodelled_accesses": r"^unmodelled accesses\s+(\d+)$",
        "bus_faults": r"^bus faults\s+(\d+)$",
        "faults": r"^faults\s+(\d+)$",
        "clock_off_accesses": r"^clock-off accesses\s+(\d+)",
        "stopped": r"^run .*, stopped: (.*)$",
    }
    for name, pattern in patterns.items():
        match = re.search(pattern, text, re.M)
        assert match, f"{name} not in\n{text}"
        figures[name] = match.groups() if name == "isr" else match.group(1)
    return figures


def test_summary_and_arrays_are_the_tools(tmp_path):
    board = lockin.Board(LOCKIN_IMAGE)
    board.set_tone(1900.0, amplitude=150.0, noise=2.0, seed=3)
    run = board.run(samples=600)
    status, out, err = board_tool("--tone-hz", "1900", "--amplitude", "150", "--noise", "2",
                                  "--seed", "3", "--samples", "600",
                                  "--csv", str(tmp_path / "run.csv"))
    assert status == 0, err
    tool = summary_figures(out)
    s = run.summary
    assert s.ok and s.samples == 600 == int(tool["samples"])
    assert f"{s.sample_rate_hz:.4f}" == tool["sample_rate_hz"]
    assert f"{s.boot_ms:.3f}" == tool["boot_ms"]
    assert s.settled_dac2 == int(tool["settled_dac2"])
    assert f"{s.implied_amplitude:.2f}" == tool["implied_amplitude"]
    assert (str(s.isr_min), str(s.isr_median), str(s.isr_max)) == tool["isr"]
    assert s.overruns == int(tool["overruns"]) and s.unmodelled_accesses == 0
    for name in ("bus_faults", "faults", "clock_off_accesses"):
        assert getattr(s, name) == int(tool[name]), name
    assert s.clock_off_accesses == 2 and not s.dac2_wraps and s.settled
    assert s.stopped == tool["stopped"] == "reached the 600 samples asked for"
    rows = list(csv.reader(open(tmp_path / "run.csv")))[1:]
    assert len(rows) == len(run.dac2Code) == 600
    # Columns: time, PA2 word, dac1Code, dac2Code, interrupt cycles.
    columns = list(zip(*rows))
    assert [int(v) for v in columns[1]] == run.pa2_word.tolist()
    assert [int(v) for v in columns[2]] == run.dac1Code.tolist()
    assert [int(v) for v in columns[3]] == run.dac2Code.tolist()
    assert [int(v) for v in columns[4]] == run.isr_cycles.tolist()


@pytest.mark.parametrize("source", ["words", "tone"])
def test_the_images_codes_equal_the_host_chains(source, rng):
    board = lockin.Board(LOCKIN_IMAGE)
    if source == "words":
        board.set_words(rng.integers(0, 4096, 1500))
    run = board.run(samples=1500)
    expected = lockin.SignalChain().process(run.pa2_word)
    np.testing.assert_array_equal(run.dac1Code, expected[:, 0])
    np.testing.assert_array_equal(run.dac2Code, expected[:, 1])
    assert run.dac2Code.max() > 128  # the input reached the output


def test_boards_in_threads_equal_one_after_the_other(rng):
    boards = [lockin.Board(LOCKIN_IMAGE) for _ in range(3)]
    boards[0].set_tone(1830.84, amplitude=200.0, noise=5.0, seed=9)
    boards[1].set_words(rng.integers(0, 4096, 800))
    boards[2].set_constant(3000)
    alone = [b.run(samples=800) for b in boards]
    together = in_threads([lambda b=b: b.run(samples=800) for b in boards])
    for a, b in zip(alone, together):
        for field in ("time_s", "pa2_word", "dac1Code", "dac2Code", "isr_cycles"):
            np.testing.assert_array_equal(getattr(a, field), getattr(b, field))
        assert a.summary == b.summary
    assert not np.array_equal(alone[0].dac2Code, alone[2].dac2Code)


def test_trace_on_request_is_the_tools(tmp_path):
    assert lockin.Board(LOCKIN_IMAGE).run(samples=3).trace is None
    run = lockin.Board(LOCKIN_IMAGE, trace=True).run(samples=3)
    status, _, err = board_tool("--samples", "3", "--trace", str(tmp_path / "trace.csv"))
    assert status == 0, err
    rows = list(csv.reader(open(tmp_path / "trace.csv")))[1:]
    t = run.trace
    assert len(rows) == len(t.cycle) > 100
    for i in (0, 1, len(rows) // 2, len(rows) - 1):
        cycle, pc, function, register, access, value = rows[i]
        assert (int(cycle), int(pc, 16), int(value, 16)) == (t.cycle[i], t.pc[i], t.value[i])
        assert (function, register, access == "W") == (t.function[i], t.register[i], t.write[i])
    assert t.total >= len(rows)


RECORD_FIELDS = ("time_s", "trigger_cycle", "pa2_word", "dac1Code", "dac2Code", "isr_cycles",
                 "pa4_volts", "pa2_volts")


def test_long_runs_hold_no_arrays_nor_trace_unless_asked():
    board = lockin.Board(LOCKIN_IMAGE)
    board.set_tone(1830.84, amplitude=200.0, noise=3.0, seed=5)
    whole = board.run(samples=2500)
    assert whole.trace is None and len(whole.dac2Code) == 2500
    alone = board.run(samples=2500, records=False)
    assert alone.summary == whole.summary and alone.trace is None
    assert all(getattr(alone, f) is None for f in RECORD_FIELDS)
    # In chunks as the run goes: together they are the whole run's arrays.
    chunks = []
    streamed = board.run(samples=2500, on_records=chunks.append, chunk=1000)
    assert streamed.summary == whole.summary
    assert all(getattr(streamed, f) is None for f in RECORD_FIELDS)
    assert [c.first for c in chunks] == [0, 1000, 2000]
    assert [len(c.dac2Code) for c in chunks] == [1000, 1000, 500]
    for f in RECORD_FIELDS:
        np.testing.assert_array_equal(np.concatenate([getattr(c, f) for c in chunks]),
                                      getattr(whole, f), err_msg=f)


def test_a_record_callback_that_raises_ends_the_run():
    seen = []

    def refuse(chunk):
        seen.append(chunk.first)
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        lockin.Board(LOCKIN_IMAGE).run(seconds=50.0, on_records=refuse, chunk=100)
    assert seen == [0]
    for kwargs, message in [({"on_records": 3}, "on_records must be a callable"),
                            ({"on_records": print, "chunk": 0}, "chunk must be a whole number")]:
        with pytest.raises(ValueError, match=message):
            lockin.Board(LOCKIN_IMAGE).run(samples=10, **kwargs)


BAD = [
    (lambda b: b.set_tone(amplitude=-1.0), ["--amplitude", "-1"]),
    (lambda b: b.set_tone(2e9), ["--tone-hz", "2e9"]),
    (lambda b: b.set_tone(noise=-1.0), ["--noise", "-1"]),
    (lambda b: b.set_constant(5000), ["--constant", "5000"]),
    (lambda b: b.run(seconds=-1.0), ["--seconds", "-1"]),
]


@pytest.mark.parametrize("call, args", BAD, ids=[" ".join(a) for _, a in BAD])
def test_bad_settings_raise_the_tools_messages(call, args):
    status, _, err = board_tool(*args)
    assert status == 2
    with pytest.raises(ValueError) as raised:
        call(lockin.Board(LOCKIN_IMAGE))
    assert str(raised.value) == err.strip().removeprefix("lockin-board: ")


def test_bad_words_and_images_raise():
    board = lockin.Board(LOCKIN_IMAGE)
    with pytest.raises(ValueError, match=r"words\[1\] \(4096\) is above 4095"):
        board.set_words([1, 4096])
    with pytest.raises(ValueError, match=r"words\[0\]: not an ADC sample word"):
        board.set_words([-3])
    with pytest.raises(ValueError, match="holds no word"):
        board.set_words([])
    lockin.Board(LOCKIN_IMAGE, raw_adc2_words=True).set_words([0xFFFFF800])  # allowed whole
    with pytest.raises(ValueError, match=r"build it: cmake --preset firmware"):
        lockin.Board("/nonexistent/lockin.elf")  # at once, not at run()
    # A NUL would end the text early: the image would load, the device parse.
    # A path holding one is no path at all to the module.
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        lockin.Board(LOCKIN_IMAGE + "\0junk")
    with pytest.raises(ValueError, match="the device description holds a NUL character"):
        board.set_dut("gain=0.5\0junk")
    board.set_dut("gain=0.5")  # the control


@pytest.mark.parametrize("device, wraps", [("gain=1", True), ("gain=0.1", False)])
def test_the_summary_says_when_dac2_wraps(device, wraps):
    board = lockin.Board(LOCKIN_IMAGE)
    board.set_dut(device)
    s = board.run(samples=1500).summary
    assert s.dac2_wraps == wraps == (s.settled_dac2 > 4095)
    assert s.dac2_pin_code == s.settled_dac2 & 0xFFF
    status, out, _ = board_tool("--dut", device, "--samples", "1500")
    assert status == 0 and (f"dac2Code {s.settled_dac2} is above 4095" in out) == wraps


def test_ctrl_c_ends_a_long_run_at_once():
    board = lockin.Board(LOCKIN_IMAGE)
    # The whole run takes minutes; the interrupt comes half a second in.
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        board.run(seconds=1000)
    assert time.monotonic() - start < 20
    timer.join()
    # The board runs again after it.
    assert board.run(samples=2).summary.samples == 2


def test_device_under_test_run_is_the_tools():
    board = lockin.Board(LOCKIN_IMAGE, vref=3.0)
    board.set_dut("gain=0.05,lowpass=5000,noise=0.001", seed=4)
    run = board.run(samples=2500)
    status, out, err = board_tool("--vref", "3", "--dut", "gain=0.05,lowpass=5000,noise=0.001",
                                  "--seed", "4", "--samples", "2500")
    assert status == 0, err
    s, d = run.summary, run.device
    assert s.settled_dac2 == int(summary_figures(out)["settled_dac2"])
    expected = [
        f"DAC2 pin               {s.dac2_pin_volts:.4f} V, 12-bit code {s.dac2_pin_code} at VREF 3 V",
        f"device                 {d.chain}",
        f"device response        gain {abs(d.response):.6f}",
        f"staircase prediction   gain {abs(d.staircase):.6f}",
        f"sampled {d.sample_after_step_s * 1e6:.3f} us after each (the hold's droop alone is {d.droop:.6f})",
        f"detector reads         gain {d.measured_gain:.6f}",
        f"{d.pa2_amplitude_volts:.6f} V at PA2",
        f"from the settled mean {d.settled_mean:.2f}",
        f"reading error          {100 * d.error_against_staircase:+.4f} % against the staircase, "
        f"{100 * d.error_against_response:+.4f} % against the transfer function",
        f"PA2 clamped            {d.clamped} of {d.conversions} conversions outside 0..3 V",
    ]
    for line in expected:
        assert line in out, f"{line!r} not in\n{out}"
    # PA2 came from PA4: the device's output follows DAC1's reference.
    assert np.corrcoef(run.pa4_volts[100:], run.pa2_volts[100:])[0, 1] > 0.5
    np.testing.assert_array_equal(run.dac2Code, lockin.SignalChain().process(run.pa2_word)[:, 1])


def test_bad_device_and_vref_raise_the_tools_messages():
    for call, args in [(lambda: lockin.Board(LOCKIN_IMAGE).set_dut("gain=x"), ["--dut", "gain=x"]),
                       (lambda: lockin.Board(LOCKIN_IMAGE, vref=0.0), ["--vref", "0"]),
                       (lambda: lockin.Board(LOCKIN_IMAGE, vref=5e-324), ["--vref", "5e-324"]),
                       (lambda: lockin.Board(LOCKIN_IMAGE).set_dut(",".join(["gain=1"] * 33)),
                        ["--dut", ",".join(["gain=1"] * 33)])]:
        status, _, err = board_tool(*args)
        assert status == 2
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == err.strip().removeprefix("lockin-board: ")


@pytest.mark.parametrize("samples, settled", [(10, False), (333, False), (334, True)])
def test_short_runs_say_so_and_stops_say_why_as_the_tool_does(samples, settled):
    s = lockin.Board(LOCKIN_IMAGE).run(samples=samples).summary
    status, out, _ = board_tool("--samples", str(samples))
    assert status == 0 and s.settled == settled == ("note: the last quarter" not in out)
    short = lockin.Board(LOCKIN_IMAGE, crystal=False).run(samples=samples).summary
    status, out, _ = board_tool("--no-crystal", "--samples", str(samples))
    assert status == 1
    assert short.stopped == summary_figures_stopped(out)
    assert short.stopped.startswith("no more time") and "in SystemClock_Config" in short.stopped


def summary_figures_stopped(text):
    return re.search(r"^run .*, stopped: (.*)$", text, re.M).group(1)
