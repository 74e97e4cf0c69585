# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Shared part of the musl toolchains: Debian's cross (or native) g++ over
# Debian's musl-dev (for the ARM targets its multiarch package, musl-dev:armhf
# or musl-dev:arm64), linked statically against musl's own start files and
# libc.a. There is no C++ runtime built for musl, so only what needs none of it
# builds here: the program and its guest tools (the unit tests need
# GoogleTest and are not built). The including file sets
#   RCS_CROSS_TRIPLET    the g++ prefix (x86_64-linux-gnu, ...)
#   RCS_MUSL_TRIPLET     musl's multiarch name (x86_64-linux-musl, ...)
#   RCS_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   RCS_KERNEL_HEADERS   the directory holding the kernel's linux/, asm/ and
#                        asm-generic/ headers for the target (asm/ may be
#                        given apart as RCS_KERNEL_ASM_HEADERS)
#   RCS_MUSL_STATIC_PIE  ON where the target links a static PIE
#   RCS_CROSS_FLAGS      optional: more compiler flags
#   RCS_MUSL_LINK_FLAGS  optional: more linker flags
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RCS_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${RCS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RCS_CROSS_TRIPLET}-g++)

# The C library of this build, for the build files and the tests; a musl
# program is static, always.
set(RCS_LIBC musl)
set(RCS_STATIC ON)

set(rcs_musl_lib /usr/lib/${RCS_MUSL_TRIPLET})
set(rcs_musl_include /usr/include/${RCS_MUSL_TRIPLET})
if(NOT EXISTS ${rcs_musl_lib}/libc.a OR NOT EXISTS ${rcs_musl_include}/stdlib.h)
  message(FATAL_ERROR "musl for ${RCS_MUSL_TRIPLET} is missing: install Debian's musl-dev for that architecture")
endif()
set(CMAKE_FIND_ROOT_PATH ${rcs_musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Headers, in this order: g++'s C++ headers (for their header-only parts),
# musl's C headers, the kernel's linux/, asm/ and asm-generic/ (musl has none;
# a directory of links to them alone, so that no glibc header can be reached),
# then the compiler's own. Nothing from the standard directories.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE rcs_search RESULT_VARIABLE rcs_status)
if(NOT rcs_status EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot be run")
endif()
string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" rcs_search "${rcs_search}")
string(REPLACE "\n" ";" rcs_search "${CMAKE_MATCH_1}")
set(rcs_include_flags "-nostdinc")
foreach(dir IN LISTS rcs_search)
  string(STRIP "${dir}" dir)
  if(dir MATCHES "/c\\+\\+/")
    string(APPEND rcs_include_flags " -isystem ${dir}")
  endif()
endforeach()
set(rcs_kernel_links ${CMAKE_BINARY_DIR}/musl-kernel-headers)
if(NOT RCS_KERNEL_ASM_HEADERS)
  set(RCS_KERNEL_ASM_HEADERS ${RCS_KERNEL_HEADERS}/asm)
endif()
file(MAKE_DIRECTORY ${rcs_kernel_links})
file(CREATE_LINK ${RCS_KERNEL_HEADERS}/linux ${rcs_kernel_links}/linux SYMBOLIC)
file(CREATE_LINK ${RCS_KERNEL_HEADERS}/asm-generic ${rcs_kernel_links}/asm-generic SYMBOLIC)
file(CREATE_LINK ${RCS_KERNEL_ASM_HEADERS} ${rcs_kernel_links}/asm SYMBOLIC)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE rcs_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
string(APPEND rcs_include_flags " -isystem ${rcs_musl_include} -isystem ${rcs_kernel_links} -isystem ${rcs_gcc_include}")
# g++'s headers test the glibc version through a macro that musl lacks.
string(APPEND rcs_include_flags " -include ${CMAKE_CURRENT_LIST_DIR}/musl-cxx-headers.h")
# Nothing unwinds these programs (no exceptions, no backtraces): their unwind
# tables would only add to the smallest build there is (2 KiB on aarch64).
set(rcs_musl_code_flags "-fno-asynchronous-unwind-tables -fno-unwind-tables")
set(CMAKE_C_FLAGS_INIT "${rcs_include_flags} ${rcs_musl_code_flags} ${RCS_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${rcs_include_flags} ${rcs_musl_code_flags} ${RCS_CROSS_FLAGS}")

# Every program: musl's start files around the objects, then musl's libc.a in a
# group with the static libgcc (the 32-bit targets' 64-bit division helpers
# call back into libc), and nothing else: no C++ runtime, no shared library,
# no dynamic loader.
function(rcs_musl_gcc_file name out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} ${file} PARENT_SCOPE)
endfunction()
if(RCS_MUSL_STATIC_PIE)
  set(rcs_link_mode -static-pie)
  set(rcs_crt1 ${rcs_musl_lib}/rcrt1.o)
  rcs_musl_gcc_file(crtbeginS.o rcs_crtbegin)
  rcs_musl_gcc_file(crtendS.o rcs_crtend)
else()
  set(rcs_link_mode -static)
  set(rcs_crt1 ${rcs_musl_lib}/crt1.o)
  rcs_musl_gcc_file(crtbeginT.o rcs_crtbegin)
  rcs_musl_gcc_file(crtend.o rcs_crtend)
endif()
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> ${RCS_MUSL_LINK_FLAGS} -nostdlib ${rcs_link_mode} ${rcs_crt1} ${rcs_musl_lib}/crti.o ${rcs_crtbegin} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -Wl,--start-group ${rcs_musl_lib}/libc.a -lgcc -Wl,--end-group ${rcs_crtend} ${rcs_musl_lib}/crtn.o")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")
string(REPLACE "<CMAKE_CXX_COMPILER>" "<CMAKE_C_COMPILER>" CMAKE_C_LINK_EXECUTABLE "${CMAKE_C_LINK_EXECUTABLE}")
