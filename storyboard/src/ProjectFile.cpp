/*
 * Turns a parsed INI document into ProjectData and builds such a document again for a save.
 * ReadProjectDocument goes through the PROJECT section first, because the version there selects
 * one of two field layouts for the frames and the frame rate is needed to measure the total
 * length. Missing or unreadable numbers become 0, but a bad frame length or an excessive total
 * ends the read with an error result. Stored file names are converted to paths of this system on
 * the way in, and BuildProjectDocument writes the 2.0 layout alone.
 */
#include <storyboard/ProjectFile.h>

#include <storyboard/IniDocument.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstring>

#include <sys/stat.h>

namespace {

// The casts matter: toupper is undefined for the negative values that a plain char may hold.
bool EqualNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed,
// independent of the locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The C library's integer reading: blanks, a sign, digits; clamped to int.
int ReadInt(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Held one above INT_MAX, so that further digits cannot overflow v and "-2147483648" still
    // comes out exactly. "99999999999" ends as INT_MAX.
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Decimal reading in the "C" locale whatever the process locale: blanks, an
// optional '+', then a number; 0 when there is none.
double ReadDouble(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  // from_chars accepts a minus sign but no plus sign.
  if (i < s.size() && s[i] == '+') ++i;
  double v = 0.0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
  // from_chars also reads "inf" and "nan", and these count as 0 here, like a number out of range.
  // Text after a number is ignored: "1.5x" gives 1.5.
  if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
  return v;
}

std::string FormatDouble(double v) {
  // The largest double has 309 digits before the point; with sign, point and six decimals it needs
  // 317 characters.
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0.000000");
}

// The comma-separated fields of a value; empty fields vanish.
std::vector<std::string> Fields(const std::string& value) {
  // Positions count the fields that are not empty: "a,,b" gives b at index 1.
  std::vector<std::string> out;
  std::string rest = value, token;
  while (CutToken(rest, ",", token)) out.push_back(token);
  return out;
}

// Lets the readers ask for fields a short line does not have; these read as empty text and so as
// 0. The static string keeps the returned reference valid.
const std::string& Field(const std::vector<std::string>& f, size_t i) {
  static const std::string empty;
  return i < f.size() ? f[i] : empty;
}

int Component(const std::string& s) { return std::clamp(ReadInt(s), 0, 255); }

// Red goes into the lowest byte: 255,128,0 gives 0x0080FF. Each part is limited to 0 to 255 first,
// so none can spill into its neighbour.
COLORREF Rgb(const std::vector<std::string>& f, size_t i) {
  return static_cast<COLORREF>(Component(Field(f, i)) | (Component(Field(f, i + 1)) << 8) |
                               (Component(Field(f, i + 2)) << 16));
}

std::string SlashPath(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// A name of the other system: a drive letter ("C:\\...") or a network
// share ("\\\\server\\...").
bool IsFile(const std::string& path) {
  // Links are followed; a folder or a missing path gives false.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A drive-letter or share name: for a share the file at that path when this
// system has it, else the same file name in the project folder's sub-folder.
std::string ResolveForeignName(const std::string& projectFile, const std::string& stored, const char* subFolder) {
  const std::string name = SlashPath(stored);
  // "\\\\server\\pics\\a.bmp" has become "//server/pics/a.bmp" and is looked up as
  // "/server/pics/a.bmp". A drive name has no leading slash and goes on below.
  if (name.size() > 1 && name[0] == '/' && IsFile(name.substr(1))) return name.substr(1);
  const std::string file = SlashPath(projectFile);
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
  // Just the last part of the name survives: "C:\\pics\\a.bmp" in the project "/work/p.ini"
  // becomes "/work/Capture/a.bmp" for the sub-folder "Capture".
  return folder + "/" + subFolder + "/" + name.substr(name.find_last_of('/') + 1);
}

// A folder value is used only when it is an absolute folder name here.
bool IsLocalFolder(const std::string& value) {
  return !value.empty() && value[0] == '/';
}

// Walks the same section as the frame readers, picking out the filter lines, and joins each one to
// the section that holds its parameters.
void ReadFilters(const CIniDocument& doc, ProjectData& data) {
  std::string key, value, k2, v2;
  for (int i = 0; doc.GetEntry("VIDEO1TRACK", i, key, value); ++i) {
    if (key != "FILTER") continue;
    const auto f = Fields(value);
    ProjectFilter filter;
    filter.type = Field(f, 0);
    filter.start = ReadDouble(Field(f, 1));
    filter.end = ReadDouble(Field(f, 2));
    filter.section = ReadInt(Field(f, 3));
    if (!EqualNoCase(filter.type, "Effect") && !EqualNoCase(filter.type, "Title") &&
        !EqualNoCase(filter.type, "Overlay") && !EqualNoCase(filter.type, "Transition")) {
      // An unknown type ends the reading of filters. Those already read stay, and
      // ReadProjectDocument then skips the audio clips too.
      data.filtersCut = true;
      return;
    }
    const std::string section = "FILTER_" + std::to_string(filter.section);
    // The parameters are kept as plain "key=value" lines and not interpreted, so a save can write
    // them back as they are.
    for (int j = 0; doc.GetEntry(section, j, k2, v2); ++j) filter.parameters += k2 + "=" + v2 + "\n";
    // A missing or empty parameter section marks the project as cut, yet the filter is still
    // added.
    if (filter.parameters.empty()) data.cut = true;
    data.filters.push_back(std::move(filter));
  }
}

// A frame may last from 0 to kMaxFrameSeconds; anything else is an error
// that names the line, so that nothing acts on a damaged project.
bool CheckFrameLength(const std::string& key, const std::string& value, const ProjectFrame& frame,
                      ProjectData& data) {
  // Measured on the times as a save writes them, so that what was read is
  // read again after a save.
  const double length = ReadDouble(FormatDouble(frame.end)) - ReadDouble(FormatDouble(frame.start));
  // The rounding decides borderline cases: a start of 1.0000004 and an end of 1.0 both become
  // 1.000000, so the length is 0 and not negative.
  if (length >= 0.0 && length <= kMaxFrameSeconds) return true;
  // The frame is not in the list yet, hence the plus one: a bad first frame is reported as frame
  // 1.
  data.problem = "The frame line \"" + key + "=" + value + "\" of [VIDEO1TRACK] (frame " +
                 std::to_string(data.frames.size() + 1) + ") gives the frame a length of " +
                 FormatDouble(length) + " seconds; a frame lasts from 0 to " +
                 std::to_string(static_cast<int>(kMaxFrameSeconds)) + " seconds.";
  return false;
}

// Stops at the first bad frame, leaving the earlier ones in data and the reason in data.problem.
// Lines with other keys are passed over.
bool ReadFramesV2(const CIniDocument& doc, ProjectData& data, const std::string& projectFile) {
  std::string key, value;
  for (int i = 0; doc.GetEntry("VIDEO1TRACK", i, key, value); ++i) {
    const auto f = Fields(value);
    ProjectFrame frame;
    if (key == "COLORCLIP") {
      frame.kind = ProjectFrame::Color;
      frame.color = Rgb(f, 0);
      // The colour takes three fields, so the times start at 3 here but at 1 for an image.
      frame.start = ReadDouble(Field(f, 3));
      frame.end = ReadDouble(Field(f, 4));
      frame.intro = ReadInt(Field(f, 5));
      frame.ending = ReadInt(Field(f, 6));
    } else if (key == "USERCLIP") {
      frame.kind = ProjectFrame::Image;
      // The name must be unescaped before it is resolved, since the file on disk has commas where
      // the field has question marks.
      frame.file = ResolveProjectPath(projectFile, UnescapeFileField(Field(f, 0)), "Capture");
      frame.start = ReadDouble(Field(f, 1));
      frame.end = ReadDouble(Field(f, 2));
      frame.intro = ReadInt(Field(f, 3));
      frame.ending = ReadInt(Field(f, 4));
    } else {
      continue;
    }
    if (!CheckFrameLength(key, value, frame, data)) return false;
    data.frames.push_back(std::move(frame));
  }
  return true;
}

// Differs from the 2.0 reader in more than positions: an image frame carries its own sound file,
// and relative names are not placed in the project's folder.
bool ReadFramesV1(const CIniDocument& doc, ProjectData& data, const std::string& projectFile) {
  std::string key, value;
  for (int i = 0; doc.GetEntry("VIDEO1TRACK", i, key, value); ++i) {
    const auto f = Fields(value);
    ProjectFrame frame;
    if (key == "COLORCLIP") {
      frame.kind = ProjectFrame::Color;
      frame.color = Rgb(f, 0);
      frame.start = ReadDouble(Field(f, 3));
      frame.end = ReadDouble(Field(f, 4));
      // The intro and ending of a colour frame stand at 7 and 8 in this layout, against 5 and 6 in
      // 2.0.
      frame.intro = ReadInt(Field(f, 7));
      frame.ending = ReadInt(Field(f, 8));
    } else if (key == "USERCLIP") {
      frame.kind = ProjectFrame::Image;
      const std::string stored = UnescapeFileField(Field(f, 0));
      frame.file = IsDriveOrShareName(stored) ? ResolveForeignName(projectFile, stored, "Capture") : SlashPath(stored);
      frame.start = ReadDouble(Field(f, 1));
      frame.end = ReadDouble(Field(f, 2));
      std::string audio = UnescapeFileField(Field(f, 5));
      // Drops leading blanks. If the field is all blanks the search returns npos, and min reduces
      // that to the size, so everything is erased.
      audio.erase(0, std::min(audio.size(), audio.find_first_not_of(" \t\r\n\v\f")));
      frame.audioFile =
          IsDriveOrShareName(audio) ? ResolveForeignName(projectFile, audio, "AudioCapture") : SlashPath(audio);
      frame.audioLength = ReadDouble(Field(f, 7));
      frame.audioStart = ReadDouble(Field(f, 8));
      frame.intro = ReadInt(Field(f, 9));
      frame.ending = ReadInt(Field(f, 10));
    } else {
      continue;
    }
    if (!CheckFrameLength(key, value, frame, data)) return false;
    data.frames.push_back(std::move(frame));
  }
  return true;
}

// The storyboard's length in frames as the studio lays the frames out.
long long TotalFrames(const ProjectData& data) {
  // Each frame is rounded by itself before adding: three frames of 0.07 seconds at 25 per second
  // give 2 + 2 + 2 = 6, where their sum would give 5. The wide type is needed because a single
  // frame can count up to INT_MAX.
  long long total = 0;
  for (const ProjectFrame& f : data.frames) total += FrameLengthFromDuration(f.end - f.start, data.frameRate);
  return total;
}

}  // namespace

// A drive name needs a slash after the colon, so "C:a" does not count. A share must begin with two
// backslashes; "//server" is taken as a path of this system.
bool IsDriveOrShareName(const std::string& s) {
  const bool drive = s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
                     (s[2] == '\\' || s[2] == '/');
  const bool share = s.size() >= 2 && s[0] == '\\' && s[1] == '\\';
  return drive || share;
}

int FrameRateIndex(int framesPerSecond) {
  for (int i = 0; i < 10; ++i)
    if (kFrameRateChoices[i] == framesPerSecond) return i;
  // An unlisted rate falls back to the entry at index 4, so the result can always be used as an
  // index into kFrameRateChoices.
  return 4;
}

// Rounds to the nearest frame: 2.5 seconds at 25 per second are 62.5, which becomes 63.
int FrameLengthFromDuration(double duration, double framesPerSecond) {
  const double n = duration * framesPerSecond + 0.5;
  // Written as a negation so that NaN also gives 0.
  if (!(n > 0.0)) return 0;
  // Must come before the cast, because converting a double too large for int is undefined.
  if (n >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(n);
}

// A comma would split the field when it is read, so "a,b.png" is stored as "a?b.png";
// UnescapeFileField turns it back.
std::string EscapeFileField(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), ',', '?');
  return s;
}

std::string UnescapeFileField(const std::string& field) {
  std::string s = field;
  std::replace(s.begin(), s.end(), '?', ',');
  return s;
}

// Absolute names stay as they are apart from the slashes. A relative name keeps its own folders:
// "pics\\a.png" in "/work/p.ini" gives "/work/Capture/pics/a.png", unlike a drive name, which is
// reduced to its last part.
std::string ResolveProjectPath(const std::string& projectFile, const std::string& stored,
                               const char* subFolder) {
  if (IsDriveOrShareName(stored)) return ResolveForeignName(projectFile, stored, subFolder);
  const std::string name = SlashPath(stored);
  if (!name.empty() && name[0] == '/') return name;
  const std::string file = SlashPath(projectFile);
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
  return folder + "/" + subFolder + "/" + name;
}

// Pass in a fresh ProjectData, since the lists are appended to. With any result but Ok it may be
// partly filled and should not be used.
ProjectReadResult ReadProjectDocument(const CIniDocument& doc, const std::string& projectFile,
                                      ProjectData& data) {
  std::string key, value;
  int version = 0;
  for (int i = 0; doc.GetEntry("PROJECT", i, key, value); ++i) {
    // These comparisons need GetEntry to deliver keys in capitals, because BuildProjectDocument
    // writes them in mixed case.
    if (key == "VERSION") {
      if (value == "1.0") {
        version = 1;
        // For 1.0 the entries after the version line are not read here; the frame rate is fetched
        // by a second pass below.
        break;
      }
      if (value != "2.0") return ProjectReadResult::Incompatible;
      version = 2;
    } else if (key == "TITLE") {
      data.title = value;
    } else if (key == "AUTHOR") {
      data.author = value;
    } else if (key == "COMMENTS") {
      data.comments = value;
    } else if (key == "WIDTH") {
      data.width = ReadInt(value);
    } else if (key == "HEIGHT") {
      data.height = ReadInt(value);
    } else if (key == "FRAMERATE") {
      data.frameRate = kFrameRateChoices[FrameRateIndex(ReadInt(value))];
      data.hasFrameRate = true;
    } else if (key == "IMAGECOUNT") {
      data.imageCount = value;
    } else if (key == "BACKGROUNDMUSIC") {
      data.backgroundMusic = value;
    } else if (key == "BACKGROUNDMUSICFADE") {
      data.backgroundMusicFade = value == "TRUE";
    } else if (key == "CAPTUREFOLDER") {
      // Another system's folder (a drive letter) leaves the current one.
      data.captureFolder = SlashPath(value);
      // The text is kept either way; the flag says whether it names a folder this system can use.
      data.hasCaptureFolder = IsLocalFolder(value);
    } else if (key == "AUDIOFOLDER") {
      data.audioFolder = SlashPath(value);
      data.hasAudioFolder = IsLocalFolder(value);
    }
  }
  if (version == 0) return ProjectReadResult::Incompatible;
  data.version = version;
  if (version == 1) {
    for (int i = 0; doc.GetEntry("PROJECT", i, key, value); ++i)
      if (key == "FRAMERATE") {
        data.frameRate = kFrameRateChoices[FrameRateIndex(ReadInt(value))];
        data.hasFrameRate = true;
      }
    if (!ReadFramesV1(doc, data, projectFile)) return ProjectReadResult::BadFrameLength;
    // Needs the frame rate, so it has to follow the PROJECT entries.
    if (TotalFrames(data) > kMaxProjectFrames) return ProjectReadResult::TooLong;
    ReadFilters(doc, data);
    return ProjectReadResult::Ok;
  }
  if (!ReadFramesV2(doc, data, projectFile)) return ProjectReadResult::BadFrameLength;
  if (TotalFrames(data) > kMaxProjectFrames) return ProjectReadResult::TooLong;
  // Fewer frames than the file announces, such as 4 where ImageCount says 5, mark the project as
  // cut.
  if (!data.imageCount.empty() && ReadInt(data.imageCount) > static_cast<int>(data.frames.size())) data.cut = true;
  ReadFilters(doc, data);
  if (!data.filtersCut) {
    for (int i = 0; doc.GetEntry("AUDIOMIX1TRACK", i, key, value); ++i) {
      const auto f = Fields(value);
      ProjectAudioClip clip;
      clip.file = ResolveProjectPath(projectFile, UnescapeFileField(Field(f, 0)), "AudioCapture");
      clip.start = ReadDouble(Field(f, 1));
      clip.end = ReadDouble(Field(f, 2));
      data.audioClips.push_back(std::move(clip));
    }
  }
  // Without this test an empty value would resolve to the folder itself. The name is a whole value
  // and not a field in a list, so it is not unescaped.
  if (!data.backgroundMusic.empty())
    data.backgroundMusic = ResolveProjectPath(projectFile, data.backgroundMusic, "AudioCapture");
  for (int i = 0; doc.GetEntry("KEYDRAWING", i, key, value); ++i) {
    const auto f = Fields(value);
    KeyDrawingStroke s;
    s.x1 = ReadInt(Field(f, 0));
    s.y1 = ReadInt(Field(f, 1));
    s.x2 = ReadInt(Field(f, 2));
    s.y2 = ReadInt(Field(f, 3));
    // Each colour fills three fields, 4 to 6 and 7 to 9, so the tool follows at 10.
    // BuildProjectDocument must write the same order.
    s.color = Rgb(f, 4);
    s.color2 = Rgb(f, 7);
    s.tool = ReadInt(Field(f, 10));
    s.penStyle = ReadInt(Field(f, 11));
    s.width = ReadInt(Field(f, 12));
    data.strokes.push_back(s);
  }
  return ProjectReadResult::Ok;
}

// Appends to doc. The caller keeps serial between calls, so filter sections go on being numbered
// where the last call stopped.
void BuildProjectDocument(const ProjectData& data, CIniDocument& doc, int& serial) {
  doc.AddEntry("Project", "version", "2.0");
  doc.AddEntry("Project", "Title", data.title);
  doc.AddEntry("Project", "Author", data.author);
  doc.AddEntry("Project", "Width", std::to_string(data.width));
  doc.AddEntry("Project", "Height", std::to_string(data.height));
  doc.AddEntry("Project", "Company", "");
  doc.AddEntry("Project", "Framerate", std::to_string(data.frameRate));
  doc.AddEntry("Project", "Comments", data.comments);
  doc.AddEntry("Project", "BackgroundMusic", data.backgroundMusic);
  doc.AddEntry("Project", "BackgroundMusicFade", data.backgroundMusicFade ? "TRUE" : "FALSE");
  doc.AddEntry("Project", "CaptureFolder", data.captureFolder);
  doc.AddEntry("Project", "AudioFolder", data.audioFolder);
  doc.AddEntry("Project", "ImageCount", std::to_string(data.frames.size()));
  const char* kTrack = "Video1Track";
  for (const ProjectFrame& f : data.frames) {
    // Six decimals, the same form in which CheckFrameLength measures a frame, so a length accepted
    // on reading is accepted again after a save.
    const std::string times = FormatDouble(f.start) + "," + FormatDouble(f.end) + "," +
                              std::to_string(f.intro) + "," + std::to_string(f.ending);
    if (f.kind == ProjectFrame::Color) {
      // Takes the colour apart in the order Rgb reads it, lowest byte first.
      doc.AddEntry(kTrack, "ColorClip",
                   std::to_string(f.color & 0xFF) + "," + std::to_string((f.color >> 8) & 0xFF) +
                       "," + std::to_string((f.color >> 16) & 0xFF) + "," + times);
    } else if (f.kind == ProjectFrame::Image) {
      doc.AddEntry(kTrack, "UserClip", EscapeFileField(f.file) + "," + times);
    } else {
      doc.AddEntry(kTrack, "Clip", "," + times);
    }
  }
  for (const ProjectFilter& f : data.filters) {
    // The number that was read is not reused: with serial at 7, two filters get FILTER_8 and
    // FILTER_9, and serial ends at 9. The track line and the section must carry the same number.
    const int n = ++serial;
    doc.AddEntry(kTrack, "Filter",
                 f.type + "," + FormatDouble(f.start) + "," + FormatDouble(f.end) + "," +
                     std::to_string(n));
    doc.AddSectionText("FILTER_" + std::to_string(n), f.parameters);
  }
  for (const ProjectAudioClip& a : data.audioClips)
    doc.AddEntry("AudioMix1Track", "AudioClip",
                 EscapeFileField(a.file) + "," + FormatDouble(a.start) + "," + FormatDouble(a.end));
  for (const KeyDrawingStroke& s : data.strokes) {
    // The thirteen values stand in the order in which the KEYDRAWING loop reads them by index.
    // Zeros are written out too, so no field vanishes and shifts the rest.
    const int v[13] = {s.x1, s.y1, s.x2, s.y2,
                       static_cast<int>(s.color & 0xFF), static_cast<int>((s.color >> 8) & 0xFF),
                       static_cast<int>((s.color >> 16) & 0xFF),
                       static_cast<int>(s.color2 & 0xFF), static_cast<int>((s.color2 >> 8) & 0xFF),
                       static_cast<int>((s.color2 >> 16) & 0xFF), s.tool, s.penStyle, s.width};
    std::string text;
    for (int i = 0; i < 13; ++i) {
      if (i) text += ',';
      text += std::to_string(v[i]);
    }
    doc.AddEntry("KeyDrawing", "Data", text);
  }
}
