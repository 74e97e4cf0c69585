# SPDX-FileCopyrightText: The rtc-clock-sync authors
# SPDX-License-Identifier: MIT

# A guest whose kernel faults on purpose (busybox sh), for the check that a
# fault ends the guest at once (tests/system/fault-test). rcs.fault=crash
# ends in a crash asked of the kernel; rcs.fault=blocked blocks a task in
# I/O for good: a write to a device-mapper linear target over the virtio disk
# vda, suspended, and its flush, which waits for the write to finish. (A read
# would not do: this kernel's waits for a read either wake every half of the
# hung-task bound, as submit_bio_wait and blk_io_schedule do on purpose, or
# can be killed, and the hung-task check counts neither.) Either way the job
# must never reach its end.

fault=$(sed -n 's/.* rcs\.fault=\([^ ]*\).*/\1/p' /proc/cmdline)
case $fault in
    crash)
        echo "rcs-fault: asking the kernel to crash"
        echo c >/proc/sysrq-trigger
        ;;
    blocked)
        load-disk-modules || exit 1
        for mod in $(cat /lib/modules/fault/order); do
            insmod "/lib/modules/fault/$mod.ko" || exit 1
        done
        dmsetup create held --table "0 $(cat /sys/block/vda/size) linear /dev/vda 0" && dmsetup mknodes &&
            dmsetup suspend held || exit 1
        echo "rcs-fault: writing to the suspended target and waiting for it"
        dd if=/dev/zero of=/dev/mapper/held bs=4096 count=1 conv=fsync
        ;;
    *)
        echo "rcs-fault: no such fault: $fault"
        exit 2
        ;;
esac
echo "rcs-fault: the job went on after the fault"
