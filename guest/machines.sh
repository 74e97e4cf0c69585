# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034,SC2054 # variables for the scripts that source this; QEMU options hold commas
# The guest machines, in one place; sourced by fetch-guest-assets,
# make-initramfs and boot-guest. `machine_select NAME` sets:
#   MACHINE            the name: x86_64 | aarch64 | armhf | armhf-ds1338 | riscv64
#   MACHINE_ARCH       Debian's architecture of its kernel and userland
#   MACHINE_SUITE      the Debian release its kernel, busybox and peers come
#                      from when it is not this machine's own (fetched through
#                      a private apt configuration), or empty
#   MACHINE_KERNEL     the meta-package whose dependency is the kernel
#   MACHINE_TRIPLET    the cross compiler's triplet (/usr/TRIPLET/lib holds the
#                      target's C library)
#   MACHINE_QEMU       the QEMU system emulator, MACHINE_QEMU_ARGS its machine
#   MACHINE_CPUS       the board's CPUs in QEMU (1, unless its model asks for
#                      more); MACHINE_MEMORY_MB its memory (512 MB, unless the
#                      model asks for more)
#   MACHINE_QEMU_SUITE the Debian suite of the QEMU to use when the installed
#                      one (7.2) does not emulate the board well enough
#                      (fetch-guest-assets unpacks it into the cache), or
#                      empty; MACHINE_QEMU_PACKAGE the package of its emulator
#   MACHINE_DTB        the board's device tree in the kernel package, or empty
#                      (QEMU makes one)
#   MACHINE_DTB_TIMER_HZ the rate boot-guest writes into that tree's ARM timer
#                      node where QEMU's counter does not run at the rate its
#                      CNTFRQ register claims, or empty
#   MACHINE_APPEND     the board's own kernel arguments
#   MACHINE_END        how the standard /init ends the guest: poweroff, or
#                      reboot on a board that cannot power off (QEMU's
#                      -no-reboot ends at the reset), or halt on a board that
#                      can do neither (QEMU stays up: boot-guest ends it on
#                      the kernel's "reboot: System halted")
#   MACHINE_RTC_FIRST_SET a time the standard /init writes into the RTC before
#                      the job (hwclock -w), for an RTC that reads nothing
#                      until it is first set, as a board's first boot sets it;
#                      or empty
#   MACHINE_CONSOLE    the kernel's console device
#   MACHINE_REPORT_TTY a second serial port for a job's report, or empty: the
#                      report then shares the console, each line tagged
#   MACHINE_RTC        the driver that must own rtc0 (start of
#                      /sys/class/rtc/rtc0/name)
#   MACHINE_RTC_DESC   rtc0 in words, for messages
#   MACHINE_KERNEL_BITS 64 or 32
#   MACHINE_ICOUNT_SHIFT in virtual time (boot-guest --clock virtual), one
#                      guest instruction is 2^SHIFT ns
#   MACHINE_EDGE_LIMIT_US how far (us) the system tier lets the clock be from
#                      the RTC's edge after a run, in virtual time
#   MACHINE_HOST_EDGE_LIMIT_US the same on the host's clock (--clock host)
#
# In virtual time an edge limit is made of what the guest itself does: the
# program's path from the RTC read that shows the new second to the setting,
# and the measuring read (rcs-guest-tool edge-read), which sees the edge up to
# one RTC read late. Each limit below is a few times the worst offset of
# three boots of the cases suite (16 measured runs a boot; system-test's
# "worst figures" line; the figures: doc/testing.md). On the host's clock
# the host may hold the guest up anywhere in between: those limits are the
# ones that held on a busy host.
#   MACHINE_NO_STOP_RTC why a guest cannot stop the RTC's oscillator (empty
#                      when it can)
#   MACHINE_RTC_FROZEN why the board's RTC never ticks (QEMU's model of it
#                      stands still), or empty: such a board shows only that
#                      the program gives up on it (system-test's board suite)
#   MACHINE_DTB_EDIT   1 when boot-guest makes the board's device tree (armhf-ds1338)
#   MACHINE_DTB_OVERLAYS the overlays (guest/overlays) that boot-guest merges
#                      into the board's tree (guest/merge-dtb), or empty
#   MACHINE_MODULES    modules the standard /init loads before the job
#   MACHINE_DISK_IF    QEMU's interface for boot-guest --disk: -drive if=
#                      virtio or sd, or virtio-mmio (a virtio-blk-device)
#   MACHINE_DISK       the first such disk in the guest
#   MACHINE_DISK_MODULES the modules that bring it up, in insmod order (the
#                      PC: RCS_GUEST_MODULE_ORDER of fetch-guest-assets, ext4's
#                      with them)
MACHINES="x86_64 aarch64 armhf armhf-ds1338 riscv64 armhf-snvs armhf-sun6i armhf-aspeed aarch64-raspi3b armel-raspi0"
# The guests' clock unless a caller names one (boot-guest --clock), or the
# machine's own default (machine_select sets it again for the machine).
GUEST_CLOCK_DEFAULT=${RCS_GUEST_CLOCK:-virtual}

machine_select() {
    MACHINE=$1
    GUEST_CLOCK_DEFAULT=${RCS_GUEST_CLOCK:-virtual}
    MACHINE_REPORT_TTY="" MACHINE_DTB_EDIT=0 MACHINE_DTB_OVERLAYS="" MACHINE_MODULES="" MACHINE_KERNEL_BITS=64 MACHINE_SUITE=""
    MACHINE_DTB="" MACHINE_QEMU_SUITE="" MACHINE_QEMU_PACKAGE="" MACHINE_RTC_FROZEN="" MACHINE_CPUS=1
    MACHINE_MEMORY_MB=512 MACHINE_APPEND="" MACHINE_DTB_TIMER_HZ="" MACHINE_END=poweroff MACHINE_RTC_FIRST_SET=""
    # A virtio disk on the board's MMIO transports (the armhf kernel cannot
    # claim the virt board's PCI window: "can't claim ECAM area"); the ARM
    # kernels have virtio itself built in.
    MACHINE_DISK_IF=virtio-mmio MACHINE_DISK=/dev/vda MACHINE_DISK_MODULES="virtio_mmio virtio_blk"
    MACHINE_HOST_EDGE_LIMIT_US=5000
    # The ARM boards count eight nanoseconds an instruction: their emulation
    # costs more host time an instruction, and at one nanosecond a guest
    # second of polling (each run polls for up to a second) costs several
    # host seconds; at eight the PL031's path after the edge still stays
    # within tens of microseconds (doc/testing.md, virtual time).
    MACHINE_ICOUNT_SHIFT=3
    MACHINE_NO_STOP_RTC="a PL031 is a plain seconds counter: nothing stops it"

    case $MACHINE in
        x86_64)
            MACHINE_ARCH=amd64 MACHINE_KERNEL=linux-image-amd64 MACHINE_TRIPLET=x86_64-linux-gnu
            MACHINE_QEMU=qemu-system-x86_64 MACHINE_QEMU_ARGS=() MACHINE_QEMU_PACKAGE=qemu-system-x86
            # QEMU 10.0 of bookworm-backports: on the release's own (7.2) a
            # PC guest now and then lost its CPU state (EFLAGS holding a
            # register's value in the kernel's exception frames) while it
            # drove its virtio disks, and faulted or hung (doc/testing.md,
            # the crash tier); the systemd tier's root disk, the power cuts
            # and the busy device's writer drive one too.
            MACHINE_QEMU_SUITE=bookworm-backports
            MACHINE_CONSOLE=ttyS0 MACHINE_REPORT_TTY=ttyS1
            MACHINE_RTC=rtc_cmos MACHINE_RTC_DESC="the PC's CMOS RTC" MACHINE_NO_STOP_RTC=""
            # Four nanoseconds an instruction: the program polls for up to a
            # second a run, and at one nanosecond (shift 0) that polling is
            # most of a boot's host time. The path after the edge is a few
            # hundred instructions, so the figures barely move (the benchmark
            # keeps shift 0).
            MACHINE_ICOUNT_SHIFT=2
            # A virtio disk on PCI; its modules are fetch-guest-assets's own
            # list, with ext4's.
            MACHINE_DISK_IF=virtio MACHINE_DISK_MODULES=""
            # A CMOS read takes 4 to 5 us at shift 2; 50 us is about three
            # times the worst offset of the cases (doc/testing.md: what the
            # limits are made of).
            MACHINE_EDGE_LIMIT_US=50
            ;;
        aarch64)
            MACHINE_ARCH=arm64 MACHINE_KERNEL=linux-image-arm64 MACHINE_TRIPLET=aarch64-linux-gnu
            MACHINE_QEMU=qemu-system-aarch64 MACHINE_QEMU_ARGS=(-M virt -cpu cortex-a57)
            MACHINE_CONSOLE=ttyAMA0
            MACHINE_RTC=rtc-pl031 MACHINE_RTC_DESC="the PL031 of QEMU's virt board (built-in driver)"
            MACHINE_HOST_EDGE_LIMIT_US=20000  # see armhf below
            # In virtual time a PL031 read takes 11 to 34 us: 150 us, as on
            # armhf.
            MACHINE_EDGE_LIMIT_US=150
            ;;
        armhf)
            MACHINE_ARCH=armhf MACHINE_KERNEL=linux-image-armmp MACHINE_TRIPLET=arm-linux-gnueabihf
            MACHINE_KERNEL_BITS=32
            MACHINE_QEMU=qemu-system-arm MACHINE_QEMU_ARGS=(-M virt -cpu cortex-a15)
            MACHINE_CONSOLE=ttyAMA0
            MACHINE_RTC=rtc-pl031 MACHINE_RTC_DESC="the PL031 of QEMU's virt board (built-in driver)"
            # A PL031 read is a plain register read, but on the host's clock
            # an emulated ARM CPU on a busy host is held up now and then
            # between the edge and the setting, for milliseconds.
            MACHINE_HOST_EDGE_LIMIT_US=20000
            # In virtual time a PL031 read takes 10 us; 150 us is several
            # times the worst offset of the cases.
            MACHINE_EDGE_LIMIT_US=150
            ;;
        armhf-ds1338)
            # The board's own device tree, with the PL031 disabled and a
            # DS1338 at 0x68 on its I2C bus (made by boot-guest with dtc), as
            # a real board describes its RTC chip; the built-in rtc-ds1307
            # driver takes it once the bus driver is loaded.
            MACHINE_ARCH=armhf MACHINE_KERNEL=linux-image-armmp MACHINE_TRIPLET=arm-linux-gnueabihf
            MACHINE_KERNEL_BITS=32
            MACHINE_NO_STOP_RTC="QEMU's DS1338 ignores its clock-halt bit"
            # Each read of the chip is an I2C transaction on a bit-banged bus,
            # and shows the time latched at its start: the program's read and
            # the measuring read each see the edge up to one read late, so
            # the two differ by up to a read's cost either way. On the host's
            # clock a read held up takes twice its 8 ms, and both reads may
            # be held up once: twice 16 ms and more.
            MACHINE_HOST_EDGE_LIMIT_US=40000
            # In virtual time one I2C read takes 8239 us (every read, every
            # boot: the bus's bit timing is the driver's delays, which count
            # the guest's own time). The limit: one read and a fifth, 10 ms.
            MACHINE_EDGE_LIMIT_US=10000
            MACHINE_QEMU=qemu-system-arm MACHINE_QEMU_ARGS=(-M vexpress-a9 -device ds1338,bus=i2c,address=0x68
                -audiodev none,id=silent -global pl041.audiodev=silent)
            MACHINE_CONSOLE=ttyAMA0
            MACHINE_RTC=rtc-ds1307 MACHINE_RTC_DESC="a DS1338 on the vexpress-a9's I2C bus (built-in rtc-ds1307 driver)"
            MACHINE_DTB=vexpress-v2p-ca9.dtb MACHINE_DTB_EDIT=1 MACHINE_MODULES=i2c-versatile
            # No PCI: the board's disk is its SD card (the PL181 MMC host).
            MACHINE_DISK_IF=sd MACHINE_DISK=/dev/mmcblk0 MACHINE_DISK_MODULES=armmmci
            ;;
        aarch64-raspi3b)
            # A Raspberry Pi 3B with an RTC HAT: Debian's arm64 kernel and its
            # tree for the board, with the HAT's overlay merged in (a DS1338
            # on I2C1, the header's bus), on QEMU 10's raspi3b, which
            # emulates the Pi's I2C controllers. The controller's driver is a
            # module, as on Debian's Raspberry Pi images: rtc-ds1307 (built
            # in here) binds from the tree once it is loaded. The board can
            # neither power off nor reset: the kernel halts.
            MACHINE_ARCH=arm64 MACHINE_KERNEL=linux-image-arm64 MACHINE_TRIPLET=aarch64-linux-gnu
            MACHINE_QEMU=qemu-system-aarch64 MACHINE_QEMU_SUITE=bookworm-backports MACHINE_QEMU_PACKAGE=qemu-system-arm
            MACHINE_QEMU_ARGS=(-M raspi3b -device ds1338,bus=i2c-bus.1,address=0x68)
            # The SoC's four cores, all brought up: held offline (maxcpus=1),
            # the other three spin in QEMU's boot code for their release,
            # and three runs of the program took a boot of 28 s on the host
            # against 6 s with the four online and idle.
            MACHINE_CPUS=4 MACHINE_MEMORY_MB=1024 MACHINE_END=halt
            MACHINE_CONSOLE=ttyAMA0
            # The SD card on the SoC's SD host (the bcm2835 module): QEMU wires
            # the card to it, not to the SDHCI controller (sdhci-iproc).
            MACHINE_DISK_IF=sd MACHINE_DISK=/dev/mmcblk0 MACHINE_DISK_MODULES=bcm2835
            MACHINE_DTB=bcm2837-rpi-3-b.dtb MACHINE_DTB_OVERLAYS=i2c-rtc-ds1338 MACHINE_MODULES=i2c-bcm2835
            MACHINE_RTC=rtc-ds1307 MACHINE_RTC_DESC="a DS1338 on the Raspberry Pi 3B's I2C1 (i2c-bcm2835 module)"
            MACHINE_NO_STOP_RTC="QEMU's DS1338 ignores its clock-halt bit"
            # Not measured: no test runs the Pi on the host's clock; the
            # limit of the other emulated ARM boards whose reads are short.
            MACHINE_HOST_EDGE_LIMIT_US=20000
            # Each read of the chip is an I2C transaction that the SoC's
            # controller runs and ends with an interrupt (no bit-banging):
            # in virtual time 56 to 262 us a read. The program's read and
            # the measuring read each see the edge up to one read late:
            # -281 to +281 us seen over six boots of the cases (glibc and
            # musl three each): 1000 us (3.6x).
            MACHINE_EDGE_LIMIT_US=1000
            ;;
        armel-raspi0)
            # A Raspberry Pi Zero (BCM2835, ARM1176: ARMv6, which Debian's
            # armhf does not run on) with the same RTC HAT: Debian's armel
            # kernel for the Pi boards and its tree for the Zero, with the
            # HAT's overlay, on QEMU 10's raspi0 (512 MiB, as the board).
            # Here the controller's driver is built in and rtc-ds1307 is a
            # module, as on Raspberry Pi OS. The kernel's power-domain driver
            # faults on QEMU's power block (in bcm2835_power_probe): it is
            # kept out; the board halts, as the 3B does.
            MACHINE_ARCH=armel MACHINE_KERNEL=linux-image-rpi MACHINE_TRIPLET=arm-linux-gnueabi
            MACHINE_KERNEL_BITS=32
            MACHINE_QEMU=qemu-system-arm MACHINE_QEMU_SUITE=bookworm-backports MACHINE_QEMU_PACKAGE=qemu-system-arm
            MACHINE_QEMU_ARGS=(-M raspi0 -device ds1338,bus=i2c-bus.1,address=0x68)
            MACHINE_APPEND=initcall_blacklist=bcm2835_pm_driver_init MACHINE_END=halt
            # The SD card on the SoC's SD host, whose driver is built in.
            MACHINE_DISK_IF=sd MACHINE_DISK=/dev/mmcblk0 MACHINE_DISK_MODULES=""
            MACHINE_CONSOLE=ttyAMA0
            MACHINE_DTB=bcm2835-rpi-zero.dtb MACHINE_DTB_OVERLAYS=i2c-rtc-ds1338 MACHINE_MODULES="regmap-i2c rtc-ds1307"
            MACHINE_RTC=rtc-ds1307 MACHINE_RTC_DESC="a DS1338 on the Raspberry Pi Zero's I2C1 (rtc-ds1307 module)"
            MACHINE_NO_STOP_RTC="QEMU's DS1338 ignores its clock-halt bit"
            # As on the 3B: not measured.
            MACHINE_HOST_EDGE_LIMIT_US=20000
            # In virtual time a read takes 45 to 47 us here (one core);
            # -50 to +26 us seen over three boots of the cases, but for the
            # drift case that leaves the kernel's rate at -500 ppm (musl's
            # 32-bit timex field, clamped): the clock, set on the edge, loses
            # 500 us in the second until the measuring read sees the next
            # one (-502 to -517 us seen over four boots). 1000 us (1.9x).
            MACHINE_EDGE_LIMIT_US=1000
            ;;
        riscv64)
            # Debian 12 has no riscv64 port; Debian 13's kernel and busybox
            # run the program that Debian 12's cross compiler builds. OpenSBI
            # (QEMU's own firmware) starts the kernel, which has the Goldfish
            # RTC's driver built in.
            MACHINE_ARCH=riscv64 MACHINE_KERNEL=linux-image-riscv64 MACHINE_TRIPLET=riscv64-linux-gnu
            MACHINE_SUITE=trixie
            MACHINE_QEMU=qemu-system-riscv64 MACHINE_QEMU_ARGS=(-M virt)
            MACHINE_CONSOLE=ttyS0
            MACHINE_RTC=goldfish_rtc MACHINE_RTC_DESC="the Goldfish RTC of QEMU's virt board (built-in driver)"
            MACHINE_NO_STOP_RTC="a Goldfish RTC is a plain nanosecond counter: nothing stops it"
            # In virtual time a Goldfish read takes 13 us (49 us now and
            # then): 150 us, as on the PL031.
            MACHINE_EDGE_LIMIT_US=150
            # An emulated CPU on a busy host, as on the ARM boards.
            MACHINE_HOST_EDGE_LIMIT_US=20000
            # This kernel runs its crypto self-tests in kernel threads
            # (cryptomgr_test) for about 6 s after /init starts, and under
            # its voluntary preemption they hold the CPU for up to 4 ms at a
            # time, a real-time task's wake-up included; with them off none
            # is left when the job starts.
            MACHINE_APPEND=cryptomgr.notests=1
            ;;
        armhf-snvs | armhf-sun6i | armhf-aspeed)
            # SoC RTCs with their drivers in the armmp kernel, on boards
            # that QEMU 7.2 cannot run with them: its i.MX6UL SNVS does not
            # answer the driver ("failed to enable rtc -110"), and its Orange
            # Pi PC and AST2600 EVB print nothing on virtual time. QEMU 10
            # (from bookworm-backports, in the guest cache) runs all three on
            # virtual time; the Allwinner RTC's time still never moves there.
            MACHINE_ARCH=armhf MACHINE_KERNEL=linux-image-armmp MACHINE_TRIPLET=arm-linux-gnueabihf
            MACHINE_KERNEL_BITS=32
            MACHINE_QEMU=qemu-system-arm MACHINE_QEMU_SUITE=bookworm-backports MACHINE_QEMU_PACKAGE=qemu-system-arm
            MACHINE_HOST_EDGE_LIMIT_US=20000
            if [[ $MACHINE == armhf-snvs ]]; then
                MACHINE_QEMU_ARGS=(-M mcimx6ul-evk) MACHINE_DTB=imx6ul-14x14-evk.dtb MACHINE_CONSOLE=ttymxc0
                MACHINE_RTC=snvs_rtc MACHINE_RTC_DESC="the i.MX6UL's SNVS RTC on its EVK (built-in snvs_rtc driver)"
                MACHINE_NO_STOP_RTC="the guest tool holds only a CMOS RTC's oscillator"
                # In virtual time an SNVS read takes 17 us: 150 us, as on the
                # PL031.
                MACHINE_EDGE_LIMIT_US=150
            elif [[ $MACHINE == armhf-aspeed ]]; then
                # QEMU's console is the SoC's fifth UART. The board cannot
                # power off ("System halted"): the guest ends with a reset.
                # QEMU counts the ARM timer at 1 GHz while its CNTFRQ says
                # 1.125 GHz: with the true rate in the tree the guest's clock
                # keeps time (without it, 11% slow against the RTC). The RTC
                # reads nothing until it is first set (the driver refuses a
                # disabled RTC: "Invalid argument"). Both CPUs stay up: with
                # the second held offline (maxcpus=1) the program's run never
                # returns. It runs on the host's clock unless asked: on
                # virtual time, where QEMU emulates both CPUs in turn on one
                # thread, CPU 0's timer stalls for tens of seconds of guest
                # time early in the boot, long enough for the kernel's
                # soft-lockup check; on the host's clock each CPU has a
                # thread of its own (doc/testing.md, SoC RTCs in QEMU).
                GUEST_CLOCK_DEFAULT=${RCS_GUEST_CLOCK:-host}
                MACHINE_QEMU_ARGS=(-M ast2600-evb) MACHINE_DTB=aspeed-ast2600-evb.dtb MACHINE_CONSOLE=ttyS4
                MACHINE_CPUS=2 MACHINE_END=reboot MACHINE_DTB_TIMER_HZ=1000000000
                MACHINE_MODULES=rtc-aspeed MACHINE_RTC_FIRST_SET="2031-03-01 08:00:00"
                MACHINE_RTC=aspeed-rtc MACHINE_RTC_DESC="the AST2600's RTC on its EVB (rtc-aspeed module)"
                MACHINE_NO_STOP_RTC="the guest tool holds only a CMOS RTC's oscillator (a disabled ASPEED RTC refuses reads)"
                # In virtual time a read takes 11 us: 150 us, as on the PL031.
                MACHINE_EDGE_LIMIT_US=150
            else
                # QEMU 10's Orange Pi PC has its SoC's four cores and its
                # 1 GiB, or nothing; the guest brings up one core
                # (maxcpus=1): four on one emulated thread make the boot
                # several times as long.
                MACHINE_QEMU_ARGS=(-M orangepi-pc) MACHINE_DTB=sun8i-h3-orangepi-pc.dtb MACHINE_CONSOLE=ttyS0
                MACHINE_CPUS=4 MACHINE_MEMORY_MB=1024 MACHINE_APPEND=maxcpus=1
                MACHINE_RTC=sun6i-rtc MACHINE_RTC_DESC="the Allwinner H3's RTC on the Orange Pi PC (built-in rtc-sun6i driver)"
                MACHINE_NO_STOP_RTC="QEMU's Allwinner RTC never ticks"
                MACHINE_RTC_FROZEN="QEMU's Allwinner RTC model never moves: two reads 3 s apart are equal"
                MACHINE_EDGE_LIMIT_US=150  # never used: no run sets the clock there
            fi
            ;;
        *)
            echo "unknown machine $MACHINE (one of: $MACHINES)" >&2
            return 1
            ;;
    esac
}

# clock_desc CLOCK: the guest's clock in words, for every figure measured in it.
clock_desc() {
    case $1 in
        virtual) echo "virtual time at shift $MACHINE_ICOUNT_SHIFT, $((1 << MACHINE_ICOUNT_SHIFT)) ns an instruction" ;;
        *) echo "the host's clock" ;;
    esac
}

# machine_vars CLOCK: what a system-tier job needs to know of the machine and
# its clock, as shell assignments for the guest's /lib/rcs/machine.sh. strace
# runs in the x86-64 guest only: the foreign guests have no strace.
machine_vars() {
    local limit=$MACHINE_EDGE_LIMIT_US
    [[ $1 == virtual ]] || limit=$MACHINE_HOST_EDGE_LIMIT_US
    printf 'MACHINE=%q\n' "$MACHINE"
    printf 'MACHINE_RTC=%q\n' "$MACHINE_RTC"
    printf 'MACHINE_RTC_DESC=%q\n' "$MACHINE_RTC_DESC"
    printf 'MACHINE_KERNEL_BITS=%q\n' "$MACHINE_KERNEL_BITS"
    printf 'MACHINE_NO_STOP_RTC=%q\n' "$MACHINE_NO_STOP_RTC"
    printf 'MACHINE_RTC_FROZEN=%q\n' "$MACHINE_RTC_FROZEN"
    printf 'MACHINE_EDGE_LIMIT_US=%q\n' "$limit"
    printf 'MACHINE_DISK=%q\n' "$MACHINE_DISK"
    printf 'GUEST_CLOCK=%q\n' "$1"
    if [[ $MACHINE == x86_64 ]]; then
        echo 'MACHINE_NO_STRACE='
    else
        echo "MACHINE_NO_STRACE='the $MACHINE_ARCH guest has no strace'"
    fi
}

# worst_figures RESULTS CLOCK: one line of the largest magnitude of each kind
# of figure a job measured ("time KIND VALUE" lines), naming the clock.
worst_figures() {
    awk -v clock="$(clock_desc "$2")" '
        $1 == "time" { v = $3 < 0 ? -$3 : $3; if (!($2 in worst) || v > worst[$2]) { worst[$2] = v; seen[$2] = $3 } }
        END {
            line = ""
            for (k in worst) line = line (line == "" ? "" : ", ") k " " seen[k]
            if (line != "") print "worst figures (" clock "): " line
        }' "$1"
}

# A guest job's closing line, lib.sh's summary: "N passed, M failed", with
# ", K skipped" when it skipped cases.
REPORT_CLOSING='^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$'

# report_check NAME REPORT CONSOLE: a FAIL line for the boot NAME when its
# report (the guest's serial port, carriage returns and all) has no closing
# line, or when its last one does not count the report's PASS, FAIL and skip
# lines (a job that stopped early, or lost a line) or counts none.
report_check() {
    local name=$1 report=$2 console=$3 count
    count=$(tr -d '\r' <"$report" | grep -E "$REPORT_CLOSING" | tail -n 1 || true)
    if [[ -z "$count" ]]; then
        echo "FAIL $name: the job ended before its closing line (console: $console)"
    elif [[ "$count" != "$(tr -d '\r' <"$report" | awk '/^PASS /{p++} /^FAIL /{f++} /^skip /{s++}
            END{printf "%d passed, %d failed", p, f; if (s) printf ", %d skipped", s}')" || "$count" == "0 passed, 0 failed" ]]; then
        echo "FAIL $name: the closing line '$count' does not count the job's cases"
    fi
}

# console_tail CONSOLE: for a failure's message (the console file itself is
# gone once CI's clone is), the kernel's first complaint on a guest's console
# with the lines just before it and the 60 after (an Oops or a panic prints
# its cause there, long before its last lines), then the console's last 40
# lines that are not shown already.
console_tail() {
    local complaints='Kernel panic|BUG:|Oops|WARNING:|Out of memory|Killed process|blocked for more than|detected stalls|segfault|general protection'
    local first total from=1
    first=$(grep -n -m1 -E "$complaints" "$1" | cut -d: -f1 || true)
    total=$(wc -l <"$1")
    if [[ -n "$first" ]]; then
        from=$((first > 3 ? first - 3 : 1))
        echo "the kernel complained in $1, from line $first:"
        tr -d '\r' <"$1" | sed -n "${from},$((first + 60))p" | sed 's/^/  | /'
        from=$((first + 61))
    fi
    ((from > total - 39)) || from=$((total - 39))
    if ((from <= total)); then
        echo "the last lines of $1:"
        tr -d '\r' <"$1" | sed -n "${from},\$p" | sed 's/^/  | /'
    fi
}
