// Frequency correction from the NTP daemon's drift file.
#pragma once

#include "sys/sys.h"

namespace rcs {

// Sets the kernel clock's frequency offset from the drift file. Advisory:
// every outcome is only reported.
void apply_drift_correction(Sys& sys);

}  // namespace rcs
