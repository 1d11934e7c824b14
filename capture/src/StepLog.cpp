/*
 * Writes each capture step under two names, Step and CapStep.
 */
#include <capture/StepLog.h>

void WriteCaptureStep(const char* text) {
  WriteStepLog("Step", text);
  WriteStepLog("CapStep", text);
}
