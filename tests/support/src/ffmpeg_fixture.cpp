#include <testsupport/ffmpeg_fixture.h>

#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include <cstdio>

namespace zt_test {

std::string MakeWithFfmpeg(const std::string& path, const std::vector<std::string>& args, std::string* errors) {
  if (FileHasData(path)) return path;
  // The temporary name keeps the extension, from which ffmpeg may take the format.
  const size_t slash = path.rfind('/');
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

}  // namespace zt_test
