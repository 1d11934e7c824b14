/*
 * Runs the project-tool program as a separate process and judges it by exit code and by what it
 * prints. The first test describes a project, saves it and describes the copy, which must show the
 * same storyboard. The second feeds it inputs it has to refuse, and checks that a refused save
 * leaves the target file alone.
 */
#include "storyboard_fixture.h"

#include <QProcess>

#include <sys/stat.h>

namespace {

struct ToolRun {
  int code;
  std::string out, err;
};

// A tool that crashes or does not end within 20 seconds gives code -1, which no expected code
// matches. That bound also keeps a tool stuck on a pipe from hanging the tests.
ToolRun RunTool(const QStringList& args) {
  QProcess p;
  p.start(QString(std::getenv("ZT_PROGRAM_DIR")) + "/project-tool", args);
  const bool finished = p.waitForFinished(20000);
  return {finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
          p.readAllStandardError().toStdString()};
}

}  // namespace

TEST(ProjectTool, DescribesAndSavesThroughTheStudiosReaderAndWriter) {
  const std::string dir = TestFolder("project-tool");
  const std::string in = WriteBytes(dir + "/in.cms",
                                    "[PROJECT]\nVERSION=2.0\nFRAMERATE=10\n[VIDEO1TRACK]\n"
                                    "COLORCLIP=255,0,0,0.0,0.3,1,0\nUSERCLIP=a?b.jpg,0.3,0.4,0,1\n"
                                    "FILTER=Title,0,0.3,9\n[FILTER_9]\nTITLE=Hi\n[AUDIOMIX1TRACK]\nAUDIOCLIP=v.wav,0.3,0.9\n");
  const ToolRun d = RunTool({"describe", QString::fromStdString(in)});
  ASSERT_EQ(0, d.code) << d.err;
  // 0.3 s at 10 frames per second make 3 frames.
  EXPECT_NE(std::string::npos, d.out.find("frame 1 colour 255,0,0 start=0.000000 frames=3 intro=1 ending=0\n"));
  // The "?" stands for a comma in the real file name, and the relative name resolves beside the
  // project file.
  EXPECT_NE(std::string::npos, d.out.find("frame 2 image " + dir + "/Capture/a,b.jpg start=0.300000 frames=1 intro=0 ending=1\n"));
  EXPECT_NE(std::string::npos, d.out.find("title Title start=0.000000 end=0.300000\n  TITLE=Hi\n"));
  EXPECT_NE(std::string::npos, d.out.find("audio " + dir + "/AudioCapture/v.wav start=0.300000 end=0.900000\n"));

  const std::string out = dir + "/out.cms";
  ASSERT_EQ(0, RunTool({"save", QString::fromStdString(in), QString::fromStdString(out)}).code);
  const std::string saved = ReadBytes(out);
  // Saving writes the resolved path instead of the relative one, with the comma stored as "?"
  // again.
  EXPECT_NE(std::string::npos, saved.find("USERCLIP=" + dir + "/Capture/a?b.jpg,0.300000,0.400000,0,1\r\n"));
  // Filter sections are numbered afresh from 1, whatever number they had; the input used 9.
  EXPECT_NE(std::string::npos, saved.find("FILTER=Title,0.000000,0.300000,1\r\n\r\n[FILTER_1]\r\nTITLE=Hi\r\n"));
  // The same storyboard back, now with the frame count the writer adds.
  std::string expected = d.out;
  // The input has no IMAGECOUNT, so the first description shows it empty. 12 is the length of that
  // line with its line break.
  expected.replace(expected.find("IMAGECOUNT=\n"), 12, "IMAGECOUNT=2\n");
  EXPECT_EQ(expected, RunTool({"describe", QString::fromStdString(out)}).out);
}

TEST(ProjectTool, UnreadableAndIncompatibleFilesFail) {
  const std::string dir = TestFolder("project-tool-bad");
  const std::string v3 = WriteBytes(dir + "/v3.cms", "[PROJECT]\r\nVERSION=3.0\r\n");
  std::string longTrack;  // 5e6 s at 5 frames a second, in frames a frame may hold
  for (int i = 0; i < 100; ++i) longTrack += "COLORCLIP=0,0,0,0,50000,0,0\r\n";
  const std::string longer = WriteBytes(dir + "/long.cms", "[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\n" + longTrack);
  // Serves as the target of the refused saves and must still hold its text afterwards.
  const std::string out = WriteBytes(dir + "/keep.cms", "keep");
  // Nothing ever writes into the pipe: a reader that opens it waits for ever.
  const std::string fifo = dir + "/fifo.cms";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    QStringList args;
    const char* message;
  } cases[] = {
      {{"describe", QString::fromStdString(dir + "/missing.cms")}, "cannot read"},
      {{"describe", QString::fromStdString(v3)}, "not a compatible project file"},
      {{"save", QString::fromStdString(v3), QString::fromStdString(out)}, "not a compatible project file"},
      {{"save", QString::fromStdString(v3), QString::fromStdString(dir + "/no/dir/x.cms")}, "not a compatible"},
      {{"describe", QString::fromStdString(fifo)}, "cannot read"},
      {{"save", QString::fromStdString(fifo), QString::fromStdString(out)}, "cannot read"},
      {{"describe", QString::fromStdString(dir)}, "cannot read"},
      {{"describe", QString::fromStdString(longer)}, "has more than 10000000 frames"},
  };
  for (const Case& c : cases) {
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(1, r.code) << c.args.join(' ').toStdString();
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
  EXPECT_EQ("keep", ReadBytes(out));
  // A command the tool does not know ends with 2, distinct from the 1 for a file it cannot use.
  EXPECT_EQ(2, RunTool({"frobnicate"}).code);
}
