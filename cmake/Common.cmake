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

# Every program is built with the stack protector: functions with arrays or
# locals whose address is taken check a guard value before they return.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>")
if(WIN32)
  # The guard and its failure handler come from the program itself
  # (stack_guard_windows.c), never from MinGW's libssp, which loads
  # cryptographic providers at start-up. Compiled once here, without
  # link-time optimisation (the calls to it only appear in the code that
  # link-time optimisation generates), and added to every link of a program
  # or library; the link line carries no -fstack-protector, so the compiler
  # adds no -lssp.
  set(guard_source ${CMAKE_SOURCE_DIR}/cmake/stack_guard_windows.c)
  # Named after its source's content: a changed source changes every link
  # line, so that every program is linked again with it.
  file(SHA256 ${guard_source} guard_digest)
  string(SUBSTRING ${guard_digest} 0 16 guard_digest)
  set(LUMORA_STACK_GUARD ${CMAKE_BINARY_DIR}/stack-guard/stack_guard_windows-${guard_digest}.obj)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/stack-guard)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${guard_source})
  # Named relative to its folder: the object names its source, and no
  # build's folder may reach a program.
  execute_process(COMMAND ${CMAKE_C_COMPILER} -O2 -fno-lto -Wall -Wextra -Werror -c stack_guard_windows.c
                          -o ${LUMORA_STACK_GUARD}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/cmake RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compile ${guard_source}: ${err}")
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_LIBRARIES "${LUMORA_STACK_GUARD} ${CMAKE_${lang}_STANDARD_LIBRARIES}")
  endforeach()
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

# Makes a linked program of the release build a file we ship, in place:
# stripped, its debug information in <program>.debug beside it
# (ReleaseFile.cmake), and with SHA256 its checksum in <program>.sha256.
function(lumora_release_file target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHA256" "" "")
  if(NOT LUMORA_RELEASE)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(sha256 OFF)
  if(arg_SHA256)
    set(sha256 ON)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOBJCOPY=${CMAKE_OBJCOPY}
            -DPYTHON=${Python3_EXECUTABLE} -DSHA256=${sha256} -P ${CMAKE_SOURCE_DIR}/cmake/ReleaseFile.cmake
    COMMENT "Stripping $<TARGET_FILE_NAME:${target}> into its debug file"
    VERBATIM)
endfunction()
