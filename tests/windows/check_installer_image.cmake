cmake_policy(SET CMP0057 NEW)
# The installer is one self-contained 64-bit GUI program: PE32+, x86-64,
# GUI subsystem, and no DLL beside the KnownDLLs.
# cmake -DEXE=<lumora-installer.exe> -DOBJDUMP=<objdump> -P this
execute_process(COMMAND ${OBJDUMP} -p ${EXE} RESULT_VARIABLE rc OUTPUT_VARIABLE headers ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed: ${err}")
endif()
foreach(want "file format pei-x86-64" "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)" "Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
  if(NOT headers MATCHES "${want}")
    message(FATAL_ERROR "the image lacks '${want}'")
  endif()
endforeach()
# Only the KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
# KnownDLLs, and ntdll.dll, which every process has): the system takes those
# from its own folder whatever the search order, before main() can restrict
# it. Any other import would be looked for beside the program first, in a
# download folder anyone may write to.
set(system_dlls ntdll.dll kernel32.dll advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll
                gdi32.dll gdiplus.dll imagehlp.dll imm32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll
                oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
                user32.dll wldap32.dll ws2_32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
foreach(line ${imports})
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "the installer imports ${dll}, which is not a KnownDLL: Windows would look for it beside the program")
  endif()
endforeach()
message(STATUS "lumora-installer.exe: PE32+ GUI, imports only KnownDLLs")
