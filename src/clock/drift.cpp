#include "clock/drift.h"

namespace rcs {

void apply_drift_correction(Sys& sys) { (void)sys; }

}  // namespace rcs
