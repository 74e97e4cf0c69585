# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# CPack's pre-build step for the Debian package (see rcs_install.cmake): checks
# that the package has a maintainer and writes its changelog, in Debian's
# format, naming this version and that maintainer, into the staged tree. cpack
# runs it with the package's CPACK_ variables, so that a maintainer given to
# cpack itself (cpack -D CPACK_PACKAGE_CONTACT=...) is the one named.
if(NOT CPACK_PACKAGE_CONTACT)
  message(FATAL_ERROR "The Debian package needs a maintainer: configure with "
                      "-DRCS_PACKAGE_CONTACT=\"Name <address>\" (see README.md).")
endif()

# The time of the build (SOURCE_DATE_EPOCH when it is set, for a reproducible
# package), in the form Debian's changelog asks for.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_RCS_DOCDIR}")
file(MAKE_DIRECTORY "${doc}")
file(WRITE "${doc}/changelog" "\
${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
execute_process(COMMAND "${CPACK_RCS_GZIP}" -9 -n -f "${doc}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of ${doc}/changelog failed: ${status}")
endif()
file(CHMOD "${doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
