# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
# Fails unless a 64-bit program reaches the C library's clock calls directly
# and binds them at start-up. On a 64-bit target time_t is 64 bits wide in the
# plain entry points; a program that imports one of the time64 names (which
# exist only on 32-bit targets) was built against the wrong headers. Without
# BIND_NOW the first clock setting, right after the RTC's edge, would go
# through a lazy symbol lookup.
#   cmake -DNM=<target nm> -DREADELF=<target readelf> -DBINARY=<program> -P check_lp64_symbols.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${BINARY}
                OUTPUT_VARIABLE imports RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${BINARY} failed")
endif()

foreach(symbol adjtimex settimeofday clock_gettime ioctl timegm)
  if(NOT imports MATCHES "[ \n]${symbol}@")
    message(FATAL_ERROR "${BINARY} does not import ${symbol}")
  endif()
endforeach()
if(imports MATCHES "[ \n](__[a-z_]+64)@")
  message(FATAL_ERROR "${BINARY} imports the 32-bit target's time64 entry point ${CMAKE_MATCH_1}")
endif()

execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${BINARY} failed")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[ ]+[A-Z_ ]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[ ]+Flags:[A-Z ]* NOW")
  message(FATAL_ERROR "${BINARY} is not bound at start-up (no BIND_NOW)")
endif()
message(STATUS "${BINARY}: 64-bit clock entry points, bound at start-up")
