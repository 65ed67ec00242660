# The firmware image `lockin` and its literal-steps twin `lockin-literal`,
# cross-built from the same sources. Included by Core/CMakeLists.txt when
# cross-compiling.
enable_language(ASM)

# Device selection and oscillator frequencies, for every target of the build.
add_compile_definitions(STM32F407xx USE_FULL_LL_DRIVER HSE_VALUE=8000000 HSI_VALUE=16000000)

# The instrument's settings, chosen when the build is configured:
#   cmake --preset firmware -B build/NAME -DLOCKIN_REFERENCE_HZ=1000 ...
# With none set, the image is the default one, byte for byte. Otherwise the
# designer (Core/Inc/instrument_design.h), built here for the host, checks
# them: a refusal stops the configure step with its one line, an accepted
# configuration prints its realised figures and writes the header the
# firmware designs itself from.
set(LOCKIN_INSTRUMENT_SETTINGS
  LOCKIN_REFERENCE_HZ LOCKIN_SAMPLE_HZ LOCKIN_TIME_CONSTANT_S LOCKIN_SLOPE_DB_OCT
  LOCKIN_FILTER LOCKIN_CUTOFF_HZ LOCKIN_FILTER_ORDER)
set(LOCKIN_REFERENCE_HZ "" CACHE STRING "Reference frequency in Hz (empty: the default)")
set(LOCKIN_SAMPLE_HZ "" CACHE STRING "Sample rate in Hz, realised as the nearest TIM5 period")
set(LOCKIN_TIME_CONSTANT_S "" CACHE STRING "Low-pass time constant in s (RC sections)")
set(LOCKIN_SLOPE_DB_OCT "" CACHE STRING "Low-pass slope: 6, 12, 18 or 24 dB/oct")
set(LOCKIN_FILTER "" CACHE STRING "Low-pass kind: butterworth, time-constant or default")
set(LOCKIN_CUTOFF_HZ "" CACHE STRING "Butterworth -3 dB frequency in Hz")
set(LOCKIN_FILTER_ORDER "" CACHE STRING "Butterworth order, 1 to 8")
set(LOCKIN_CONFIGURED OFF)
set(lockin_setting_args)
foreach(setting IN LISTS LOCKIN_INSTRUMENT_SETTINGS)
  if(NOT "${${setting}}" STREQUAL "")
    set(LOCKIN_CONFIGURED ON)
    list(APPEND lockin_setting_args "${setting}=${${setting}}")
  endif()
endforeach()
if(LOCKIN_CONFIGURED)
  find_program(LOCKIN_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
  set(check "${CMAKE_BINARY_DIR}/instrument-check")
  execute_process(
    COMMAND "${LOCKIN_HOST_CXX}" -std=c++20 -O1 -ffp-contract=off
            "-I${CMAKE_CURRENT_SOURCE_DIR}/Inc" "-I${CMAKE_CURRENT_SOURCE_DIR}/Src"
            "${PROJECT_SOURCE_DIR}/sim/design/instrument_check.cpp"
            "${PROJECT_SOURCE_DIR}/sim/design/settings_text.cpp" -o "${check}"
    RESULT_VARIABLE built ERROR_VARIABLE build_errors)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "the instrument check did not build:\n${build_errors}")
  endif()
  set(LOCKIN_SETTINGS_DIR "${CMAKE_BINARY_DIR}/instrument")
  file(MAKE_DIRECTORY "${LOCKIN_SETTINGS_DIR}")
  execute_process(
    COMMAND "${check}" "${LOCKIN_SETTINGS_DIR}/instrument_settings.h" ${lockin_setting_args}
    RESULT_VARIABLE accepted OUTPUT_VARIABLE figures ERROR_VARIABLE complaint
    ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT accepted EQUAL 0)
    message(FATAL_ERROR "${complaint}")
  endif()
  if(NOT complaint STREQUAL "")
    message(WARNING "${complaint}")
  endif()
  message(STATUS "Configured instrument:\n${figures}")
  # For the images below and for the signal chain, made before this file.
  add_compile_definitions(LOCKIN_CONFIGURED)
  include_directories("${LOCKIN_SETTINGS_DIR}")
  foreach(chain signal_chain signal_chain_literal)
    target_compile_definitions(${chain} PRIVATE LOCKIN_CONFIGURED)
    target_include_directories(${chain} PRIVATE Inc "${LOCKIN_SETTINGS_DIR}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/Inc/instrument_design.h"
    "${PROJECT_SOURCE_DIR}/sim/design/settings_text.cpp")
endif()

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
if(LOCKIN_CONFIGURED)
  list(APPEND LOCKIN_CHAIN_STATE Z0 Z90 LockIn_Configuration)
endif()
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
