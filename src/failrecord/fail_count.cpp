#include "failrecord/fail_count.h"

namespace rcs {

void increment_rtc_fail_count(Sys& sys) { (void)sys; }

}  // namespace rcs
