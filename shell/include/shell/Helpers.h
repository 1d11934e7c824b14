// Small helpers shared by the shell: work folder, image types by extension,
// file extensions and the message pump of long operations.
#pragma once

#include <win/types.h>

#include <QString>

// The work folder: the documents folder + "/QuendrikStudio2" (not created here).
QString GetUserDataFolder();
// CxImage format number of an extension (without the dot), ignoring case; 0 when unknown.
int GetImageTypeFromExt(const QString& ext);
// The text after the last '.' of the path; empty when there is none.
QString GetFileExt(const QString& path);
// Delivers every waiting event of the thread (posted messages, input, paints).
void PumpWaitingMessages();
// The pump of long operations: like PumpWaitingMessages, but an Esc key press
// is not delivered; it clears *keepGoing instead.
void PumpMessagesWithEsc(BOOL* keepGoing);

// Per-user registry values under HKEY_CURRENT_USER.
bool RegReadUserDword(const char* keyPath, const char* valueName, DWORD* value, DWORD defaultValue);
bool RegWriteUserDword(const char* keyPath, const char* valueName, DWORD value);
bool RegWriteUserString(const char* keyPath, const char* valueName, const char* text);
