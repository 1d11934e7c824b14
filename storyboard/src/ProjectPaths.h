// Project file names: compared without case, looked up as bytes.
#pragma once

#include <QString>

#include <sys/stat.h>

#include <string>

inline bool EqualNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// File names are bytes: looked up as they are, never through text.
inline bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
