# Warnings and helpers shared by every target of the project.

set(LUMORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)

# Exposes /usr/include/<name> from a Debian header-only package to both
# toolchains without putting the host's whole /usr/include on the cross
# compiler's search path.
function(lumora_header_only_dir name)
  set(dir ${CMAKE_BINARY_DIR}/third_party_include)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${name})
    file(CREATE_LINK /usr/include/${name} ${dir}/${name} SYMBOLIC)
  endif()
  if(NOT TARGET lumora_third_party_headers)
    add_library(lumora_third_party_headers INTERFACE)
    target_include_directories(lumora_third_party_headers SYSTEM INTERFACE ${dir})
  endif()
endfunction()

if(WIN32)
  # Windows programs (tests, the payload builder) run under Wine, in a prefix
  # of this build tree, so that nothing depends on the machine's own Wine state.
  set(LUMORA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()

# Runs a built program of this build (under Wine for the Windows build).
set(LUMORA_RUN ${CMAKE_CROSSCOMPILING_EMULATOR})

# The release build (build type Release, preset windows-release) makes the
# file we ship: small, and the same bytes from the same source wherever and
# whenever it is built. Installer.cmake strips it into a debug file beside it.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(LUMORA_RELEASE ON)
  # Size over speed, except on the extraction's hot path (Installer.cmake),
  # link-time optimisation, and unused functions and data dropped at the
  # link. -g only feeds the separate debug file: it changes no code.
  # -fno-declone-ctor-dtor: GCC 12 stops with an internal error in link-time
  # optimisation of the single constructor bodies that -Os makes for PE.
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELEASE "-Os -g -DNDEBUG")
  endforeach()
  set(c_like "$<COMPILE_LANGUAGE:C,CXX,ASM>")
  add_compile_options("$<${c_like}:-ffunction-sections>" "$<${c_like}:-fdata-sections>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-flto=auto>" "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-declone-ctor-dtor>")
  add_link_options(-flto=auto -Wl,--gc-sections)
  # A map file per program (<program>.map in the build folder), which
  # scripts/bench-size.sh reads for what the program is made of.
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,-Map=$<TARGET_PROPERTY:NAME>.map>")

  # No compiler cache: a cached link-time optimisation object keeps the
  # folder it was first compiled in (a ccache base folder makes its source
  # path relative to that folder), which then reaches the debug file and,
  # through its CRC, the program.
  set(CMAKE_C_COMPILER_LAUNCHER "")
  set(CMAKE_CXX_COMPILER_LAUNCHER "")

  # No build folder in __FILE__ or in the debug information: sources are
  # named relative to the source folder, generated ones relative to the build
  # folder, which is ".". The last match wins.
  set(prefix_maps -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                  -ffile-prefix-map=${CMAKE_BINARY_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  foreach(map IN LISTS prefix_maps)
    add_compile_options("$<${c_like}:${map}>")
  endforeach()
  # The link makes code and debug information too (link-time optimisation).
  add_link_options(${prefix_maps})

  # No time stamp in the PE header; archives without dates, owners or modes.
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
  # The archivers of the compiler (gcc-ar, gcc-ranlib) index the symbols of
  # link-time optimisation objects.
  set(ar ${CMAKE_CXX_COMPILER_AR})
  set(ranlib ${CMAKE_CXX_COMPILER_RANLIB})
  if(NOT ar OR NOT ranlib)
    message(FATAL_ERROR "the release build needs gcc-ar and gcc-ranlib beside the compiler")
  endif()
  foreach(lang C CXX ASM)
    set(CMAKE_${lang}_ARCHIVE_CREATE "${ar} qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "${ar} qD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "${ranlib} -D <TARGET>")
  endforeach()
endif()
