/* A small image that exercises the board's core model: faults, system
   exceptions, priorities and the FP context. The test selects a scenario by
   writing `scenario` (left alone by the start-up code) after reset; handlers
   append codes to `event_log`. */
#include <stdint.h>

#define REG(a) (*(volatile uint32_t*)(a))
#define SCB_ICSR REG(0xE000ED04)
#define SCB_VTOR REG(0xE000ED08)
#define SCB_AIRCR REG(0xE000ED0C)
#define SCB_SHCSR REG(0xE000ED24)
#define SCB_CPACR REG(0xE000ED88)
#define NVIC_ISER0 REG(0xE000E100)
#define NVIC_ISPR0 REG(0xE000E200)
#define NVIC_IPR(n) (*(volatile uint8_t*)(0xE000E400 + (n)))

__attribute__((section(".noinit"))) volatile uint32_t scenario;
volatile uint32_t event_log[16];
volatile uint32_t event_count;
volatile uint32_t result;
volatile float fp_values[16];
volatile uint32_t irq1_icsr; /* ICSR as interrupt 1's handler sees it */

extern uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;

static void log_event(uint32_t code) {
  if (event_count < 16) event_log[event_count] = code;
  event_count++;
}

__attribute__((noinline)) void finished(void) { for (;;) {} }
void HardFault_Handler(void) { for (;;) {} }
void BusFault_Handler(void) { for (;;) {} }
void Default_Handler(void) { for (;;) {} }
void NMI_Handler(void) { log_event(2); }
void SVC_Handler(void) { log_event(11); }
void PendSV_Handler(void) {
  log_event(14);
  if (scenario == 7) {
    /* Clobber every caller-saved FP register; the extended frame must bring
       the thread's values back. */
    __asm volatile(
        "vmov.f32 s0, #-1.0\n vmov.f32 s1, #-1.0\n vmov.f32 s2, #-1.0\n vmov.f32 s3, #-1.0\n"
        "vmov.f32 s4, #-1.0\n vmov.f32 s5, #-1.0\n vmov.f32 s6, #-1.0\n vmov.f32 s7, #-1.0\n"
        "vmov.f32 s8, #-1.0\n vmov.f32 s9, #-1.0\n vmov.f32 s10, #-1.0\n vmov.f32 s11, #-1.0\n"
        "vmov.f32 s12, #-1.0\n vmov.f32 s13, #-1.0\n vmov.f32 s14, #-1.0\n vmov.f32 s15, #-1.0\n" ::
            : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
              "s13", "s14", "s15");
  }
}
void IRQ0_Handler(void) {
  log_event(16);
  NVIC_ISPR0 = 1u << 1; /* pend the higher-priority interrupt 1 */
  log_event(17);
}
void IRQ1_Handler(void) {
  irq1_icsr = SCB_ICSR;
  log_event(18);
}

void Reset_Handler(void);

__attribute__((section(".isr_vector"), used)) void (*const vectors[16 + 2])(void) = {
    (void (*)(void))&_estack, Reset_Handler, NMI_Handler, HardFault_Handler, Default_Handler,
    BusFault_Handler, Default_Handler, 0, 0, 0, 0, SVC_Handler, Default_Handler, 0,
    PendSV_Handler, Default_Handler, IRQ0_Handler, IRQ1_Handler,
};

/* An FP instruction with CPACR still closed. */
__attribute__((noinline)) void fp_while_closed(void) {
  __asm volatile("movs r0, #1\n vmov s0, r0\n" ::: "r0", "s0");
}

/* Runs to `it_block_middle`, where the test pends NMI; the IT block must
   finish with the condition it started with. */
__attribute__((noinline, naked)) uint32_t it_block(uint32_t x __attribute__((unused))) {
  __asm volatile(
      "cmp r0, #5\n"
      "ite eq\n"
      "moveq r0, #100\n"
      ".global it_block_middle\n"
      "it_block_middle:\n"
      "movne r0, #200\n"
      "bx lr\n");
}

static void open_fpu(void) { SCB_CPACR |= 0x00F00000u; }

static void priorities(uint32_t prigroup) {
  SCB_AIRCR = 0x05FA0000u | (prigroup << 8);
  NVIC_IPR(0) = 0x80;
  NVIC_IPR(1) = 0x00;
  NVIC_ISER0 = 3;
  NVIC_ISPR0 = 1; /* interrupt 0 first; its handler pends 1 */
  __asm volatile("dsb\n isb\n");
}

void Reset_Handler(void) {
  uint32_t* src = &_sidata;
  for (uint32_t* dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  for (uint32_t* dst = &_sbss; dst < &_ebss;) *dst++ = 0;
  SCB_VTOR = 0x08000000u;
  switch (scenario) {
    case 1: fp_while_closed(); break;
    case 2: result = REG(0x60000000); break;
    case 3: __asm volatile(".short 0xde00"); break; /* UDF */
    case 4: REG(0x08000100) = 1; break;
    case 5: __asm volatile("svc #0"); log_event(1); break;
    case 6:
      SCB_ICSR = 1u << 28; /* PendSV */
      log_event(1);
      SCB_ICSR = 1u << 31; /* NMI */
      log_event(1);
      break;
    case 7: {
      open_fpu();
      __asm volatile(
          "vmov.f32 s0, #1.0\n vmov.f32 s1, #2.0\n vmov.f32 s2, #3.0\n vmov.f32 s3, #4.0\n"
          "vmov.f32 s4, #5.0\n vmov.f32 s5, #6.0\n vmov.f32 s6, #7.0\n vmov.f32 s7, #8.0\n"
          "vmov.f32 s8, #9.0\n vmov.f32 s9, #10.0\n vmov.f32 s10, #11.0\n vmov.f32 s11, #12.0\n"
          "vmov.f32 s12, #13.0\n vmov.f32 s13, #14.0\n vmov.f32 s14, #15.0\n vmov.f32 s15, #16.0\n"
          "ldr r0, =0xE000ED04\n mov r1, #0x10000000\n str r1, [r0]\n dsb\n isb\n"
          "ldr r0, =fp_values\n vstmia r0, {s0-s15}\n" ::
              : "r0", "r1", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10",
                "s11", "s12", "s13", "s14", "s15", "memory");
      break;
    }
    case 8: result = it_block(5); break;
    case 9: priorities(7); break;
    case 10: priorities(3); break;
    case 11:
      SCB_SHCSR = 1u << 17; /* BusFault enabled: no escalation */
      result = REG(0x60000000);
      break;
    default: break;
  }
  finished();
}
