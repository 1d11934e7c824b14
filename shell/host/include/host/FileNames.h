// The work folder and the file-name rules of the shell.
#pragma once

#include <QString>

// The work folder: the documents folder + "/QuendrikStudio2" (not created here).
QString GetUserDataFolder();
// CxImage format number of an extension (without the dot), ignoring case; 0 when unknown.
int GetImageTypeFromExt(const QString& ext);
// The text after the last '.' of the file's name; empty when there is none.
QString GetFileExt(const QString& path);
