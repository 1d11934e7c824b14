// The Relocator's own texts (French), by string id.
#pragma once

#include <string>
#include <vector>

enum RelocatorStringId : int {
  kStrAboutEntry = 101,
  kStrProjectFilter = 102,
  kStrCannotOpen = 103,
  kStrOpenFailed = 104,
  kStrIncompatible = 105,
  kStrDone = 106,
  kStrCopying = 107,
  kStrChooseProject = 108,
  kStrNotFound = 109,
  kStrChooseFolder = 113,
  kStrTargetLabel = 115,
  kStrOverwrite = 116,
  kStrAppTitle = 57344,
};

// The text of an id; empty for an unknown one.
std::string RelocatorString(int id);
// The text with each "%s" replaced by the next argument in turn.
std::string FormatRelocatorString(int id, const std::vector<std::string>& args);
