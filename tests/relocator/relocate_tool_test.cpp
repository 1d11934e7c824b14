// The Relocator's copy from the command line, checked as the studio reads it:
// the copy describes like its source but for where the files lie, every file
// it names holds its source's bytes, and nothing that was on the disk before
// changes.
#include "relocator_fixture.h"

#include <QProcess>
#include <QStringList>

#include <map>

namespace {

struct ToolRun {
  int code;
  std::string out, err;
};

ToolRun RunTool(const QStringList& args) {
  QProcess p;
  p.start(QString(std::getenv("ZT_PROGRAM_DIR")) + "/project-tool", args);
  const bool finished = p.waitForFinished(20000);
  return {finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// A description with every file path taken out, and the paths in order. The
// capture and audio folders name the old computer's folders and are not copied.
struct Description {
  std::string text;
  std::vector<std::string> files;
};

Description Describe(const std::string& project) {
  const ToolRun r = RunTool({"describe", QString::fromStdString(project)});
  EXPECT_EQ(0, r.code) << r.err;
  Description d;
  size_t pos = 0;
  while (pos < r.out.size()) {
    const size_t end = r.out.find('\n', pos);
    std::string line = r.out.substr(pos, end - pos);
    pos = end == std::string::npos ? r.out.size() : end + 1;
    if (line.rfind("CAPTUREFOLDER=", 0) == 0 || line.rfind("AUDIOFOLDER=", 0) == 0) continue;
    size_t a = std::string::npos, b = std::string::npos;
    if (line.rfind("BACKGROUNDMUSIC=", 0) == 0 && line.size() > 16) {
      a = 16;
      b = line.size();
    }
    for (const char* tag : {"image ", "audio "}) {
      const size_t t = line.find(tag);
      if (t != std::string::npos && a == std::string::npos) {
        a = t + 6;
        b = line.find(" start=", a);
      }
    }
    if (a != std::string::npos) {
      d.files.push_back(line.substr(a, b - a));
      line.replace(a, b - a, "<file>");
    }
    d.text += line + "\n";
  }
  return d;
}

class RelocateToolTest : public RelocatorScratch {
 protected:
  // Every file below the scratch root with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out[e.path().string()] = Read(e.path().string());
    return out;
  }

  // Copies with the tool and checks the copy against its source.
  void CopyAndCompare(const std::string& project, const std::string& target, const std::string& copy) {
    const auto before = Snapshot();
    const ToolRun r = RunTool({"relocate", QString::fromStdString(project), QString::fromStdString(target)});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Complété")) << r.err;
    const auto after = Snapshot();
    for (const auto& [path, bytes] : before) {
      ASSERT_TRUE(after.count(path)) << path << " is gone";
      EXPECT_EQ(bytes, after.at(path)) << path << " changed";
    }
    const Description source = Describe(project), copied = Describe(copy);
    EXPECT_EQ(source.text, copied.text);
    ASSERT_EQ(source.files.size(), copied.files.size());
    const std::string folder = fs::path(copy).parent_path().string() + "/";
    for (size_t i = 0; i < source.files.size(); ++i) {
      SCOPED_TRACE(copied.files[i]);
      EXPECT_EQ(0u, copied.files[i].rfind(folder, 0));
      ASSERT_TRUE(fs::is_regular_file(copied.files[i]));
      EXPECT_EQ(Read(source.files[i]), Read(copied.files[i]));
    }
  }
};

TEST_F(RelocateToolTest, CopiesReopenWholeWhateverStandsInTheTarget) {
  const std::string r = root.string();
  Write("x/1.jpg", "outside one");
  Write("x/clip.avi", "picture and sound");
  Write("music/theme.wav", "theme");
  Write("A/Capture/1.jpg", "own one");
  Write("A/Capture/1_2.jpg", "own one, second");
  Write("A/AudioCapture/v.wav", "voice");
  const std::string v2 = "[PROJECT]\r\nVERSION=2.0\r\nTITLE=T\r\nFRAMERATE=5\r\nBACKGROUNDMUSIC=" + r +
                         "/music/theme.wav\r\n[VIDEO1TRACK]\r\nUSERCLIP=" + r +
                         "/x/1.jpg,0.000000,0.200000,0,0\r\nUSERCLIP=1.jpg,0.200000,0.400000,0,0\r\n"
                         "USERCLIP=1_2.jpg,0.400000,0.600000,0,0\r\nUSERCLIP=" + r +
                         "/x/clip.avi,0.600000,0.800000,0,0\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=" + r +
                         "/x/clip.avi,0.000000,0.600000\r\nAUDIOCLIP=v.wav,0.600000,1.000000\r\n";
  Write("A/P.cms", v2);
  // Another project's files in the target, one of them a link to a source.
  Write("B/Capture/1.jpg", "another project's");
  Write("B/AudioCapture/theme.wav", "theme");  // the same bytes: taken as is
  fs::create_symlink(Path("x/clip.avi"), Path("B/Capture/clip.avi"));
  Write("C/Old.cms", "[PROJECT]\r\nVERSION=1.0\r\nTITLE=Old\r\nWIDTH=320\r\nHEIGHT=240\r\nFRAMERATE=10\r\n"
                     "BACKGROUNDMUSIC=" + r + "/music/theme.wav\r\n[FILELIST]\r\nIMAGEFILE=" + r + "/x/1.jpg\r\n"
                     "[VIDEO1TRACK]\r\nUSERCLIP=" + r + "/x/1.jpg,0.0,0.1,0.5,1," + r +
                     "/A/AudioCapture/v.wav,1,0.4,0.2,0,1,t,u\r\nUSERCLIP=" + r +
                     "/A/Capture/1.jpg,0.1,0.3,0.5,1, ,1,0,0,0,0,t,u\r\n");
  fs::create_directories(Path("D"));

  struct Case {
    const char* name;
    std::string project, target, copy;
  } cases[] = {
      {"into the project's own folder", Path("A/P.cms"), "", Path("A/P_Copy.cms")},
      {"into a folder of another project", Path("A/P.cms"), Path("B"), Path("B/P_Copy.cms")},
      {"a version 1.0 project", Path("C/Old.cms"), Path("D"), Path("D/Old_Copy.cms")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyAndCompare(c.project, c.target, c.copy);
  }
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/clip.avi", "AudioCapture/theme.wav", "AudioCapture/v.wav",
                                      "Capture/1.jpg", "Capture/1_2.jpg", "Capture/1_3.jpg", "Capture/clip.avi",
                                      "P.cms", "P_Copy.cms"}),
            Listing("A"));
  EXPECT_EQ("outside one", Read(Path("A/Capture/1_3.jpg")));
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/clip.avi", "AudioCapture/theme.wav", "AudioCapture/v.wav",
                                      "Capture/1.jpg", "Capture/1_2.jpg", "Capture/1_2_2.jpg", "Capture/1_3.jpg",
                                      "Capture/clip.avi", "Capture/clip_2.avi", "P_Copy.cms"}),
            Listing("B"));
  EXPECT_TRUE(fs::is_symlink(Path("B/Capture/clip.avi")));
  // Version 1.0 keeps what it does not rewrite.
  const std::string old = Read(Path("D/Old_Copy.cms"));
  EXPECT_NE(std::string::npos, old.find("TITLE=Old\r\nWIDTH=320\r\nHEIGHT=240\r\nFRAMERATE=10\r\nBACKGROUNDMUSIC=" +
                                        Path("D/AudioCapture/theme.wav") + "\r\n"))
      << old;
  EXPECT_EQ("theme", Read(Path("D/AudioCapture/theme.wav")));
}

TEST_F(RelocateToolTest, RefusalsExitNonZeroWithTheMessage) {
  Write("A/P.cms", "[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\nUSERCLIP=gone.jpg,0,0.2,0,0\r\n");
  Write("A/Q.cms", "[PROJECT]\r\nVERSION=2.0\r\n");
  Write("B/Q_Copy.cms", "kept");
  struct Case {
    QStringList args;
    int code;
    std::string message;
  } cases[] = {
      {{"relocate", QString::fromStdString(Path("A/none.cms")), QString::fromStdString(Path("B"))}, 1,
       "Impossible d'ouvrir le fichier."},
      {{"relocate", QString::fromStdString(Path("A/P.cms")), QString::fromStdString(Path("B"))}, 1,
       Path("A/Capture/gone.jpg") + " introuvable!"},
      {{"relocate", QString::fromStdString(Path("A/Q.cms")), QString::fromStdString(Path("B"))}, 1,
       "the existing copy is kept"},
      {{"relocate", QString::fromStdString(Path("A/Q.cms")), QString::fromStdString(Path("B")), "--force"}, 2,
       "usage"},
  };
  for (const Case& c : cases) {
    const ToolRun r = RunTool(c.args);
    EXPECT_EQ(c.code, r.code) << c.args.join(' ').toStdString();
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
  EXPECT_EQ((std::vector<std::string>{"Q_Copy.cms"}), Listing("B"));
  EXPECT_EQ("kept", Read(Path("B/Q_Copy.cms")));
  // Rewriting only writes the project and copies no file.
  fs::create_directories(Path("C"));
  const ToolRun r = RunTool({"relocate", QString::fromStdString(Path("A/Q.cms")), QString::fromStdString(Path("C")),
                             "--rewrite-only"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ((std::vector<std::string>{"Q_Copy.cms"}), Listing("C"));
}

}  // namespace
