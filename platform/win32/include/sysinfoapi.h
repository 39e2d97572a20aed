// sysinfoapi: filled in as the system's code comes to need it.
#pragma once

#include "windef.h"
