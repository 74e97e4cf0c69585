// SPDX-FileCopyrightText: The rtc-clock-sync authors
// SPDX-License-Identifier: MIT

// Sole owner of a file descriptor: closes it exactly once through the kernel
// layer. Move-only; no implicit conversion to int. A failed close is never
// retried: on Linux the descriptor is gone whatever close() returned.
#pragma once

#include "sys/sys.h"

namespace rcs {

class UniqueFd {
public:
    UniqueFd() = default;
    UniqueFd(Sys& sys, int fd) : sys_(&sys), fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : sys_(other.sys_), fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            sys_ = other.sys_;
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

    // Closes the descriptor, leaves the owner empty and returns close()'s result.
    SysResult close() {
        const int fd = fd_;
        fd_ = -1;
        return sys_->close(fd);
    }

    // Closes the descriptor if one is held; the result is of no interest.
    void reset() {
        if (fd_ >= 0) {
            (void)close();
        }
    }

    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    Sys* sys_ = nullptr;
    int fd_ = -1;
};

}  // namespace rcs
