# Adds every immediate sub-folder of DIR that has a CMakeLists.txt, so that
# new tools, tests and benchmarks join the build by existing.
function(lockin_add_children dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# Where host tests and tools look for the firmware image built by the
# firmware preset.
set(LOCKIN_FIRMWARE_DIR "${CMAKE_SOURCE_DIR}/build/firmware" CACHE PATH
    "Folder holding lockin.elf from the firmware build")
# ... and the configured images of tests/instrument/configurations.txt, one
# folder each (scripts/test builds them).
set(LOCKIN_INSTRUMENT_DIR "${CMAKE_SOURCE_DIR}/build/instrument" CACHE PATH
    "Folder holding the configured images the tests read")

# Finds the Arm tools a test folder builds or reads its images with
# (gcc, objdump, strip, ...) as LOCKIN_ARM_<TOOL>. The host build must
# configure without the cross toolchain: when a tool is missing, ${found}
# is false and a warning says which tests are left out.
function(lockin_find_arm_tools found what)
  set(${found} TRUE PARENT_SCOPE)
  foreach(tool IN LISTS ARGN)
    string(TOUPPER ${tool} name)
    find_program(LOCKIN_ARM_${name} arm-none-eabi-${tool})
    if(NOT LOCKIN_ARM_${name})
      message(WARNING "arm-none-eabi-${tool} not found: ${what} are not built "
                      "(scripts/bootstrap installs the Arm toolchain)")
      set(${found} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The environment (KEY=VALUE items) a Python interpreter needs to import a
# module built in this build: under the sanitizers the module is instrumented
# but the interpreter is not, so the runtimes are loaded first, ahead of the
# interpreter's own libraries, and its deliberate leaks at exit are no
# finding of ours. Empty in other builds.
function(lockin_python_sanitizer_env out)
  set(env)
  if(CMAKE_CXX_FLAGS MATCHES "sanitize=address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(env "LD_PRELOAD=${asan_runtime}:${ubsan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set(${out} ${env} PARENT_SCOPE)
endfunction()
