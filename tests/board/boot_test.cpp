// The firmware image on the virtual board, from reset to the main loop: the
// register state at the return of every set-up function, the order of the
// start-up on the access trace, the faults a real board could show, and the
// stack depth and boot time (printed, as estimates from the cycle model).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "clock_figures.h"
#include "published_figures.h"

namespace lockin::board {
namespace {

using published::kHsiHz;
using published::kSysclkHz;

constexpr uint64_t kBootBudget = 100'000'000;  // far above the boot's estimated cycles

std::string ProblemsText(const Board& board) {
  std::string text;
  for (const Problem& p : board.Problems()) text += Describe(p) + "\n";
  return text;
}

// Only the two reads of LL_ADC_CommonInit's all-converters-off check touch
// a converter whose clock is not on yet (ADC2, and ADC3, which is never
// clocked); a real chip reads 0 there, which is what the check needs.
void ExpectOnlyExpectedProblems(const Board& board) {
  for (const Problem& p : board.Problems()) {
    const bool common_init_check =
        p.kind == Problem::Kind::kClockOff && !p.write &&
        (p.address == 0x40012108 || p.address == 0x40012208) &&
        std::string(board.FunctionAt(p.pc)) == "MX_ADC1_Init";
    EXPECT_TRUE(common_init_check) << Describe(p);
  }
}

class Firmware : public ::testing::Test {
 protected:
  explicit Firmware(BoardOptions options = {}) : board_(options) {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(board_.Load(LOCKIN_FIRMWARE_IMAGE, &error))
        << error << " (build the image first: cmake --preset firmware && cmake --build --preset "
        << "firmware)";
  }

  uint32_t Variable(const std::string& name) {
    const auto v = board_.ReadVariable(name);
    EXPECT_TRUE(v) << name;
    return v.value_or(0);
  }

  // Runs until the main loop's first read of ADC1 SR, the start of its first
  // pass.
  void RunToMainLoop() {
    const uint32_t loop_pc = MainLoopReadPc();
    ASSERT_NE(loop_pc, 0u);
    ASSERT_EQ(board_.RunToAddress(loop_pc, kBootBudget), StopReason::kReachedPc)
        << ProblemsText(board_);
  }

  // The instruction of main that reads ADC1 SR, found on a board of its own.
  uint32_t MainLoopReadPc() {
    Board probe;
    std::string error;
    probe.Load(LOCKIN_FIRMWARE_IMAGE, &error);
    probe.RunForCycles(kBootBudget / 2);
    for (const Access& a : probe.trace().All()) {
      if (!a.write && std::string(a.peripheral) == "ADC1" && std::string(a.name) == "SR" &&
          std::string(probe.FunctionOf(a)) == "main") {
        return a.pc;
      }
    }
    return 0;
  }

  uint32_t Reg(uint32_t address) { return board_.Peek(address); }

  Board board_;
};

constexpr uint32_t kRcc = 0x40023800, kFlashAcr = 0x40023C00, kPwrCr = 0x40007000;
constexpr uint32_t kGpioA = 0x40020000, kGpioB = 0x40020400, kGpioD = 0x40020C00,
                   kGpioE = 0x40021000;
constexpr uint32_t kAdc1 = 0x40012000, kAdc2 = 0x40012100, kAdcCommon = 0x40012300;
constexpr uint32_t kDac = 0x40007400, kTim5 = 0x40000C00;
constexpr uint32_t kSysTick = 0xE000E010, kScb = 0xE000ED00, kNvic = 0xE000E100;

struct Expect {
  uint32_t address;
  uint32_t mask;
  uint32_t value;
  const char* what;
};

struct Stage {
  const char* function;
  std::vector<Expect> registers;
};

const std::vector<Stage>& Stages() {
  static const std::vector<Stage> stages = {
      {"SystemInit",
       {{kScb + 0x88, 0x00F00000, 0x00F00000, "CPACR CP10 and CP11 full access"},
        {kScb + 0x08, 0xFFFFFFFF, 0x08000000, "VTOR"}}},
      {"SystemClock_Config",
       {{kFlashAcr, 0x0000070F, 0x00000005, "ACR: LATENCY 5, prefetch and caches off"},
        {kPwrCr, 1u << 14, 1u << 14, "PWR_CR.VOS scale 1"},
        {kRcc + 0x00, 0x030F0001, 0x03030001, "CR: HSI, HSE, PLL on and ready; no bypass, no CSS"},
        {kRcc + 0x04, 0x0F437FFF, 0x04405408, "PLLCFGR: HSE, M 8, N 336, P 2, Q at reset"},
        {kRcc + 0x08, 0x0000FCFF, 0x0000940A, "CFGR: SW = SWS = PLL, AHB /1, APB1 /4, APB2 /2"},
        {kSysTick + 0x4, 0x00FFFFFF, published::kSysTickReload, "SysTick LOAD"},
        {kSysTick + 0x0, 0x7, 0x5, "SysTick CTRL: processor clock, on, no interrupt"},
        {kRcc + 0x44, 1u << 14, 1u << 14, "APB2ENR.SYSCFGEN"},
        {kRcc + 0x40, 1u << 28, 1u << 28, "APB1ENR.PWREN"},
        {kScb + 0x0C, 0x00000700, 0x00000700, "AIRCR.PRIGROUP 7"}}},
      {"MX_GPIO_Init",
       {{kRcc + 0x30, 0x0010009F, 0x0010009F, "AHB1ENR: GPIOA-E, H, and CCM RAM still on"},
        {kGpioE + 0x00, 0xFFFFFFFF, 0x00010000, "GPIOE MODER: PE8 output, the rest reset"},
        {kGpioE + 0x04, 0xFFFFFFFF, 0, "GPIOE OTYPER"},
        {kGpioE + 0x08, 0xFFFFFFFF, 0, "GPIOE OSPEEDR"},
        {kGpioE + 0x0C, 0xFFFFFFFF, 0, "GPIOE PUPDR"},
        {kGpioE + 0x14, 0x00000100, 0, "GPIOE ODR8 low"},
        {kGpioD + 0x00, 0xFFFFFFFF, 0x55000000, "GPIOD MODER: PD12-15 outputs"},
        {kGpioD + 0x04, 0xFFFFFFFF, 0, "GPIOD OTYPER"},
        {kGpioD + 0x08, 0xFFFFFFFF, 0, "GPIOD OSPEEDR"},
        {kGpioD + 0x0C, 0xFFFFFFFF, 0, "GPIOD PUPDR"},
        {kGpioD + 0x14, 0x0000F000, 0, "GPIOD ODR12-15 low"},
        {kGpioB + 0x00, 0xFFFFFFFF, 0x00000280, "GPIOB MODER: PB2 input, debug pins at reset"},
        {kGpioB + 0x04, 0xFFFFFFFF, 0, "GPIOB OTYPER unchanged"},
        {kGpioB + 0x08, 0xFFFFFFFF, 0x000000C0, "GPIOB OSPEEDR unchanged"},
        {kGpioB + 0x0C, 0xFFFFFFFF, 0x00000100, "GPIOB PUPDR: PB2 no pull"}}},
      {"MX_ADC1_Init",
       {{kRcc + 0x44, 1u << 8, 1u << 8, "APB2ENR.ADC1EN"},
        {kGpioA + 0x00, 0x3u << 2, 0x3u << 2, "PA1 analog"},
        {kGpioA + 0x0C, 0x3u << 2, 0, "PA1 no pull"},
        {kNvic + 0x00, 1u << 18, 1u << 18, "ISER0: ADC_IRQn enabled"},
        {0xE000E400 + 16, 0x00FF0000, 0, "IPR: ADC_IRQn priority 0"},
        {kAdc1 + 0x04, 0xFFFFFFFF, 0, "ADC1 CR1: 12 bits, no scan, no discontinuous, no EOCIE"},
        {kAdc1 + 0x08, 0xFFFFFFFF, 0x1A000400, "ADC1 CR2: EXTEN rising, EXTSEL TIM5 CC1, EOCS, off"},
        {kAdc1 + 0x2C, 0x00F00000, 0, "ADC1 SQR1.L one conversion"},
        {kAdc1 + 0x34, 0x1F, 1, "ADC1 SQR3.SQ1 channel 1"},
        {kAdc1 + 0x10, 0x7u << 3, 0, "ADC1 SMPR2.SMP1 3 cycles"},
        {kAdcCommon + 0x04, 0x00C3EF1F, 0x00010006, "CCR: PCLK2/4, dual regular simultaneous"}}},
      {"MX_ADC2_Init",
       {{kRcc + 0x44, 1u << 9, 1u << 9, "APB2ENR.ADC2EN"},
        {kGpioA + 0x00, 0x3u << 4, 0x3u << 4, "PA2 analog"},
        {kGpioA + 0x0C, 0x3u << 4, 0, "PA2 no pull"},
        {kAdc2 + 0x04, 0xFFFFFFFF, 0, "ADC2 CR1"},
        {kAdc2 + 0x08, 0xFFFFFFFF, 0x00000400, "ADC2 CR2: EOCS only, no trigger, off"},
        {kAdc2 + 0x2C, 0x00F00000, 0, "ADC2 SQR1.L"},
        {kAdc2 + 0x34, 0x1F, 2, "ADC2 SQR3.SQ1 channel 2"},
        {kAdc2 + 0x10, 0x7u << 6, 0, "ADC2 SMPR2.SMP2 3 cycles"},
        {kAdc1 + 0x08, 0xFFFFFFFF, 0x1A000400, "ADC1 CR2 unchanged"}}},
      {"MX_DAC_Init",
       {{kRcc + 0x40, 1u << 29, 1u << 29, "APB1ENR.DACEN"},
        {kGpioA + 0x00, 0xFu << 8, 0xFu << 8, "PA4, PA5 analog"},
        {kGpioA + 0x0C, 0xFu << 8, 0, "PA4, PA5 no pull"},
        {kDac + 0x00, 0xFFFFFFFF, 0x00380038, "DAC CR: TSEL 111, both channels off"},
        {kDac + 0x08, 0xFFFFFFFF, 0, "DHR12R1"},
        {kDac + 0x14, 0xFFFFFFFF, 0, "DHR12R2"}}},
      {"MX_TIM5_Init",
       {{kRcc + 0x40, 1u << 3, 1u << 3, "APB1ENR.TIM5EN"},
        {kTim5 + 0x00, 0x3FF, 0, "CR1: stopped, up, no ARPE"},
        {kTim5 + 0x04, 0x70, 0x20, "CR2.MMS update"},
        {kTim5 + 0x08, 0xFFFF, 0, "SMCR: internal clock, no master/slave"},
        {kTim5 + 0x28, 0xFFFF, 0, "PSC 0"},
        {kTim5 + 0x2C, 0xFFFFFFFF, published::kTim5Autoreload, "ARR 8400"},
        {kTim5 + 0x18, 0xFF, 0x68, "CCMR1: output, OC1PE, PWM mode 1, no fast"},
        {kTim5 + 0x34, 0xFFFFFFFF, 1, "CCR1 preload 1"},
        {kTim5 + 0x20, 0x3, 0, "CCER: CC1E off, active high"},
        {kTim5 + 0x0C, 0xFFFF, 0, "DIER never written"},
        {kTim5 + 0x24, 0xFFFFFFFF, 0, "CNT 0"}}},
  };
  return stages;
}

TEST_F(Firmware, RegistersAtTheReturnOfEachSetUpFunction) {
  // CP10/CP11 privileged-only before SystemInit: it must open them whatever
  // they held.
  board_.nvic().SetCpacr(0x00500000);
  for (const Stage& stage : Stages()) {
    ASSERT_EQ(board_.RunToReturnOf(stage.function, kBootBudget), StopReason::kReachedPc)
        << stage.function << "\n" << ProblemsText(board_);
    for (const Expect& e : stage.registers) {
      EXPECT_EQ(Reg(e.address) & e.mask, e.value)
          << "after " << stage.function << ": " << e.what << std::hex << " (0x" << e.address
          << " = 0x" << Reg(e.address) << ")";
    }
    const uint32_t expected_clock =
        std::string(stage.function) == "SystemInit" ? kHsiHz : kSysclkHz;
    EXPECT_EQ(Variable("SystemCoreClock"), expected_clock) << "after " << stage.function;
    if (std::string(stage.function) == "MX_TIM5_Init") {
      EXPECT_EQ(board_.tim5().ActiveCcr(0), 0u) << "the compare value waits in the preload";
    }
    if (std::string(stage.function) == "SystemClock_Config") {
      EXPECT_EQ(board_.machine().clocks.SysclkHz(), kSysclkHz);
      EXPECT_EQ(board_.machine().clocks.Pclk1Hz(), published::kPclk1Hz);
      EXPECT_EQ(board_.machine().clocks.TimerHz(Bus::kApb1), published::kApb1TimerHz);
      EXPECT_EQ(board_.machine().clocks.Pclk2Hz(), published::kPclk2Hz);
    }
  }
  ExpectOnlyExpectedProblems(board_);
}

TEST_F(Firmware, FirstPassOfTheMainLoopFindsEverythingArmed) {
  RunToMainLoop();
  EXPECT_EQ(Reg(kDac) & 0x00010001u, 0x00010001u) << "both DAC channels on";
  EXPECT_EQ(Reg(kAdc1 + 0x08), 0x1A000401u) << "ADC1 on";
  EXPECT_EQ(Reg(kAdc2 + 0x08), 0x00000401u) << "ADC2 on";
  EXPECT_EQ(Reg(kAdc1 + 0x04), 1u << 5) << "ADC1 EOCIE only";
  EXPECT_EQ(Reg(kAdc2 + 0x04), 0u) << "ADC2 raises no interrupt";
  EXPECT_EQ(Reg(kTim5 + 0x20) & 1u, 1u) << "CC1E";
  EXPECT_EQ(Reg(kTim5 + 0x00) & 1u, 1u) << "CEN";
  EXPECT_EQ(Variable("ptrTable"), 4096u);
  EXPECT_EQ(board_.dac().Output(1), 0u);
  EXPECT_EQ(board_.dac().Output(2), 0u);
  EXPECT_EQ(board_.cpu().CurrentException(), 0u) << "thread mode, no interrupt yet";
  const uint32_t table = *board_.image().Address("Table");
  EXPECT_EQ(board_.cpu().ReadWord(table + 4 * 1024), 1850u);
  EXPECT_EQ(board_.cpu().ReadWord(table + 4 * 256), 707u);
  ExpectOnlyExpectedProblems(board_);
}

// Trace helpers for the order checks.
struct Order {
  const Trace& trace;
  long First(const char* peripheral, const char* name, bool write, uint32_t mask, uint32_t value,
             size_t from = 0) const {
    return trace.FindAccess(write, peripheral, name, mask, value, from);
  }
  long Last(const char* peripheral, const char* name, bool write) const {
    return trace.FindLast([&](const Access& a) {
      return a.write == write && std::string(a.peripheral) == peripheral &&
             std::string(a.name) == name;
    });
  }
};

TEST_F(Firmware, StartUpOrderOnTheTrace) {
  RunToMainLoop();
  const Trace& trace = board_.trace();
  const Order o{trace};
  const auto& all = trace.All();

  // Flash latency confirmed before any clock change.
  const long latency_confirmed = o.First("FLASH", "ACR", false, 0xF, 5);
  const long first_clock_write = trace.Find([](const Access& a) {
    const std::string n = a.name;
    return a.write && std::string(a.peripheral) == "RCC" &&
           (n == "CR" || n == "PLLCFGR" || n == "CFGR");
  });
  ASSERT_GE(latency_confirmed, 0);
  EXPECT_LT(latency_confirmed, first_clock_write);
  EXPECT_LT(o.First("FLASH", "ACR", true, 0xF, 5), latency_confirmed);

  // Regulator scale 1 before the HSE starts.
  const long hse_on = o.First("RCC", "CR", true, 1u << 16, 1u << 16);
  ASSERT_GE(hse_on, 0);
  EXPECT_LT(o.First("PWR", "CR", true, 1u << 14, 1u << 14), hse_on);
  // HSE ready seen before the PLL is configured.
  const long hse_ready = o.First("RCC", "CR", false, 1u << 17, 1u << 17);
  const long pll_on = o.First("RCC", "CR", true, 1u << 24, 1u << 24);
  ASSERT_GE(pll_on, 0);
  EXPECT_LT(hse_ready, pll_on);
  // The PLL configured while off, then enabled; never configured again.
  const long pll_config = o.First("RCC", "PLLCFGR", true, 0x0F437FFF, 0x04405408);
  ASSERT_GE(pll_config, 0);
  EXPECT_LT(pll_config, pll_on);
  EXPECT_LT(o.Last("RCC", "PLLCFGR", true), pll_on);
  // Bus dividers set while HSI still drives the system, then the switch.
  const long switch_to_pll = o.First("RCC", "CFGR", true, 0x3, 0x2);
  ASSERT_GE(switch_to_pll, 0);
  const long dividers = o.First("RCC", "CFGR", true, 0xFCF0, 0x9400);
  ASSERT_GE(dividers, 0);
  EXPECT_LT(dividers, switch_to_pll);
  for (long i = 0; i < switch_to_pll; ++i) {
    if (std::string(all[i].peripheral) == "RCC" && std::string(all[i].name) == "CFGR") {
      EXPECT_EQ(all[i].value & 0xC, 0u) << "SWS shows HSI until the switch";
    }
  }
  // SysTick only after SWS shows the PLL.
  const long sws_pll = o.First("RCC", "CFGR", false, 0xC, 0x8);
  ASSERT_GE(sws_pll, 0);
  EXPECT_GT(sws_pll, switch_to_pll);
  const long first_systick = trace.Find(
      [](const Access& a) { return std::string(a.peripheral) == "SysTick"; });
  EXPECT_GT(first_systick, sws_pll);
  EXPECT_EQ(all[first_systick].name, std::string("LOAD"));
  EXPECT_EQ(all[first_systick + 1].name, std::string("VAL"));
  EXPECT_EQ(all[first_systick + 2].name, std::string("CTRL"));

  // Output bits cleared before the pins become outputs.
  const long pe8_low = o.First("GPIOE", "BSRR", true, 0x01000000, 0x01000000);
  const long pe8_out = o.First("GPIOE", "MODER", true, 0x3u << 16, 0x1u << 16);
  ASSERT_GE(pe8_low, 0);
  ASSERT_GE(pe8_out, 0);
  EXPECT_LT(pe8_low, pe8_out);
  const long leds_low = o.First("GPIOD", "BSRR", true, 0xF0000000, 0xF0000000);
  const long led_out = o.First("GPIOD", "MODER", true, 0x3u << 24, 0x1u << 24);
  ASSERT_GE(leds_low, 0);
  ASSERT_GE(led_out, 0);
  EXPECT_LT(leds_low, led_out);

  // Every converter and timer configuration before any enable, CEN last.
  const long first_enable = o.First("DAC", "CR", true, 0x1, 0x1);
  ASSERT_GE(first_enable, 0);
  for (long i = first_enable; i < static_cast<long>(all.size()); ++i) {
    const std::string fn = board_.FunctionOf(all[i]);
    EXPECT_TRUE(fn.rfind("MX_", 0) != 0) << "set-up access after the first enable: " << fn;
  }
  const long eocie = o.First("ADC1", "CR1", true, 1u << 5, 1u << 5);
  const long cc1e = o.First("TIM5", "CCER", true, 1, 1);
  const long cen = o.First("TIM5", "CR1", true, 1, 1);
  const long adon1 = o.First("ADC1", "CR2", true, 1, 1);
  const long adon2 = o.First("ADC2", "CR2", true, 1, 1);
  const long dac2 = o.First("DAC", "CR", true, 1u << 16, 1u << 16);
  EXPECT_LT(first_enable, dac2);
  EXPECT_LT(dac2, adon1);
  EXPECT_LT(adon1, adon2);
  EXPECT_LT(adon2, eocie);
  EXPECT_LT(eocie, cc1e);
  EXPECT_LT(cc1e, cen);
  for (long i = cen + 1; i < static_cast<long>(all.size()); ++i) {
    EXPECT_EQ(std::string(board_.FunctionOf(all[i])), "main");
    EXPECT_EQ(std::string(all[i].name), "SR") << "only the loop's status accesses follow CEN";
  }
}

TEST_F(Firmware, ReadyFlagsRiseTheirStartUpDelayAfterTheEnables) {
  ASSERT_EQ(board_.RunToReturnOf("SystemClock_Config", kBootBudget), StopReason::kReachedPc);
  const Order o{board_.trace()};
  const auto& all = board_.trace().All();
  // Both waits happen on HSI, 16 cycles per microsecond.
  struct Flag {
    const char* what;
    uint32_t enable, ready;
    uint64_t delay_us;
  };
  for (const Flag& f : {Flag{"HSE", 1u << 16, 1u << 17, board_.machine().hse_startup_us},
                        Flag{"PLL", 1u << 24, 1u << 25, board_.machine().pll_lock_us}}) {
    const long on = o.First("RCC", "CR", true, f.enable, f.enable);
    ASSERT_GE(on, 0) << f.what;
    const long not_yet = o.First("RCC", "CR", false, f.ready, 0, static_cast<size_t>(on));
    const long ready = o.First("RCC", "CR", false, f.ready, f.ready, static_cast<size_t>(on));
    ASSERT_GE(not_yet, 0) << f.what << ": the wait saw the flag clear first";
    ASSERT_GT(ready, not_yet) << f.what;
    const uint64_t delay =
        all[static_cast<size_t>(ready)].cycle - all[static_cast<size_t>(on)].cycle;
    EXPECT_GE(delay, 16 * f.delay_us) << f.what << " (estimated cycles)";
    EXPECT_LT(delay, 16 * f.delay_us + 100) << f.what << ": one poll after it rose";
  }
}

TEST_F(Firmware, SystemCoreClockIsSetOnlyAfterSwsShowsThePll) {
  ASSERT_EQ(board_.RunToFunction("SystemClock_Config", kBootBudget), StopReason::kReachedPc);
  ASSERT_EQ(Variable("SystemCoreClock"), kHsiHz);
  // One translated block at a time until the variable changes.
  size_t accesses_when_set = 0;
  for (int step = 0; step < 1'000'000 && accesses_when_set == 0; ++step) {
    ASSERT_EQ(board_.RunForCycles(1), StopReason::kCycleLimit) << ProblemsText(board_);
    if (Variable("SystemCoreClock") != kHsiHz) accesses_when_set = board_.trace().All().size();
  }
  ASSERT_NE(accesses_when_set, 0u) << "SystemCoreClock never changed";
  EXPECT_EQ(Variable("SystemCoreClock"), kSysclkHz);
  const Order o{board_.trace()};
  const long sws_pll = o.First("RCC", "CFGR", false, 0xC, 0x8);
  ASSERT_GE(sws_pll, 0) << "set before the switch status showed the PLL";
  EXPECT_LT(static_cast<size_t>(sws_pll), accesses_when_set);
}

TEST_F(Firmware, EveryTracedAccessNamesTheLoadOrStoreThatMadeIt) {
  RunToMainLoop();
  board_.RunForCycles(20 * clocks::kCyclesPerSample);  // some samples too: their accesses use other base registers
  size_t checked = 0;
  for (const Access& a : board_.trace().All()) {
    uint16_t hw[2] = {};
    ASSERT_TRUE(board_.cpu().ReadMemory(a.pc, hw, 4));
    const Op in = Decode(a.pc, hw[0], hw[1]);
    EXPECT_TRUE(a.write ? in.is_store : in.is_load)
        << std::hex << a.pc << " in " << board_.FunctionOf(a) << " for " << a.peripheral << "."
        << a.name;
    ++checked;
  }
  EXPECT_GT(checked, 300u);
}

TEST_F(Firmware, TableIsCompleteBeforeTheInterruptSourceAndTheTimer) {
  ASSERT_EQ(board_.RunToReturnOf("LockIn_BuildTable", kBootBudget), StopReason::kReachedPc);
  const uint64_t built = board_.Cycles();
  EXPECT_EQ(Variable("ptrTable"), 4096u);
  const uint32_t table = *board_.image().Address("Table");
  EXPECT_EQ(static_cast<int32_t>(board_.cpu().ReadWord(table + 4 * 3072).value()), -1850);
  const Order o{board_.trace()};
  EXPECT_LT(o.First("ADC1", "CR1", true, 1u << 5, 1u << 5), 0) << "EOCIE not yet set";
  RunToMainLoop();
  const auto& all = board_.trace().All();
  const long eocie = o.First("ADC1", "CR1", true, 1u << 5, 1u << 5);
  const long cen = o.First("TIM5", "CR1", true, 1, 1);
  ASSERT_GE(eocie, 0);
  EXPECT_GT(all[eocie].cycle, built);
  EXPECT_GT(all[cen].cycle, built);
}

// Every bus clock enable of the start-up (two in main, six in MX_GPIO_Init,
// two in each of the ADC and DAC set-ups, one for TIM5; GPIOA's clock is
// opened again by each set-up that configures a PA pin) is a read-modify-
// write that clears nothing, followed at once by a read of the same
// register, so the block is clocked by the time the call returns.
TEST_F(Firmware, EveryBusClockEnableReadsItsRegisterBack) {
  RunToMainLoop();
  const auto& all = board_.trace().All();
  int enables = 0;
  for (size_t i = 1; i + 2 < all.size(); ++i) {
    const Access& write = all[i];
    const std::string name = write.name;
    if (!write.write || std::string(write.peripheral) != "RCC" ||
        (name != "AHB1ENR" && name != "APB1ENR" && name != "APB2ENR")) {
      continue;
    }
    ++enables;
    SCOPED_TRACE(name + " in " + board_.FunctionOf(write));
    const Access& before = all[i - 1];
    const Access& after = all[i + 1];
    EXPECT_TRUE(!before.write && before.address == write.address) << "read, then write";
    EXPECT_EQ(write.value & before.value, before.value) << "no enable bit cleared";
    EXPECT_TRUE(!after.write && after.address == write.address) << "read back at once";
    EXPECT_EQ(after.value, write.value);
    // Not merely the read of the next enable's read-modify-write.
    EXPECT_FALSE(all[i + 2].write && all[i + 2].address == write.address);
  }
  EXPECT_EQ(enables, 15);
}

// The timer's set-up in the order its effects depend on: period and
// prescaler, then one update event, all before the compare preload is
// switched on and the compare value written (so the event loads no compare
// value); the channel switched off before its mode changes, and its CCER
// state written after the compare value.
TEST_F(Firmware, TimerSetUpOrderOnTheTrace) {
  ASSERT_EQ(board_.RunToReturnOf("MX_TIM5_Init", kBootBudget), StopReason::kReachedPc);
  const Order o{board_.trace()};
  const long arr = o.First("TIM5", "ARR", true, 0xFFFFFFFF, published::kTim5Autoreload);
  const long psc = o.First("TIM5", "PSC", true, 0xFFFF, 0);
  const long update = o.First("TIM5", "EGR", true, 0xFFFFFFFF, 1);
  const long preload = o.First("TIM5", "CCMR1", true, 1u << 3, 1u << 3);
  const long compare = o.First("TIM5", "CCR1", true, 0xFFFFFFFF, 1);
  const long channel_off = o.First("TIM5", "CCER", true, 1, 0);
  const long pwm_mode = o.First("TIM5", "CCMR1", true, 0x73, 0x60);
  ASSERT_TRUE(arr >= 0 && psc >= 0 && update >= 0 && preload >= 0 && compare >= 0 &&
              channel_off >= 0 && pwm_mode >= 0);
  EXPECT_LT(arr, psc);
  EXPECT_LT(psc, update);
  EXPECT_LT(update, preload);
  EXPECT_LT(update, compare);
  EXPECT_EQ(o.Last("TIM5", "EGR", true), update) << "one update event";
  EXPECT_LT(channel_off, pwm_mode);
  EXPECT_LT(compare, o.Last("TIM5", "CCER", true));
}

TEST_F(Firmware, ImageRunsNoFpInstructionBeforeSystemInitOpensTheFpu) {
  // The board faults on any FP instruction while CPACR is closed (see the
  // core tests); booting without a fault shows the image has none.
  RunToMainLoop();
  EXPECT_EQ(board_.nvic().Cfsr(), 0u);
  EXPECT_EQ(board_.nvic().Hfsr(), 0u);
  for (const ExceptionPass& p : board_.cpu().ExceptionPasses()) {
    EXPECT_NE(p.exception, kExcHardFault);
  }
}

TEST_F(Firmware, StackDepthAndBootTimePrinted) {
  uint64_t first_trigger = 0;
  board_.machine().on_adc_trigger.Add([&](uint64_t cycle) {
    if (first_trigger == 0) first_trigger = cycle;
  });
  ASSERT_EQ(board_.Run(RunLimits{kBootBudget, 0, [&] { return first_trigger != 0; }}),
            StopReason::kPredicate)
      << ProblemsText(board_);
  const uint32_t depth = board_.StackDepth();
  std::printf("deepest main-stack use over start-up: %u bytes (reserve 0x400 = 1024)\n", depth);
  std::printf("boot, reset to the first trigger: %llu cycles, %.3f ms (estimates from the "
              "board's cycle model)\n",
              static_cast<unsigned long long>(first_trigger),
              1e3 * board_.SecondsAt(first_trigger));
  EXPECT_GT(depth, 0u);
  EXPECT_LT(depth, 0x400u);
  EXPECT_GT(first_trigger, 0u);
}

class FirmwareWithoutCrystal : public Firmware {
 protected:
  FirmwareWithoutCrystal() : Firmware(BoardOptions{.hse_starts = false}) {}
};

TEST_F(FirmwareWithoutCrystal, WaitsForHseForeverAndSetsNothingUp) {
  EXPECT_EQ(board_.RunForCycles(160'000'000), StopReason::kCycleLimit);  // 10 s at 16 MHz
  EXPECT_EQ(std::string(board_.FunctionAt(board_.cpu().Pc())), "SystemClock_Config");
  EXPECT_EQ(Reg(kRcc + 0x00) & (1u << 17), 0u);
  // In the HSE wait: its last accesses are reads of RCC CR after HSEON.
  ASSERT_FALSE(board_.trace().All().empty());
  const Access& last = board_.trace().All().back();
  EXPECT_TRUE(!last.write && std::string(last.peripheral) == "RCC" &&
              std::string(last.name) == "CR" && (last.value & (1u << 16)) != 0)
      << last.peripheral << "." << last.name;
  EXPECT_EQ(Reg(kRcc + 0x08) & 0xC, 0u) << "still on HSI";
  EXPECT_EQ(board_.machine().clocks.HclkHz(), kHsiHz);
  EXPECT_EQ(Variable("SystemCoreClock"), kHsiHz);
  for (const Access& a : board_.trace().All()) {
    const std::string p = a.peripheral;
    EXPECT_TRUE(p == "RCC" || p == "FLASH" || p == "PWR" || p == "SCS") << p << "." << a.name;
  }
  EXPECT_EQ(Reg(kRcc + 0x30) & 0x9F, 0u) << "no GPIO clock";
  EXPECT_EQ(Reg(kTim5), 0u);
  EXPECT_TRUE(board_.Problems().empty()) << ProblemsText(board_);
}

TEST_F(Firmware, InvalidAccessEndsInHardFaultHandler) {
  RunToMainLoop();
  // Inject a load from an address with no memory behind it.
  const uint32_t scratch = 0x2001F000;
  const uint16_t code[] = {0x4801, 0x6800, 0xE7FE, 0xBF00, 0x0000, 0x6000};  // ldr r0,=0x60000000; ldr r0,[r0]; b .
  board_.cpu().WriteMemory(scratch, code, sizeof code);
  board_.cpu().SetReg(UC_ARM_REG_PC, scratch);
  ASSERT_EQ(board_.RunToFunction("HardFault_Handler", 1'000'000), StopReason::kReachedPc);
  EXPECT_NE(board_.nvic().Hfsr() & kHfsrForced, 0u);
  EXPECT_NE(board_.nvic().Cfsr() & kCfsrPreciseBusError, 0u);
  // The access, then the fault it raised (after the start-up's clock-off
  // warnings).
  std::vector<Problem> faults;
  for (const Problem& p : board_.Problems()) {
    if (p.kind != Problem::Kind::kClockOff) faults.push_back(p);
  }
  ASSERT_EQ(faults.size(), 2u) << ProblemsText(board_);
  const Problem& access = faults[0];
  EXPECT_EQ(access.kind, Problem::Kind::kInvalidAccess);
  EXPECT_EQ(access.address, 0x60000000u);
  EXPECT_EQ(access.pc, scratch + 2);
  const Problem& fault = faults[1];
  EXPECT_EQ(fault.kind, Problem::Kind::kFault);
  EXPECT_EQ(fault.pc, scratch + 2);
  EXPECT_EQ(fault.what, "BusFault (PRECISERR, BFARVALID), taken as HardFault");
  // It stays there; MemManage, BusFault and UsageFault stay disabled.
  board_.RunForCycles(100000);
  EXPECT_EQ(std::string(board_.FunctionAt(board_.cpu().Pc())), "HardFault_Handler");
}

TEST_F(Firmware, ErrorHookReturnsAtOnceAndTouchesNothing) {
  RunToMainLoop();
  const std::optional<uint32_t> hook = board_.image().Address("Error_Handler");
  ASSERT_TRUE(hook) << "the image keeps its error hook";
  // Call it from a scratch stub that spins at the return address.
  const uint32_t stub = 0x2001F000;
  const uint16_t spin[] = {0xE7FE, 0xBF00};  // b .
  board_.cpu().WriteMemory(stub, spin, sizeof spin);
  std::vector<uint32_t> before;
  for (int reg = UC_ARM_REG_R0; reg <= UC_ARM_REG_R12; ++reg) before.push_back(board_.cpu().Reg(reg));
  const uint32_t sp = board_.cpu().Reg(UC_ARM_REG_SP);
  const uint64_t accesses = board_.trace().Total();
  board_.cpu().SetReg(UC_ARM_REG_LR, stub | 1);
  board_.cpu().SetReg(UC_ARM_REG_PC, *hook);

  ASSERT_EQ(board_.RunToAddress(stub, 200), StopReason::kReachedPc);
  EXPECT_EQ(board_.trace().Total(), accesses) << "no register touched";
  EXPECT_EQ(board_.cpu().Reg(UC_ARM_REG_SP), sp);
  for (int reg = UC_ARM_REG_R0; reg <= UC_ARM_REG_R12; ++reg) {
    EXPECT_EQ(board_.cpu().Reg(reg), before[reg - UC_ARM_REG_R0]) << "r" << reg - UC_ARM_REG_R0;
  }
}

TEST_F(Firmware, PendedSystemExceptionsReturnAndSamplingGoesOn) {
  RunToMainLoop();
  board_.RunForCycles(clocks::kCyclesPerSample * 20);
  for (int exception : {kExcNmi, kExcSvcall, kExcPendSv}) {
    board_.cpu().ClearExceptionPasses();
    board_.nvic().Pend(exception);
    board_.RunForCycles(clocks::kCyclesPerSample * 10);
    int taken = 0, samples = 0;
    for (const ExceptionPass& p : board_.cpu().ExceptionPasses()) {
      if (p.exception == exception && p.return_cycle != 0) ++taken;
      if (p.exception == 16 + kAdcIrq && p.return_cycle != 0) ++samples;
    }
    EXPECT_EQ(taken, 1) << "exception " << exception;
    EXPECT_GE(samples, 9) << "sampling after exception " << exception;
    // The run may stop just as a sample's interrupt is taken; a pass is far
    // shorter than 2000 cycles and the next one is a sample period away.
    if (board_.cpu().CurrentException() == 16 + kAdcIrq) board_.RunForCycles(2000);
    EXPECT_EQ(board_.nvic().ActiveCount(), 0);
  }
  ExpectOnlyExpectedProblems(board_);
}

}  // namespace
}  // namespace lockin::board
