// The step log: "Quendrik.ini" in the settings folder, section "Settings".
// Before or after a risky step the program overwrites a key ("Step",
// "CapStep", "NewStep") with the step's name, so that after a crash the file
// tells the last step reached; nothing reads it back.
#pragma once

#include <QString>

#include <functional>

constexpr const char* kStepLogFile = "Quendrik.ini";

// Writes text under key of [Settings].
void WriteStepLog(const char* key, const char* text);
// Writes one key of any section of the same file.
void WriteStepLogEntry(const char* section, const char* key, const QString& value);
QString ReadStepLog(const char* key = "Step", const char* section = "Settings");

// Sees every entry as it is written (tests follow the order of the steps).
using ZtStepLogObserver = std::function<void(const QString& section, const QString& key, const QString& value)>;
ZtStepLogObserver ZtSetStepLogObserver(ZtStepLogObserver observer);
