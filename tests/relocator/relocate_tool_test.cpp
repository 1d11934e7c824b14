// The Relocator's copy from the command line, checked as the studio reads it:
// the copy describes like its source but for where the files lie, every file
// it names holds its source's bytes, and nothing that was on the disk before
// changes.
#include "relocator_fixture.h"

namespace {

// Adds one check to the scratch folder: run the relocate command, then prove that the copy matches
// and the older files did not change. A failed ASSERT leaves only CopyAndCompare, so the calling
// loop still goes on to its next case.
class RelocateToolTest : public RelocatorScratch {
 protected:
  // Copies with the tool and checks the copy against its source.
  void CopyAndCompare(const std::string& project, const std::string& target, const std::string& copy) {
    // Taken before the tool runs and over the whole scratch root, so sources, the target's older
    // files and earlier copies are all held to their bytes.
    const auto before = Snapshot();
    const ToolRun r = RunProjectTool({"relocate", QString::fromStdString(project), QString::fromStdString(target)});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Complété")) << r.err;
    const auto after = Snapshot();
    // Walks the earlier files only, so files the copy adds pass. The ASSERT comes first because
    // at() throws for a path that is gone.
    for (const auto& [path, bytes] : before) {
      ASSERT_TRUE(after.count(path)) << path << " is gone";
      EXPECT_EQ(bytes, after.at(path)) << path << " changed";
    }
    ExpectSameProject(project, copy);
  }
};

// Five copies run on one tree made to provoke name clashes: two sources called 1.jpg, a third
// already called 1_2.jpg, and one clip.avi used for both picture and sound.
TEST_F(RelocateToolTest, CopiesReopenWholeWhateverStandsInTheTarget) {
  const std::string r = root.string();
  Write("x/1.jpg", "outside one");
  Write("x/clip.avi", "picture and sound");
  Write("music/theme.wav", "theme");
  Write("A/Capture/1.jpg", "own one");
  Write("A/Capture/1_2.jpg", "own one, second");
  Write("A/AudioCapture/v.wav", "voice");
  // Names without a folder are looked up beside the project, 1.jpg in A/Capture and v.wav in
  // A/AudioCapture; those starting with the root are outside files.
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
  // The link leads to the very file to be copied, so writing to it would write to the source in x.
  // The copy has to go beside it, as clip_2.avi.
  fs::create_symlink(Path("x/clip.avi"), Path("B/Capture/clip.avi"));
  // In version 1.0 one USERCLIP line names both the picture and its sound; the second clip has a
  // blank in the sound's place.
  Write("C/Old.cms", "[PROJECT]\r\nVERSION=1.0\r\nTITLE=Old\r\nWIDTH=320\r\nHEIGHT=240\r\nFRAMERATE=10\r\n"
                     "BACKGROUNDMUSIC=" + r + "/music/theme.wav\r\n[FILELIST]\r\nIMAGEFILE=" + r + "/x/1.jpg\r\n"
                     "[VIDEO1TRACK]\r\nUSERCLIP=" + r + "/x/1.jpg,0.0,0.1,0.5,1," + r +
                     "/A/AudioCapture/v.wav,1,0.4,0.2,0,1,t,u\r\nUSERCLIP=" + r +
                     "/A/Capture/1.jpg,0.1,0.3,0.5,1, ,1,0,0,0,0,t,u\r\n");
  fs::create_directories(Path("D"));
  // Made on another system: drive and share names found in the project's folders.
  Write("W/Capture/w.jpg", "windows picture");
  Write("W/AudioCapture/s.wav", "share sound");
  Write("W/Win.cms", "[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\nUSERCLIP=C:\\Film\\Capture\\w.jpg,0,0.2,0,0\r\n"
                     "[AUDIOMIX1TRACK]\r\nAUDIOCLIP=\\\\pc\\share\\s.wav,0,0.2\r\n");
  Write("W/Old.cms", "[PROJECT]\r\nVERSION=1.0\r\n[VIDEO1TRACK]\r\nUSERCLIP=C:\\Film\\Capture\\w.jpg,0,0.2,0.5,1,"
                     "\\\\pc\\share\\s.wav,1,0.4,0,0,0,t,u\r\n");
  fs::create_directories(Path("E"));

  struct Case {
    const char* name;
    // An empty target stands for the project's own folder. Rows run in order, each against a fresh
    // snapshot: when Old.cms goes to E, the files Win.cms brought there must stay as they are.
    std::string project, target, copy;
  } cases[] = {
      {"into the project's own folder", Path("A/P.cms"), "", Path("A/P_Copy.cms")},
      {"into a folder of another project", Path("A/P.cms"), Path("B"), Path("B/P_Copy.cms")},
      {"a version 1.0 project", Path("C/Old.cms"), Path("D"), Path("D/Old_Copy.cms")},
      {"made on another system", Path("W/Win.cms"), Path("E"), Path("E/Win_Copy.cms")},
      {"made on another system, version 1.0", Path("W/Old.cms"), Path("E"), Path("E/Old_Copy.cms")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyAndCompare(c.project, c.target, c.copy);
  }
  // x/1.jpg finds 1.jpg and 1_2.jpg taken in A/Capture and becomes 1_3.jpg, while the project's
  // own files are used where they lie.
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/clip.avi", "AudioCapture/theme.wav", "AudioCapture/v.wav",
                                      "Capture/1.jpg", "Capture/1_2.jpg", "Capture/1_3.jpg", "Capture/clip.avi",
                                      "P.cms", "P_Copy.cms"}),
            Listing("A"));
  EXPECT_EQ("outside one", Read(Path("A/Capture/1_3.jpg")));
  // In B, 1.jpg is another project's, so the two sources of that name take 1_2.jpg and 1_3.jpg,
  // which pushes the source called 1_2.jpg to 1_2_2.jpg.
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/clip.avi", "AudioCapture/theme.wav", "AudioCapture/v.wav",
                                      "Capture/1.jpg", "Capture/1_2.jpg", "Capture/1_2_2.jpg", "Capture/1_3.jpg",
                                      "Capture/clip.avi", "Capture/clip_2.avi", "P_Copy.cms"}),
            Listing("B"));
  // The snapshot reads through links, so a regular file with the same bytes in the link's place
  // would pass there but not here.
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
    // 1 when the copy is refused, 2 when the command line itself is not accepted.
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
    const ToolRun r = RunProjectTool(c.args);
    EXPECT_EQ(c.code, r.code) << c.args.join(' ').toStdString();
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
  // P_Copy.cms must be absent too: a project with a lost file leaves no copy of itself in the
  // target.
  EXPECT_EQ((std::vector<std::string>{"Q_Copy.cms"}), Listing("B"));
  EXPECT_EQ("kept", Read(Path("B/Q_Copy.cms")));
  // Rewriting only writes the project and copies no file.
  fs::create_directories(Path("C"));
  const ToolRun r = RunProjectTool({"relocate", QString::fromStdString(Path("A/Q.cms")), QString::fromStdString(Path("C")),
                             "--rewrite-only"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ((std::vector<std::string>{"Q_Copy.cms"}), Listing("C"));
}

}  // namespace
