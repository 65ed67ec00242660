"""lockin.SignalChain against lockin-sim stream and the published figures."""
import struct

import numpy as np
import pytest

import lockin
from conftest import in_threads, stream


def table_tone(start, step, count):
    """2048 + Table[(start + step * n) mod 4096] / 8, truncated toward zero."""
    table = lockin.SignalChain().Table.astype(np.int64)
    entries = table[(start + step * np.arange(count)) % 4096]
    return (2048 + np.trunc(entries / 8)).astype(np.int64)


def mixed_width_words(rng, per_width=300):
    """Seeded words of every width from 1 to 32 bits, one run after another."""
    return np.concatenate([rng.integers(0, 2**width, per_width, dtype=np.uint64)
                           for width in range(1, 33)])


def float_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


PUBLISHED = {
    "constant 2048": np.full(600, 2048),
    "constant 4095": np.full(600, 4095),
    "constant 0": np.zeros(300, dtype=np.int64),
    "upper bits set": np.array([0x1800, 0xFFFFF800, 0xFFFFFFFF] * 100),
    "reference tone": table_tone(256, 750, 8192),
    "97.6 Hz above": table_tone(256, 790, 8192),
}


@pytest.mark.parametrize("name", PUBLISHED)
def test_process_equals_stream_on_the_published_inputs(name):
    words = PUBLISHED[name]
    codes = lockin.SignalChain().process(words)
    assert codes.dtype == np.int32 and codes.shape == (len(words), 2)
    np.testing.assert_array_equal(codes, stream(words))


def test_published_codes():
    codes = lockin.SignalChain().process(PUBLISHED["constant 2048"])[:, 1]
    assert list(codes[:12]) == [128, 134, 154, 196, 268, 374, 514, 688, 892, 1121, 1370, 1632]
    assert codes.max() == 3500 and codes.argmax() == 22
    tone = lockin.SignalChain().process(PUBLISHED["reference tone"])[:, 1]
    assert tone[:4096].sum() == 15335113
    assert tone[4096:].min() == 3742 and tone[4096:].max() == 3751
    dac1 = lockin.SignalChain().process(np.zeros(4096, dtype=np.int64))[:, 0]
    assert list(dac1[:8]) == [2755, 3897, 2849, 853, 272, 1794, 3617, 3583]
    assert dac1.sum() == 2048 * 4096


def test_words_of_every_width_in_one_call_and_in_random_chunks(rng):
    words = mixed_width_words(rng)
    expected = stream(words)
    np.testing.assert_array_equal(lockin.SignalChain().process(words), expected)
    chain = lockin.SignalChain()
    cuts = np.sort(rng.integers(0, len(words), 40))
    pieces = [chain.process(piece) for piece in np.split(words, cuts)]  # some are empty
    np.testing.assert_array_equal(np.concatenate(pieces), expected)


def test_interleaved_chains_equal_separate_runs(rng):
    first, second = rng.integers(0, 4096, 3000), rng.integers(0, 2**32, 3000, dtype=np.uint64)
    alone = [lockin.SignalChain().process(first), lockin.SignalChain().process(second)]
    chains = [lockin.SignalChain(), lockin.SignalChain()]
    mixed = [[], []]
    for start in range(0, 3000, 250):
        for i, words in enumerate((first, second)):
            mixed[i].append(chains[i].process(words[start:start + 250]))
    for i in range(2):
        np.testing.assert_array_equal(np.concatenate(mixed[i]), alone[i])
    assert not np.array_equal(alone[0], alone[1])


def test_chains_in_threads_equal_one_after_the_other(rng):
    inputs = [rng.integers(0, 4096, 200_000) for _ in range(4)]
    expected = [lockin.SignalChain().process(words) for words in inputs]
    results = in_threads([lambda w=w: lockin.SignalChain().process(w) for w in inputs])
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)


def test_state_views_show_the_published_values():
    chain = lockin.SignalChain()
    assert chain.ptrTable == 4096 and chain.k == 0
    table = chain.Table
    assert table.dtype == np.int32 and table.shape == (4096,)
    assert {i: table[i] for i in (0, 1, 2, 256, 512, 1024, 1280, 2048, 3072)} == {
        0: 0, 1: 2, 2: 5, 256: 707, 512: 1308, 1024: 1850, 1280: 1709, 2048: 0, 3072: -1850}
    assert [float_bits(v) for v in chain.a] == [
        0x377C6F32, 0x387C6F2F, 0x38BD5363, 0x387C6F2F, 0x377C6F32]
    assert [float_bits(v) for v in chain.b] == [
        0x00000000, 0x406E6CB5, 0xC0A73B6D, 0x40515675, 0xBF45410E]

    codes = chain.process([2048])
    assert codes.tolist() == [[2755, 128]]
    assert chain.X1[0] == 2048 and chain.X2[0] == 2048 and chain.X2.dtype == np.int16
    assert chain.Y0[0] == 1447936.0 and chain.Y90[0] == 3500032.0
    assert float_bits(chain.FY0[0]) == 0x41AE49C6
    assert float_bits(chain.FY90[0]) == 0x4252A64A
    assert chain.ptrTable == 16096 and chain.k == 1
    assert chain.arms() == (chain.FY0[0], chain.FY90[0])


def test_views_are_read_only_and_keep_their_chain():
    ring = lockin.SignalChain().FY0  # the chain itself is gone at once
    with pytest.raises(ValueError, match="read-only"):
        ring[0] = 1.0
    assert ring.shape == (64,) and not ring.any()
    chain = lockin.SignalChain()
    live = chain.X1
    chain.process([7, 8])
    assert live[:2].tolist() == [7, 8]  # a view follows the chain


def test_arms_per_sample_are_the_filter_outputs(rng):
    words = rng.integers(0, 4096, 100)
    chain = lockin.SignalChain()
    codes, arms = chain.process(words, arms=True)
    assert arms.dtype == np.float32 and arms.shape == (100, 2)
    np.testing.assert_array_equal(codes, lockin.SignalChain().process(words))
    slots = np.arange(100) % 64
    np.testing.assert_array_equal(arms[-64:, 0], chain.FY0[slots[-64:]])
    np.testing.assert_array_equal(arms[-64:, 1], chain.FY90[slots[-64:]])
    assert chain.arms() == tuple(arms[-1])


def test_reset_returns_to_the_start_state():
    chain = lockin.SignalChain()
    first = chain.process(PUBLISHED["constant 4095"][:50])
    chain.reset()
    assert chain.ptrTable == 4096 and chain.k == 0 and not chain.FY0.any()
    np.testing.assert_array_equal(chain.process(PUBLISHED["constant 4095"][:50]), first)


@pytest.mark.parametrize("words, error, message", [
    ([1, -1], ValueError, r"words\[1\]: not an ADC sample word \(0 to 4294967295\): -1"),
    ([2**32], ValueError, r"words\[0\]: not an ADC sample word \(0 to 4294967295\): 4294967296"),
    ([3, 2**70], ValueError, r"words\[1\]: .*: 1180591620717411303424"),
    (np.array([5, 2**40], dtype=np.uint64), ValueError, r"words\[1\]: .*: 1099511627776"),
    ([1.5], TypeError, r"words must be integers \(ADC sample words\), not float64"),
    (["12"], TypeError, r"not <U2"),
    ([True, False], TypeError, r"not bool"),
    (np.array([np.int64(1), True], dtype=object), TypeError,
     r"words\[1\]: an ADC sample word is an integer, not bool"),
    (np.array([np.bool_(True)], dtype=object), TypeError, r"words\[0\]: .*, not bool_"),
    (np.array([1, 2.0], dtype=object), TypeError, r"words\[1\]: .*, not float"),
    (np.array([np.int64(-1)], dtype=object), ValueError, r"words\[0\]: not an ADC sample word .*: -1"),
    ([[1, 2], [3, 4]], ValueError, r"one-dimensional, not of shape \(2, 2\)"),
])
def test_bad_words_raise_and_leave_the_chain_as_it_was(words, error, message):
    chain = lockin.SignalChain()
    chain.process([100])
    with pytest.raises(error, match=message):
        chain.process(words)
    assert chain.k == 1  # nothing of the bad call ran


def test_any_integer_array_like():
    expected = lockin.SignalChain().process([0, 1, 4095, 4096])
    for words in ([0, 1, 4095, 4096], (0, 1, 4095, 4096),
                  np.array([0, 1, 4095, 4096], dtype=np.int16),
                  np.array([0, 1, 4095, 4096, 9], dtype=np.uint32)[:4],
                  np.array([0, 9, 1, 9, 4095, 9, 4096], dtype=np.int64)[::2],
                  # Objects: Python ints, and NumPy's integer scalars among them.
                  np.array([0, 1, 4095, 4096], dtype=object),
                  np.array([np.int64(0), np.uint16(1), 4095, np.int8(0) + 4096], dtype=object)):
        np.testing.assert_array_equal(lockin.SignalChain().process(words), expected)
    assert lockin.SignalChain().process([]).shape == (0, 2)
    np.testing.assert_array_equal(lockin.SignalChain().process(2048), [[2755, 128]])
