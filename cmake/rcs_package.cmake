# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# CPack's project step for the Debian package (CPACK_PROJECT_CONFIG_FILE, see
# rcs_install.cmake). cpack reads it with the package's CPACK_ variables, so
# that a maintainer given to cpack itself (cpack -D CPACK_PACKAGE_CONTACT=...)
# is the one named, before it stages the files. It checks that the package
# has a maintainer, writes the changelog naming that maintainer and this
# version (the package's own install step, the component deb-changelog, puts
# it in the documentation directory), and gives a cross-built package its
# C library dependency.
if(NOT CPACK_PACKAGE_CONTACT)
  message(FATAL_ERROR "The Debian package needs a maintainer: configure with "
                      "-DRCS_PACKAGE_CONTACT=\"Name <address>\" (see README.md).")
endif()

# The time of the build (SOURCE_DATE_EPOCH when it is set, for a reproducible
# package), in the form Debian's changelog asks for. Written beside this run's
# package, in CPack's own directory there.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(CPACK_PACKAGE_DIRECTORY)
  set(changelog "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/changelog")
else()
  set(changelog "${CPACK_RCS_BINARY_DIR}/_CPack_Packages/changelog")
endif()
file(WRITE "${changelog}" "\
${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
execute_process(COMMAND "${CPACK_RCS_GZIP}" -9 -n -f "${changelog}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of ${changelog} failed: ${status}")
endif()
set(ENV{RCS_DEB_CHANGELOG} "${changelog}.gz")

# A cross build has no dpkg database of its target for dpkg-shlibdeps: its C
# library dependency is declared by the build (RCS_DEB_C_LIBRARY_DEPENDS), or
# else libc6 at the newest GLIBC_ version that the built program's imports
# name (none for a static program; the staged copy is only stripped).
if(CPACK_RCS_CROSS)
  set(depends "${CPACK_RCS_C_LIBRARY_DEPENDS}")
  if(NOT depends)
    file(READ "${CPACK_RCS_PROGRAM_FILE}" program)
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
endif()
