// Files that belong to this run of the program: temporary files and
// unfinished outputs. They are removed when the process is stopped by
// SIGTERM or SIGINT, and a later run removes those of processes that are gone.
#pragma once

#include <string>

// "<prefix><pid>-": the start of the name of a file or folder of this run.
std::string ZtRunFilePrefix(const char* pszPrefix);

// Registers a file (or an empty folder, removed after the files) to be
// removed if a signal stops the process; Forget takes it off the list.
void ZtRunFileRegister(const std::string& path, bool bFolder);
void ZtRunFileForget(const std::string& path);

// Removes the entries of the folder named "<prefix><pid>-..." whose process
// no longer runs and that belong to this user (folders with what they hold).
void ZtRemoveDeadRunFiles(const std::string& folder, const char* pszPrefix);
