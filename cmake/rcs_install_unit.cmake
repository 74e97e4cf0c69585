# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Install-time step (see rcs_install.cmake): writes the unit with the paths of
# the prefix being installed to and installs it there.
function(rcs_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

rcs_full_path(sbindir "${RCS_SBINDIR}")
rcs_full_path(docdir "${RCS_DOCDIR}")
rcs_full_path(unitdir "${RCS_UNIT_DIR}")
set(RCS_SBIN_PATH "${sbindir}/rtc-clock-sync")
set(RCS_EXAMPLES_DIR "${docdir}/examples")
# One copy per destination: installs to several prefixes may run at once.
string(SHA1 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(unit "${RCS_UNIT_OUT_DIR}/unit-${key}/rtc-clock-sync.service")
configure_file("${RCS_UNIT_IN}" "${unit}" @ONLY)
file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${unit}")
