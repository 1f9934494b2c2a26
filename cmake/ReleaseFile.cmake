# Makes a linked program a release file, in place: its debug information
# moves to <exe>.debug beside it (linked from the program by name and CRC,
# for gdb and crash analysis), the program keeps no symbols, and with
# -DSHA256=ON <exe>.sha256 records its final bytes in sha256sum's format.
#
#   cmake -DEXE=<program> -DOBJCOPY=<objcopy> -DPYTHON=<python3> [-DSHA256=ON] -P ReleaseFile.cmake
#
# objcopy rewrites the image (stripped, its time stamp zero, below) without
# getting its PE checksum right: pe_checksum.py computes it again from the
# final bytes, after the last edit.
#
# Nothing may change the program after this step but a signature
# (scripts/sign.sh), which goes to a copy.
foreach(var EXE OBJCOPY PYTHON)
  if(NOT ${var})
    message(FATAL_ERROR "ReleaseFile.cmake needs -D${var}=")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${err}")
  endif()
endfunction()

# objcopy writes the time of day into the PE header it rewrites, unless told
# a time: the same zero as the linker's --no-insert-timestamp.
set(ENV{SOURCE_DATE_EPOCH} 0)

get_filename_component(name ${EXE} NAME)
file(REMOVE ${EXE}.debug ${EXE}.sha256 ${EXE}.stripped)
run(${OBJCOPY} --only-keep-debug ${EXE} ${EXE}.debug)
run(${OBJCOPY} --strip-all --add-gnu-debuglink=${EXE}.debug ${EXE} ${EXE}.stripped)
file(RENAME ${EXE}.stripped ${EXE})
run(${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pe_checksum.py ${EXE})
if(SHA256)
  file(SHA256 ${EXE} digest)
  file(WRITE ${EXE}.sha256 "${digest}  ${name}\n")
endif()
