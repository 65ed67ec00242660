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
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
    LINK_DEPENDS "${LOCKIN_LINKER_SCRIPT}")
  target_link_options(${name} PRIVATE
    "-T${LOCKIN_LINKER_SCRIPT}"
    "-Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map,--cref"
    "-Wl,--print-memory-usage")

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

lockin_firmware_image(lockin signal_chain BIN HEX)
# Reference for benchmarks: the signal chain's steps as first written.
lockin_firmware_image(lockin-literal signal_chain_literal)
