# The default lockin.bin keeps the hash it had before the instrument could
# be configured; a configured image's differs.
set(expected d5c6d98b421f6548608e70b1edb59ac684fec00fabbb698bc3fbf5de2ca26496)
file(SHA256 "${DEFAULT}" actual)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "${DEFAULT} has sha256 ${actual}, not ${expected}")
endif()
file(SHA256 "${CONFIGURED}" configured)
if(configured STREQUAL expected)
  message(FATAL_ERROR "${CONFIGURED} is the default image")
endif()
