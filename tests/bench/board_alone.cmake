# Shows that the board library is the chip alone: run by ctest as
#   cmake -DNM=... -DBOARD_LIB=... -DBENCH_LIB=... -DBOARD_DEPS=... -DBENCH_DEPS=...
#         -DBOARD_DIR=... -DBENCH_DIR=... -P board_alone.cmake
# Each check has its positive control on the bench, which must show what the
# board must not.
cmake_minimum_required(VERSION 3.25)
set(failures "")

# 1. Link dependencies, as CMake resolves them (transitively).
string(REPLACE "," ";" BOARD_DEPS "${BOARD_DEPS}")
string(REPLACE "," ";" BENCH_DEPS "${BENCH_DEPS}")
set(rig_libraries lockin_analysis lockin_words lockin_capture lockin_detector lockin_bench
    signal_chain)
foreach(lib IN LISTS rig_libraries)
  if(lib IN_LIST BOARD_DEPS)
    list(APPEND failures "lockin_board links ${lib}")
  endif()
endforeach()
foreach(lib lockin_analysis lockin_words lockin_capture lockin_board)
  if(NOT lib IN_LIST BENCH_DEPS)
    list(APPEND failures "control: lockin_bench should link ${lib} (the dependency walk is broken)")
  endif()
endforeach()

# 2. Symbols the board's object code needs from elsewhere.
function(undefined_lockin_symbols archive out)
  execute_process(COMMAND ${NM} -C -u ${archive} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${archive}")
  endif()
  string(REGEX MATCHALL "lockin::(analysis|words|capture|bench)::[A-Za-z_]+" found "${text}")
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
undefined_lockin_symbols(${BOARD_LIB} board_needs)
if(board_needs)
  list(APPEND failures "lockin_board's code refers to ${board_needs}")
endif()
undefined_lockin_symbols(${BENCH_LIB} bench_needs)
if(NOT bench_needs)
  list(APPEND failures "control: lockin_bench's code should refer to the analysis or capture code")
endif()

# 3. The firmware's figures in the sources: the sample period, the DAC
# scale, the image's name.
function(files_knowing dir out)
  file(GLOB_RECURSE sources ${dir}/*.h ${dir}/*.cpp ${dir}/CMakeLists.txt)
  set(found "")
  foreach(f IN LISTS sources)
    file(READ ${f} text)
    if(text MATCHES "16802|15\\.7|kDac2|kSamplePeriod|lockin\\.elf|ADC_IRQHandler")
      list(APPEND found ${f})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
files_knowing(${BOARD_DIR} board_files)
if(board_files)
  list(APPEND failures "these board files know the firmware: ${board_files}")
endif()
files_knowing(${BENCH_DIR} bench_files)
if(NOT bench_files)
  list(APPEND failures "control: the bench's files should name the firmware's figures")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the board library is not the chip alone:\n  ${text}")
endif()
message(STATUS "lockin_board links and names none of the bench; the bench does (controls)")
