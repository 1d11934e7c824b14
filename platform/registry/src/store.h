// Settings files shared by the registry and profile functions.
#pragma once

#include <string>

#include <sys/types.h>

namespace zt::registry {

// $XDG_CONFIG_HOME/QuendrikStudio2/ (or $HOME/.config/...), with a trailing '/'.
std::string SettingsFolder();
// Creates the settings folder and its parents.
bool EnsureFolder(const std::string& folder);
// Reads a whole file; false when it cannot be read (content empty).
bool ReadWholeFile(const std::string& path, std::string& content);
// Replaces path by content through a temporary file in the same folder,
// flushed before the rename, so that the old file stays whole on failure.
// A new file gets mode (less the umask); a replaced one keeps its mode.
// With createFolder the folder and its parents are made when missing.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode,
                 bool createFolder);
// Case-insensitive (UTF-8 aware) equality of names.
bool SameName(const std::string& a, const std::string& b);

}  // namespace zt::registry
