# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Fails unless a 32-bit program calls the C library's 64-bit time entry points.
# Built without -D_TIME_BITS=64 it would import the old symbols (for example
# adjtimex@GLIBC_2.0 and settimeofday@GLIBC_2.0), whose seconds end in 2038
# and whose frequency field is 32 bits.
#   cmake -DNM=<target nm> -DBINARY=<program> -P check_time64_symbols.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${BINARY}
                OUTPUT_VARIABLE imports RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${BINARY} failed")
endif()

# None of the calls that take or return a time or a file offset may come in
# its old form, whatever the version suffix (GLIBC_2.0 on i386, GLIBC_2.4 on armhf).
foreach(symbol adjtimex settimeofday gettimeofday clock_gettime nanosleep timegm ioctl stat fstat open mkstemp)
  if(imports MATCHES "[ \n]${symbol}@[^\n]*")
    message(FATAL_ERROR "${BINARY} imports the 32-bit-time or 32-bit-offset ${CMAKE_MATCH_0}")
  endif()
endforeach()

# The calls that change the clock must come in their 64-bit form.
foreach(symbol ___adjtimex64 __settimeofday64 __gettimeofday64 __clock_gettime64 __timegm64)
  if(NOT imports MATCHES "[ \n]${symbol}@")
    message(FATAL_ERROR "${BINARY} does not import ${symbol}")
  endif()
endforeach()
message(STATUS "${BINARY}: 64-bit time and file offset entry points only")
