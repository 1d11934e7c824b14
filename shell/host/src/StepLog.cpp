/*
 * Keeps step names in a profile file and shows each entry to an optional observer. WriteStepLog
 * goes through WriteStepLogEntry, so one place does the writing and the notifying.
 */
#include <host/StepLog.h>

#include <registry/profile.h>

namespace {
ZtStepLogObserver& Observer() {
  static ZtStepLogObserver observer;
  return observer;
}
}  // namespace

void WriteStepLogEntry(const char* section, const char* key, const QString& value) {
  const QByteArray text = value.toUtf8();
  WritePrivateProfileString(section, key, text.constData(), kStepLogFile);
  // Called after the write, so an observer that reads the file finds the new entry.
  if (Observer()) Observer()(QString::fromUtf8(section), QString::fromUtf8(key), value);
}

void WriteStepLog(const char* key, const char* text) { WriteStepLogEntry("Settings", key, QString::fromUtf8(text)); }

QString ReadStepLog(const char* key, const char* section) {
  char buffer[512] = {};
  GetPrivateProfileString(section, key, "", buffer, sizeof buffer, kStepLogFile);
  return QString::fromUtf8(buffer);
}

ZtStepLogObserver ZtSetStepLogObserver(ZtStepLogObserver observer) {
  // Handed back so that the caller can reinstall the earlier observer.
  ZtStepLogObserver previous = std::move(Observer());
  Observer() = std::move(observer);
  return previous;
}
