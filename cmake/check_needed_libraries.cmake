# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
#
# Fails unless the program's NEEDED entries are exactly EXPECTED (a list,
# normally libc.so.6 alone). With EXPECTED empty the program must be static:
# no NEEDED entry and no program interpreter, so that it starts where no
# shared library and no dynamic loader exist.
#   cmake -DREADELF=<target readelf> -DBINARY=<program> -DEXPECTED=<libraries> -P check_needed_libraries.cmake
execute_process(COMMAND ${READELF} --dynamic --program-headers --wide ${BINARY}
                OUTPUT_VARIABLE elf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d -l ${BINARY} failed")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${elf}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" library "${entry}")
  list(APPEND needed "${library}")
endforeach()

if(NOT needed STREQUAL EXPECTED)
  message(FATAL_ERROR "${BINARY} needs [${needed}], not [${EXPECTED}]")
endif()
if(EXPECTED STREQUAL "" AND elf MATCHES "Requesting program interpreter: ([^]\n]*)")
  message(FATAL_ERROR "${BINARY} asks for the program interpreter ${CMAKE_MATCH_1}")
endif()
message(STATUS "${BINARY} needs [${needed}]")
