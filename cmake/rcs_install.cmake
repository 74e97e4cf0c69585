# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Installation (prefix-respecting: `cmake --install BUILD --prefix DIR`) and
# the Debian package (`cpack -G DEB` in the build directory).
include(GNUInstallDirs)

# Relative to the prefix, so that /usr/local installs land where systemd and
# udev also look (/usr/local/lib/...). Not CMAKE_INSTALL_LIBDIR: that is
# multiarch on Debian, and units never are. A cross build takes the target's
# own directory from its systemd.pc (/lib/systemd/system where /usr is not
# merged), when pkg-config finds one in the target's root.
set(rcs_unit_dir "lib/systemd/system")
# rcs_after_prefix(PATH PREFIX OUT): OUT is what follows PREFIX in PATH, or
# unset when PATH does not start with it. Plain string comparison: build and
# root directories may hold characters a regular expression takes as its own
# (a "g++-Release" build directory).
function(rcs_after_prefix path prefix out)
  string(LENGTH "${prefix}" length)
  string(SUBSTRING "${path}" 0 ${length} head)
  if(prefix AND head STREQUAL prefix)
    string(SUBSTRING "${path}" ${length} -1 tail)
    set(${out} "${tail}" PARENT_SCOPE)
  else()
    unset(${out} PARENT_SCOPE)
  endif()
endfunction()
if(CMAKE_CROSSCOMPILING AND NOT DEFINED CACHE{RCS_SYSTEMD_UNIT_DIR})
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(rcs_pc_unit_dir systemd systemdsystemunitdir)
    pkg_get_variable(rcs_pc_file_dir systemd pcfiledir)
  endif()
  # The build host's own systemd.pc says nothing of the target.
  foreach(root IN LISTS CMAKE_SYSROOT CMAKE_FIND_ROOT_PATH)
    string(REGEX REPLACE "/+$" "" root "${root}")
    rcs_after_prefix("${rcs_pc_file_dir}" "${root}/" rcs_in_root)
    if(rcs_pc_unit_dir AND root AND DEFINED rcs_in_root)
      # pkg-config puts its sysroot in front of the variable's value.
      foreach(sysroot IN ITEMS "$ENV{PKG_CONFIG_SYSROOT_DIR}" "${CMAKE_SYSROOT}")
        string(REGEX REPLACE "/+$" "" sysroot "${sysroot}")
        rcs_after_prefix("${rcs_pc_unit_dir}" "${sysroot}/" rcs_in_sysroot)
        if(sysroot AND DEFINED rcs_in_sysroot)
          set(rcs_pc_unit_dir "/${rcs_in_sysroot}")
        endif()
      endforeach()
      rcs_after_prefix("${rcs_pc_unit_dir}" "${CMAKE_INSTALL_PREFIX}/" rcs_in_prefix)
      if(rcs_in_prefix)
        set(rcs_unit_dir "${rcs_in_prefix}")
      else()
        set(rcs_unit_dir "${rcs_pc_unit_dir}")
      endif()
      message(STATUS "systemd units: ${rcs_unit_dir} (from ${rcs_pc_file_dir}/systemd.pc)")
      break()
    endif()
  endforeach()
endif()
set(RCS_SYSTEMD_UNIT_DIR "${rcs_unit_dir}" CACHE STRING "Directory of systemd units, relative to the prefix or absolute")
set(RCS_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Directory of udev rules, relative to the prefix")

install(TARGETS rtc-clock-sync RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The systemd integration (the unit, its wait for the RTC through the device
# drop-in and the udev rule, the example drop-in) is part of every install
# unless -DRCS_INSTALL_SYSTEMD=OFF, for images whose init is not systemd.
option(RCS_INSTALL_SYSTEMD "Install the systemd unit, its device drop-in and its udev rule" ON)
if(RCS_INSTALL_SYSTEMD)
# The unit names the installed program, whose path is known only at install
# time (--prefix, or CPack's prefix), so it is written then.
install(CODE "
  set(RCS_UNIT_IN \"${PROJECT_SOURCE_DIR}/packaging/systemd/rtc-clock-sync.service.in\")
  set(RCS_UNIT_OUT_DIR \"${PROJECT_BINARY_DIR}/packaging\")
  set(RCS_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  set(RCS_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(RCS_UNIT_DIR \"${RCS_SYSTEMD_UNIT_DIR}\")
")
install(SCRIPT cmake/rcs_install_unit.cmake)
endif()
# The init script for sysvinit and BusyBox init and the OpenRC service, each
# in SYSCONFDIR/init.d (/etc when the prefix is /usr), naming the installed
# program like the unit. Each is part of every install with its option
# (-DRCS_INSTALL_SYSVINIT=ON, -DRCS_INSTALL_OPENRC=ON); otherwise only on
# request: cmake --install BUILD --component sysvinit (or openrc). Both are
# /etc/init.d/rtc-clock-sync: an image has one of them.
option(RCS_INSTALL_SYSVINIT "Install the init script for sysvinit and BusyBox init in etc/init.d" OFF)
option(RCS_INSTALL_OPENRC "Install the OpenRC service in etc/init.d" OFF)
if(RCS_INSTALL_SYSVINIT AND RCS_INSTALL_OPENRC)
  message(FATAL_ERROR "RCS_INSTALL_SYSVINIT and RCS_INSTALL_OPENRC both install etc/init.d/rtc-clock-sync: choose one")
endif()
foreach(rcs_init IN ITEMS sysvinit openrc)
  string(TOUPPER "RCS_INSTALL_${rcs_init}" rcs_init_option)
  if(${rcs_init_option})
    set(rcs_init_in_all "")
  else()
    set(rcs_init_in_all EXCLUDE_FROM_ALL)
  endif()
  install(CODE "
    set(RCS_INIT_IN \"${PROJECT_SOURCE_DIR}/packaging/${rcs_init}/rtc-clock-sync\")
    set(RCS_INIT_OUT_DIR \"${PROJECT_BINARY_DIR}/packaging/${rcs_init}\")
    set(RCS_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
    set(RCS_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  " COMPONENT ${rcs_init} ${rcs_init_in_all})
  install(SCRIPT cmake/rcs_install_init.cmake COMPONENT ${rcs_init} ${rcs_init_in_all})
endforeach()
if(RCS_INSTALL_SYSTEMD)
install(FILES packaging/systemd/dev-rtc0.device.conf
        DESTINATION ${RCS_SYSTEMD_UNIT_DIR}/dev-rtc0.device.d RENAME rtc-clock-sync.conf)
install(FILES packaging/udev/60-rtc-clock-sync.rules DESTINATION ${RCS_UDEV_RULES_DIR})
install(FILES packaging/systemd/persistent-fail-count.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
# The license, in Debian's machine-readable form.
install(FILES packaging/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages are installed compressed, as Debian and most distributions do.
find_program(RCS_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/rtc-clock-sync.8.gz
  COMMAND ${RCS_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/rtc-clock-sync.8 > ${PROJECT_BINARY_DIR}/packaging/rtc-clock-sync.8.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/rtc-clock-sync.8
  COMMENT "Compressing the man page")
add_custom_target(rcs_man ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/rtc-clock-sync.8.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/rtc-clock-sync.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# Debian package: installs all of the above under /usr and enables the unit
# (it runs from the next boot on; installing it does not set the clock).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rtc-clock-sync)
set(CPACK_PACKAGE_VENDOR "rtc-clock-sync developers")
# Whoever builds the package for a device maintains it: "Name <address>".
set(RCS_PACKAGE_CONTACT "" CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${RCS_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the system clock from the hardware RTC at boot")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A one-shot boot service for devices with a battery-backed RTC: it applies the
frequency correction stored by chrony, sets the system clock from the RTC
exactly at the RTC's second boundary, refuses an RTC whose battery has died,
and can keep a crash-safe count of failed runs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
# A native package's C library dependency comes from dpkg-shlibdeps; a cross
# build has no dpkg database of its target, so its package depends on the
# C library version that the program's imports ask for (the newest GLIBC_
# version it names), or on what RCS_DEB_C_LIBRARY_DEPENDS declares.
# Its architecture is the target's, not the build host's.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(RCS_DEB_C_LIBRARY_DEPENDS "" CACHE STRING
      "The cross-built package's C library dependency (default: libc6 at the version the program needs)")
  set(CPACK_RCS_C_LIBRARY_DEPENDS "${RCS_DEB_C_LIBRARY_DEPENDS}")
  set(CPACK_RCS_READELF "${CMAKE_READELF}")
  set(CPACK_RCS_CROSS ON)
  # Where the program is, for the dependency (cmake/rcs_package.cmake).
  set(CPACK_RCS_PROGRAM_FILE "${PROJECT_BINARY_DIR}/packaging/program-path")
  file(GENERATE OUTPUT "${CPACK_RCS_PROGRAM_FILE}" CONTENT "$<TARGET_FILE:rtc-clock-sync>")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(rcs_deb_arch amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    set(rcs_deb_arch i386)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(rcs_deb_arch arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "riscv64")
    set(rcs_deb_arch riscv64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("#ifndef __ARM_PCS_VFP\n#error soft-float\n#endif\nint main() {}" RCS_ARM_HARD_FLOAT)
    if(RCS_ARM_HARD_FLOAT)
      set(rcs_deb_arch armhf)
    else()
      set(rcs_deb_arch armel)
    endif()
  else()
    set(rcs_deb_arch "")
  endif()
  set(RCS_DEB_ARCHITECTURE "${rcs_deb_arch}" CACHE STRING "Debian architecture of the cross-built package")
  if(RCS_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${RCS_DEB_ARCHITECTURE}")
  else()
    message(STATUS "Debian package: no architecture known for ${CMAKE_SYSTEM_PROCESSOR}; set RCS_DEB_ARCHITECTURE")
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Absolute install directories (a target's /lib/systemd/system) go under the
# package's root, not the build host's.
if(IS_ABSOLUTE "${RCS_SYSTEMD_UNIT_DIR}" OR IS_ABSOLUTE "${RCS_UDEV_RULES_DIR}")
  set(CPACK_SET_DESTDIR ON)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/deb/postinst
  ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The package holds the systemd integration only: not the init script, whose
# registration (update-rc.d) its maintainer scripts do not do. cpack checks the
# maintainer, writes the changelog naming it and this version, and adds a
# cross build's C library dependency (cmake/rcs_package.cmake); the component
# deb-changelog installs that changelog, in the package only.
# Each cpack run has a changelog of its own, beside its package (several may
# run at once on one build), which it names in RCS_DEB_CHANGELOG.
if(IS_ABSOLUTE "${CMAKE_INSTALL_DOCDIR}")
  set(rcs_docdir "${CMAKE_INSTALL_DOCDIR}")
else()
  set(rcs_docdir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}")
endif()
install(CODE "file(INSTALL \"\$ENV{RCS_DEB_CHANGELOG}\" DESTINATION \"${rcs_docdir}\")"
        COMPONENT deb-changelog EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb-changelog;/")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/rcs_package.cmake)
set(CPACK_RCS_GZIP ${RCS_GZIP})
set(CPACK_RCS_BINARY_DIR ${PROJECT_BINARY_DIR})
include(CPack)
