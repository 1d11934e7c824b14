/*
 * Checks how project files turn into ProjectData and back. Text goes through CIniDocument and
 * ReadProjectDocument into the data, and BuildProjectDocument makes a document from the data that
 * is then serialized. Most tests stay in memory through the two helpers, where the project path
 * merely gives the folder for relative names; the damaged files are written to disk and opened
 * from there. Reading is lenient about odd values but refuses other versions, impossible frame
 * lengths and storyboards that are too long.
 */
#include <gtest/gtest.h>

#include <storyboard/IniDocument.h>
#include <storyboard/ProjectFile.h>

#include "storyboard_fixture.h"

namespace {

// The default file name decides where relative names land: "123.jpg" becomes
// /films/Capture/123.jpg. The outcome is handed out just when the caller passes a result.
ProjectData Read(const std::string& text, ProjectReadResult* result = nullptr,
                 const std::string& file = "/films/movie.cms") {
  CIniDocument doc;
  doc.Parse(text);
  ProjectData data;
  const ProjectReadResult r = ReadProjectDocument(doc, file, data);
  if (result) *result = r;
  return data;
}

// The serial numbers the filter sections and is advanced by the writer. Without one from the
// caller a local counter starts at 0, so the first filter gets 1.
std::string Written(const ProjectData& d, int* serial = nullptr) {
  int local = 0;
  CIniDocument doc;
  BuildProjectDocument(d, doc, serial ? *serial : local);
  return doc.Serialize();
}

// Ends inside the [PROJECT] section, so a test can append further keys directly or open the next
// section.
const char* kHeader = "[PROJECT]\r\nVERSION=2.0\r\n";

}  // namespace

TEST(ProjectFile, WorkedExampleIsWrittenByteForByte) {
  ProjectData d;
  d.captureFolder = "/home/u/QuendrikStudio2/Capture";
  d.audioFolder = "/home/u/QuendrikStudio2/AudioCapture";
  ProjectFrame colour;
  colour.kind = ProjectFrame::Color;
  // Red sits in the lowest byte and blue in the third, so this is written as 0,0,255.
  colour.color = 0xFF0000;  // blue
  colour.end = 0.2;
  colour.intro = 1;
  ProjectFrame image;
  image.file = "C:\\Work\\Capture\\123.jpg";
  image.start = 0.2;
  image.end = 0.4;
  d.frames = {colour, image};
  // The parameters are lines of key and value; the writer puts the keys in capitals, so title
  // comes out as TITLE.
  d.filters.push_back({"Title", 0.0, 0.2, 0, "INDEX=12000\ntitle=Hi\n"});
  int serial = 0;
  // Fields left unset here show their defaults, such as 640 by 480 at 5 frames per second. The
  // filter line ends with the serial that also names its section: 1 and [FILTER_1].
  EXPECT_EQ(
      "\r\n[PROJECT]\r\nVERSION=2.0\r\nTITLE=\r\nAUTHOR=\r\nWIDTH=640\r\nHEIGHT=480\r\nCOMPANY=\r\n"
      "FRAMERATE=5\r\nCOMMENTS=\r\nBACKGROUNDMUSIC=\r\nBACKGROUNDMUSICFADE=FALSE\r\n"
      "CAPTUREFOLDER=/home/u/QuendrikStudio2/Capture\r\nAUDIOFOLDER=/home/u/QuendrikStudio2/AudioCapture\r\n"
      "IMAGECOUNT=2\r\n\r\n[VIDEO1TRACK]\r\nCOLORCLIP=0,0,255,0.000000,0.200000,1,0\r\n"
      "USERCLIP=C:\\Work\\Capture\\123.jpg,0.200000,0.400000,0,0\r\nFILTER=Title,0.000000,0.200000,1\r\n"
      "\r\n[FILTER_1]\r\nINDEX=12000\r\nTITLE=Hi\r\n",
      Written(d, &serial));
  // A second save numbers on.
  EXPECT_NE(std::string::npos, Written(d, &serial).find("FILTER=Title,0.000000,0.200000,2\r\n\r\n[FILTER_2]"));
  EXPECT_EQ(2, serial);
}

TEST(ProjectFile, WrittenProjectReadsBack) {
  ProjectData d;
  d.title = "My, film";
  d.frameRate = 10;
  d.backgroundMusic = "/music/a,b.wav";
  d.backgroundMusicFade = true;
  // Folder names of more than 300 characters must come back uncut.
  d.captureFolder = "/c/" + std::string(300, 'x');
  d.audioFolder = "/a/" + std::string(300, 'y');
  ProjectFrame f;
  // Commas separate the fields of a clip line, so the writer stores a comma in the name as "?" and
  // the reader turns it back.
  f.file = "/pics/one, two.jpg";
  f.end = 0.1;
  f.ending = 1;
  d.frames = {f};
  // The second value contains an equals sign: a line is split at the first one, and the rest
  // belongs to the value.
  d.filters.push_back({"Overlay", 0.0, 0.1, 0, "A=1\nB=x=y\n"});
  d.audioClips.push_back({"/snd/v,1.wav", 0.0, 1.5});
  // The three colour bytes differ, so swapping red and blue on the way would show as 0x010203.
  KeyDrawingStroke s{1, 2, 3, 4, 0x030201, 0xFFFFFF, 30002, 0, 7};
  d.strokes = {s};
  const std::string text = Written(d);
  EXPECT_NE(std::string::npos, text.find("USERCLIP=/pics/one? two.jpg,"));
  ProjectReadResult r;
  const ProjectData back = Read(text, &r);
  ASSERT_EQ(ProjectReadResult::Ok, r);
  EXPECT_EQ("My, film", back.title);
  EXPECT_EQ(10, back.frameRate);
  EXPECT_EQ("/music/a,b.wav", back.backgroundMusic);
  EXPECT_TRUE(back.backgroundMusicFade);
  EXPECT_EQ(d.captureFolder, back.captureFolder);
  EXPECT_EQ(d.audioFolder, back.audioFolder);
  ASSERT_EQ(1u, back.frames.size());
  EXPECT_EQ("/pics/one, two.jpg", back.frames[0].file);
  EXPECT_EQ(1, back.frames[0].ending);
  ASSERT_EQ(1u, back.filters.size());
  EXPECT_EQ("A=1\nB=x=y\n", back.filters[0].parameters);
  ASSERT_EQ(1u, back.audioClips.size());
  EXPECT_EQ("/snd/v,1.wav", back.audioClips[0].file);
  EXPECT_DOUBLE_EQ(1.5, back.audioClips[0].end);
  ASSERT_EQ(1u, back.strokes.size());
  EXPECT_EQ(0x030201u, back.strokes[0].color);
  EXPECT_EQ(30002, back.strokes[0].tool);
  EXPECT_EQ(7, back.strokes[0].width);
}

TEST(ProjectFile, VersionsAndProjectKeys) {
  // The version must stand in [PROJECT] and be one of the two known ones; a missing version is
  // refused just like a newer one.
  struct Case {
    std::string text;
    ProjectReadResult result;
  } cases[] = {
      {"[PROJECT]\r\nVERSION=3.0\r\n", ProjectReadResult::Incompatible},
      {"[PROJECT]\r\nTITLE=x\r\n", ProjectReadResult::Incompatible},
      {"[OTHER]\r\nVERSION=2.0\r\n", ProjectReadResult::Incompatible},
      {"[PROJECT]\r\nVERSION=2.0\r\n", ProjectReadResult::Ok},
      {"[PROJECT]\r\nVERSION=1.0\r\n", ProjectReadResult::Ok},
  };
  for (const Case& c : cases) {
    ProjectReadResult r;
    Read(c.text, &r);
    EXPECT_EQ(c.result, r) << c.text;
  }
  // Values out of range fall back instead of failing the file: rate 12 is not accepted and gives
  // 5, lower-case "true" does not count as TRUE, and " 320px" is read up to the first letter.
  ProjectData d = Read(std::string(kHeader) + "FRAMERATE=12\r\nBACKGROUNDMUSICFADE=true\r\nWIDTH= 320px\r\n");
  EXPECT_EQ(5, d.frameRate);
  EXPECT_FALSE(d.backgroundMusicFade);
  EXPECT_EQ(320, d.width);
  EXPECT_EQ(30, Read(std::string(kHeader) + "FRAMERATE=30\r\n").frameRate);
  // Folders of another system are no folders here: the current ones stay.
  d = Read(std::string(kHeader) + "CAPTUREFOLDER=C:\\Work\\Capture\r\nAUDIOFOLDER=/films/AudioCapture\r\n");
  EXPECT_FALSE(d.hasCaptureFolder);
  EXPECT_TRUE(d.hasAudioFolder);
  EXPECT_EQ("/films/AudioCapture", d.audioFolder);
}

TEST(ProjectFile, NamesAndLengths) {
  // Relative names go into the given folder beside the project file, with backslashes turned into
  // slashes. Absolute names of this system stay where they are. A drive or share name keeps just
  // its last part, so "d:/x/y.jpg" becomes Capture/y.jpg.
  struct PathCase {
    const char* stored;
    const char* expected;
  } paths[] = {
      {"123.jpg", "/films/Capture/123.jpg"},
      {"sub\\a.jpg", "/films/Capture/sub/a.jpg"},
      {"/abs/a.jpg", "/abs/a.jpg"},
      {"\\abs\\b.jpg", "/abs/b.jpg"},
      // Names of the other system: the same file name in the project's folder.
      {"C:\\Work\\Capture\\123.jpg", "/films/Capture/123.jpg"},
      {"d:/x/y.jpg", "/films/Capture/y.jpg"},
      {"\\\\server\\share\\a.jpg", "/films/Capture/a.jpg"},
  };
  for (const PathCase& c : paths)
    EXPECT_EQ(c.expected, ResolveProjectPath("/films/movie.cms", c.stored, "Capture")) << c.stored;
  EXPECT_EQ("/films/AudioCapture/n.wav", ResolveProjectPath("/films/movie.cms", "n.wav", "AudioCapture"));
  EXPECT_EQ("/films/AudioCapture/v.wav", ResolveProjectPath("/films/movie.cms", "E:\\s\\v.wav", "AudioCapture"));
  // A share name whose file this system has is that file.
  const std::string shared = MakePicture(TestFolder("share") + "/s.jpg");
  QString share = QString::fromStdString(shared);
  share.replace('/', '\\');
  // One more backslash in front makes the absolute path look like a share name. The file must
  // really exist for this case, otherwise the name would be sent to the Capture folder as above.
  EXPECT_EQ(shared, ResolveProjectPath("/films/movie.cms", ("\\" + share).toStdString(), "Capture"));

  // The length is rounded to the nearest whole frame: 0.28 * 5 = 1.4 gives 1 and 0.32 * 5 = 1.6
  // gives 2.
  struct LengthCase {
    double duration;
    int frames;
  } lengths[] = {{0.6, 3}, {0.28, 1}, {0.32, 2}, {0.2, 1}, {0.0, 0}};
  for (const LengthCase& c : lengths) EXPECT_EQ(c.frames, FrameLengthFromDuration(c.duration, 5)) << c.duration;

  // A real comma cuts the name and shifts the fields.
  const ProjectData d = Read(std::string(kHeader) + "[VIDEO1TRACK]\r\nUSERCLIP=a,b.jpg,0.0,0.2,0,0\r\n");
  // The line still counts as a frame: "a" is taken as the file, "b.jpg" falls into the start field
  // and 0.0 into the end field.
  ASSERT_EQ(1u, d.frames.size());
  EXPECT_EQ("/films/Capture/a", d.frames[0].file);
}

TEST(ProjectFile, VersionOneLines) {
  // Version 1 has longer lines: a colour clip carries two more fields before its intro flag, and a
  // picture line also holds its own sound, here v.wav with length 2.5 and start 0.1, ahead of the
  // intro and ending flags.
  const ProjectData d = Read(
      "[PROJECT]\r\nTITLE=old\r\nVERSION=1.0\r\nAUTHOR=ignored\r\nFRAMERATE=10\r\n[VIDEO1TRACK]\r\n"
      "COLORCLIP=1,2,3,0.0,0.1,7,8,1,0,t,u\r\n"
      "USERCLIP=C:\\p\\a.jpg,0.1,0.2,1.0,2,C:\\s\\v.wav,3.0,2.5,0.1,0,1,x,y\r\n"
      "[AUDIOMIX1TRACK]\r\nAUDIOCLIP=x.wav,0,1\r\n");
  EXPECT_EQ(1, d.version);
  EXPECT_EQ("old", d.title);
  // AUTHOR is not taken over from a version 1 file, unlike the title and the frame rate.
  EXPECT_EQ("", d.author);
  EXPECT_EQ(10, d.frameRate);
  ASSERT_EQ(2u, d.frames.size());
  EXPECT_EQ(0x030201u, d.frames[0].color);
  EXPECT_EQ(1, d.frames[0].intro);
  // Drive names: the file names in the project's folders.
  EXPECT_EQ("/films/Capture/a.jpg", d.frames[1].file);
  EXPECT_EQ("/films/AudioCapture/v.wav", d.frames[1].audioFile);
  EXPECT_DOUBLE_EQ(2.5, d.frames[1].audioLength);
  EXPECT_DOUBLE_EQ(0.1, d.frames[1].audioStart);
  EXPECT_EQ(1, d.frames[1].ending);
  // Sound comes from the picture lines in version 1, so the separate audio track is passed over.
  EXPECT_TRUE(d.audioClips.empty());
}

TEST(ProjectFile, UnknownFilterTypeEndsTheTitlesAndSkipsTheAudio) {
  const ProjectData d = Read(std::string(kHeader) +
                             "[VIDEO1TRACK]\r\nFILTER=Title,0,0.2,5\r\nFILTER=Bogus,0,0.2,6\r\nFILTER=Effect,0,0.2,7\r\n"
                             "[FILTER_5]\r\nA=1\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=x.wav,0,1\r\n");
  // Reading stops at the unknown type: the Title before it is kept, the Effect after it is lost.
  // The filtersCut flag tells the caller that the project is incomplete.
  ASSERT_EQ(1u, d.filters.size());
  // The last field of the filter line, 5, leads to [FILTER_5], whose lines become the parameters.
  EXPECT_EQ("A=1\n", d.filters[0].parameters);
  EXPECT_TRUE(d.filtersCut);
  EXPECT_TRUE(d.audioClips.empty());
}

TEST(ProjectFile, StoryboardsLongerThanTheLimitAreRefused) {
  const std::string folder = TestFolder("too-long");
  struct Case {
    const char* name;
    std::string track;
    ProjectReadResult result;
  };
  // At 5 frames per second: 25 frames of 80000 s are 10 million frames.
  std::string limit;
  for (int i = 0; i < 25; ++i) limit += "COLORCLIP=0,0,0,0,80000,0,0\r\n";
  std::string many;
  // Each line alone is within the length allowed for one frame, so it is the sum, 300 * 90000 * 5
  // = 135 million frames, that refuses the file.
  for (int i = 0; i < 300; ++i) many += "USERCLIP=a.jpg,0,90000,0,0\r\n";
  const Case cases[] = {
      {"at the limit", limit, ProjectReadResult::Ok},
      {"one frame beyond", limit + "COLORCLIP=0,0,0,0,0.2,0,0\r\n", ProjectReadResult::TooLong},
      {"many long frames", many, ProjectReadResult::TooLong},
  };
  for (const Case& c : cases) {
    CIniDocument doc;
    doc.Parse("[PROJECT]\r\nVERSION=2.0\r\nFRAMERATE=5\r\n[VIDEO1TRACK]\r\n" + c.track);
    ProjectData d;
    EXPECT_EQ(c.result, ReadProjectDocument(doc, folder + "/p.cms", d)) << c.name;
  }
  CIniDocument v1;
  std::string v1track;
  // Version 1 is held to the same limit: 80000 s at 30 frames per second are 2.4 million frames,
  // and five of them make 12 million.
  for (int i = 0; i < 5; ++i) v1track += "USERCLIP=/a.jpg,0,80000,0,0,,,,,0,0,x\r\n";
  v1.Parse("[PROJECT]\r\nVERSION=1.0\r\nFRAMERATE=30\r\n[VIDEO1TRACK]\r\n" + v1track);
  ProjectData d;
  EXPECT_EQ(ProjectReadResult::TooLong, ReadProjectDocument(v1, folder + "/p.cms", d));
}

TEST(ProjectFile, BadFilesOpenAsErrors) {
  const std::string folder = TestFolder("bad-files");
  std::string garbage;
  // The factor is odd, so the bytes run through all 256 values, zeros and line breaks included,
  // and are the same on every run.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  const std::string truncated = std::string("\r\n[PROJECT]\r\nVERSI");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", garbage},
      {"truncated", truncated},
      {"huge-line", "[PROJECT]" + std::string(8 << 20, 'x')},
      {"numbers", std::string(kHeader) + "[VIDEO1TRACK]\r\nCOLORCLIP=99999999999,-5,1e999,nan,inf,9,9\r\n"
                                         "[KEYDRAWING]\r\nDATA=2147483648,-2147483649\r\n"},
  };
  for (const Case& c : cases) {
    const std::string path = WriteBytes(folder + "/" + c.name + ".cms", c.bytes);
    CIniDocument doc;
    // Opening succeeds for unusable contents too; the refusal has to come from reading the
    // project.
    ASSERT_TRUE(doc.Open(path, false)) << c.name;
    ProjectData d;
    const ProjectReadResult r = ReadProjectDocument(doc, path, d);
    if (std::string(c.name) == "numbers") {
      ASSERT_EQ(ProjectReadResult::Ok, r);
      ASSERT_EQ(1u, d.frames.size());
      // Colour parts are read as whole numbers and held to 0 to 255: 99999999999 gives 0xFF, -5
      // gives 0, and 1e999 ends at the letter and gives 1.
      EXPECT_EQ(0x0100FFu, d.frames[0].color);
      // "nan" in the start field reads as zero, and "inf" as the end does not trip the length
      // check.
      EXPECT_EQ(0.0, d.frames[0].start);
    } else {
      EXPECT_EQ(ProjectReadResult::Incompatible, r) << c.name;
    }
  }
}

TEST(ProjectFile, FrameLengthsBelowZeroOrBeyondAMovieAreRefusedNamingTheLine) {
  // A length may be zero but not negative, and the longest one accepted lies between 95443 and
  // 95444 seconds.
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {"USERCLIP=a.jpg,10000,1.8,0,0", false},
      {"COLORCLIP=1,2,3,0.4,0.2,0,0", false},
      {"USERCLIP=a.jpg,0,95444,0,0", false},
      {"USERCLIP=a.jpg,0,1e300,0,0", false},
      {"USERCLIP=a.jpg,0.2,0.2,0,0", true},
      {"USERCLIP=a.jpg,0,95443,0,0", true},
  };
  for (const Case& c : cases) {
    for (const char* version : {"2.0", "1.0"}) {
      ProjectReadResult r;
      // A valid frame goes first, so the message has to count the offending line as frame 2.
      const ProjectData d = Read(std::string("[PROJECT]\r\nVERSION=") + version +
                                     "\r\n[VIDEO1TRACK]\r\nCOLORCLIP=0,0,0,0,0.2,0,0\r\n" + c.line + "\r\n",
                                 &r);
      if (c.ok) {
        EXPECT_EQ(ProjectReadResult::Ok, r) << c.line;
        continue;
      }
      EXPECT_EQ(ProjectReadResult::BadFrameLength, r) << c.line;
      // The message must quote the whole line as it stands in the file, so that a user can find
      // it.
      EXPECT_NE(std::string::npos, d.problem.find("\"" + c.line + "\"")) << d.problem;
      EXPECT_NE(std::string::npos, d.problem.find("(frame 2)")) << d.problem;
    }
  }
}
