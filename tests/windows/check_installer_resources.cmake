# Reads the resources of the built lumora-installer.exe back with tools that
# share nothing with the build (wrestool from icoutils, peres from pev) and
# checks the manifest, the icon group and the version block.
#
# cmake -DEXE=... -DMANIFEST=<source manifest> -DWRESTOOL=... -DPERES=... -DWORK=<scratch folder> -P this

cmake_minimum_required(VERSION 3.25)

foreach(var EXE MANIFEST WRESTOOL PERES WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set (wrestool from icoutils and peres from pev are needed)")
  endif()
endforeach()

function(fail text)
  message(SEND_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# ---- The resource directory, as each tool lists it --------------------------

# Exactly these resources, all in US English (1033): the manifest, the icon
# group 3 with its six icons, the version block. A second manifest (such as
# a toolchain's default one) would be a fault.
execute_process(COMMAND ${PERES} -l ${EXE} OUTPUT_VARIABLE peres_out ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("peres -l failed: ${rc}")
endif()
string(REGEX MATCHALL "RT_[A-Z_]+ [0-9A-Fa-f]+ [0-9A-Fa-f]+" peres_list "${peres_out}")
list(SORT peres_list)
set(want_peres
  "RT_GROUP_ICON 0003 0409" "RT_ICON 0001 0409" "RT_ICON 0002 0409" "RT_ICON 0003 0409"
  "RT_ICON 0004 0409" "RT_ICON 0005 0409" "RT_ICON 0006 0409" "RT_MANIFEST 0001 0409" "RT_VERSION 0001 0409")
if(NOT peres_list STREQUAL want_peres)
  fail("peres lists the resources\n  ${peres_list}\nwant\n  ${want_peres}")
endif()

execute_process(COMMAND ${WRESTOOL} -l ${EXE} OUTPUT_VARIABLE wrestool_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("wrestool -l failed: ${rc}")
endif()
string(REGEX MATCHALL "--type=[0-9]+ --name=[0-9]+ --language=[0-9]+" wrestool_list "${wrestool_out}")
list(SORT wrestool_list)
set(want_wrestool
  "--type=14 --name=3 --language=1033" "--type=16 --name=1 --language=1033" "--type=24 --name=1 --language=1033"
  "--type=3 --name=1 --language=1033" "--type=3 --name=2 --language=1033" "--type=3 --name=3 --language=1033"
  "--type=3 --name=4 --language=1033" "--type=3 --name=5 --language=1033" "--type=3 --name=6 --language=1033")
if(NOT wrestool_list STREQUAL want_wrestool)
  fail("wrestool lists the resources\n  ${wrestool_list}\nwant\n  ${want_wrestool}")
endif()

# The raw bytes of one resource, as lowercase hex.
function(resource_hex out type name)
  set(file ${WORK}/${type}-${name}.bin)
  execute_process(COMMAND ${WRESTOOL} -x -R --type=${type} --name=${name} ${EXE}
                  OUTPUT_FILE ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wrestool could not extract resource ${type}/${name}")
  endif()
  file(READ ${file} hex HEX)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# Little-endian numbers at a byte offset of a hex string; big-endian for PNG.
function(le_number out hex offset bytes)
  set(value 0)
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR at "(${offset} + ${i}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()
function(be_number out hex offset bytes)
  set(value 0)
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE 0 ${last})
    math(EXPR at "(${offset} + ${i}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# ---- Manifest -----------------------------------------------------------------

resource_hex(manifest_hex 24 1)
file(READ ${MANIFEST} source_hex HEX)
if(NOT manifest_hex STREQUAL source_hex)
  fail("the embedded manifest differs from ${MANIFEST}")
endif()
file(READ ${WORK}/24-1.bin manifest)
string(REGEX REPLACE "[ \t\r\n]+" " " manifest "${manifest}")
foreach(fragment
    # identity
    "<assemblyIdentity type=\"win32\" name=\"com.zell.lumora-installer\" version=\"1.0.0.0\" processorArchitecture=\"*\"/>"
    # Windows 7, 8, 8.1 and 10
    "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"
    "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"
    "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
    # DPI awareness
    "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"
    "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">permonitorv2,system</dpiAwareness>"
    # elevation
    "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
    # Common Controls 6
    "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>")
  string(FIND "${manifest}" "${fragment}" at)
  if(at EQUAL -1)
    fail("the manifest lacks ${fragment}")
  endif()
endforeach()
string(REGEX MATCHALL "<supportedOS " os_entries "${manifest}")
list(LENGTH os_entries os_count)
if(NOT os_count EQUAL 4)
  fail("the manifest names ${os_count} supported systems, want 4")
endif()

# ---- Icon group 3 and icons 1 to 6 ---------------------------------------------

# GRPICONDIR: reserved, type 1 (icon), count; then 14-byte entries of width,
# height (0 for 256), colours, reserved, planes, bit count, size, icon id.
resource_hex(group_hex 14 3)
le_number(group_type "${group_hex}" 2 2)
le_number(group_count "${group_hex}" 4 2)
if(NOT group_type EQUAL 1 OR NOT group_count EQUAL 6)
  fail("icon group 3: type ${group_type}, ${group_count} images; want type 1, 6 images")
endif()
set(index 0)
foreach(size 256 128 64 48 32 16)
  math(EXPR index "${index} + 1")
  math(EXPR entry "6 + (${index} - 1) * 14")
  le_number(width "${group_hex}" ${entry} 1)
  math(EXPR at "${entry} + 1")
  le_number(height "${group_hex}" ${at} 1)
  math(EXPR at "${entry} + 6")
  le_number(bits "${group_hex}" ${at} 2)
  math(EXPR at "${entry} + 12")
  le_number(id "${group_hex}" ${at} 2)
  set(want_side ${size})
  if(size EQUAL 256)
    set(want_side 0)
  endif()
  if(NOT width EQUAL want_side OR NOT height EQUAL want_side OR NOT bits EQUAL 32 OR NOT id EQUAL index)
    fail("icon group entry ${index}: ${width}x${height}, ${bits} bits, icon ${id}; want ${size} pixels, 32 bits, icon ${index}")
  endif()

  # The icon itself: a PNG whose header says the size, 8 bits per channel,
  # colour type 6 (RGB with alpha): 32 bits a pixel.
  resource_hex(icon_hex 3 ${index})
  string(SUBSTRING "${icon_hex}" 0 16 signature)
  string(SUBSTRING "${icon_hex}" 24 8 chunk)
  be_number(png_width "${icon_hex}" 16 4)
  be_number(png_height "${icon_hex}" 20 4)
  be_number(depth "${icon_hex}" 24 1)
  be_number(colour "${icon_hex}" 25 1)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")
    fail("icon ${index} is not stored as a PNG image")
  elseif(NOT png_width EQUAL size OR NOT png_height EQUAL size OR NOT depth EQUAL 8 OR NOT colour EQUAL 6)
    fail("icon ${index}: ${png_width}x${png_height}, depth ${depth}, colour type ${colour}; want ${size}x${size} RGBA 8 bits")
  endif()
endforeach()

# ---- Version block ---------------------------------------------------------------

# VS_VERSIONINFO is a tree of nodes: length, value length, type (1: text),
# a UTF-16 key, the value and the children, each part aligned to 4 bytes.
# walk_version collects "path=value" for every leaf, text values decoded
# (they are ASCII here), binary ones as hex.
function(utf16_text out hex offset chars)
  set(text "")
  if(chars GREATER 0)
    math(EXPR last "${chars} - 1")
    foreach(i RANGE 0 ${last})
      math(EXPR at "${offset} + ${i} * 2")
      le_number(code "${hex}" ${at} 2)
      if(code EQUAL 0)
        break()
      endif()
      string(ASCII ${code} c)
      string(APPEND text "${c}")
    endforeach()
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(walk_version hex offset path)
  le_number(length "${hex}" ${offset} 2)
  math(EXPR at "${offset} + 2")
  le_number(value_length "${hex}" ${at} 2)
  math(EXPR at "${offset} + 4")
  le_number(type "${hex}" ${at} 2)
  math(EXPR key_at "${offset} + 6")
  set(key "")
  set(key_end ${key_at})
  while(TRUE)
    le_number(code "${hex}" ${key_end} 2)
    math(EXPR key_end "${key_end} + 2")
    if(code EQUAL 0)
      break()
    endif()
    string(ASCII ${code} c)
    string(APPEND key "${c}")
  endwhile()
  math(EXPR value_at "(${key_end} + 3) / 4 * 4")
  if(type EQUAL 1)
    math(EXPR value_bytes "${value_length} * 2")
  else()
    set(value_bytes ${value_length})
  endif()
  math(EXPR end "${offset} + ${length}")
  set(entries ${version_entries})
  if(value_length GREATER 0)
    if(type EQUAL 1)
      utf16_text(value "${hex}" ${value_at} ${value_length})
    else()
      math(EXPR hex_at "${value_at} * 2")
      math(EXPR hex_len "${value_bytes} * 2")
      string(SUBSTRING "${hex}" ${hex_at} ${hex_len} value)
    endif()
    list(APPEND entries "${path}${key}=${value}")
  endif()
  set(version_entries ${entries})
  math(EXPR child "(${value_at} + ${value_bytes} + 3) / 4 * 4")
  while(child LESS end)
    le_number(child_length "${hex}" ${child} 2)
    if(child_length EQUAL 0)
      break()
    endif()
    walk_version("${hex}" ${child} "${path}${key}/")
    math(EXPR child "(${child} + ${child_length} + 3) / 4 * 4")
  endwhile()
  set(version_entries ${version_entries} PARENT_SCOPE)
endfunction()

resource_hex(version_hex 16 1)
set(version_entries "")
walk_version("${version_hex}" 0 "")

# The fixed part: VS_FIXEDFILEINFO, the value of the root node.
list(FILTER version_entries INCLUDE REGEX "^VS_VERSION_INFO=")
list(GET version_entries 0 fixed)
string(REGEX REPLACE "^VS_VERSION_INFO=" "" fixed "${fixed}")
set(fields signature struct_version file_ms file_ls product_ms product_ls flags_mask flags os type subtype)
set(i 0)
foreach(field ${fields})
  math(EXPR at "${i} * 4")
  le_number(${field} "${fixed}" ${at} 4)
  math(EXPR i "${i} + 1")
endforeach()
math(EXPR file_version_a "${file_ms} >> 16")
math(EXPR file_version_b "${file_ms} & 0xffff")
math(EXPR file_version_c "${file_ls} >> 16")
math(EXPR file_version_d "${file_ls} & 0xffff")
math(EXPR product_version_a "${product_ms} >> 16")
math(EXPR product_version_b "${product_ms} & 0xffff")
math(EXPR product_version_c "${product_ls} >> 16")
math(EXPR product_version_d "${product_ls} & 0xffff")
set(file_version "${file_version_a}.${file_version_b}.${file_version_c}.${file_version_d}")
set(product_version "${product_version_a}.${product_version_b}.${product_version_c}.${product_version_d}")
math(EXPR signature_hex "${signature}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR os_hex "${os}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT signature_hex STREQUAL "0xfeef04bd")
  fail("the version block has no fixed part (signature ${signature_hex})")
endif()
if(NOT file_version STREQUAL "1.0.0.0")
  fail("file version ${file_version}, want 1.0.0.0")
endif()
if(NOT product_version STREQUAL "0.0.0.0")
  fail("product version ${product_version}, want 0.0.0.0")
endif()
if(NOT os_hex STREQUAL "0x40004" OR NOT type EQUAL 1)
  fail("file OS ${os_hex}, type ${type}; want 0x40004 (32-bit Windows on NT) and 1 (application)")
endif()

# The string tables and the translation.
set(version_entries "")
walk_version("${version_hex}" 0 "")
set(tables ${version_entries})
list(FILTER tables INCLUDE REGEX "^VS_VERSION_INFO/StringFileInfo/")
list(TRANSFORM tables REPLACE "^VS_VERSION_INFO/StringFileInfo/([^/]*)/.*" "\\1")
list(REMOVE_DUPLICATES tables)
if(NOT tables STREQUAL "000004b0")
  fail("string tables ${tables}, want exactly 000004b0")
endif()
foreach(want
    "VS_VERSION_INFO/StringFileInfo/000004b0/CompanyName=Veltrano"
    "VS_VERSION_INFO/VarFileInfo/Translation=0000b004")
  list(FIND version_entries "${want}" at)
  if(at EQUAL -1)
    fail("the version block lacks ${want}; it has ${version_entries}")
  endif()
endforeach()
