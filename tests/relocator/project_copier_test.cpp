/*
 * Runs CProjectCopier on small projects in a scratch folder and compares the written project, the
 * files beside it and the messages shown. The tests lay out sources, call Copy, which builds a new
 * copier around the recording host, and then read the target back. The host collects message ids,
 * texts and status lines and supplies the answer to a question. Its ids pile up over several
 * copies, so a test either clears them or looks at the last one.
 */
#include "relocator_fixture.h"

#include <unistd.h>

namespace {

// The @ stands for the scratch folder, whose path is known only at run time. The CaptureFolder,
// AudioFolder and Clip lines are there to be dropped and the company to be emptied, as the
// expected copy below shows.
const char kFilm[] =
    "[Project]\r\nVersion=2.0\r\nTitle=Film\r\nAuthor=Ann\r\nComments=\r\nWidth=640\r\nHeight=480\r\n"
    "Framerate=5\r\nImageCount=1\r\nBackgroundMusic=@/Music/song.wav\r\nBackgroundMusicFade=TRUE\r\n"
    "CaptureFolder=/old/Capture\r\nAudioFolder=/old/AudioCapture\r\nCompany=Old\r\n"
    "[VIDEO1TRACK]\r\nColorClip=0,0,255,0.000000,0.200000,1,0\r\nUserClip=12.jpg,0.2,0.4,1,0\r\n"
    "Clip=gone\r\nFilter=Title,0.000000,0.200000,3\r\n[Filter_3]\r\nTitle=Hello\r\n"
    "[AUDIOMIX1TRACK]\r\nAudioClip=voice.wav,0.2,1.5\r\n[KeyDrawing]\r\nStroke=1,2,3\r\n";

// Section and key names come out in capitals, a blank line precedes each section, and the music
// path is cut to its file name. Clip times get six decimals, so 0.2 becomes 0.200000, while the
// filter and drawing lines keep their values.
const char kFilmCopy[] =
    "\r\n[PROJECT]\r\nVERSION=2.0\r\nTITLE=Film\r\nAUTHOR=Ann\r\nCOMMENTS=\r\nWIDTH=640\r\nHEIGHT=480\r\n"
    "FRAMERATE=5\r\nIMAGECOUNT=1\r\nBACKGROUNDMUSIC=song.wav\r\nBACKGROUNDMUSICFADE=TRUE\r\nCOMPANY=\r\n"
    "\r\n[VIDEO1TRACK]\r\nCOLORCLIP=0,0,255,0.000000,0.200000,1,0\r\nUSERCLIP=12.jpg,0.200000,0.400000,1,0\r\n"
    "FILTER=Title,0.000000,0.200000,3\r\n\r\n[FILTER_3]\r\nTITLE=Hello\r\n"
    "\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=voice.wav,0.200000,1.500000\r\n\r\n[KEYDRAWING]\r\nSTROKE=1,2,3\r\n";

// Changes every match and goes on behind the inserted text, so a replacement that contains the
// search text is not searched again. The search text must not be empty, as it would then match at
// every position.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

class ProjectCopierTest : public RelocatorScratch {
 protected:
  // Target folders are chosen with the folder browser, so they exist.
  void SetUp() override {
    RelocatorScratch::SetUp();
    fs::create_directories(Path("B"));
    fs::create_directories(Path("C"));
  }
  // Puts the files where the references lead: a bare picture name is looked up in Capture beside
  // the project, a bare sound name in AudioCapture, and the music at its full path.
  void LayOutFilm() {
    Write("A/Film.cms", Replace(kFilm, "@", root.string()));
    Write("A/Capture/12.jpg", "picture 12");
    Write("A/AudioCapture/voice.wav", "voice");
    Write("Music/song.wav", "song");
  }
  bool Copy(const std::string& source, const std::string& target,
            CProjectCopier::Option option = CProjectCopier::CopyData) {
    CProjectCopier copier(host);
    return copier.Copy(source, target, option);
  }
  RecordingHost host;
};

TEST_F(ProjectCopierTest, CopiesTheProjectAndItsFilesAndRewritesTheReferences) {
  LayOutFilm();
  ASSERT_TRUE(Copy(Path("A/Film.cms"), Path("B/")));
  EXPECT_EQ(kFilmCopy, Read(Path("B/Film_Copy.cms")));
  // The song came from outside the project's folder and joins the other sounds in AudioCapture.
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/song.wav", "AudioCapture/voice.wav", "Capture/12.jpg",
                                      "Film_Copy.cms"}),
            Listing("B"));
  EXPECT_EQ("picture 12", Read(Path("B/Capture/12.jpg")));
  EXPECT_EQ("song", Read(Path("B/AudioCapture/song.wav")));
  EXPECT_TRUE(host.ids.empty());
  ASSERT_FALSE(host.status.empty());
  EXPECT_EQ("Complété", host.status.back());
  EXPECT_NE(host.status.end(), std::find(host.status.begin(), host.status.end(),
                                          "Copie " + Path("A/Capture/12.jpg") + " ..."));
}

TEST_F(ProjectCopierTest, OntoItsOwnFolderWritesTheCopyBesideAndCopiesNothingInPlace) {
  LayOutFilm();
  // An empty target stands for the project's own folder. The picture and the voice are already in
  // place there, so only the song is added.
  ASSERT_TRUE(Copy(Path("A/Film.cms"), ""));
  EXPECT_EQ(kFilmCopy, Read(Path("A/Film_Copy.cms")));
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/song.wav", "AudioCapture/voice.wav", "Capture/12.jpg",
                                      "Film.cms", "Film_Copy.cms"}),
            Listing("A"));
  EXPECT_EQ("picture 12", Read(Path("A/Capture/12.jpg")));
}

TEST_F(ProjectCopierTest, CommasInNamesAreCopiedUnderTheRealNameAndWrittenBackEscaped) {
  // Commas separate the fields of a clip, so a comma in a file name is stored as a question mark.
  Write("A/P.cms", "[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\nUSERCLIP=one?two.jpg,0,0.2,0,0\r\n");
  Write("A/Capture/one,two.jpg", "x");
  ASSERT_TRUE(Copy(Path("A/P.cms"), Path("B")));
  EXPECT_EQ("x", Read(Path("B/Capture/one,two.jpg")));
  EXPECT_NE(std::string::npos, Read(Path("B/P_Copy.cms")).find("USERCLIP=one?two.jpg,0.000000,0.200000,0,0\r\n"));
}

TEST_F(ProjectCopierTest, FilesOfOneNameFromTwoFoldersNeverOverwriteEachOther) {
  // The third clip names the same file as the first and has to share its copy. Only y/a.jpg, a
  // different file whose name is taken, becomes a_2.jpg.
  Write("A/P.cms", Replace("[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\nUSERCLIP=@/x/a.jpg,0,0.2,0,0\r\n"
                           "USERCLIP=@/y/a.jpg,0.2,0.4,0,0\r\nUSERCLIP=@/x/a.jpg,0.4,0.6,0,0\r\n",
                           "@", root.string()));
  Write("x/a.jpg", "first");
  Write("y/a.jpg", "second");
  ASSERT_TRUE(Copy(Path("A/P.cms"), Path("B/")));
  const std::string copy = Read(Path("B/P_Copy.cms"));
  EXPECT_NE(std::string::npos, copy.find("USERCLIP=a.jpg,0.000000,0.200000,0,0\r\n"
                                         "USERCLIP=a_2.jpg,0.200000,0.400000,0,0\r\n"
                                         "USERCLIP=a.jpg,0.400000,0.600000,0,0\r\n"));
  EXPECT_EQ("first", Read(Path("B/Capture/a.jpg")));
  EXPECT_EQ("second", Read(Path("B/Capture/a_2.jpg")));
}

TEST_F(ProjectCopierTest, AMissingFileIsNamedAndNothingIsWritten) {
  LayOutFilm();
  // Two files are removed but the picture stays, so an empty target shows that nothing is copied
  // before all of them have been looked for.
  fs::remove(Path("A/AudioCapture/voice.wav"));
  fs::remove(Path("Music/song.wav"));
  EXPECT_FALSE(Copy(Path("A/Film.cms"), Path("B/")));
  ASSERT_EQ(std::vector<int>{kStrNotFound}, host.ids);
  // One message names both files by the full path where they were looked for, the music before the
  // clip's sound.
  EXPECT_EQ(Path("Music/song.wav") + "\n" + Path("A/AudioCapture/voice.wav") + " introuvable!", host.texts[0]);
  EXPECT_TRUE(Listing("B").empty());
}

TEST_F(ProjectCopierTest, NamesNeverLeadAWriteOutsideTheTarget) {
  // The names climb out with slashes or backslashes or give a full path. From A/Capture,
  // ../../out/a.jpg is a real file, so each source is found and has to land in the target under
  // its last name alone.
  Write("A/P.cms", Replace("[PROJECT]\r\nVERSION=2.0\r\nBACKGROUNDMUSIC=../../out/m.wav\r\n"
                           "[VIDEO1TRACK]\r\nUSERCLIP=../../out/a.jpg,0,0.2,0,0\r\n"
                           "USERCLIP=@/out/b.jpg,0.2,0.4,0,0\r\nUSERCLIP=..\\..\\out\\c.jpg,0.4,0.6,0,0\r\n",
                           "@", root.string()));
  // The climbing paths pass through these folders, and the system resolves them only if the
  // folders exist.
  fs::create_directories(Path("A/Capture"));
  fs::create_directories(Path("A/AudioCapture"));
  Write("out/a.jpg", "a");
  Write("out/b.jpg", "b");
  Write("out/c.jpg", "c");
  Write("out/m.wav", "m");
  // A link left in the target is neither written through nor replaced.
  fs::create_directories(Path("B/Capture"));
  // The link holds the name b.jpg and points at out/a.jpg. Writing through it would turn that
  // file's content from "a" into "b", so the copy has to take the name b_2.jpg.
  fs::create_symlink(Path("out/a.jpg"), Path("B/Capture/b.jpg"));
  ASSERT_TRUE(Copy(Path("A/P.cms"), Path("B/")));
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/m.wav", "Capture/a.jpg", "Capture/b.jpg", "Capture/b_2.jpg",
                                      "Capture/c.jpg", "P_Copy.cms"}),
            Listing("B"));
  EXPECT_TRUE(fs::is_symlink(Path("B/Capture/b.jpg")));
  EXPECT_EQ("b", Read(Path("B/Capture/b_2.jpg")));
  EXPECT_NE(std::string::npos, Read(Path("B/P_Copy.cms")).find("USERCLIP=b_2.jpg,"));
  EXPECT_EQ((std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "m.wav"}), Listing("out"));
  EXPECT_EQ("a", Read(Path("out/a.jpg")));

  // A name that is no file name at all is a missing file.
  Write("A/Q.cms", "[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\nUSERCLIP=..,0,0.2,0,0\r\n");
  // Goes to C because B already holds the files of the first copy and could not show that nothing
  // was written.
  EXPECT_FALSE(Copy(Path("A/Q.cms"), Path("C/")));
  EXPECT_EQ(kStrNotFound, host.ids.back());
  EXPECT_TRUE(Listing("C").empty());
}

TEST_F(ProjectCopierTest, ATargetFolderThatIsALinkIsRefused) {
  LayOutFilm();
  fs::create_directories(Path("elsewhere"));
  fs::create_directories(Path("B"));
  // A picture copied into B/Capture would land in elsewhere, so the whole copy is refused and no
  // project file is written either.
  fs::create_directory_symlink(Path("elsewhere"), Path("B/Capture"));
  EXPECT_FALSE(Copy(Path("A/Film.cms"), Path("B/")));
  EXPECT_EQ(kStrCannotOpen, host.ids.back());
  EXPECT_TRUE(Listing("elsewhere").empty());
  EXPECT_FALSE(fs::exists(Path("B/Film_Copy.cms")));
}

TEST_F(ProjectCopierTest, VersionOneProjectsKeepFullPathsInTheTarget) {
  // Version 1 keeps picture and sound in one clip line and refers to them by full path. The second
  // clip has no sound: its field of two blanks comes out as one. A comma follows the last field,
  // so x?y gains one and an empty last field ends in two.
  Write("A/Old.cms", Replace("[PROJECT]\r\nVERSION=1.0\r\nTITLE=kept\r\nAUTHOR=Bo\r\nFRAMERATE=10\r\n"
                             "[FILELIST]\r\nIMAGEFILE=@/p/a?b.jpg\r\nAUDIOFILE=@/s/v.wav\r\nOTHER=x\r\n"
                             "[VIDEO1TRACK]\r\nUSERCLIP=@/p/a?b.jpg,0.1,0.2,1,2,@/s/v.wav,3,2.5,0.1,0,1,x?y\r\n"
                             "USERCLIP=@/p/c.jpg,0,0.1,0,0,  ,0,0,0,0,0,\r\n",
                             "@", root.string()));
  Write("p/a,b.jpg", "ab");
  Write("p/c.jpg", "c");
  Write("s/v.wav", "v");
  ASSERT_TRUE(Copy(Path("A/Old.cms"), Path("B/")));
  const std::string pics = Path("B/Capture"), sounds = Path("B/AudioCapture");
  EXPECT_EQ("\r\n[PROJECT]\r\nVERSION=1.0\r\nTITLE=kept\r\nAUTHOR=Bo\r\nFRAMERATE=10\r\nCOMPANY=\r\n"
            "\r\n[FILELIST]\r\nIMAGEFILE=" + pics + "/a?b.jpg\r\nAUDIOFILE=" + sounds + "/v.wav\r\nOTHER=x\r\n"
            "\r\n[VIDEO1TRACK]\r\nUSERCLIP=" + pics + "/a?b.jpg,0.100000,0.200000,1.000000,2," + sounds +
                "/v.wav,3.000000,2.500000,0.100000,0,1,x?y,\r\n"
            "USERCLIP=" + pics + "/c.jpg,0.000000,0.100000,0.000000,0, ,0.000000,0.000000,0.000000,0,0,,\r\n",
            Read(Path("B/Old_Copy.cms")));
  // The picture a,b.jpg and the sound are named in the file list and again in a clip, yet each is
  // copied once.
  EXPECT_EQ((std::vector<std::string>{"AudioCapture/v.wav", "Capture/a,b.jpg", "Capture/c.jpg", "Old_Copy.cms"}),
            Listing("B"));
}

TEST_F(ProjectCopierTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    const char* project;  // null: no file at all
    int message;
  };
  const Case cases[] = {
      {"missing source", nullptr, kStrCannotOpen},
      {"unknown version", "[PROJECT]\r\nVERSION=3.0\r\n", kStrIncompatible},
      {"no project section", "[VIDEO1TRACK]\r\nCOLORCLIP=1,2,3,0,0.2,0,0\r\n", kStrIncompatible},
      {"empty file", "", kStrIncompatible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's project. A folder that does not exist yet is no error here.
    fs::remove_all(Path("A"));
    if (c.project) Write("A/P.cms", c.project);
    host.ids.clear();
    EXPECT_FALSE(Copy(Path("A/P.cms"), Path("B/")));
    EXPECT_EQ(std::vector<int>{c.message}, host.ids);
    EXPECT_TRUE(Listing("B").empty());
  }
  host.ids.clear();
  // An empty source path asks the user to choose a project, unlike a path that leads to no file.
  EXPECT_FALSE(Copy("", Path("B/")));
  EXPECT_EQ(std::vector<int>{kStrChooseProject}, host.ids);
}

TEST_F(ProjectCopierTest, AnExistingCopyIsReplacedOnlyWhenTheUserSaysYes) {
  LayOutFilm();
  Write("B/Film_Copy.cms", "old copy");
  // Answering no counts as failure and leaves the old copy as it was; the same call with yes
  // replaces it.
  host.answer = IDNO;
  EXPECT_FALSE(Copy(Path("A/Film.cms"), Path("B/")));
  EXPECT_EQ(std::vector<int>{kStrOverwrite}, host.ids);
  EXPECT_EQ("old copy", Read(Path("B/Film_Copy.cms")));
  host.answer = IDYES;
  EXPECT_TRUE(Copy(Path("A/Film.cms"), Path("B/")));
  EXPECT_EQ(kFilmCopy, Read(Path("B/Film_Copy.cms")));
}

TEST_F(ProjectCopierTest, RewritingOnlyCopiesNoFile) {
  LayOutFilm();
  // The references are rewritten as if the files had been copied, so the project equals that of a
  // full copy while the target holds no other file.
  ASSERT_TRUE(Copy(Path("A/Film.cms"), Path("B/"), CProjectCopier::RewriteOnly));
  EXPECT_EQ(kFilmCopy, Read(Path("B/Film_Copy.cms")));
  EXPECT_EQ(std::vector<std::string>{"Film_Copy.cms"}, Listing("B"));
}

}  // namespace
