# Reads the built lumora-uninstaller.exe back with wrestool (icoutils), which
# shares nothing with the build: it is a GUI program (no console window
# when Windows starts it), its one manifest is the source manifest byte for
# byte and asks for administrator rights, and it has its version block.
#
# cmake -DEXE=... -DMANIFEST=<source manifest> -DWRESTOOL=... -DWORK=<scratch folder> -P this

cmake_minimum_required(VERSION 3.25)

foreach(var EXE MANIFEST WRESTOOL WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set (wrestool from icoutils is needed)")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${WRESTOOL} -l ${EXE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wrestool -l failed: ${rc}")
endif()
string(REGEX MATCHALL "--type=[0-9]+ --name=[0-9]+" resources "${listing}")
list(SORT resources)
if(NOT resources STREQUAL "--type=16 --name=1;--type=24 --name=1")
  message(SEND_ERROR "resources: ${resources}; want the version block and one manifest")
endif()

# wrestool needs --raw to give a manifest's bytes as they are.
execute_process(COMMAND ${WRESTOOL} -x --raw --type=24 --name=1 ${EXE}
                OUTPUT_FILE ${WORK}/manifest.xml RESULT_VARIABLE rc)
file(READ ${WORK}/manifest.xml embedded)
file(READ ${MANIFEST} source)
if(NOT rc EQUAL 0 OR NOT embedded STREQUAL source)
  message(SEND_ERROR "the embedded manifest is not product/lumora-uninstaller.manifest")
endif()
if(NOT embedded MATCHES "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>")
  message(SEND_ERROR "the manifest does not ask for administrator rights")
endif()

# The PE header's subsystem: 2 is a Windows GUI program, 3 a console one.
file(READ ${EXE} header LIMIT 1024 HEX)
string(SUBSTRING "${header}" 120 8 pe_offset_le)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" pe_offset_hex "${pe_offset_le}")
math(EXPR pe_offset "0x${pe_offset_hex}")
math(EXPR subsystem_at "(${pe_offset} + 24 + 68) * 2")
string(SUBSTRING "${header}" ${subsystem_at} 4 subsystem)
if(NOT subsystem STREQUAL "0200")
  message(SEND_ERROR "the program's subsystem is ${subsystem}, want 0200 (Windows GUI)")
endif()
