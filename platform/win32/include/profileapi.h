// The performance counter: the monotonic clock in units of 100 ns (frequency 10,000,000), never adjusted.
#pragma once

#include "windef.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
