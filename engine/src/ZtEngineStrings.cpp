/*
 * Serves the engine's built-in texts from a compile-time table, found by id in a linear search.
 * ZtLoadString falls back on it, and ZtJoblist::SendTextId measures replacement texts against it.
 */
#include "ZtEngineStrings.h"

namespace {

struct Entry {
  unsigned int nId;
  // May be a printf format. SendTextId holds a replacement text to the conversions found here, so
  // a change to them must go with a change to the arguments passed for that id: 1022 takes %d, %s,
  // %d and %d.
  const char* pszText;
};

// Notices of the exports and the multiplexer, and the texts of the export
// settings dialogs.
constexpr Entry kStrings[] = {
    {1021, "Merging the MPEG files"},
    {1022, "Cutting clip %d: %s (frames %d to %d)"},
    {1026, "Joining the parts"},
    {1030, "Scanning the video stream"},
    {1031, "Scanning the audio stream"},
    {1032, "Writing the output file"},
    {1037, "The file size is wrong"},
    {1038, "The stream holds invalid bits"},
    {1039, "The stream cannot be read"},
    {1040, "The file is corrupt"},
    {1101, "Copying part %d (frames %d to %d)"},
    {1103, "Rendering part %d (frames %d to %d)"},
    {1104, "Rendering the audio, part %d (frames %d to %d)"},
    {1108, "Starting the smart export"},
    {1109, "Rendering the movie"},
    {1110, " - No compression -"},
    {1111, "VBR"},
    {1112, "Name"},
    {1113, "Video"},
    {1114, "Audio"},
    {1116, "The profile file could not be imported."},
    {1117, "The profile file is larger than 64 KB, so it cannot be a profile: it was not imported."},
    {1118, "The profile choice could not be saved for the next export."},
    {1119, "The reference clip's frame size is not a multiple of 16, so the movie is rendered in full."},
};

}  // namespace

// The first match wins, so a second entry with the same id would never be reached. The result is a
// string literal, which the caller must not free.
const char* ZtBuiltinEngineString(unsigned int nId) {
  for (const Entry& e : kStrings)
    if (e.nId == nId) return e.pszText;
  return nullptr;
}
