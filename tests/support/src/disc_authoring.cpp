#include <testsupport/disc_authoring.h>

#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include <cstdio>

namespace zt_test {

namespace {

// "" when the program succeeded, said nothing of a warning or error and,
// where `good` is given, said that; else all it said and its exit status.
std::string Complaints(const ProgramResult& r, const char* good) {
  const std::string said = r.out + r.err;
  const bool clean = r.Ok() && said.find("WARN") == std::string::npos && said.find("ERR") == std::string::npos &&
                     (good == nullptr || said.find(good) != std::string::npos);
  return clean ? std::string() : said + "(exit " + std::to_string(r.status) + ")";
}

}  // namespace

std::string DvdauthorComplaints(const std::string& movie, const std::string& folder) {
  RemoveTree(folder);
  return Complaints(RunProgram({"dvdauthor", "-o", folder, "-t", movie}), nullptr);
}

std::string VcdimagerComplaints(const std::string& movie, const std::string& type, const std::string& image) {
  std::remove((image + ".cue").c_str());
  std::remove((image + ".bin").c_str());
  return Complaints(
      RunProgram({"vcdimager", "-t", type, "--cue-file=" + image + ".cue", "--bin-file=" + image + ".bin", movie}),
      "finished ok");
}

}  // namespace zt_test
