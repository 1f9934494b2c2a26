# The version block of every program and library this build ships besides
# the installer (whose own block is fixed in lumora-installer.rc): one
# version, product name and company for all, read from the product's
# constants in installer/product.h, so that the installer registers the
# version its programs carry.
set(product_h ${CMAKE_SOURCE_DIR}/installer/product.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${product_h})
file(READ ${product_h} product_constants)
foreach(pair "kDisplayName;LUMORA_PRODUCT_NAME" "kDisplayVersion;LUMORA_VERSION" "kPublisher;LUMORA_PUBLISHER")
  list(GET pair 0 constant)
  list(GET pair 1 var)
  if(NOT product_constants MATCHES "${constant} = \"([^\"]+)\";")
    message(FATAL_ERROR "installer/product.h defines no ${constant}")
  endif()
  set(${var} ${CMAKE_MATCH_1})
endforeach()
if(NOT LUMORA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the product's version ${LUMORA_VERSION} is not major.minor.patch")
endif()
set(LUMORA_VERSION_COMMAS "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, 0")

# lumora_version_resource(<target> "<file description>")
# Gives a Windows program or library of the build its version block,
# compiled on its own so that no compiler option of the program reaches the
# resource compiler.
function(lumora_version_resource target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(LUMORA_VERSION_TYPE VFT_APP)
    set(LUMORA_VERSION_FILE ${name}.exe)
  else()
    set(LUMORA_VERSION_TYPE VFT_DLL)
    set(LUMORA_VERSION_FILE ${name}.dll)
  endif()
  set(LUMORA_VERSION_DESCRIPTION ${description})
  set(LUMORA_VERSION_INTERNAL ${name})
  set(rc ${CMAKE_BINARY_DIR}/generated/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  add_library(${target}_version OBJECT ${rc})
  target_link_libraries(${target} PRIVATE ${target}_version)
endfunction()
