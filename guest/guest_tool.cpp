// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// What the guest-side tests need beyond busybox: holding and releasing the
// RTC's oscillator, moving the RTC, reading and setting the kernel frequency,
// and measuring the system clock against the RTC's second edge.
//
// Runs inside the throwaway guest only (it sets the clock and the RTC).
// Built statically so that the initramfs needs nothing else for it.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/rtc.h>
#include <sched.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif
#include <sys/ioctl.h>
#include <sys/timex.h>
#include <termios.h>
#include <unistd.h>

#include "guest_rtc.h"

namespace {

using guest::clock_ns;
using guest::epoch_of;
using guest::NS_PER_S;
using guest::Rtc;

constexpr unsigned short CMOS_INDEX_PORT = 0x70;
constexpr unsigned short CMOS_DATA_PORT = 0x71;
constexpr unsigned char CMOS_REGISTER_A = 0x0A;
constexpr unsigned char OSCILLATOR_HELD = 0x70;     // divider chain in reset: the time freezes
constexpr unsigned char OSCILLATOR_RUNNING = 0x26;  // 32.768 kHz time base, 1024 Hz rate

int fail(const char* what) {
    (void)std::fprintf(stderr, "rcs-guest-tool: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool parse_int(const char* text, std::int64_t* value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        (void)std::fprintf(stderr, "rcs-guest-tool: not an integer: %s\n", text);
        return false;
    }
    *value = parsed;
    return true;
}

// Only a PC has the CMOS RTC's I/O ports; elsewhere this fails.
int cmos_register_a(unsigned char value) {
#if defined(__x86_64__) || defined(__i386__)
    if (ioperm(CMOS_INDEX_PORT, 2, 1) != 0) {
        return fail("ioperm");
    }
    outb(CMOS_REGISTER_A, CMOS_INDEX_PORT);
    outb(value, CMOS_DATA_PORT);
    return 0;
#else
    (void)value;
    errno = ENODEV;
    return fail("no CMOS RTC on this machine");
#endif
}

// The commands that poll for the RTC's edge run at the highest real-time
// priority, as the benchmark's probe does: on a busy guest a poller at normal
// priority waits for its time slice and sees the edge late. Each command ends
// the process soon after, so nothing is restored. False, said why, when the
// policy cannot be had.
bool realtime() {
    if (!guest::set_policy(SCHED_FIFO)) {
        (void)fail("sched_setscheduler");
        return false;
    }
    return true;
}

// The RTC's edge that the system clock predicts, as read_edge sees it, polled
// for at the highest priority from CLOCK_EDGE_MARGIN_NS before it: the edge at
// the clock's next whole second, or at the one after when that is nearer than
// the margin. For a clock just set on an edge, whose drift from the RTC grows
// with every second. False, said why, when none is seen.
bool next_edge_of_set_clock(guest::Edge* edge) {
    if (!realtime()) {
        return false;
    }
    const Rtc rtc;
    if (!rtc.ok()) {
        (void)fail("edge");
        return false;
    }
    guest::sleep_until_before(CLOCK_REALTIME, (clock_ns(CLOCK_REALTIME) / NS_PER_S + 1) * NS_PER_S,
                              guest::CLOCK_EDGE_MARGIN_NS);
    if (!guest::read_edge(rtc, edge)) {
        (void)fail("edge");
        return false;
    }
    return true;
}

// Prints the system clock's offset from the RTC's edge, in microseconds.
int edge() {
    guest::Edge edge;
    if (!next_edge_of_set_clock(&edge)) {
        return 1;
    }
    std::printf("%" PRId64 "\n", edge.offset_ns / 1000);
    return 0;
}

// The same offset, then what one plain RTC read (the one before the edge)
// took, both in microseconds: the measurement's own resolution.
int edge_read() {
    guest::Edge edge;
    if (!next_edge_of_set_clock(&edge)) {
        return 1;
    }
    std::printf("%" PRId64 " %" PRId64 "\n", edge.offset_ns / 1000, edge.plain_read_ns / 1000);
    return 0;
}

// Sets the system clock to the RTC's time plus `delta_us`, at the RTC's edge,
// at the highest priority. For a clock that may be anywhere the edge is
// predicted from the RTC alone: one is found by reading it every
// COARSE_POLL_NS, and the one after it (or a later one, when the search ended
// too close to that) polled for from shortly before it.
int clock_at_rtc(std::int64_t delta_us) {
    if (!realtime()) {
        return 1;
    }
    const Rtc rtc;
    guest::Edge found;
    if (!rtc.ok() || !guest::read_edge(rtc, &found, guest::COARSE_POLL_NS)) {
        return fail("edge");
    }
    guest::sleep_until_before(CLOCK_MONOTONIC, found.earliest_ns + NS_PER_S, guest::EDGE_WAKE_MARGIN_NS);
    if (!guest::set_clock_at_edge(rtc, delta_us * 1000)) {
        return fail("setting the clock at the edge");
    }
    return 0;
}

int rtc_read() {
    const Rtc rtc;
    rtc_time reading{};
    if (!rtc.ok() || !rtc.read(&reading)) {
        return fail("RTC_RD_TIME");
    }
    std::printf("%" PRId64 "\n", epoch_of(reading));
    return 0;
}

int rtc_set(std::int64_t epoch) {
    const auto seconds = static_cast<time_t>(epoch);
    tm broken_down{};
    if (gmtime_r(&seconds, &broken_down) == nullptr) {
        return fail("gmtime");
    }
    const rtc_time reading = guest::rtc_time_of(broken_down);
    const Rtc rtc;
    if (!rtc.ok() || !rtc.set(reading)) {
        return fail("RTC_SET_TIME");
    }
    return 0;
}

int freq() {
    timex tx{};
    if (adjtimex(&tx) < 0) {
        return fail("adjtimex");
    }
    std::printf("%lld\n", static_cast<long long>(tx.freq));  // long long in a 32-bit build's 64-bit timex
    return 0;
}

int freq_set(std::int64_t value) {
    timex tx{};
    tx.modes = ADJ_FREQUENCY;
    tx.freq = static_cast<decltype(tx.freq)>(value);
    if (adjtimex(&tx) < 0) {
        return fail("adjtimex");
    }
    return 0;
}

// The C library's text for an error number given by its name: what the
// program under test, built against the same C library, prints for it.
int print_strerror(const char* name) {
    struct Named {
        const char* name;
        int err;
    };
    static constexpr Named ERRORS[] = {
        {"ENOENT", ENOENT},   {"EBUSY", EBUSY},   {"ERANGE", ERANGE}, {"EINVAL", EINVAL},
        {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP},   {"EROFS", EROFS},   {"ENOSPC", ENOSPC},
        {"EISDIR", EISDIR},   {"ENOTTY", ENOTTY}, {"EPERM", EPERM},   {"ENOSYS", ENOSYS},
    };
    for (const Named& known : ERRORS) {
        if (std::strcmp(known.name, name) == 0) {
            std::printf("%s\n", std::strerror(known.err));
            return 0;
        }
    }
    (void)std::fprintf(stderr, "rcs-guest-tool: unknown error name %s\n", name);
    return 2;
}

int usage() {
    (void)std::fputs(
        "usage: rcs-guest-tool COMMAND\n"
        "  rtc-stop | rtc-start     hold or release the RTC's oscillator (CMOS register A)\n"
        "  rtc-read                 print the RTC's time, seconds since the epoch\n"
        "  rtc-set EPOCH            move the RTC (RTC_SET_TIME)\n"
        "  freq | freq-set N        print or set the kernel frequency offset (adjtimex)\n"
        "  edge                     print the system clock's offset from the RTC's edge, in us\n"
        "  edge-read                the same, then the time one RTC read takes, in us\n"
        "  clock-at-rtc DELTA_US    at the RTC's edge, set the system clock to the RTC + DELTA_US\n"
        "                           (these three poll at the highest real-time priority)\n"
        "  wall-mono                print CLOCK_REALTIME - CLOCK_MONOTONIC, in us\n"
        "  mono-ms                  print CLOCK_MONOTONIC, in ms\n"
        "  tty-drain                wait until the terminal on stdout has sent all output\n"
        "  strerror ENAME           print the C library's text for that error (ENOENT, EBUSY, ...)\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const char* command = argv[1];
    if (argc == 3 && std::strcmp(command, "strerror") == 0) {
        return print_strerror(argv[2]);
    }
    std::int64_t value = 0;
    const bool has_value = argc == 3 && parse_int(argv[2], &value);
    if (argc == 2) {
        if (std::strcmp(command, "rtc-stop") == 0) {
            return cmos_register_a(OSCILLATOR_HELD);
        }
        if (std::strcmp(command, "rtc-start") == 0) {
            return cmos_register_a(OSCILLATOR_RUNNING);
        }
        if (std::strcmp(command, "rtc-read") == 0) {
            return rtc_read();
        }
        if (std::strcmp(command, "freq") == 0) {
            return freq();
        }
        if (std::strcmp(command, "edge") == 0) {
            return edge();
        }
        if (std::strcmp(command, "edge-read") == 0) {
            return edge_read();
        }
        if (std::strcmp(command, "wall-mono") == 0) {
            std::printf("%" PRId64 "\n", (clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_MONOTONIC)) / 1000);
            return 0;
        }
        if (std::strcmp(command, "tty-drain") == 0) {
            return tcdrain(STDOUT_FILENO) == 0 ? 0 : fail("tcdrain");
        }
        if (std::strcmp(command, "mono-ms") == 0) {
            std::printf("%" PRId64 "\n", clock_ns(CLOCK_MONOTONIC) / 1000000);
            return 0;
        }
    } else if (has_value) {
        if (std::strcmp(command, "rtc-set") == 0) {
            return rtc_set(value);
        }
        if (std::strcmp(command, "freq-set") == 0) {
            return freq_set(value);
        }
        if (std::strcmp(command, "clock-at-rtc") == 0) {
            return clock_at_rtc(value);
        }
    }
    return usage();
}
