# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Install-time step (see rcs_install.cmake): writes an init script (sysvinit
# or OpenRC) with the path of the program under the prefix being installed to
# and installs it in SYSCONFDIR/init.d. A relative SYSCONFDIR is under the prefix, except that
# the prefix /usr has its configuration in /etc (as GNUInstallDirs has it).
if(IS_ABSOLUTE "${RCS_SBINDIR}")
  set(sbindir "${RCS_SBINDIR}")
else()
  set(sbindir "${CMAKE_INSTALL_PREFIX}/${RCS_SBINDIR}")
endif()
if(IS_ABSOLUTE "${RCS_SYSCONFDIR}")
  set(sysconfdir "${RCS_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(sysconfdir "/${RCS_SYSCONFDIR}")
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/${RCS_SYSCONFDIR}")
endif()
set(RCS_SBIN_PATH "${sbindir}/rtc-clock-sync")
# One copy per destination: installs to several prefixes may run at once.
string(SHA1 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(script "${RCS_INIT_OUT_DIR}/init-${key}/rtc-clock-sync")
configure_file("${RCS_INIT_IN}" "${script}" @ONLY)
file(INSTALL DESTINATION "${sysconfdir}/init.d" TYPE FILE FILES "${script}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
