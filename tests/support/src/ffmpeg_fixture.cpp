/*
 * Makes test media with ffmpeg and judges media files by what ffmpeg and ffprobe say of them. The
 * functions build an argument list, run it through RunProgram and turn the result into a path, a
 * complaint text or a count. An empty complaint text means that the program succeeded and said
 * nothing beyond the notes filtered out here. The only thing kept between calls is the made file
 * itself, which later calls reuse.
 */
#include <testsupport/ffmpeg_fixture.h>

#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zt_test {

std::string MakeWithFfmpeg(const std::string& path, const std::vector<std::string>& args, std::string* errors) {
  // The arguments are not compared, so after changing them the old file must be deleted or the
  // path changed. *errors is left untouched on this way out.
  if (FileHasData(path)) return path;
  // The temporary name keeps the extension, from which ffmpeg may take the format.
  const size_t slash = path.rfind('/');
  // "a/b.mpg" is made as "a/part-b.mpg": in the same folder, so the rename stays on one file
  // system and a half-written file never bears the final name.
  const std::string part = slash == std::string::npos ? "part-" + path
                                                      : path.substr(0, slash + 1) + "part-" + path.substr(slash + 1);
  const ProgramResult r =
      RunProgram(Concat({{"ffmpeg", "-nostdin", "-v", "error", "-y"}, args, {part}}));
  if (errors) *errors = r.err;
  if (!r.Ok() || !FileHasData(part) || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return std::string();
  }
  return path;
}

std::string FfmpegDecodeComplaints(const std::string& path) {
  const ProgramResult r =
      RunProgram({"ffmpeg", "-nostdin", "-v", "warning", "-xerror", "-i", path, "-f", "null", "-"});
  std::string err = r.err;
  for (const char* note : {"Guessed Channel Layout for Input Stream #0.0 : stereo\n",
                           "Guessed Channel Layout for Input Stream #0.1 : stereo\n"}) {
    // Drops the first occurrence only; a second identical note would count as a complaint.
    const size_t at = err.find(note);
    if (at != std::string::npos) err.erase(at, std::strlen(note));
  }
  if (!r.Ok()) err += "(exit " + std::to_string(r.status) + ")";
  return err;
}

std::string MpegDecodeComplaints(const std::string& path, bool navigationStream) {
  // One decoding thread: more threads than a picture has slices is a
  // warning of its own.
  const ProgramResult r =
      RunProgram({"ffmpeg", "-nostdin", "-v", "warning", "-threads", "1", "-xerror", "-i", path, "-f", "null", "-"});
  const std::string said = r.Ok() ? r.err : r.err + "(exit " + std::to_string(r.status) + ")";
  if (!navigationStream) return said;
  std::string kept;
  for (size_t from = 0; from < said.size();) {
    // A last line without a newline is taken whole: npos is cut to size - 1, and adding 1 gives
    // the size. For "ab\ncd" the ends are 3 and 5.
    const size_t end = std::min(said.find('\n', from), said.size() - 1) + 1;
    const std::string line = said.substr(from, end - from);
    if (line.find("start time for stream 0 is not set in estimate_timings_from_pts") == std::string::npos)
      kept += line;
    from = end;
  }
  return kept;
}

ProgramResult Ffprobe(const std::string& path, const std::string& select, const std::string& entries) {
  std::vector<std::string> args{"ffprobe", "-v", "error"};
  // Counting frames makes ffprobe decode the stream, so it is asked for only when that entry is
  // wanted.
  if (entries.find("nb_read_frames") != std::string::npos) args.push_back("-count_frames");
  if (!select.empty()) args.insert(args.end(), {"-select_streams", select});
  args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", path});
  return RunProgram(args);
}

int CountPictures(const std::string& path) {
  // Gives 0 when ffprobe fails or prints no number.
  return std::atoi(Ffprobe(path, "v", "stream=nb_read_frames").out.c_str());
}

}  // namespace zt_test
