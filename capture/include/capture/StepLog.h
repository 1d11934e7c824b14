// The capture's entries of the step log (see shell/StepLog.h).
#pragma once

#include <host/StepLog.h>

// A capture step goes under both "Step" and "CapStep".
void WriteCaptureStep(const char* text);
