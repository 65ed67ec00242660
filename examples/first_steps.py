import numpy as np
import lockin

chain = lockin.SignalChain()
codes = chain.process(np.full(12, 2048))
print(codes[:, 1])
print(hex(chain.FY0.view(np.uint32)[0]), chain.ptrTable, chain.k)

t = lockin.tone(amplitude=100.0)
print(f"{t.dac2_mean:.2f} {t.dac2_min} {t.dac2_max} {t.implied_amplitude:.2f} {t.settling_samples}")

r = lockin.response(at=[250.0])
print(f"{r.minus_3db_hz:.1f} Hz, {r.gains[-1]}")

board = lockin.Board("build/firmware/lockin.elf")
board.set_tone(1830.84, amplitude=100.0)
run = board.run(samples=1000)
print(run.summary.settled_dac2, run.summary.isr_median, run.dac2Code[-3:])
print((run.dac2Code == lockin.SignalChain().process(run.pa2_word)[:, 1]).all())
