# Turns the page's message catalogue into a C++ table for the shell's native
# windows, so that they show exactly the page's words. Run at build time:
#   cmake -DCATALOGUE=<messages.json> -DOUTPUT=<file.inc> -P PageTexts.cmake
# The output defines kPageTextsZh, kPageTextsTw and kPageTextsEn, arrays of
# PageTextEntry {key, text} (shell/page_texts.h).
cmake_minimum_required(VERSION 3.25)
file(READ "${CATALOGUE}" catalogue)

# The text as a C++ string literal of UTF-8 bytes.
function(cxx_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  # "??" could start a trigraph in older dialects; "?" never needs escaping.
  string(REPLACE "?" "\\?" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(result "// Generated from the page's message catalogue at build time. Do not edit.\n")
foreach(language zh tw en)
  string(JSON count LENGTH "${catalogue}" ${language})
  string(SUBSTRING ${language} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${language} 1 -1 rest)
  string(APPEND result "inline constexpr PageTextEntry kPageTexts${first}${rest}[] = {\n")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON key MEMBER "${catalogue}" ${language} ${index})
    string(JSON type TYPE "${catalogue}" ${language} "${key}")
    if(NOT type STREQUAL "STRING")
      message(FATAL_ERROR "${CATALOGUE}: ${language}.${key} is not a text")
    endif()
    string(JSON text GET "${catalogue}" ${language} "${key}")
    cxx_literal("${key}" key_literal)
    cxx_literal("${text}" text_literal)
    string(APPEND result "    {${key_literal}, ${text_literal}},\n")
  endforeach()
  string(APPEND result "};\n")
endforeach()

# Written only when it changes, so that nothing rebuilds for nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL result)
  file(WRITE "${OUTPUT}" "${result}")
endif()
