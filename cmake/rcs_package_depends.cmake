# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# CPack's pre-build step for a cross-built Debian package (see
# rcs_install.cmake): the C library dependency, which dpkg-shlibdeps cannot
# find without the target's dpkg database. Declared by the build
# (RCS_DEB_C_LIBRARY_DEPENDS), or else libc6 at the newest GLIBC_ version that
# the staged program's imports name (none for a static program).
set(depends "${CPACK_RCS_C_LIBRARY_DEPENDS}")
if(NOT depends)
  set(program "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_RCS_SBINDIR}/rtc-clock-sync")
  execute_process(COMMAND "${CPACK_RCS_READELF}" --version-info --wide "${program}"
                  OUTPUT_VARIABLE versions RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_RCS_READELF} --version-info ${program} failed")
  endif()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" needs "${versions}")
  set(newest "")
  foreach(need IN LISTS needs)
    string(REGEX REPLACE "^Name: GLIBC_" "" version "${need}")
    if(version VERSION_GREATER newest)
      set(newest "${version}")
    endif()
  endforeach()
  if(newest)
    set(depends "libc6 (>= ${newest})")
  endif()
endif()
if(depends)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
