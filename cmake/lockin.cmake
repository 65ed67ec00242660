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
