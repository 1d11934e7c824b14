// Registration of the program's component files at start-up: each file of
// the program folder that loads and exports DllRegisterServer is asked to
// register itself. A failure is written to the step log, never fatal.
#pragma once

#include <QString>
#include <QStringList>

// The component files in registration order.
const QStringList& ZtComponentFiles();

enum class ZtRegisterResult { Registered, Missing, NotLoadable, NoEntryPoint, Failed };

struct ZtComponentOutcome {
  QString file;
  ZtRegisterResult result;
  long hr = 0;  // the result of DllRegisterServer
};

// Registers every component of `programFolder`; the outcome of each goes to
// the step log's [Register] section.
std::vector<ZtComponentOutcome> ZtRegisterComponents(const QString& programFolder);
