// libFuzzer target: arbitrary bytes as a project file through the INI
// document and the project reader, then written back and read again.
#include <storyboard/IniDocument.h>
#include <storyboard/ProjectFile.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CIniDocument doc;
  doc.Parse(std::string(reinterpret_cast<const char*>(data), size));
  ProjectData project;
  if (ReadProjectDocument(doc, "/films/movie.cms", project) != ProjectReadResult::Ok) return 0;
  for (const ProjectFrame& f : project.frames) FrameLengthFromDuration(f.end - f.start, project.frameRate);
  CIniDocument out;
  int serial = 0;
  BuildProjectDocument(project, out, serial);
  CIniDocument again;
  again.Parse(out.Serialize());
  ProjectData second;
  if (ReadProjectDocument(again, "/films/movie.cms", second) != ProjectReadResult::Ok) std::abort();
  // Written files keep their frames and strokes.
  if (second.frames.size() != project.frames.size() || second.strokes.size() != project.strokes.size())
    std::abort();
  return 0;
}
