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
RTC_CLOCK_SYNC_LICENSE = MIT
RTC_CLOCK_SYNC_LICENSE_FILES = LICENSE
RTC_CLOCK_SYNC_SUPPORTS_IN_SOURCE_BUILD = NO

# The boot integration that the image's init uses, and no other. The init
# script runs from rcS as S11: after S10udev or S10mdev, which load a modular
# RTC driver, and before the network and the NTP daemon start.
ifeq ($(BR2_INIT_SYSTEMD),y)
RTC_CLOCK_SYNC_CONF_OPTS += -DRCS_INSTALL_SYSTEMD=ON -DRCS_INSTALL_SYSVINIT=OFF
else ifeq ($(BR2_INIT_SYSV)$(BR2_INIT_BUSYBOX),y)
RTC_CLOCK_SYNC_CONF_OPTS += -DRCS_INSTALL_SYSTEMD=OFF -DRCS_INSTALL_SYSVINIT=ON
define RTC_CLOCK_SYNC_INSTALL_INIT_SYSV
	mv -f $(TARGET_DIR)/etc/init.d/rtc-clock-sync $(TARGET_DIR)/etc/init.d/S11rtc-clock-sync
endef
else
RTC_CLOCK_SYNC_CONF_OPTS += -DRCS_INSTALL_SYSTEMD=OFF -DRCS_INSTALL_SYSVINIT=OFF
endif

$(eval $(cmake-package))
