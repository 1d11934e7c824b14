// Disc images made from MPEG movies by the outside authoring tools, to see
// that those tools take the movies without a complaint.
#pragma once

#include <string>

namespace zt_test {

// Makes a DVD title set of `movie` in `folder` (emptied first) with
// dvdauthor: "" when it succeeds and says nothing of a warning or error,
// else all it said and "(exit N)".
std::string DvdauthorComplaints(const std::string& movie, const std::string& folder);

// Makes the image `image`.cue / `image`.bin of `movie` with vcdimager, of
// type "vcd2" or "svcd" (an old image is removed first: vcdimager warns about
// one it overwrites): "" when it finishes ok and says nothing of a warning or
// error, else all it said and "(exit N)".
std::string VcdimagerComplaints(const std::string& movie, const std::string& type, const std::string& image);

}  // namespace zt_test
