"""lockin.design and the configured SignalChain against lockin-sim design and the images."""
import os

import numpy as np
import pytest

import lockin
from conftest import ROOT, run_tool

INSTRUMENT_DIR = os.environ.get("LOCKIN_INSTRUMENT_DIR", os.path.join(ROOT, "build", "instrument"))
RC24 = dict(reference_hz=1000, time_constant_s=0.01, slope_db_oct=24)


def figure(text, row):
    """The value column of a row of lockin-sim design's output."""
    line = next(line for line in text.splitlines() if line.startswith(row + " "))
    return line[len(row):].strip()


def test_design_is_what_lockin_sim_design_prints():
    record = lockin.design(**RC24)
    status, out, err = run_tool("design", "--reference-hz", "1000", "--time-constant-s", "0.01",
                                "--slope-db-oct", "24")
    assert status == 0, err
    assert figure(out, "Reference").startswith(f"{record['reference_hz']:.6f} Hz")
    assert f"phase step {record['phase_step']} of 2^{record['phase_bits']}" in out
    assert figure(out, "Output scale").startswith(f"{record['counts_per_count']:.6g} codes")
    assert figure(out, "Equivalent noise bandwidth") == f"{record['enbw_hz']:.4g} Hz"
    assert [s["kind"] for s in record["sections"]] == ["exponential"] * 4
    bits = record["sections"][0]["bits"][0]
    assert f"(0x{bits:08X})" in out
    assert record["dc_gain"] == 1.0 and record["warnings"] == []


def test_default_design_is_the_fixed_instrument():
    record = lockin.design()
    assert record["filter"] == "default" and record["autoreload"] == 8400
    assert record["cycles_per_sample"] == 16802 and record["phase_step"] == 12000
    assert round(record["counts_per_count"], 1) == 15.7
    assert record == lockin.design(image=os.environ.get("LOCKIN_IMAGE"))


@pytest.mark.parametrize("settings, message", [
    (dict(reference_hz=6000), "LOCKIN_REFERENCE_HZ = 6000 Hz must be below half the sample rate 4999.4 Hz"),
    (dict(filter_order=9, cutoff_hz=50), "LOCKIN_FILTER_ORDER must be 1 to 8, not 9"),
    (dict(sample_hz=50), "LOCKIN_SAMPLE_HZ = 50 Hz must be at least 100 Hz"),
])
def test_refusals_are_the_configure_steps_lines(settings, message):
    with pytest.raises(ValueError) as raised:
        lockin.design(**settings)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        lockin.SignalChain(config=settings)
    assert str(raised.value) == message


@pytest.mark.parametrize("config, message", [
    (dict(reference_hz="1k"), "LOCKIN_REFERENCE_HZ must be a plain decimal number, not '1k'"),
    (dict(gain=2), "'LOCKIN_GAIN' is not a setting of the instrument"),
])
def test_config_text_is_checked_as_the_build_checks_it(config, message):
    with pytest.raises(ValueError) as raised:
        lockin.SignalChain(config=config)
    assert str(raised.value) == message


def test_warnings_and_types():
    assert "ripple at twice the reference" in lockin.design(time_constant_s=0.0002)["warnings"][0]
    with pytest.raises(TypeError):
        lockin.design(slope_db_oct="six")
    with pytest.raises(TypeError):
        lockin.design(gain=2)
    with pytest.raises(ValueError, match="give no others"):
        lockin.design(image=os.environ.get("LOCKIN_IMAGE"), reference_hz=1000)


def test_chain_of_a_configuration_equals_the_chain_of_its_image(rng):
    image = os.path.join(INSTRUMENT_DIR, "rc24-1k", "lockin.elf")
    words = rng.integers(0, 4096, 20000)
    by_config = lockin.SignalChain(config=RC24).process(words)
    by_image = lockin.SignalChain(image=image).process(words)
    np.testing.assert_array_equal(by_config, by_image)
    assert lockin.design(image=image) == lockin.design(**RC24)
    # The control: the default chain reads the same words otherwise.
    assert (lockin.SignalChain().process(words) != by_config).any()


def test_configured_chain_settles_at_the_designed_scale():
    record = lockin.design(**RC24)
    n = np.arange(20000)
    amplitude = 300
    words = np.rint(2048 + amplitude * np.sin(2 * np.pi * record["reference_hz"] / record["sample_hz"] * n))
    codes = lockin.SignalChain(config=RC24).process(words.astype(np.int64))[:, 1]
    expected = 128 + amplitude * record["counts_per_count"]
    assert abs(np.median(codes[-2000:]) - (expected - 0.5)) <= 0.5 + record["ripple_codes"]
    with pytest.raises(ValueError, match="not both"):
        lockin.SignalChain(config=RC24, image=image_path())


def image_path():
    return os.path.join(INSTRUMENT_DIR, "rc24-1k", "lockin.elf")


def test_board_of_a_configured_image_reads_its_scale():
    record = lockin.design(**RC24)
    board = lockin.Board(image_path())
    board.set_tone(record["reference_hz"], amplitude=300)
    summary = board.run(samples=6000, records=False).summary
    assert abs(summary.implied_amplitude - 300) < 0.5
    fixed = lockin.Board(os.environ.get("LOCKIN_IMAGE"))
    fixed.set_tone(record["reference_hz"], amplitude=300)
    # The control: the default image at 1 kHz reads far from 300 by its own scale.
    assert abs(fixed.run(samples=6000, records=False).summary.implied_amplitude - 300) > 50
