# The typed interface of the package lockin, for editors and type checkers.
# Written by python/generate_stub.py from the built package; a test keeps
# the two equal.
import os
from typing import Callable, Dict, List, Optional, Tuple, Union

import numpy
import numpy.typing

__version__: str


class Board:
    """
    The firmware image on the virtual STM32F407VG, as lockin-board runs it.

    Board(image, vref=3.3, trace=False, crystal=True, raw_adc2_words=False):
    image is the firmware ELF (build/firmware/lockin.elf after the firmware
    build), a str or path: resolved against the current folder and read here,
    so a missing or wrong file raises ValueError at once; vref the pins' scale
    in volts, 1 to 5 (lockin-board --vref); trace records
    every register access; crystal=False is a board whose HSE
    never starts; raw_adc2_words puts each PA2 word into ADC2's data register
    whole. PA2 carries the default tone (the reference frequency, 100 counts
    around 2048) until set_tone, set_words, set_constant or set_dut says
    otherwise.
    Each run() starts from reset on a chip of its own and lets go of the GIL,
    so boards run in parallel threads.
    """
    def __init__(self, image: Union[str, os.PathLike], *, vref: float = 3.3, trace: bool = False, crystal: bool = True, raw_adc2_words: bool = False) -> None:
        ...
    def set_tone(self, frequency: float = 1830.84, *, amplitude: float = 100.0, offset: float = 2048.0, phase: float = 0.0, noise: float = 0.0, seed: int = 1) -> None:
        """
        PA2 carries offset + amplitude * sin(2 pi frequency t + phase) + noise, in
        ADC counts, evaluated at each conversion's sampling instant t since reset,
        rounded and clamped to 0..4095 (lockin-board --tone-hz and its options).
        """
    def set_words(self, words: numpy.typing.ArrayLike) -> None:
        """
        Conversion n of PA2 takes words[n]; after the last word the input holds it
        (lockin-board --words). Words above 4095 need raw_adc2_words=True.
        """
    def set_constant(self, word: numpy.typing.ArrayLike) -> None:
        """
        PA2 held at this ADC word (lockin-board --constant).
        """
    def set_dut(self, description: str, *, seed: int = 1) -> None:
        """
        PA2 comes from PA4 through a device under test (lockin-board --dut):
        comma-separated elements in series, gain=G, lowpass=HZ, highpass=HZ,
        resonance=HZ:Q, delay=S, and at the pin bias=V, noise=VRMS (with seed),
        hum=HZ:VPEAK; at most 32 elements, with lockin-board's bounds. The run's
        record then holds a DeviceReading.
        """
    def run(self, *, seconds: Optional[float] = None, samples: Optional[int] = None, records: bool = True, on_records: Optional[Callable[[BoardRecords], None]] = None, chunk: int = 65536) -> BoardRun:
        """
        Runs the image from reset for seconds of simulated time (default 1), or
        until the interrupt has answered samples conversions, and returns a
        BoardRun with its summary and, by default, its arrays.

        A long run need not hold its arrays: records=False returns the summary
        alone (the arrays are None), and on_records=f calls f with a BoardRecords
        of each chunk of conversions (chunk of them, the last one shorter) while
        the run goes, and returns the arrays as None. Either way the memory of a
        run does not grow with its length. An exception raised by f ends the run
        and is raised by run(). In the main thread, Ctrl-C stops the run at once
        and raises KeyboardInterrupt.
        """
    def panel(self, *, port: int = 0, real_time: bool = True) -> str:
        """
        Serves lockin-board --panel's front panel for this board on 127.0.0.1:port
        (0: a free port) and returns its URL, with the run's token, for a browser
        or a notebook to open. The board runs from reset on a thread of its own
        (paced to real time, or as fast as it goes with real_time=False) until
        close_panel(), until the Board goes, or until the interpreter exits; the
        calling thread goes on at once.
        """
    def close_panel(self) -> None:
        """
        Stops the front panel that panel() started, if any.
        """


class BoardRecords:
    """
    A chunk of a run's conversions, as run(on_records=...) hands them on:
    first is the index of its first conversion in the run, and the arrays are
    those of a BoardRun for the conversions first, first + 1, ...
    """
    first: int
    time_s: numpy.ndarray
    trigger_cycle: numpy.ndarray
    pa2_word: numpy.ndarray
    dac1Code: numpy.ndarray
    dac2Code: numpy.ndarray
    isr_cycles: numpy.ndarray
    pa4_volts: numpy.ndarray
    pa2_volts: numpy.ndarray
    def __init__(self, first: int, time_s: numpy.ndarray, trigger_cycle: numpy.ndarray, pa2_word: numpy.ndarray, dac1Code: numpy.ndarray, dac2Code: numpy.ndarray, isr_cycles: numpy.ndarray, pa4_volts: numpy.ndarray, pa2_volts: numpy.ndarray) -> None: ...


class BoardRun:
    """
    One run of the image on the virtual board, one entry per conversion the
    interrupt answered: time_s (the trigger time since reset), trigger_cycle,
    pa2_word (ADC2's data register), dac1Code and dac2Code (the words the
    interrupt wrote to the DAC), isr_cycles (entry to return, estimated),
    pa4_volts (DAC1's pin at the conversion's sampling instant, before that
    entry's dac1Code reaches it: the previous entry's code) and pa2_volts (PA2
    as sampled).
    The arrays are None for a run with records=False or on_records. summary
    is a BoardSummary; device a DeviceReading when PA2 came through a device
    under test, else None; trace a BoardTrace when the board was made with
    trace=True, else None.
    """
    summary: BoardSummary
    time_s: Optional[numpy.ndarray]
    trigger_cycle: Optional[numpy.ndarray]
    pa2_word: Optional[numpy.ndarray]
    dac1Code: Optional[numpy.ndarray]
    dac2Code: Optional[numpy.ndarray]
    isr_cycles: Optional[numpy.ndarray]
    pa4_volts: Optional[numpy.ndarray]
    pa2_volts: Optional[numpy.ndarray]
    device: Optional[DeviceReading]
    trace: Optional[BoardTrace]
    def __init__(self, summary: BoardSummary, time_s: Optional[numpy.ndarray], trigger_cycle: Optional[numpy.ndarray], pa2_word: Optional[numpy.ndarray], dac1Code: Optional[numpy.ndarray], dac2Code: Optional[numpy.ndarray], isr_cycles: Optional[numpy.ndarray], pa4_volts: Optional[numpy.ndarray], pa2_volts: Optional[numpy.ndarray], device: Optional[DeviceReading], trace: Optional[BoardTrace]) -> None: ...


class BoardSummary:
    """
    lockin-board's summary of a run: simulated seconds and cycles (estimates
    from the cycle model) and why the run stopped; ok is False where the tool
    exits with status 1 (an unmodelled access, a lockup, an engine error), and
    problems lists the accesses as the tool prints them. samples, sample rate
    from the trigger times, boot to the first trigger, the settled dac2Code
    (median of the last quarter) and the amplitude it implies, the interrupt's
    cycles, what DAC2's pin shows of the settled code (volts at VREF, the
    12-bit code; dac2_wraps when the code passes 4095 and the pin shows bits
    11:0 only), the overruns, the unmodelled accesses, the bus faults (accesses
    to no memory, writes to flash), the faults taken and the clock-off accesses
    (warnings: accesses the board ignored with the peripheral's clock off);
    settled is False for a run too short for its last quarter to have left the
    start-up transient. stopped is the words of lockin-board's run line:
    "reached the 600 samples asked for", or why and where the run ended short.
    """
    seconds: float
    cycles: int
    stopped: str
    ok: bool
    samples: int
    sample_rate_hz: float
    boot_ms: float
    settled_dac2: int
    implied_amplitude: float
    isr_min: int
    isr_median: int
    isr_max: int
    dac2_pin_volts: float
    dac2_pin_code: int
    dac2_wraps: bool
    overruns: int
    unmodelled_accesses: int
    bus_faults: int
    faults: int
    clock_off_accesses: int
    settled: bool
    problems: Tuple[str, ...]
    def __init__(self, seconds: float, cycles: int, stopped: str, ok: bool, samples: int, sample_rate_hz: float, boot_ms: float, settled_dac2: int, implied_amplitude: float, isr_min: int, isr_median: int, isr_max: int, dac2_pin_volts: float, dac2_pin_code: int, dac2_wraps: bool, overruns: int, unmodelled_accesses: int, bus_faults: int, faults: int, clock_off_accesses: int, settled: bool, problems: Tuple[str, ...]) -> None: ...


class BoardTrace:
    """
    Every peripheral register access of a run, as lockin-board --trace
    writes it: cycle, instruction address pc, the function it is in, register
    (PERIPHERAL.NAME), write (False for a read) and value. total counts the
    accesses including the idle-loop passes that were counted, not listed.
    """
    cycle: numpy.ndarray
    pc: numpy.ndarray
    function: Tuple[str, ...]
    register: Tuple[str, ...]
    write: numpy.ndarray
    value: numpy.ndarray
    total: int
    def __init__(self, cycle: numpy.ndarray, pc: numpy.ndarray, function: Tuple[str, ...], register: Tuple[str, ...], write: numpy.ndarray, value: numpy.ndarray, total: int) -> None: ...


class DeviceReading:
    """
    What a run through a device under test shows, as lockin-board --dut
    prints it: the device as written and as parsed, VREF; its transfer function
    at the reference frequency (response, complex) and the staircase the
    sampler sees of it through DAC1's hold (staircase, sample_after_step_s,
    droop); the settled code, the PA2 amplitude in volts and the gain the
    detector reads (measured_gain) and its relative error against each; PA2
    conversions clamped outside 0..VREF.
    """
    description: str
    chain: str
    vref: float
    response: complex
    staircase: complex
    sample_after_step_s: float
    droop: float
    settled_dac2: int
    settled_mean: float
    pa2_amplitude_volts: float
    measured_gain: float
    error_against_staircase: float
    error_against_response: float
    clamped: int
    conversions: int
    def __init__(self, description: str, chain: str, vref: float, response: complex, staircase: complex, sample_after_step_s: float, droop: float, settled_dac2: int, settled_mean: float, pa2_amplitude_volts: float, measured_gain: float, error_against_staircase: float, error_against_response: float, clamped: int, conversions: int) -> None: ...


class Gain:
    """
    One gain of the response table: its row name, frequency and gain.
    """
    name: str
    frequency_hz: float
    gain: float
    gain_db: float
    def __init__(self, name: str, frequency_hz: float, gain: float, gain_db: float) -> None: ...


class ResponseResult:
    """
    The low-pass filter of each arm, as lockin-sim response gives it:
    the table's figures (gains holds its Gain rows, the fixed frequencies and
    then those asked for with at; poles the four poles as complex numbers), and
    the curve of lockin-sim response --csv over the range (or at the
    frequencies given): frequency_hz, gain, gain_db, phase_deg.
    """
    sample_rate_hz: float
    dc_gain: float
    dc_gain_db: float
    peak_gain: float
    peak_gain_db: float
    peak_hz: float
    back_to_dc_gain_hz: float
    minus_3db_hz: float
    minus_3db_relative_hz: float
    gains: Tuple[Gain, ...]
    poles: numpy.ndarray
    time_constant_samples: float
    time_constant_ms: float
    numerator_ratios: Tuple[float, float, float, float, float]
    impulse_abs_sum: float
    frequency_hz: numpy.ndarray
    gain: numpy.ndarray
    gain_db: numpy.ndarray
    phase_deg: numpy.ndarray
    def __init__(self, sample_rate_hz: float, dc_gain: float, dc_gain_db: float, peak_gain: float, peak_gain_db: float, peak_hz: float, back_to_dc_gain_hz: float, minus_3db_hz: float, minus_3db_relative_hz: float, gains: Tuple[Gain, ...], poles: numpy.ndarray, time_constant_samples: float, time_constant_ms: float, numerator_ratios: Tuple[float, float, float, float, float], impulse_abs_sum: float, frequency_hz: numpy.ndarray, gain: numpy.ndarray, gain_db: numpy.ndarray, phase_deg: numpy.ndarray) -> None: ...


class SignalChain:
    """
    The detector's signal chain on the host, bit-exact with the firmware.

    A new chain is in the state sampling starts from: rings and filters 0, the
    reference table built, phase ptrTable 4096. Each chain holds its own state,
    so several chains in one process are independent. The state arrays are
    read-only views under the firmware's names (Table, ptrTable, X1, X2, k, Y0,
    Y90, FY0, FY90, a, b); they follow the chain as it runs, so copy() what
    should be kept.
    """
    def __init__(self, *, image: Optional[str] = None, config: Optional[Dict[str, Union[float, int, str]]] = None) -> None:
        """
        A fresh chain, in the state after the table build: the default instrument's,
        or, with image=PATH, the instrument that firmware image was built as, or,
        with config=dict(reference_hz=..., time_constant_s=..., ...), the one those
        build settings make (the names of lockin.design). Bit-exact with that image.
        """
    def process(self, words: numpy.typing.ArrayLike, arms: bool = False) -> Union[numpy.ndarray, Tuple[numpy.ndarray, numpy.ndarray]]:
        """
        Runs ADC sample words through the chain, continuing from its state.

        words: an integer array-like (or a single integer) of words 0 to
        4294967295, the value read from ADC2's data register; only bits 11:0 reach
        the chain. Negative or wider values raise ValueError, non-integers
        TypeError: nothing is wrapped or rounded.

        Returns an (n, 2) int32 array of dac1Code, dac2Code per word; with
        arms=True, the tuple (codes, arms), arms an (n, 2) float32 array of the
        filtered arms X = FY0 and Y = FY90 of each sample. Processing in chunks
        gives the same as processing at once.
        """
    def reset(self) -> None:
        """
        Back to the state after the table build, as a new chain.
        """
    def arms(self) -> Tuple[float, float]:
        """
        The filtered arms (X, Y) = (FY0, FY90) of the last sample processed; (0.0, 0.0) before the first.
        """
    @property
    def ptrTable(self) -> int:
        """
        The phase accumulator: 4096 after the table build, then +12000 modulo 65536 per sample.
        """
    @property
    def k(self) -> int:
        """
        The shared write position of the six rings, 0..63.
        """
    @property
    def Table(self) -> numpy.ndarray:
        """
        The reference table: 4096 int32, a sine of amplitude 1850.
        """
    @property
    def X1(self) -> numpy.ndarray:
        """
        Ring of input samples (bits 11:0), 64 int16.
        """
    @property
    def X2(self) -> numpy.ndarray:
        """
        Ring of first differences, 64 int16.
        """
    @property
    def Y0(self) -> numpy.ndarray:
        """
        Ring of in-phase products, 64 float32.
        """
    @property
    def Y90(self) -> numpy.ndarray:
        """
        Ring of quadrature products, 64 float32.
        """
    @property
    def FY0(self) -> numpy.ndarray:
        """
        Ring of the filtered in-phase arm, 64 float32.
        """
    @property
    def FY90(self) -> numpy.ndarray:
        """
        Ring of the filtered quadrature arm, 64 float32.
        """
    @property
    def a(self) -> numpy.ndarray:
        """
        Feed-forward filter coefficients, 5 float32.
        """
    @property
    def b(self) -> numpy.ndarray:
        """
        Feedback filter coefficients, 5 float32 (b[0] is 0, never read).
        """


class SweepResult:
    """
    What lockin.sweep() found: one array per column of lockin-sim sweep's
    CSV, one entry per frequency. measured_gain_db is the low-pass filter's
    gain (the output against the same tone without the filter); output_db and
    expected_output_db the output against the same amplitude at the reference
    frequency, the detector's rejection. Both measured columns are NaN where the
    CSV leaves them empty (no settled signal above the idle code).
    """
    frequency_hz: numpy.ndarray
    aliased_hz: numpy.ndarray
    difference_hz: numpy.ndarray
    dac2_mean: numpy.ndarray
    dac2_min: numpy.ndarray
    dac2_max: numpy.ndarray
    expected_dac2: numpy.ndarray
    measured_gain_db: numpy.ndarray
    expected_gain_db: numpy.ndarray
    output_db: numpy.ndarray
    expected_output_db: numpy.ndarray
    def __init__(self, frequency_hz: numpy.ndarray, aliased_hz: numpy.ndarray, difference_hz: numpy.ndarray, dac2_mean: numpy.ndarray, dac2_min: numpy.ndarray, dac2_max: numpy.ndarray, expected_dac2: numpy.ndarray, measured_gain_db: numpy.ndarray, expected_gain_db: numpy.ndarray, output_db: numpy.ndarray, expected_output_db: numpy.ndarray) -> None: ...


class ToneResult:
    """
    What lockin.tone() found, with the figures of lockin-sim tone's summary.

    frequency_hz .. waveform: the tone as run (a table-form frequency snapped to
    its index step). samples, duration_ms: the run. aliases, aliased_hz,
    difference_hz: where the tone lands after sampling, and its distance from
    the reference. clipped: words clamped at 0 or 4095. settled_first and
    dac2_mean, dac2_min, dac2_max: the settled part (the second half).
    implied_amplitude: (dac2_mean - 128) / code_per_count. expected_dac2 and
    gain_db: from the filter's response. dac2_pin, dac2_pin_warning: what
    DAC2's pin shows of the highest settled code when it passes 4095 (the pin
    keeps bits 11:0), else None. settling_samples, settling_ms,
    settling_low, settling_high: when the code stays within the settled range
    +-1 % of the magnitude (with noise, of the tone without it); drifting and
    settled_in_transient: the run was too short to trust them. X, Y, R: the
    arms of the last sample; R_counts = R / R_per_count; theta_deg the input's
    phase against the reference output (None without a signal).
    Per sample, as lockin-sim tone --csv prints them: t_ms, word, dac1Code,
    dac2Code, X_series, Y_series, R_series, theta_deg_series.
    """
    frequency_hz: float
    amplitude: float
    offset: float
    phase: float
    noise: float
    seed: int
    waveform: str
    vref: float
    samples: int
    duration_ms: float
    aliases: bool
    aliased_hz: float
    difference_hz: float
    clipped: int
    settled_first: int
    dac2_mean: float
    dac2_min: int
    dac2_max: int
    implied_amplitude: float
    code_per_count: float
    expected_dac2: float
    gain_db: float
    dac2_pin: Optional[str]
    dac2_pin_warning: Optional[str]
    settling_samples: int
    settling_ms: float
    settling_low: float
    settling_high: float
    drifting: bool
    settled_in_transient: bool
    X: float
    Y: float
    R: float
    R_counts: float
    R_per_count: float
    theta_deg: Optional[float]
    t_ms: numpy.ndarray
    word: numpy.ndarray
    dac1Code: numpy.ndarray
    dac2Code: numpy.ndarray
    X_series: numpy.ndarray
    Y_series: numpy.ndarray
    R_series: numpy.ndarray
    theta_deg_series: numpy.ndarray
    def __init__(self, frequency_hz: float, amplitude: float, offset: float, phase: float, noise: float, seed: int, waveform: str, vref: float, samples: int, duration_ms: float, aliases: bool, aliased_hz: float, difference_hz: float, clipped: int, settled_first: int, dac2_mean: float, dac2_min: int, dac2_max: int, implied_amplitude: float, code_per_count: float, expected_dac2: float, gain_db: float, dac2_pin: Optional[str], dac2_pin_warning: Optional[str], settling_samples: int, settling_ms: float, settling_low: float, settling_high: float, drifting: bool, settled_in_transient: bool, X: float, Y: float, R: float, R_counts: float, R_per_count: float, theta_deg: Optional[float], t_ms: numpy.ndarray, word: numpy.ndarray, dac1Code: numpy.ndarray, dac2Code: numpy.ndarray, X_series: numpy.ndarray, Y_series: numpy.ndarray, R_series: numpy.ndarray, theta_deg_series: numpy.ndarray) -> None: ...


def design(*, image: Optional[str] = None, reference_hz: Optional[float] = None, sample_hz: Optional[float] = None, time_constant_s: Optional[float] = None, slope_db_oct: Optional[int] = None, filter: Optional[str] = None, cutoff_hz: Optional[float] = None, filter_order: Optional[int] = None) -> Dict[str, object]:
    """
    The instrument a set of build settings makes, as lockin-sim design prints it.

    Settings by the firmware build's names in lower case, without LOCKIN_:
    reference_hz, sample_hz, time_constant_s, slope_db_oct (6, 12, 18, 24),
    filter ('butterworth', 'time-constant', 'default'), cutoff_hz,
    filter_order (1..8); none gives the default instrument. image=PATH reads the
    figures a firmware image carries instead. A configuration the firmware
    build would refuse raises ValueError with the configure step's line.

    Returns a dict: sample_hz, autoreload, cycles_per_sample, isr_cycles,
    reference_hz, reference_resolution_hz, phase_bits, phase_step, filter,
    sections (kind, coefficients, bits), dc_gain, counts_per_count,
    largest_amplitude, ripple_codes, peak_gain, peak_hz, minus_3db_hz,
    gain_at_reference, gain_at_2f, poles, slowest_decay_samples,
    settle_1_percent_s, settle_01_percent_s, enbw_hz, warnings.
    """


def response(at: List[float] = [], *, from_: float = 0.0, to: float = 4999.404832758005, points: int = 1001, log: bool = False) -> ResponseResult:
    """
    The low-pass filter's response from the coefficients a and b:
    lockin-sim response. at: extra frequencies in Hz for the table (and the
    curve's frequencies when given); from_, to, points, log: the curve's range.
    Returns a ResponseResult.
    """


def sweep(from_: float = 1330.8367307463398, to: float = 2330.8367307463395, points: int = 101, log: bool = False, *, amplitude: float = 100.0, offset: float = 2048.0, phase: float = 0.0, noise: float = 0.0, seed: int = 1, samples: int = 8192, duration: Optional[float] = None, waveform: str = 'sine', vref: float = 3.3) -> SweepResult:
    """
    The settled output against input frequency: lockin-sim sweep.

    A tone at each of points frequencies from from_ to to Hz (the reference
    +-500 Hz, 101 points by default; log for equal ratios), with the tone's
    other options as for tone(). Returns a SweepResult of arrays.
    """


def tone(frequency: float = 1830.8367307463398, *, amplitude: float = 100.0, offset: float = 2048.0, phase: float = 0.0, noise: float = 0.0, seed: int = 1, samples: int = 8192, duration: Optional[float] = None, waveform: str = 'sine', vref: float = 3.3) -> ToneResult:
    """
    What the detector reads for a synthesised tone: lockin-sim tone.

    The tone is sampled at 84 MHz / 8401 = 9998.81 samples/s, rounded and
    clamped to 0..4095, and run through a chain of its own from the start
    state. frequency in Hz (default the reference, 1830.84), amplitude and
    offset in ADC counts, phase in degrees against the reference output, noise
    RMS counts with its seed; samples (1 to 20000000) or duration in seconds;
    waveform "sine" or "table" (the detector's own table at the nearest whole
    index step); vref the volts of DAC2's pin line. Returns a ToneResult. Bad values raise ValueError with the
    tool's message; the run lets go of the GIL.
    """
