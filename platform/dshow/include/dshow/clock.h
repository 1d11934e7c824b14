// The system reference clock: a steady clock in 100 ns units.
#pragma once

#include <dshow/interfaces.h>

// Creates a system clock (one reference for the caller).
HRESULT DsCreateSystemClock(IReferenceClock** ppClock);
// The steady time in 100 ns units.
REFERENCE_TIME DsSystemTime();
