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
# /etc/rcS.d/S11rtc-clock-sync: after udev has loaded a modular RTC driver,
# before the network and the NTP daemon.
INITSCRIPT_NAME = "rtc-clock-sync"
INITSCRIPT_PARAMS = "start 11 S ."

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
