# The firmware image `lockin` and its literal-steps twin `lockin-literal`,
# cross-built from the same sources. Included by Core/CMakeLists.txt when
# cross-compiling.
enable_language(ASM)

# Device selection and oscillator frequencies, for every target of the build.
add_compile_definitions(STM32F407xx USE_FULL_LL_DRIVER HSE_VALUE=8000000 HSI_VALUE=16000000)

set(LOCKIN_LINKER_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/Startup/STM32F407VGTX_FLASH.ld")

# NAME: the image (NAME.elf, NAME.map); CHAIN: the signal-chain library it
# links. Further arguments name extra outputs: BIN, HEX.
function(lockin_firmware_image name chain)
  add_executable(${name}
    Src/main.cpp
    Src/stm32f4xx_it.cpp
    Src/system_stm32f4xx.cpp
    Startup/startup_stm32f407vgtx.s)
  target_include_directories(${name} PRIVATE Inc Src)
  target_link_libraries(${name} PRIVATE ${chain} platform)
  set_target_properties(${name} PROPERTIES
    SUFFIX .elf
    INTERPROCEDURAL_OPTIMIZATION ON
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
    LINK_DEPENDS "${LOCKIN_LINKER_SCRIPT}")
  target_link_options(${name} PRIVATE
    "-T${LOCKIN_LINKER_SCRIPT}"
    "-Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map,--cref"
    "-Wl,--print-memory-usage"
    ${LOCKIN_KEEP_CHAIN_STATE}
    # The error hook is never called, yet it belongs in the image, where the
    # map and a debugger find it.
    "-Wl,--undefined=Error_Handler"
    ${LOCKIN_INTERRUPT_CODEGEN})

  set(outputs)
  if("BIN" IN_LIST ARGN)
    list(APPEND outputs COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}>
         "${CMAKE_BINARY_DIR}/${name}.bin")
  endif()
  if("HEX" IN_LIST ARGN)
    list(APPEND outputs COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}>
         "${CMAKE_BINARY_DIR}/${name}.hex")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    ${outputs}
    COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:${name}>
    COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()

# The interrupt and the signal chain are optimised together at link time, so
# that the per-sample step is inlined into ADC_IRQHandler: no call, and its
# result stays in registers instead of going through memory. The rest of
# the image links as compiled, with every set-up function in place.
set_target_properties(signal_chain signal_chain_literal PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
set_source_files_properties(Src/main.cpp Src/system_stm32f4xx.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)

# The signal chain's state stays what the layout and a debugger expect:
# named globals in .data and .bss, every one read and written where the
# code says. Marked as referenced from outside, link-time optimisation can
# neither fold the never-written coefficients into constants nor drop the
# never-reread ring X2.
set(LOCKIN_CHAIN_STATE Table ptrTable X1 X2 k Y0 Y90 FY0 FY90 a b)
list(TRANSFORM LOCKIN_CHAIN_STATE PREPEND "-Wl,--undefined=" OUTPUT_VARIABLE LOCKIN_KEEP_CHAIN_STATE)

# Code generation of the link-time optimised part:
# - the numeric rules, as for every compiled object;
# - the chain's state in one section, so the interrupt reaches all of it
#   from one anchor address;
# - addresses and constants built with MOVW/MOVT instead of literal-pool
#   loads: from flash at five wait states without prefetch, a data read
#   costs more than the two instructions.
set(LOCKIN_INTERRUPT_CODEGEN -ffp-contract=off -fno-data-sections -fsection-anchors -mslow-flash-data)

lockin_firmware_image(lockin signal_chain BIN HEX)
# Reference for benchmarks: the signal chain's steps as first written.
lockin_firmware_image(lockin-literal signal_chain_literal)
