# Runs the real lumora-installer.exe where no WebView2 runtime is installed
# (Wine). The program must give up at once, before it has a window: exit
# status 1 and exactly one line on standard error, the local date and time
# and the error's text.
#
# cmake -DEXE=<lumora-installer.exe> -DRUN=<runner, e.g. build/wine-run> -P this
cmake_minimum_required(VERSION 3.25)

if(NOT EXE OR NOT RUN)
  message(FATAL_ERROR "EXE and RUN must be set")
endif()

# Arguments are ignored: they change nothing here.
foreach(arguments "" "--help;C:\\some\\path")
  string(TIMESTAMP started "%s")
  execute_process(COMMAND ${RUN} ${EXE} ${arguments}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  string(TIMESTAMP ended "%s")
  math(EXPR seconds "${ended} - ${started}")

  if(NOT status STREQUAL "1")
    message(SEND_ERROR "arguments [${arguments}]: exit status ${status}, want 1\nstderr: ${err}")
  endif()
  string(REGEX REPLACE "\r?\n$" "" err "${err}")
  if(NOT err MATCHES "^[0-9][0-9][0-9][0-9]/[0-1][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [^\r\n]+$")
    message(SEND_ERROR "arguments [${arguments}]: stderr is not one line of date, time and error:\n${err}")
  elseif(NOT err MATCHES "WebView2 runtime")
    message(SEND_ERROR "arguments [${arguments}]: the error does not name the missing runtime: ${err}")
  endif()
  # A program that got as far as a window would wait in its event loop; this
  # one must be gone at once (Wine's own start-up included).
  if(seconds GREATER 30)
    message(SEND_ERROR "arguments [${arguments}]: took ${seconds} s to give up")
  endif()
endforeach()
