// The step log: "Quendrik.ini" in the settings folder, section "Settings".
// Before or after a risky step the program overwrites a key with the step's
// name, so that after a crash the file tells the last step reached.
#pragma once

#include <QString>

#include <functional>

constexpr const char* kStepLogFile = "Quendrik.ini";

// Writes key (default "Step") of [Settings].
void WriteStepLog(const char* step, const char* key = "Step");
// Writes one key of another section of the same file.
void WriteStepLogEntry(const char* section, const char* key, const QString& value);
QString ReadStepLog(const char* key = "Step", const char* section = "Settings");

// Sees every entry as it is written (tests follow the order of the steps).
using ZtStepLogObserver = std::function<void(const QString& section, const QString& key, const QString& value)>;
ZtStepLogObserver ZtSetStepLogObserver(ZtStepLogObserver observer);
