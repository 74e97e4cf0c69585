# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# Reads a Buildroot package's .mk outside Buildroot, for recipe-install: the
# package infrastructure's macro expands to nothing, so only the package's
# own variables are set, as Buildroot's make sees them for the init choice
# given on the command line (BR2_INIT_SYSTEMD=y, ...).
#
#   make -f buildroot-package.mk PACKAGE_MK=FILE BR2_...=y print-VARIABLE
#   make -f buildroot-package.mk PACKAGE_MK=FILE BR2_...=y TARGET_DIR=DIR install-init
#
# install-init runs the package's init commands as pkg-generic.mk does after
# the target install step (with OpenRC, the package's OpenRC commands, or its
# SysV ones when it has none).
cmake-package :=
include $(PACKAGE_MK)

print-%:
	@echo '$($*)'

install-init:
	$(if $(BR2_INIT_SYSTEMD),$(RTC_CLOCK_SYNC_INSTALL_INIT_SYSTEMD))
	$(if $(BR2_INIT_SYSV)$(BR2_INIT_BUSYBOX),$(RTC_CLOCK_SYNC_INSTALL_INIT_SYSV))
	$(if $(BR2_INIT_OPENRC),$(or $(RTC_CLOCK_SYNC_INSTALL_INIT_OPENRC),$(RTC_CLOCK_SYNC_INSTALL_INIT_SYSV)))
	@:
