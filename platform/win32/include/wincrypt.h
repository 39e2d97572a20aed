// The cryptography header the system includes for data protection; the calls themselves are in dpapi.h.
#pragma once

#include "dpapi.h"
