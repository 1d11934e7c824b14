#include <capture/StepLog.h>

#include <registry/profile.h>
#include <shell/FileNames.h>

void WriteStepLog(const char* key, const char* text) {
  const QByteArray file = (GetUserDataFolder() + QStringLiteral("/Quendrik.ini")).toLocal8Bit();
  WritePrivateProfileString("Settings", key, text, file.constData());
}

void WriteCaptureStep(const char* text) {
  WriteStepLog("Step", text);
  WriteStepLog("CapStep", text);
}
