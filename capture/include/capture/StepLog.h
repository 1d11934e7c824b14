// The step log: before risky steps the studio notes the step's name in
// "Quendrik.ini" of the work folder (section "Settings"); nothing reads it back.
#pragma once

// Writes text under key ("Step", "CapStep", ...).
void WriteStepLog(const char* key, const char* text);
// A capture step goes under both "Step" and "CapStep".
void WriteCaptureStep(const char* text);
