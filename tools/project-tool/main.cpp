// project-tool: the studio's project reader and writer from the command line.
//   project-tool describe PROJECT.cms
//   project-tool save PROJECT.cms OUT.cms
//   project-tool export PROJECT.cms OUTPUT "PARAMETERS"
//   project-tool export --clip FILE [--clip FILE...] OUTPUT "PARAMETERS"
//   project-tool relocate PROJECT.cms TARGET_FOLDER [--rewrite-only]
#include "ProjectExport.h"

#include <relocator/ProjectCopier.h>
#include <relocator/RelocatorStrings.h>

#include <storyboard/IniDocument.h>
#include <storyboard/ProjectFile.h>

#include <ui/winuser.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the exit code for wrong usage, so that main() can end with "return Usage()".
int Usage() {
  std::fprintf(stderr, "usage: project-tool describe PROJECT.cms\n       project-tool save PROJECT.cms OUT.cms\n"
                       "       project-tool export PROJECT.cms OUTPUT \"PARAMETERS\"\n"
                       "       project-tool export --clip FILE [--clip FILE...] OUTPUT \"PARAMETERS\"\n"
                       "       project-tool relocate PROJECT.cms TARGET_FOLDER [--rewrite-only]\n");
  return 2;
}

// Prints the reason for a failure itself, so callers only have to return 1. The data is meant for
// use only after true.
bool Load(const char* path, ProjectData& data) {
  CIniDocument doc;
  if (!doc.Open(path, false)) {
    std::fprintf(stderr, "project-tool: cannot read %s\n", path);
    return false;
  }
  // The two results with a message of their own are tested first; whatever else is not Ok gets the
  // general text about compatibility.
  const ProjectReadResult read = ReadProjectDocument(doc, path, data);
  if (read == ProjectReadResult::BadFrameLength) {
    std::fprintf(stderr, "project-tool: %s: %s\n", path, data.problem.c_str());
    return false;
  }
  if (read == ProjectReadResult::TooLong) {
    std::fprintf(stderr, "project-tool: %s has more than %lld frames and is not read\n", path, kMaxProjectFrames);
    return false;
  }
  if (read != ProjectReadResult::Ok) {
    std::fprintf(stderr, "project-tool: %s is not a compatible project file (version 1.0 or 2.0)\n", path);
    return false;
  }
  return true;
}

// Prints the project as loaded, without changing it. Frame numbers start at 1, and lengths are
// shown in whole frames, worked out from start, end and the project's frame rate.
void Describe(const ProjectData& d) {
  std::printf("VERSION=%d.0\nTITLE=%s\nAUTHOR=%s\nCOMMENTS=%s\nWIDTH=%d\nHEIGHT=%d\nFRAMERATE=%d\n",
              d.version, d.title.c_str(), d.author.c_str(), d.comments.c_str(), d.width, d.height,
              d.frameRate);
  std::printf("BACKGROUNDMUSIC=%s\nBACKGROUNDMUSICFADE=%s\nCAPTUREFOLDER=%s\nAUDIOFOLDER=%s\nIMAGECOUNT=%s\n",
              d.backgroundMusic.c_str(), d.backgroundMusicFade ? "TRUE" : "FALSE", d.captureFolder.c_str(),
              d.audioFolder.c_str(), d.imageCount.c_str());
  for (size_t i = 0; i < d.frames.size(); ++i) {
    const ProjectFrame& f = d.frames[i];
    const int length = FrameLengthFromDuration(f.end - f.start, d.frameRate);
    // The colour is printed from the lowest byte up: 0x3D7FC1 gives 193,127,61.
    if (f.kind == ProjectFrame::Color)
      std::printf("frame %zu colour %u,%u,%u", i + 1, f.color & 0xFF, (f.color >> 8) & 0xFF, (f.color >> 16) & 0xFF);
    else
      std::printf("frame %zu image %s", i + 1, f.file.c_str());
    std::printf(" start=%.6f frames=%d intro=%d ending=%d\n", f.start, length, f.intro, f.ending);
    if (!f.audioFile.empty())
      std::printf("  audio %s start=%.6f length=%.6f\n", f.audioFile.c_str(), f.audioStart, f.audioLength);
  }
  for (const ProjectFilter& f : d.filters) {
    std::printf("title %s start=%.6f end=%.6f\n", f.type.c_str(), f.start, f.end);
    std::string text = f.parameters;
    size_t pos = 0;
    // Prints each line of the parameters with an indent of two. "a\nb" gives two lines; a line
    // break at the very end adds no empty one, because pos then equals the size and the loop
    // stops.
    while (pos < text.size()) {
      const size_t end = text.find('\n', pos);
      std::printf("  %s\n", text.substr(pos, end == std::string::npos ? std::string::npos : end - pos).c_str());
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  }
  if (d.filtersCut) std::printf("titles cut at a filter of unknown type; audio clips not read\n");
  for (const ProjectAudioClip& a : d.audioClips)
    std::printf("audio %s start=%.6f end=%.6f\n", a.file.c_str(), a.start, a.end);
  for (const KeyDrawingStroke& s : d.strokes)
    std::printf("stroke %d,%d-%d,%d colour=%06X second=%06X tool=%d pen=%d width=%d\n", s.x1, s.y1, s.x2, s.y2,
                s.color, s.color2, s.tool, s.penStyle, s.width);
}

// The Relocator's messages on standard error. Nobody answers: an existing
// copy is kept.
class StderrCopierHost : public IProjectCopierHost {
 public:
  // Answering IDNO to a yes/no question is what keeps an existing copy; plain messages are
  // answered with IDOK.
  int Message(int stringId, const std::vector<std::string>& args, bool yesNo) override {
    MessageText(FormatRelocatorString(stringId, args));
    if (yesNo) std::fprintf(stderr, "project-tool: the existing copy is kept\n");
    return yesNo ? IDNO : IDOK;
  }
  void MessageText(const std::string& text) override { std::fprintf(stderr, "project-tool: %s\n", text.c_str()); }
  void SetStatus(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

int Relocate(const char* project, const char* target, bool rewriteOnly) {
  // The host is declared before the copier that refers to it, so it is destroyed after it.
  StderrCopierHost host;
  CProjectCopier copier(host);
  return copier.Copy(project, target, rewriteOnly ? CProjectCopier::RewriteOnly : CProjectCopier::CopyData) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The commands below read argv[1] and argv[2] without a further test, which this line makes
  // possible.
  if (argc < 3) return Usage();
  ProjectData data;
  if (std::strcmp(argv[1], "describe") == 0 && argc == 3) {
    if (!Load(argv[2], data)) return 1;
    Describe(data);
    return 0;
  }
  // Five arguments pass only with --rewrite-only in the last place, so argc == 5 can serve as the
  // flag.
  if (std::strcmp(argv[1], "relocate") == 0 && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--rewrite-only") == 0)))
    return Relocate(argv[2], argv[3], argc == 5);
  // A first word of --clip is left to the branch below, which takes "export" with clips.
  if (std::strcmp(argv[1], "export") == 0 && argc == 5 && std::strcmp(argv[2], "--clip") != 0)
    return ExportProject(argv[2], argv[3], argv[4]);
  if (std::strcmp(argv[1], "export") == 0 && std::strcmp(argv[2], "--clip") == 0) {
    // Each --clip names one file of the edit; the output and the parameters follow.
    std::vector<std::string> clips;
    int i = 2;
    // Takes pairs until a word other than --clip stands in their place. With "export --clip a
    // --clip b OUT PARAMS", argc is 8 and i stops at 6.
    for (; i + 1 < argc && std::strcmp(argv[i], "--clip") == 0; i += 2) clips.push_back(argv[i + 1]);
    // Exactly two words must remain, the output and the parameters: 6 + 2 equals 8 in that
    // example.
    if (clips.empty() || i + 2 != argc) return Usage();
    // The project may be null because ExportClips opens one only when the list of clips is empty.
    return ExportClips(nullptr, clips, argv[i], argv[i + 1]);
  }
  if (std::strcmp(argv[1], "save") == 0 && argc == 4) {
    if (!Load(argv[2], data)) return 1;
    // Frames are laid back to back as the studio lays them.
    double t = 0.0;
    // t is the running end of the frames laid so far, in seconds.
    for (ProjectFrame& f : data.frames) {
      // The old times are read before they are overwritten. The length is a whole number of frames
      // turned back into seconds, so 3 frames at 25 fps take 0.12; without the cast the division
      // would drop the fraction.
      const double length = FrameLengthFromDuration(f.end - f.start, data.frameRate) / static_cast<double>(data.frameRate);
      f.start = t;
      // Advances t and stores it as the end in one step, so the next frame starts at exactly the
      // same value.
      f.end = t += length;
    }
    // The studio keeps the sound of version 1.0 frames as audio clips.
    for (const ProjectFrame& f : data.frames)
      if (!f.audioFile.empty()) data.audioClips.push_back({f.audioFile, f.audioStart, f.audioStart + f.audioLength});
    CIniDocument out;
    int serial = 0;
    // Comes after loading and retiming, so a project that cannot be read never leads to opening
    // the output.
    if (!out.Open(argv[3], true)) {
      std::fprintf(stderr, "project-tool: cannot create %s\n", argv[3]);
      return 1;
    }
    BuildProjectDocument(data, out, serial);
    if (!out.Save()) {
      std::fprintf(stderr, "project-tool: writing %s failed; nothing was replaced\n", argv[3]);
      return 1;
    }
    return 0;
  }
  // Unknown commands and known ones with the wrong number of arguments both end here.
  return Usage();
}
