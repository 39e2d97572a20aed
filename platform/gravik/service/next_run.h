// When a schedule runs next: the first of its days, at its time of day, that lies after a given moment.
#pragma once

#include <cstdint>

#include "../common/records.h"

namespace gravik {

// The first run strictly after `after` (seconds since 1970), in local time: starting with the day of `after`
// itself (so today while the schedule's time of day is still ahead), the first day the schedule chooses, at the
// local hour, minute and second of the schedule's `time` (its date plays no part). Weekly (mode 1): the days
// whose bit is set, bit 0 Sunday .. bit 6 Saturday; monthly (mode 2): `day_of_month` (1 when below 1), or the
// month's last day when the month is shorter; daily (any other mode): every day. 0 when no day qualifies (a
// weekly schedule without days) or the time cannot be converted.
std::int64_t next_run(const schedule& s, std::int64_t after);

}  // namespace gravik
