# Windows builds: the system libraries beyond kernel32, advapi32, ntdll and
# msvcrt are loaded at first use (delay-loaded), not when the program starts.
#
# Why: a program's own imports are loaded before main() can restrict the
# library search to the system folder, and so are those libraries' own
# imports. A standard user may put libraries with system names beside the
# installer in a download folder; where a library loaded at start looks for
# one of its imports by name, the search would find theirs. Loaded later,
# after main()'s first statement, every library and its imports come from
# the system folder only.
#
# How: for each library, an import library of the same name that delay-loads
# it (dlltool --output-delaylib over the names MinGW-w64's own import library
# exports), in a folder searched before the toolchain's. MinGW-w64's runtime
# supplies the loader (__delayLoadHelper2), which loads by name with the
# process's search rules.
find_program(LUMORA_DLLTOOL NAMES ${triple}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
find_program(LUMORA_NM NAMES ${triple}-nm x86_64-w64-mingw32-nm REQUIRED)
set(lumora_delay_dir ${CMAKE_BINARY_DIR}/delay-import)
file(MAKE_DIRECTORY ${lumora_delay_dir})
foreach(name user32 gdi32 ole32 oleaut32 shell32 shlwapi comdlg32 winspool dwmapi version psapi)
  find_file(lumora_import_${name} lib${name}.a PATHS /usr/${triple}/lib /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH
            REQUIRED)
  set(import ${lumora_import_${name}})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import})
  execute_process(COMMAND ${LUMORA_NM} ${import} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list ${import}")
  endif()
  # Each function's import entry: "<address> I __imp_<name>".
  string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@?$]+" entries "${symbols}")
  list(TRANSFORM entries REPLACE " I __imp_" "")
  list(REMOVE_DUPLICATES entries)
  list(SORT entries)
  list(JOIN entries "\n" exports)
  file(WRITE ${lumora_delay_dir}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
  # Names relative to the folder: dlltool names the library's symbols after
  # its output name, which must not carry the build folder into the program.
  execute_process(COMMAND ${LUMORA_DLLTOOL} --input-def ${name}.def --output-delaylib lib${name}.a --dllname ${name}.dll
                          --temp-prefix ${name}
                  WORKING_DIRECTORY ${lumora_delay_dir} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dlltool failed for ${name}: ${err}")
  endif()
endforeach()
# Searched before the toolchain's folder: "-luser32" finds the delay-loading
# library for every program and library of this build.
add_link_options(-L${lumora_delay_dir})
