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
