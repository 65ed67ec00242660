# Configures a firmware build with SETTINGS and expects the configure step
# to fail with LINE in its message, and the same build without the settings
# to configure (the positive control).
file(REMOVE_RECURSE "${BINARY}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BINARY}" -G Ninja
          "--toolchain=${SOURCE}/cmake/arm-none-eabi.cmake" ${SETTINGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the configure step accepted ${SETTINGS}")
endif()
string(FIND "${err}" "${LINE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the configure step's message lacks '${LINE}':\n${err}")
endif()
file(REMOVE_RECURSE "${BINARY}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${BINARY}" -G Ninja
          "--toolchain=${SOURCE}/cmake/arm-none-eabi.cmake" -DLOCKIN_REFERENCE_HZ=1000
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${BINARY}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a sound configuration was refused:\n${err}")
endif()
