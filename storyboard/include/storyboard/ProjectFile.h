// The project file (.cms): an INI document whose sections describe the
// storyboard. ProjectData is the file's content as the studio understands it;
// the reader fills it from a document and the writer builds a document from
// it. Neither touches the engine, so tools and tests can use them alone.
#pragma once

#include <string>
#include <vector>

#include <host/KeyDrawingStroke.h>
#include <win/types.h>

class CIniDocument;

// One frame line of VIDEO1TRACK.
struct ProjectFrame {
  enum Kind { Color = 0, Image = 1, Other = 2 };
  int kind = Image;
  COLORREF color = 0;        // colour frames: 0x00BBGGRR
  std::string file;          // image frames: the path as the frame keeps it
  double start = 0.0;
  double end = 0.0;
  int intro = 0;
  int ending = 0;
  // Version 1.0 only: an audio clip read from the frame line.
  std::string audioFile;
  double audioStart = 0.0;
  double audioLength = 0.0;
};

// One FILTER line with its parameter text.
struct ProjectFilter {
  std::string type;          // "Title", "Effect", "Overlay" or "Transition"
  double start = 0.0;
  double end = 0.0;
  int section = 0;           // FILTER_n as read (writers number on their own)
  std::string parameters;    // KEY=VALUE lines, each ended by LF when read
};

struct ProjectAudioClip {
  std::string file;
  double start = 0.0;
  double end = 0.0;
};


struct ProjectData {
  int version = 2;           // 1 or 2 as read
  std::string title, author, comments;
  int width = 640, height = 480;
  int frameRate = 5;         // one of the ten choices
  bool hasFrameRate = false;  // FRAMERATE was present
  std::string backgroundMusic;  // empty: none
  bool backgroundMusicFade = false;
  std::string captureFolder, audioFolder;
  bool hasCaptureFolder = false, hasAudioFolder = false;
  std::string imageCount;
  std::vector<ProjectFrame> frames;
  std::vector<ProjectFilter> filters;
  std::vector<ProjectAudioClip> audioClips;
  std::vector<KeyDrawingStroke> strokes;
  // Reading stopped at a FILTER line of an unknown type: the titles before it
  // stay, audio clips were not read.
  bool filtersCut = false;
  // Why a read failed beyond the version: the offending line and what is wrong.
  std::string problem;
  // The file ends before what it lists itself: fewer frames than its image
  // count, or a title whose section is not there.
  bool cut = false;
};

enum class ProjectReadResult {
  Ok,
  Incompatible,   // no PROJECT section, no VERSION, or a version other than 1.0 and 2.0
  BadFrameLength,  // a frame line whose length is negative or too long (ProjectData::problem)
  TooLong,        // the frames add up to more than kMaxProjectFrames
};

// The longest frame a project may hold, in seconds: the span of the MPEG
// system clock (2^33 ticks of 90 kHz). Nothing longer can be timed in a movie.
constexpr double kMaxFrameSeconds = 95443.0;

// The longest storyboard a project file may describe, in frames (over three
// days at 30 frames per second); longer ones are refused when read.
constexpr long long kMaxProjectFrames = 10000000;

// The frame-rate choices of the frame-rate box, by index.
constexpr int kFrameRateChoices[10] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30};
// The index of a rate; a rate that is no choice gives 4 (5 frames per second).
int FrameRateIndex(int framesPerSecond);

// A frame's length in frames from its duration: duration x fps, rounded to
// the nearest whole number (halves up).
int FrameLengthFromDuration(double duration, double framesPerSecond);

// Names in comma-separated fields: "," is stored as "?".
std::string EscapeFileField(const std::string& name);
std::string UnescapeFileField(const std::string& field);
// A name written on another system: a drive letter ("C:\...") or a share
// ("\\pc\...").
bool IsDriveOrShareName(const std::string& name);
// A stored name read against the project file's folder: a leading '/' is
// absolute; '\' reads as '/'; anything else is relative to the project
// folder's sub-folder ("Capture" for images, "AudioCapture" for sound). A
// drive-letter or share name ("C:\Work\Capture\1.jpg", "\\pc\share\1.jpg")
// is the share's file when this system has it, else its file name in that
// sub-folder.
std::string ResolveProjectPath(const std::string& projectFile, const std::string& stored,
                               const char* subFolder);

// Reads the document as a project; the data is filled as far as it goes.
// projectFile is the document's path: stored names are resolved against it.
ProjectReadResult ReadProjectDocument(const CIniDocument& doc, const std::string& projectFile,
                                      ProjectData& data);
// Builds the document the studio saves. serial is the running FILTER_n
// counter of the program: increased before each title is written.
void BuildProjectDocument(const ProjectData& data, CIniDocument& doc, int& serial);
