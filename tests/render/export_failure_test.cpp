// Exports that cannot give the whole movie where it was asked for: each
// fails through project-tool export with its reason, non-zero, and leaves no
// file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <testsupport/process.h>
#include <testsupport/scratch.h>

using zt_test::ProgramResult;
using zt_test::RunProgram;

namespace {

namespace fs = std::filesystem;

// Runs project-tool export as a child process on small storyboards whose destination, pictures or
// clip times stop the export, then checks the exit status, the text on stderr and what is left on
// disk. The suite makes two good pictures once in a shared folder. Project writes a three-clip
// storyboard there with a middle clip chosen by the test, Export renders it with the settings
// below, and FilesStarting looks for work files beside the movie. Because the folder is shared,
// each test uses project and movie names of its own.
const char kAvi[] = "type=avi;width=160;height=120;framerate=5;samplerate=48000;render=full;";

class ExportFailure : public ::testing::Test {
 protected:
  // Runs once before the first test: Project puts good.jpg into every storyboard, and the broken
  // picture is made from good.png.
  static void SetUpTestSuite() {
    dir = zt_test::ScratchFolder("export_failure");
    RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=1", "-frames:v", "1",
                dir + "/good.jpg"});
    RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=1", "-frames:v", "1",
                dir + "/good.png"});
  }
  // Three frames of 0.2 s: the good picture, `middle`, the good picture.
  static std::string Project(const std::string& name, const std::string& middle,
                             const std::string& times = "0.2,0.4") {
    const std::string path = dir + "/" + name + ".cms";
    std::ofstream f(path, std::ios::binary);
    // At 5 frames a second a clip of 0.2 s is exactly one frame. The times go in as text, so a
    // test can pass reversed or huge values and later look for the same spelling in the error.
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=160\r\nHEIGHT=120\r\nFRAMERATE=5\r\n\r\n[VIDEO1TRACK]\r\n"
      << "USERCLIP=" << dir << "/good.jpg,0,0.2,0,0\r\n"
      << "USERCLIP=" << middle << "," << times << ",0,0\r\n"
      << "USERCLIP=" << dir << "/good.jpg,0.4,0.6,0,0\r\n";
    return path;
  }
  static ProgramResult Export(const std::string& project, const std::string& movie) {
    return RunProgram({zt_test::BuiltProgram("project-tool"), "export", project, movie, kAvi});
  }
  // The files of a folder whose names start with the prefix.
  static std::vector<std::string> FilesStarting(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception. rfind at position 0 can match only at the start of the name, so it works as a
    // prefix test.
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().filename().string());
    return found;
  }
  static std::string dir;
};
std::string ExportFailure::dir;

TEST_F(ExportFailure, TargetProblemsAreToldBeforeAnyFrameIsRendered) {
  // The storyboard itself is good, so only the destination can make these runs fail.
  const std::string project = Project("target", dir + "/good.jpg");
  const std::string folder = dir + "/a-folder.avi";
  fs::create_directories(folder);
  const std::string locked = dir + "/locked";
  fs::create_directories(locked);
  const std::string readOnly = dir + "/read-only.avi";
  std::ofstream(readOnly) << "keep";
  struct Case {
    std::string output, reason;
    bool permissions;  // a case of file permissions, which root does not meet
  } cases[] = {
      {folder, "Cannot write the movie to " + folder + ": it is a folder.", false},
      {dir + "/no/such/movie.avi", "Cannot write the movie into " + dir + "/no/such/: the folder does not exist.",
       false},
      {dir + "/good.jpg/movie.avi", "Cannot write the movie into " + dir + "/good.jpg/: it is not a folder.", false},
      {locked + "/movie.avi", "Cannot write the movie into " + locked + "/: the folder is read-only.", true},
      {readOnly, "Cannot write the movie to " + readOnly + ": the file is read-only.", true},
  };
  ::chmod(locked.c_str(), 0555);
  ::chmod(readOnly.c_str(), 0444);
  for (const Case& c : cases) {
    if (c.permissions && ::geteuid() == 0) continue;
    const ProgramResult r = Export(project, c.output);
    EXPECT_EQ(1, r.status) << c.output;
    // The newline is part of the searched text, so a message that goes on after the reason does
    // not match.
    EXPECT_NE(std::string::npos, r.err.find("project-tool: " + c.reason + "\n")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("progress")) << "rendered before failing: " << r.err;
    // A failure must not carry a success text as its explanation.
    EXPECT_EQ(std::string::npos, r.err.find("The operation succeeded")) << r.err;
  }
  ::chmod(locked.c_str(), 0755);
  // A refused export leaves what was at the destination as it was: the folder is still an empty
  // folder, and the read-only file keeps its text.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::is_empty(locked));
  EXPECT_EQ(zt_test::ReadText(readOnly), "keep");
  EXPECT_EQ(FilesStarting(dir, ".zt-render-"), std::vector<std::string>{});
}

TEST_F(ExportFailure, AMovieThatWouldNotHoldEveryFrameIsNoMovie) {
  const std::string good = zt_test::ReadText(dir + "/good.jpg");
  // Text and an empty file under a picture's name.
  std::ofstream(dir + "/text.jpg") << "not a picture\n";
  std::ofstream(dir + "/empty.jpg");
  // A picture that claims 60000 x 60000 pixels in a few kilobytes.
  std::string bomb = good;
  // FF C0 starts a baseline JPEG frame header. After the two marker bytes come two of length and
  // one of precision, so height and width sit at offsets 5 to 8. EA 60 is 234 * 256 + 96 = 60000,
  // written once for each.
  const size_t sof = bomb.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  bomb.replace(sof + 5, 4, std::string("\xEA\x60\xEA\x60", 4));
  std::ofstream(dir + "/bomb.jpg", std::ios::binary) << bomb;
  // A picture whose header reads but whose data does not decode: the
  // storyboard opens it, the render finds it broken.
  std::string broken = zt_test::ReadText(dir + "/good.png");
  // The compressed data starts 4 bytes after the chunk's type name, so changing bytes 10 to 59
  // leaves the image header and the start of the stream readable. XOR with a non-zero value
  // changes each of the 50 bytes.
  const size_t idat = broken.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  for (size_t i = idat + 10; i < idat + 60; ++i) broken[i] = static_cast<char>(broken[i] ^ 0x5A);
  std::ofstream(dir + "/broken.png", std::ios::binary) << broken;

  // The first four pictures fail when the storyboard is opened. The last gets as far as the
  // render, so its reason gives the time of the middle clip, 0.20 s.
  struct Case {
    std::string picture, reason;
  } cases[] = {
      {dir + "/missing.jpg", "could not be opened; the movie would not be whole"},
      {dir + "/text.jpg", "could not be opened; the movie would not be whole"},
      {dir + "/empty.jpg", "could not be opened; the movie would not be whole"},
      {dir + "/bomb.jpg", "could not be opened; the movie would not be whole"},
      {dir + "/broken.png", "Render : the picture \"" + dir + "/broken.png\" at 0.20 s cannot be produced"},
  };
  const std::string movie = dir + "/not-whole.avi";
  // Every case reuses one movie name, so the file is removed first; otherwise a movie from an
  // earlier case could be taken for this one's.
  for (const Case& c : cases) {
    ::unlink(movie.c_str());
    const ProgramResult r = Export(Project("not-whole", c.picture), movie);
    EXPECT_EQ(1, r.status) << c.picture;
    // The picture is named, and why the export stopped is said.
    EXPECT_NE(std::string::npos, r.err.find(c.picture)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
    EXPECT_FALSE(fs::exists(movie)) << c.picture;
    EXPECT_EQ(FilesStarting(dir, ".zt-render-"), std::vector<std::string>{}) << c.picture;
  }
  // The same storyboard with a good picture exports.
  ::unlink(movie.c_str());
  // This is the control: with an intact PNG in the middle the export works, so the failures above
  // come from the pictures and not from the storyboard or the settings.
  const ProgramResult r = Export(Project("whole", dir + "/good.png"), movie);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(zt_test::FileHasData(movie));
}

TEST_F(ExportFailure, AFrameLengthBelowZeroOrBeyondAMovieStopsTheExport) {
  const std::string movie = dir + "/length.avi";
  // The fields are start and end. The first pair gives a length of 1.8 - 10000 = -9998.2 s, the
  // second a billion seconds.
  for (const std::string times : {"10000,1.8", "0,1e9"}) {
    const ProgramResult r = Export(Project("length", dir + "/good.jpg", times), movie);
    EXPECT_EQ(1, r.status) << times;
    // The error quotes the clip's line as it was written and counts frames from 1, so the middle
    // clip is frame 2.
    EXPECT_NE(std::string::npos, r.err.find("\"USERCLIP=" + dir + "/good.jpg," + times + ",0,0\" of [VIDEO1TRACK] (frame 2)"))
        << r.err;
    // No progress on stderr means that the bad length was found before rendering reported
    // anything.
    EXPECT_EQ(std::string::npos, r.err.find("progress")) << r.err;
    EXPECT_FALSE(fs::exists(movie)) << times;
  }
}

}  // namespace
