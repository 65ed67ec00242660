"""lockin.tone, sweep and response against lockin-sim and the published figures."""
import csv
import io
import math

import numpy as np
import pytest

import lockin
from conftest import run_tool


def tool_output(*args):
    status, out, err = run_tool(*args)
    assert status == 0, err
    return out


def test_response_gives_the_published_filter_figures():
    r = lockin.response()
    assert round(r.dc_gain, 6) == 0.998257 and round(r.dc_gain_db, 4) == -0.0152
    assert round(r.peak_gain, 5) == 1.00633 and round(r.peak_gain_db, 3) == 0.055
    assert round(r.peak_hz, 1) == 179.5 and round(r.back_to_dc_gain_hz, 1) == 196.9
    assert round(r.minus_3db_hz, 1) == 250.4 and round(r.minus_3db_relative_hz, 1) == 250.6
    gains = {g.name: round(g.gain_db, 1) for g in r.gains}
    assert gains["Gain at 300 Hz"] == -9.5 and gains["Gain at 400 Hz"] == -21.2
    assert gains["Gain at 500 Hz"] == -29.9 and gains["Gain at 1000 Hz"] == -55.9
    assert gains["Gain at the reference frequency, 1830.84 Hz"] == -80.2
    assert gains["Gain at twice the reference frequency, 3661.67 Hz"] == -123.3
    assert gains["Gain at half the sample rate, 4999.40 Hz"] < -250
    radii = sorted({round(abs(p), 6) for p in r.poles})
    angles = sorted({round(abs(np.angle(p)), 6) for p in r.poles})
    assert radii == [0.911783, 0.962723] and angles == [0.060584, 0.145275]
    assert round(r.time_constant_samples, 1) == 26.3
    assert [round(v, 7) for v in r.numerator_ratios] == [1, 3.9999993, 5.9999988, 3.9999993, 1]
    assert round(r.impulse_abs_sum, 4) == 1.4743


def test_response_table_and_curve_are_the_tools():
    r = lockin.response(at=[123.0, 2500.0])
    table = tool_output("response", "--at", "123", "--at", "2500")
    for g in r.gains:
        assert f"{g.name:<52} {g.gain_db:.1f} dB ({g.gain:.6g})" in table
    assert f"time constant {r.time_constant_samples:.1f} samples ({r.time_constant_ms:.2f} ms)" in table
    curve = lockin.response(from_=100, to=1000, points=7, log=True)
    rows = list(csv.DictReader(io.StringIO(tool_output(
        "response", "--csv", "--from", "100", "--to", "1000", "--points", "7", "--log"))))
    assert [f"{v:.6f}" for v in curve.frequency_hz] == [row["frequency_hz"] for row in rows]
    assert [f"{v:.6f}" for v in curve.gain_db] == [row["gain_db"] for row in rows]
    assert [f"{v:.4f}" for v in curve.phase_deg] == [row["phase_deg"] for row in rows]


def summary_lines(t):
    """The lines of lockin-sim tone's summary that carry its figures."""
    lines = [
        f"  {t.samples} samples, {t.duration_ms:.1f} ms at 9998.81 samples/s (84 MHz / 8401)",
        f"dac2Code over the settled part (samples {t.settled_first}..{t.samples - 1}): "
        f"mean {t.dac2_mean:.2f}, min {t.dac2_min}, max {t.dac2_max}",
        f"  implied amplitude {t.implied_amplitude:.2f} counts ((mean - 128) / {t.code_per_count:.4f})",
        f"  expected from the filter's response: {t.expected_dac2:.2f} (gain {t.gain_db:.3f} dB "
        f"at the {abs(t.difference_hz):.2f} Hz difference",
        f"Settling to within 1 %: {t.settling_samples} samples, {t.settling_ms:.1f} ms",
        f"(stays in {t.settling_low:.1f}..{t.settling_high:.1f}, the settled range",
        f"Arms at the last sample: X {t.X:.1f}, Y {t.Y:.1f}, R {t.R:.1f} ({t.R_counts:.2f} "
        f"counts at {t.R_per_count:.2f} per count), ",
    ]
    lines.append(f"theta {t.theta_deg:.2f} deg" if t.theta_deg is not None
                 else "theta undefined (no signal)")
    if t.dac2_pin is not None:
        lines += [f"DAC2 pin: {t.dac2_pin} for the highest settled code", t.dac2_pin_warning]
    return lines


TONES = {
    "default": {},
    "noisy, off the reference": dict(frequency=1900.0, noise=3.0, seed=7, amplitude=60.0),
    "table form": dict(frequency=1928.0, amplitude=231.25, waveform="table"),
    "aliased, short, clipped": dict(frequency=7000.0, amplitude=3000.0, samples=300),
    "silent": dict(amplitude=0.0, duration=0.5),
    "past the pin's 12 bits": dict(amplitude=300.0),
    "past the pin's 12 bits at another VREF": dict(amplitude=300.0, vref=2.5),
}


def tone_args(options):
    args = ["tone"]
    names = {"frequency": "--frequency", "amplitude": "--amplitude", "noise": "--noise",
             "seed": "--seed", "waveform": "--waveform", "samples": "--samples",
             "duration": "--duration", "vref": "--vref"}
    for key, value in options.items():
        args += [names[key], str(value)]
    return args


@pytest.mark.parametrize("name", TONES)
def test_tone_gives_the_tools_summary_figures(name):
    t = lockin.tone(**TONES[name])
    summary = tool_output(*tone_args(TONES[name]))
    for line in summary_lines(t):
        assert line in summary, f"{line!r} not in\n{summary}"
    assert ("aliases to" in summary) == t.aliases
    assert (f"{t.clipped} of {t.samples} words were clamped" in summary) == (t.clipped > 0)
    assert ("inside the start-up transient" in summary) == t.settled_in_transient
    assert ("DAC2 pin:" in summary) == (t.dac2_pin is not None) == (t.dac2_max > 4095)


def test_default_tone_reads_the_published_scale():
    t = lockin.tone()
    assert (t.dac2_mean, t.dac2_min, t.dac2_max) == (pytest.approx(1696.97, abs=0.005), 1693, 1701)
    assert t.settling_samples == 141 and round(t.R_counts, 2) == 100.0
    assert t.samples == 8192 and t.dac2Code.shape == (8192,)


def test_tone_series_are_the_tools_csv_and_the_chains_codes():
    t = lockin.tone(frequency=1850.0, noise=2.0, samples=400)
    rows = list(csv.DictReader(io.StringIO(tool_output(
        "tone", "--frequency", "1850", "--noise", "2", "--samples", "400", "--csv"))))
    assert [int(r["word"]) for r in rows] == t.word.tolist()
    assert [int(r["dac2Code"]) for r in rows] == t.dac2Code.tolist()
    assert [int(r["dac1Code"]) for r in rows] == t.dac1Code.tolist()
    assert [float(r["X"]) for r in rows] == [float(f"{v:.9g}") for v in t.X_series]
    assert [r["theta_deg"] for r in rows] == [f"{v:.3f}" for v in t.theta_deg_series]
    np.testing.assert_array_equal(lockin.SignalChain().process(t.word),
                                  np.stack([t.dac1Code, t.dac2Code], axis=1))


def test_sweep_gives_the_tools_csv():
    s = lockin.sweep(from_=1000.0, to=2600.0, points=6, amplitude=80.0)
    rows = list(csv.DictReader(io.StringIO(tool_output(
        "sweep", "--from", "1000", "--to", "2600", "--points", "6", "--amplitude", "80"))))
    formats = {"frequency_hz": "{:.4f}", "aliased_hz": "{:.4f}", "difference_hz": "{:.4f}",
               "dac2_mean": "{:.3f}", "dac2_min": "{}", "dac2_max": "{}",
               "expected_dac2": "{:.3f}", "measured_gain_db": "{:.4f}",
               "expected_gain_db": "{:.4f}", "output_db": "{:.4f}",
               "expected_output_db": "{:.4f}"}
    for column, fmt in formats.items():
        ours = ["" if isinstance(v, float) and math.isnan(v) else fmt.format(v)
                for v in getattr(s, column).tolist()]
        assert ours == [row[column] for row in rows], column


def test_sweep_leaves_the_measured_gain_empty_without_a_signal():
    s = lockin.sweep(from_=1500.0, to=1600.0, points=2, amplitude=0.0)
    assert np.isnan(s.measured_gain_db).all() and (s.dac2_mean == 128).all()
    assert np.isnan(s.output_db).all()


# Each bad call beside the command line that the tool refuses with the same words.
BAD = [
    (lambda: lockin.tone(amplitude=-1.0), ["tone", "--amplitude", "-1"]),
    (lambda: lockin.tone(samples=0), ["tone", "--samples", "0"]),
    (lambda: lockin.tone(duration=-2.0), ["tone", "--duration", "-2"]),
    (lambda: lockin.tone(frequency=0.0), ["tone", "--frequency", "0"]),
    (lambda: lockin.tone(noise=math.inf), ["tone", "--noise", "inf"]),
    (lambda: lockin.tone(frequency=1.0, waveform="table"),
     ["tone", "--frequency", "1", "--waveform", "table"]),
    (lambda: lockin.tone(waveform="square"), ["tone", "--waveform", "square"]),
    (lambda: lockin.tone(vref=0.0), ["tone", "--vref", "0"]),
    (lambda: lockin.sweep(points=0), ["sweep", "--points", "0"]),
    (lambda: lockin.sweep(from_=2000.0, to=1000.0), ["sweep", "--from", "2000", "--to", "1000"]),
    (lambda: lockin.response(at=[-5.0]), ["response", "--at", "-5"]),
    (lambda: lockin.response(log=True), ["response", "--log"]),
    (lambda: lockin.response(points=2_000_000), ["response", "--points", "2000000"]),
]


@pytest.mark.parametrize("call, args", BAD, ids=[" ".join(args) for _, args in BAD])
def test_bad_arguments_raise_the_tools_messages(call, args):
    status, _, err = run_tool(*args)
    assert status == 2
    message = err.strip().removeprefix("lockin-sim: ").removesuffix(" (try --help)")
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == message


def test_arguments_of_the_wrong_type_raise_type_error():
    with pytest.raises(TypeError):
        lockin.tone(amplitude="loud")
    with pytest.raises(TypeError):
        lockin.sweep(points=2.5)
