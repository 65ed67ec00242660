"""The panel's API as a client sees it, held to lockin-board's batch runs of
the same setup: the reading, the scope's volts, a device changed while the
board runs, and the run controls."""
import time

import pytest

from conftest import board_run, csv_rows, window_median

VREF = 3.3
# The batch run whose settled code (the median of its last quarter, 2048
# samples) the panel's reading (the median of its latest 2048 samples)
# equals: both windows are whole periods of the reference's phase, which
# repeats after 2048 samples, so where they start does not matter.
SETTLED = ("--samples", "8192")


@pytest.mark.parametrize("setup", [
    [],                                   # the default tone on PA2
    ["--amplitude", "150"],
    ["--dut", "gain=0.05"],
    ["--dut", "gain=0.1,lowpass=2000"],
    ["--dut", "gain=0.08", "--vref", "2.5"],
], ids=["tone", "tone-150", "gain", "gain-lowpass", "vref"])
def test_the_streamed_reading_is_the_batch_runs_code(panels, setup):
    panel = panels(*setup, "--panel-speed", "max")
    readings = []
    for update in panel.events(seconds=120):
        s = update["state"]
        if s["seconds"] >= 1.0:
            readings.append((s["readingSample"], s["reading"]))
        if len(readings) == 5:
            break
    assert len(readings) == 5, "the stream ended before 1 s of simulated time"
    # Each is the median of the batch run's codes over the same 2048 samples.
    rows = csv_rows(*setup, samples=max(n for n, _ in readings))
    assert readings == [(n, window_median(rows, n)) for n, _ in readings]
    # Settled: each reading is what a batch run's summary reads (the last
    # quarter of 8192 or of 16384 samples: where the settled codes lie near
    # the middle of two, the window's place picks one of them).
    settled = {board_run(*setup, *SETTLED)[1], board_run(*setup, "--samples", "16384")[1]}
    assert {code for _, code in readings} <= settled
    assert not s["wraps"] and s["warning"] == ""


def test_a_wrapping_reading_lights_the_summarys_warning(panels):
    out, settled = board_run("--dut", "gain=1", "--seconds", "1")
    assert "warning: dac2Code" in out
    panel = panels("--dut", "gain=1", "--panel-speed", "max")
    s = panel.wait_for(lambda s: s["seconds"] >= 1.0)
    assert s["wraps"] and s["reading"] > 4095
    assert s["pinCode"] == s["reading"] & 0xFFF
    assert s["warning"].startswith(f"warning: dac2Code {s['reading']} is above 4095")


@pytest.mark.parametrize("timebase,stride", [(0.000546, 1), (0.01, 1), (0.2, 2), (0.5, 5)])
def test_scope_frames_carry_the_csvs_volts_at_the_same_instants(panels, timebase, stride):
    setup = ["--dut", "gain=0.1,lowpass=2000,noise=0.003"]
    panel = panels(*setup, "--panel-speed", "max")
    panel.post("/api/scope", seconds=timebase, single=0)
    frames = []
    for update in panel.events(seconds=120):
        f = update["frame"]
        # A frame begun before the time base changed may still come.
        if f and f["stride"] == stride and len(f["pa4"]) * stride >= timebase * 9998.8 - stride:
            frames.append(f)
        if len(frames) == 3:
            break
    panel.post("/api/control", action="pause")
    assert len(frames) == 3
    last = max(f["first"] + stride * len(f["pa4"]) for f in frames)
    rows = csv_rows(*setup, samples=last)
    for f in frames:
        first = f["first"]
        # The trigger: PA4 rising through VREF/2 at the frame's first sample.
        assert float(rows[first - 2]["pa4_volts"]) < VREF / 2 <= float(rows[first - 1]["pa4_volts"])
        assert f["seconds"] == pytest.approx(float(rows[first - 1]["time_s"]), abs=1e-9)
        for i in range(len(f["pa4"])):
            n = first + i * stride          # the CSV's row number, from 1
            row = rows[n - 1]
            assert f["pa4"][i] == float(row["pa4_volts"]), n
            assert f["pa2"][i] == float(row["pa2_volts"]), n
            # PA5 shows the code of the sample before, bits 11:0.
            pa5 = VREF * (int(rows[n - 2]["dac2Code"]) & 0xFFF) / 4095
            assert f["pa5"][i] == float(f"{pa5:.6f}"), n


def test_single_shot_takes_one_frame_until_armed(panels):
    panel = panels("--dut", "gain=0.05", "--panel-speed", "max")
    panel.post("/api/scope", seconds=0.002, single=1)
    s = panel.wait_for(lambda s: s["scope"]["single"] and not s["scope"]["armed"])
    taken = panel.frame()["id"]
    time.sleep(0.5)
    assert panel.frame()["id"] == taken
    assert not panel.state()["scope"]["armed"]
    panel.post("/api/scope", arm=1)
    panel.wait_for(lambda s: panel.frame()["id"] == taken + 1, what="the armed shot")
    assert s["samples"] < panel.state()["samples"]


def test_a_device_changed_at_a_known_sample_reads_as_that_device_from_the_start(panels):
    device = "gain=0.1,lowpass=2000"
    _, before = board_run("--dut", "gain=0.05", *SETTLED)
    _, after = board_run("--dut", device, *SETTLED)
    # A settled code that no window start moves: not on the edge between two.
    assert board_run("--dut", device, "--samples", "16384")[1] == after != before
    panel = panels("--dut", "gain=0.05", "--panel-speed", "max")
    panel.wait_for(lambda s: s["samples"] > 4000)
    panel.post("/api/control", action="pause")
    paused = panel.wait_for(lambda s: not s["running"] and s["status"] == "paused")
    assert paused["reading"] == before
    changed_at = paused["samples"]
    panel.post("/api/device", spec=device)
    s = panel.wait_for(lambda s: s["device"] == device)
    assert s["samples"] == changed_at  # applied between two samples, none run
    assert s["deviceChain"].startswith("gain 0.1 -> lowpass 2000 Hz")
    assert [e["kind"] for e in s["elements"]] == ["gain", "lowpass"]
    assert s["responseGain"] == pytest.approx(0.1 / abs(1 + 1j * 1830.84 / 2000), rel=1e-5)
    panel.post("/api/scope", seconds=0.05, single=0)
    panel.post("/api/control", action="run")
    frame = None
    for update in panel.events(seconds=120):
        f = update["frame"]
        if f and f["first"] > changed_at + 100 and f["stride"] == 1 and len(f["pa2"]) >= 499:
            frame = frame or f
        if frame and update["state"]["samples"] > changed_at + 4000:
            break
    # The detector's own settling: its window of 2048 samples past the change.
    s = panel.wait_for(lambda s: s["samples"] > changed_at + 4000)
    assert s["reading"] == after
    # What PA2 receives is the device's from the start, sample by sample,
    # once the step into it has died away.
    rows = csv_rows("--dut", device, samples=frame["first"] + len(frame["pa2"]))
    assert frame["pa2"] == [float(rows[frame["first"] - 1 + i]["pa2_volts"])
                            for i in range(len(frame["pa2"]))]


def test_pause_step_run_and_reset(panels):
    panel = panels("--panel-speed", "max")
    panel.wait_for(lambda s: s["samples"] > 100)
    panel.post("/api/control", action="pause")
    s = panel.wait_for(lambda s: s["status"] == "paused")
    time.sleep(0.5)
    assert panel.state()["samples"] == s["samples"]
    assert panel.state()["seconds"] == s["seconds"]
    for n in (1, 2, 3):
        panel.post("/api/control", action="step")
        t = panel.wait_for(lambda t: t["samples"] == s["samples"] + n, what=f"step {n}")
        assert not t["running"]
    assert t["seconds"] == pytest.approx(s["seconds"] + 3 / 9998.8097, abs=2e-6)
    panel.post("/api/control", action="real-time")
    panel.post("/api/control", action="run")
    r = panel.wait_for(lambda r: r["running"] and r["samples"] > t["samples"])
    assert r["realTime"]
    panel.post("/api/control", action="reset")
    z = panel.wait_for(lambda z: z["samples"] < t["samples"], what="the reset")
    assert z["seconds"] < t["seconds"]


def test_a_device_put_into_a_tone_run_stays_through_a_reset(panels):
    _, tone = board_run(*SETTLED)
    _, device = board_run("--dut", "gain=0.1,lowpass=2000", *SETTLED)
    panel = panels("--panel-speed", "max")
    s = panel.wait_for(lambda s: s["samples"] > 8192)
    assert s["device"] == "" and s["reading"] == tone and s["input"].startswith("tone 1830.84 Hz")
    panel.post("/api/device", spec="gain=0.1,lowpass=2000")
    changed = panel.wait_for(lambda s: s["device"] != "")
    s = panel.wait_for(lambda s: s["samples"] > changed["samples"] + 4096)
    assert s["reading"] == device
    panel.post("/api/control", action="reset")
    panel.wait_for(lambda s: s["samples"] < changed["samples"], what="the reset")
    s = panel.wait_for(lambda s: s["samples"] > 8192)
    assert s["device"] == "gain=0.1,lowpass=2000" and s["reading"] == device
