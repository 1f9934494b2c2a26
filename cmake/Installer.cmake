# The installer executable and the embedded payload.

# The payload: the archive built from product/, or the one given by LUMORA_PAYLOAD.
if(LUMORA_PAYLOAD)
  get_filename_component(LUMORA_PAYLOAD_FILE ${LUMORA_PAYLOAD} ABSOLUTE)
  if(NOT EXISTS ${LUMORA_PAYLOAD_FILE})
    message(FATAL_ERROR "LUMORA_PAYLOAD names no file: ${LUMORA_PAYLOAD_FILE}")
  endif()
else()
  set(LUMORA_PAYLOAD_FILE ${LUMORA_BUILT_PAYLOAD})
endif()

lumora_embed_source(${CMAKE_BINARY_DIR}/generated/payload.S lumora_payload ${LUMORA_PAYLOAD_FILE})
add_library(lumora_payload STATIC ${CMAKE_BINARY_DIR}/generated/payload.S resources.cpp)
add_dependencies(lumora_payload lumora_payload_zip_built)
target_include_directories(lumora_payload PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(lumora-installer WIN32 main.cpp)
target_compile_options(lumora-installer PRIVATE ${LUMORA_WARNINGS})
target_link_libraries(lumora-installer PRIVATE lumora_app lumora_shell lumora_page_tree lumora_payload)
if(WIN32)
  target_link_libraries(lumora-installer PRIVATE lumora_terminate)
endif()
# Where it is, for scripts/run.sh.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lumora-installer.path CONTENT "$<TARGET_FILE:lumora-installer>\n")

if(LUMORA_RELEASE)
  # The extraction's hot path keeps its speed (scripts/bench-extract.sh).
  set(hot_path ${CMAKE_SOURCE_DIR}/installer/zipreader.cpp ${CMAKE_SOURCE_DIR}/installer/extract.cpp)
  foreach(file IN LISTS hot_path)
    if(NOT EXISTS ${file})
      message(WARNING "${file} is gone: name the extraction's hot path again here")
    endif()
  endforeach()
  set_source_files_properties(${hot_path} DIRECTORY ${CMAKE_SOURCE_DIR}/installer PROPERTIES COMPILE_OPTIONS -O2)
  # The program as shipped: stripped, its debug information in
  # lumora-installer.exe.debug and its SHA-256 in lumora-installer.exe.sha256.
  lumora_release_file(lumora-installer SHA256)
endif()

# Windows only: the program's resources (manifest, version block, icons) and
# the tests that run the real program under Wine.
if(WIN32)
  include(cmake/InstallerWindows.cmake)
endif()
