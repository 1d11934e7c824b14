// Texts of the string table with their "%d" and "%s" fields filled in order
// (the table's texts are printf formats; they are never handed to printf).
#pragma once

#include <ui/resources.h>

#include <QString>
#include <QStringList>

inline QString FillFormat(const QString& format, const QStringList& args) {
  QString out;
  int next = 0;
  for (int i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const QChar c = format[i + 1];
      if (c == 'd' || c == 's') {
        out += next < args.size() ? args[next] : QString();
        ++next;
        ++i;
        continue;
      }
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

inline QString ResText(UINT id, const QStringList& args = {}) { return FillFormat(ZtLoadString(id), args); }
