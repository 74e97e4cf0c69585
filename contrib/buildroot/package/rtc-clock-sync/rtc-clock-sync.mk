################################################################################
#
# rtc-clock-sync
#
################################################################################

# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

RTC_CLOCK_SYNC_VERSION = 0.1.0
# The checkout that holds this external tree (BR2_EXTERNAL=.../contrib/buildroot).
RTC_CLOCK_SYNC_SITE = $(BR2_EXTERNAL_RTC_CLOCK_SYNC_PATH)/../..
RTC_CLOCK_SYNC_SITE_METHOD = local
# Copied without the build trees and caches a developer or the test command
# leaves in the checkout (.gitignore's /build*/ and /.cache/).
RTC_CLOCK_SYNC_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude='/build*/' --exclude=/.cache/
RTC_CLOCK_SYNC_LICENSE = MIT
RTC_CLOCK_SYNC_LICENSE_FILES = LICENSE
RTC_CLOCK_SYNC_SUPPORTS_IN_SOURCE_BUILD = NO

# The boot integration that the image's init uses, and no other.
#
# BusyBox init and SysV init: Buildroot's rcS runs /etc/init.d/S??* in the
# order of their names, and none of Buildroot's own scripts sets the clock
# from the RTC. S11rtc-clock-sync runs after S10udevd (S10udev before
# 2025.08) or S10mdev and, from 2025.11 on, S11modules (which load a modular
# RTC driver: "modules" sorts first), and before the network (S40network) and
# the NTP daemons (S49ntp, S49chronyd).
#
# OpenRC: the service runs in the boot runlevel, after the device manager,
# the local file systems and OpenRC's clock service (hwclock sets the clock
# from the RTC to the whole second first, and the program sets it again on
# the edge; swclock, in its place, gives the dead-battery check the last
# shutdown's time), and before the default runlevel's NTP daemons. Without a
# service of its own, Buildroot would have OpenRC's sysv-rcs run an S??*
# script late in the default runlevel, after those daemons.
ifeq ($(BR2_INIT_SYSTEMD),y)
RTC_CLOCK_SYNC_CONF_OPTS += -DRCS_INSTALL_SYSTEMD=ON -DRCS_INSTALL_SYSVINIT=OFF -DRCS_INSTALL_OPENRC=OFF
else ifeq ($(BR2_INIT_SYSV)$(BR2_INIT_BUSYBOX),y)
RTC_CLOCK_SYNC_CONF_OPTS += -DRCS_INSTALL_SYSTEMD=OFF -DRCS_INSTALL_SYSVINIT=ON -DRCS_INSTALL_OPENRC=OFF
define RTC_CLOCK_SYNC_INSTALL_INIT_SYSV
	mv -f $(TARGET_DIR)/etc/init.d/rtc-clock-sync $(TARGET_DIR)/etc/init.d/S11rtc-clock-sync
endef
else ifeq ($(BR2_INIT_OPENRC),y)
RTC_CLOCK_SYNC_CONF_OPTS += -DRCS_INSTALL_SYSTEMD=OFF -DRCS_INSTALL_SYSVINIT=OFF -DRCS_INSTALL_OPENRC=ON
define RTC_CLOCK_SYNC_INSTALL_INIT_OPENRC
	mkdir -p $(TARGET_DIR)/etc/runlevels/boot
	ln -sf /etc/init.d/rtc-clock-sync $(TARGET_DIR)/etc/runlevels/boot/rtc-clock-sync
endef
else
RTC_CLOCK_SYNC_CONF_OPTS += -DRCS_INSTALL_SYSTEMD=OFF -DRCS_INSTALL_SYSVINIT=OFF -DRCS_INSTALL_OPENRC=OFF
endif

$(eval $(cmake-package))
