// The time zone: its bias and daylight-saving rules.
//
// Linux stand-in: the zone is the host's (TZ, tzdata). GetTimeZoneInformation describes the rules in force in
// the current year as Windows does: StandardDate and DaylightDate have wYear 0, the month, the day of the week
// and in wDay the week of the month (5: the last), and the local time of the change. A zone without daylight
// saving answers TIME_ZONE_ID_UNKNOWN with zero dates. Names are the zone's abbreviations ("CET", "CEST").
// SystemTimeToTzSpecificLocalTime with a null zone uses the host's rules for that instant (historic rules
// included); with a given zone, that zone's rules applied to the instant's year.
#pragma once

#include "minwinbase.h"
#include "windef.h"

#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu
#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes; UTC = local time + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);
