# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

SUMMARY = "Sets the system clock from the hardware RTC at its second boundary"
DESCRIPTION = "Once per boot: applies the frequency correction that chrony \
stored in /var/lib/chrony/drift, sets the system clock from /dev/rtc0 exactly \
at the RTC's second boundary, and refuses an RTC more than two minutes behind \
the system clock (a dead battery)."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=1e4c91cd541e338479a4b9e17353b379"

# The sources: this checkout, through externalsrc (in local.conf:
#   INHERIT += "externalsrc"
#   EXTERNALSRC:pn-rtc-clock-sync = "/path/to/rtc-clock-sync"
# ), or a SRC_URI of a release archive set in a .bbappend.

inherit cmake systemd update-rc.d

# The program alone (the cmake class leaves the tests on), optimised with the
# distribution's own flags: the class gives Release nothing but -DNDEBUG. Both
# the unit and the init script are installed; the systemd class removes what
# the distribution's init does not use. Units and udev rules go where this
# distribution's systemd looks, with or without usrmerge.
EXTRA_OECMAKE = "\
    -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=Release \
    -DRCS_INSTALL_SYSTEMD=ON \
    -DRCS_INSTALL_SYSVINIT=ON \
    -DRCS_SYSTEMD_UNIT_DIR=${systemd_system_unitdir} \
    -DRCS_UDEV_RULES_DIR=${nonarch_base_libdir}/udev/rules.d \
"

SYSTEMD_SERVICE:${PN} = "rtc-clock-sync.service"

# sysvinit: the program must set the clock last, and see the RTC as the
# battery left it.
#
# Two steps of an oe-core image set the clock at boot besides the kernel.
# initscripts' bootmisc.sh (S36 in rcS in kirkstone and scarthgap; S55 in
# releases before 2017) runs /etc/init.d/hwclock.sh start, then, when
# /etc/timestamp (the latest time the image knew: written at the image's
# build and by save-rtc.sh at each shutdown) is later than the clock, sets
# the clock to it and runs hwclock.sh stop, which writes that time into the
# RTC; busybox-hwclock's hwclock.sh itself sets the clock to the RTC's whole
# second at S40 in rcS where busybox.inc sets it (scarthgap does, since
# 2023; kirkstone's 4.0 release did not), else at update-rc.d's defaults,
# S20 of runlevels 2 to 5, after all of rcS. Before them the program's work
# is undone; after them a reset RTC has been overwritten with /etc/timestamp
# and looks good.
#
# So the package takes hwclock.sh's place: it conflicts with busybox-hwclock
# on sysvinit images (set VIRTUAL-RUNTIME_base-utils-hwclock =
# "rtc-clock-sync" so that packagegroup-core-boot installs it instead), and
# without hwclock.sh bootmisc.sh moves the clock forward to /etc/timestamp
# and leaves the RTC alone. The init script runs after bootmisc.sh in either
# of its places, at S56, and before runlevels 2 to 5, where the NTP daemons
# start: it moves the clock forward to /etc/timestamp itself first (a no-op
# after bootmisc.sh), so that a reset RTC is refused and counted, and a good
# one sets the clock on its edge; where bootmisc.sh moved the clock to a
# saved time more than a day ahead of an RTC that was not reset, it sets the
# clock back to the RTC's time first. The RTC is written back by the kernel once
# an NTP daemon has synchronised the clock (CONFIG_RTC_SYSTOHC), not at
# shutdown.
INITSCRIPT_NAME = "rtc-clock-sync"
INITSCRIPT_PARAMS = "start 56 S ."
RCONFLICTS:${PN} = "${@bb.utils.contains('DISTRO_FEATURES', 'sysvinit', 'busybox-hwclock', '', d)}"

FILES:${PN} = "\
    ${sbindir}/rtc-clock-sync \
    ${systemd_system_unitdir}/rtc-clock-sync.service \
    ${systemd_system_unitdir}/dev-rtc0.device.d/rtc-clock-sync.conf \
    ${nonarch_base_libdir}/udev/rules.d/60-rtc-clock-sync.rules \
    ${sysconfdir}/init.d/rtc-clock-sync \
"
FILES:${PN}-doc = "\
    ${mandir}/man8/rtc-clock-sync.8.gz \
    ${docdir}/${BPN}/copyright \
    ${docdir}/${BPN}/examples/persistent-fail-count.conf \
"
