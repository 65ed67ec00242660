/* Tiny images, one per -D option, each showing one thing the core does:
   vectors without the Thumb bit, the sleep of WFE and WFI, masked windows,
   YIELD, fetches from execute-never regions, a fault handler that returns
   into its fault, waiting loops for the idle skipper, flash read through a
   pointer.
   Linked with core.ld; nothing runs before Reset_Handler, so it zeroes the
   variables itself (the board paints RAM at reset). */
  .syntax unified
  .cpu cortex-m4
  .thumb

  .equ SCB_SCR, 0xE000ED10
  .equ SCB_SHPR3, 0xE000ED20
  .equ SCB_SHCSR, 0xE000ED24
  .equ SYST_CSR, 0xE000E010
  .equ SYST_RVR, 0xE000E014
  .equ SYST_CVR, 0xE000E018
  .equ TICK_CYCLES, 4000          /* at the reset clock, HSI 16 MHz: 250 us */
  .equ RCC_AHB1ENR, 0x40023830
  .equ GPIOA_ODR, 0x40020014
  .equ FLASH_ACR, 0x40023C00
  .equ POINTER_WAIT_LOOPS, 1000   /* about 4000 cycles */

  .section .isr_vector, "a"
  .word _estack
#ifdef EVEN_RESET
  .word reset_even                /* bit 0 clear */
#else
  .word Reset_Handler
#endif
  .word NMI_Handler
#ifdef EVEN_HARDFAULT
  .word hardfault_even
#else
  .word HardFault_Handler
#endif
  .word MemManage_Handler
  .word BusFault_Handler
  .word UsageFault_Handler
  .word 0, 0, 0, 0
#ifdef EVEN_SVC
  .word svc_even
#else
  .word SVC_Handler
#endif
  .word 0, 0
  .word PendSV_Handler
  .word SysTick_Handler

  .bss
  .align 2
  .global ticks, passes
ticks: .space 4                   /* SysTick interrupts taken */
passes: .space 4                  /* passes of the waiting loop */
#ifdef IDLE_SEEN
  .global seen
seen: .space 4                    /* what the waiting loop held at each tick */
#endif
#ifdef MASK_WINDOWS
masked: .space 4                  /* nonzero while the thread masks SysTick */
#endif
#ifdef FLASH_POINTER
pointer: .space 4                 /* where the flash table is */
#endif

  .text
  .macro FUNCTION name
  .global \name
  .type \name, %function
  .thumb_func
\name:
  .endm
  .macro END name
  .size \name, . - \name
  .endm

/* The image's work is done: it waits here. */
FUNCTION finished
  b finished
  END finished

/* Fault handlers loop: the place a test finds the core in. */
FUNCTION HardFault_Handler
hardfault_even:
#ifdef HANDLER_RETURNS
  bx lr                           /* back to the faulting instruction */
#else
  b HardFault_Handler
#endif
  END HardFault_Handler
FUNCTION MemManage_Handler
  b MemManage_Handler
  END MemManage_Handler
FUNCTION BusFault_Handler
  b BusFault_Handler
  END BusFault_Handler
FUNCTION UsageFault_Handler
  b UsageFault_Handler
  END UsageFault_Handler
FUNCTION NMI_Handler
  bx lr
  END NMI_Handler
FUNCTION PendSV_Handler
  bx lr
  END PendSV_Handler
FUNCTION SVC_Handler
svc_even:
  bx lr
  END SVC_Handler
FUNCTION SysTick_Handler
#ifdef MASK_WINDOWS
  ldr r0, =masked
  ldr r1, [r0]
  cbz r1, 1f
  udf #0                          /* taken while masked */
1:
#endif
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
#ifdef IDLE_SEEN
  /* seen = (seen * 31 + r) for the interrupted loop's stacked r2, r3 and
     xPSR and its r4: any tick that finds the loop other than it would be
     shows. */
  .macro MIX offset
  lsls r2, r1, #5
  subs r1, r2, r1
  ldr r2, [sp, #\offset]
  adds r1, r2
  .endm
  ldr r0, =seen
  ldr r1, [r0]
  MIX 8
  MIX 12
  MIX 28
  lsls r2, r1, #5
  subs r1, r2, r1
  adds r1, r4
  str r1, [r0]
#endif
#ifdef IDLE_TOGGLE
  ldr r0, =GPIOA_ODR              /* PA0 toggles at each tick */
  ldr r1, [r0]
  movs r2, #1
  eors r1, r2
  str r1, [r0]
#endif
  bx lr
  END SysTick_Handler

/* SysTick interrupt every TICK_CYCLES core cycles. */
FUNCTION start_systick
  ldr r0, =SYST_RVR
  ldr r1, =TICK_CYCLES - 1
  str r1, [r0]
  ldr r0, =SYST_CVR
  movs r1, #0
  str r1, [r0]
  ldr r0, =SYST_CSR
  movs r1, #7                     /* enable, interrupt, core clock */
  str r1, [r0]
  bx lr
  END start_systick

FUNCTION Reset_Handler
reset_even:
  ldr r0, =ticks
  movs r1, #0
  str r1, [r0]
  ldr r0, =passes
  str r1, [r0]
#ifdef IDLE_SEEN
  ldr r0, =seen
  str r1, [r0]
#endif

#if defined(WFE)
  sev
  wfe.w                           /* the event register is set: at once */
  bl start_systick
  /* Each interrupt's entry and return set the event register again, so
     after each tick one WFE completes at once and the next sleeps. */
wfe_loop:
  ldr r0, =ticks
  ldr r1, [r0]
  cmp r1, #3
  bhs finished
  ldr r0, =passes
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  wfe
  b wfe_loop
#elif defined(WFE_SEVONPEND)
  cpsid i                         /* SysTick pends but is not taken */
  ldr r0, =SCB_SCR
  movs r1, #0x10                  /* SEVONPEND */
  str r1, [r0]
  bl start_systick
  wfe                             /* woken by the pending SysTick */
  b finished
#elif defined(WFE_MASKED)
  cpsid i                         /* without SEVONPEND: no wake-up event */
  bl start_systick
  .global asleep
asleep:
  wfe
  b finished
#elif defined(WFI)
  bl start_systick
wfi_loop:
  ldr r0, =ticks
  ldr r1, [r0]
  cmp r1, #3
  bhs finished
  ldr r0, =passes
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  wfi
  b wfi_loop
#elif defined(MASK_WINDOWS)
  /* Windows masked by CPSID, then by BASEPRI over SysTick's priority, then
     by CPSID again, each longer than a tick period: the tick pends inside
     and is taken as the window closes (the handler faults if it comes
     inside). The ticks taken between the windows, unmasked, have the masks
     read just before the next window opens. */
  ldr r0, =SCB_SHPR3
  ldr r1, =0x80000000             /* SysTick at priority 0x80 */
  str r1, [r0]
  bl start_systick
  ldr r4, =masked
window_loop:
  ldr r0, =ticks
  ldr r1, [r0]
  cmp r1, #3
  bhs finished
  lsls r1, r1, #31                /* after an odd count of ticks: BASEPRI */
  bne basepri_window
  cpsid i
  movs r1, #1
  str r1, [r4]
  bl spin
  movs r1, #0
  str r1, [r4]
  cpsie i
  b window_closed
basepri_window:
  movs r1, #0x80
  msr basepri, r1
  movs r1, #1
  str r1, [r4]
  bl spin
  movs r1, #0
  str r1, [r4]
  msr basepri, r1
window_closed:
  ldr r0, =passes
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  b window_loop
spin:                             /* 1600 passes, at least 3 cycles each */
  ldr r2, =1600
spin_loop:
  subs r2, #1
  bne spin_loop
  bx lr
#elif defined(WFI_MASKED)
  cpsid i                         /* WFI still wakes; the interrupt waits */
  bl start_systick
  wfi
  b finished
#elif defined(IDLE_DEAD)
  /* r3 is written before it is read: dead at the loop head. The loop is
     entered at its second block, with r3 unlike what the first pass loads,
     and a tick taken at that block also leaves r3 unlike what the next
     pass loads. */
  bl start_systick
  ldr r0, =ticks
  movs r3, #7
  b idle_second
idle_loop:
  ldr r3, [r0]
  b idle_second
idle_second:
  b idle_loop
#elif defined(IDLE_LIVE)
  /* r2 and r3 are read before they are written: entered at its second
     block with r2 and r3 unlike the count, or after a tick taken there,
     the count takes three passes to reach r4 (the one pass run after a
     skip, before the tick, would hide a change of r3 alone). */
  bl start_systick
  ldr r0, =ticks
  movs r2, #7
  movs r3, #9
  b idle_second
idle_loop:
  mov r4, r3
  mov r3, r2
  ldr r2, [r0]
  b idle_second
idle_second:
  b idle_loop
#elif defined(IDLE_FLAGS)
  /* The branch reads the flags the previous pass's compare left: once the
     third tick is in, every pass counts in r2. */
  bl start_systick
  ldr r0, =ticks
  movs r2, #0
  cmp r2, #1                      /* carry clear */
idle_loop:
  ldr r3, [r0]
  bcc idle_compare
  adds r2, #1
idle_compare:
  cmp r3, #3
  b idle_loop
#elif defined(IDLE_IT)
  /* The write of r2 under IT happens only before the third tick: after it
     every pass counts in r2. */
  bl start_systick
  ldr r0, =ticks
idle_loop:
  ldr r1, [r0]
  cmp r1, #3
  it lo
  movlo r2, #0
  adds r2, #1
  b idle_loop
#elif defined(IDLE_PERIPH)
  /* Reads GPIOA.ODR, which each tick toggles: after a tick the loop is as
     it was two ticks before. Split, a tick may find it past the read, so
     that it comes back as it was with the old value while the register
     holds the new one; r4 keeps the value of the pass before (the one
     pass run after a skip, before the tick, would hide a stale r3). */
  ldr r0, =RCC_AHB1ENR
  movs r1, #1                     /* GPIOAEN */
  str r1, [r0]
  bl start_systick
  ldr r1, =GPIOA_ODR
idle_loop:
#ifdef IDLE_SPLIT
  mov r4, r3
#endif
  ldr r3, [r1]
#ifdef IDLE_SPLIT
  b idle_second
idle_second:
  nop
#endif
  b idle_loop
#elif defined(FLASH_POINTER)
  /* Reads a table in flash through a pointer kept in RAM, so that only the
     registers as the load runs tell where it reads: rounds of reads, each
     on a flash line of its own, with five wait states, and a long wait
     between rounds in which the read does not run. Beside it the same
     table read at an index shifted from a register as the block is entered
     (r3 << 4, and r7 = r3 << 6 shifted right, arithmetically, by 2): the
     block's entry tells those addresses. r4 sums what was read. */
  ldr r0, =FLASH_ACR
  movs r1, #5
  str r1, [r0]
  ldr r0, =pointer
  ldr r1, =table
  str r1, [r0]
  movs r4, #0
  movs r5, #3                     /* rounds */
pointer_round:
  movs r3, #0
  movs r7, #0
pointer_read:
  ldr r0, =pointer
  ldr r6, [r0]
  lsls r1, r3, #4
  ldr r2, [r6, r1]
  adds r4, r2
  ldr r0, =table
  ldr r2, [r0, r1]
  adds r4, r2
  asrs r1, r7, #2
  ldr r2, [r0, r1]
  adds r4, r2
  adds r3, #1
  lsls r7, r3, #6
  cmp r3, #4
  blo pointer_read
  ldr r2, =POINTER_WAIT_LOOPS
pointer_wait:
  subs r2, #1
  bne pointer_wait
  subs r5, #1
  bne pointer_round
  b finished
#elif defined(YIELD)
  yield
  yield.w
  b finished
#elif defined(FETCH_FROM)
#ifdef MEMMANAGE_ENABLED
  ldr r0, =SCB_SHCSR
  ldr r1, =1 << 16                /* MEMFAULTENA */
  str r1, [r0]
#endif
  ldr r0, =FETCH_FROM + 1         /* a Thumb address */
  bx r0
#elif defined(EVEN_SVC)
  svc #0
  b finished
#else
  /* EVEN_RESET, EVEN_HARDFAULT, HANDLER_RETURNS: an undefined instruction
     (for EVEN_RESET the core never gets this far). */
  .global faulting
faulting:
  udf #0
  b finished
#endif
  END Reset_Handler
  .ltorg
#ifdef FLASH_POINTER
  .align 4
  .global table
table:
  .word 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0
#endif
