/*
 * Maps the controls of the skinned window to the bitmap files or resource ids of a skin, and finds
 * those files in a folder on disk. Background pieces are looked up by index, while the button and
 * slider tables are keyed by control id and a flat list gives the file names. The tables and the
 * list are built on first use and handed out as const references to function statics. CSkinFolder
 * turns a name from them into a path, trying the exact spelling first and then one that differs by
 * case.
 */
#include <app/SkinFiles.h>
#include <resources/ResourceIds.h>

#include <QFileInfo>

namespace {
// The position in this array is the piece number, so reordering the names gives pieces each
// other's images. If kSkinPieceCount is raised without adding a name, the last entries become null
// pointers, and ZtSkinPieceFile would return them.
const char* const kPieces[kSkinPieceCount] = {
    "BgTopLeft.bmp",      "BgTopTitle.bmp",     "BgTopCenter.bmp",    "BgTopMenu.bmp",
    "BgTopRight.bmp",     "BgLeft.bmp",         "BgCenter.bmp",       "BgRight.bmp",
    "BgControl1.bmp",     "BgControl2.bmp",     "BgControl3.bmp",     "BgControl4.bmp",
    "BgControl7.bmp",     "BgControl8.bmp",     "BgStoryboard1.bmp",  "BgStoryboard2.bmp",
    "BgStoryboard3.bmp",  "BgBottomLeft.bmp",   "BgBottomCenter.bmp", "BgBottomRight.bmp",
    "SettingBack.bmp",    "ChromaBack.bmp",     "RotoscopeBack.bmp",  "ToolsBack.bmp",
    "BackTitle.bmp",      "BackMid.bmp",        "BackBottom.bmp"};

// Adds the digits 0 to 3 to the base name in the order normal, over, down, inactive: "Menu" gives
// Menu0.bmp to Menu3.bmp. The cursor flag is stored as passed; in the table IDC_BRIGHT and
// IDC_CONTRAST pass false.
ZtSkinButtonFiles Numbered(int id, const char* base, bool cursor = true) {
  const QString b = QString::fromLatin1(base);
  ZtSkinButtonFiles f{id, b + "0.bmp", b + "1.bmp", b + "2.bmp", b + "3.bmp", cursor, {}};
  return f;
}
// Uses word endings instead of digits, so "button-storyboard-zoom1" gives
// "button-storyboard-zoom1-down.bmp" for the down state. With over false that slot stays an empty
// name and the other three are still filled.
ZtSkinButtonFiles Named(int id, const char* stem, bool over = true) {
  const QString s = QString::fromLatin1(stem);
  return {id, s + "-basic.bmp", over ? s + "-over.bmp" : QString(), s + "-down.bmp", s + "-inactive.bmp", true, {}};
}
// Fills the normal and down slots alone, from files 0 and 2: "Setting" gives Setting0.bmp and
// Setting2.bmp. The empty over and inactive names mean that no such file exists in the list of
// ZtSkinFileNames either.
ZtSkinButtonFiles TwoState(int id, const char* base) {
  const QString b = QString::fromLatin1(base);
  return {id, b + "0.bmp", QString(), b + "2.bmp", QString(), true, {}};
}
// One image for the normal state; the names of the other three states stay empty.
ZtSkinButtonFiles Single(int id, const char* file) { return {id, QString::fromLatin1(file), {}, {}, {}, true, {}}; }
ZtSkinButtonFiles Files(int id, const char* n, const char* o, const char* d, const char* i) {
  return {id, n, o, d, i, true, {}};
}
// Leaves all four file names empty and fills the id array in the same order, normal, over, down,
// inactive. The ids are not in rising order (IDC_REPEAT has 10307, 10311, 10308, 10309), so the
// position counts, not the number.
ZtSkinButtonFiles Resources(int id, unsigned n, unsigned o, unsigned d, unsigned i) {
  ZtSkinButtonFiles f{id, {}, {}, {}, {}, true, {n, o, d, i}};
  return f;
}
}  // namespace

// An index below 0 or from kSkinPieceCount upwards gives an empty name instead of reading outside
// the array, and CSkinFolder::Path answers an empty name with an empty path.
const char* ZtSkinPieceFile(int piece) {
  return piece >= 0 && piece < kSkinPieceCount ? kPieces[piece] : "";
}

const std::vector<ZtSkinButtonFiles>& ZtSkinButtons() {
  // Several controls share one set of files: IDC_GRID, IDC_CONTRAST and IDC_KEY_DRAWING all use
  // "ApplyWhite". Changing that image in a skin changes all three buttons.
  static const std::vector<ZtSkinButtonFiles> table = {
      Numbered(IDC_CAPTURE, "manualcapture"), Numbered(IDC_MENU, "Menu"), Numbered(IDC_INFO, "Info"),
      Numbered(IDC_MINIMIZE, "Min"), Numbered(IDC_RESTORE, "Normal"), Numbered(IDC_MAXIMIZE, "Max"), Numbered(IDC_CLOSE,
          "Close"),
      Numbered(IDC_CAMERA_SETUP, "Setup"), Numbered(IDC_GRID, "ApplyWhite"), Numbered(IDC_BRIGHT, "Bright", false),
      Numbered(IDC_CONTRAST, "ApplyWhite", false), Numbered(IDC_MIRROR, "Mirror"), Numbered(IDC_FLIP, "Flip"),
      Numbered(IDC_CHROMA_BACKGROUND_OPEN, "OpenGray"), Numbered(IDC_MASK_B, "ChromaB"), Numbered(IDC_MASK_F,
          "ChromaF"),
      Numbered(IDC_SHOW_MASK, "ChromaS"), Numbered(IDC_MASK_CLEAR, "ChromaC"), Numbered(IDC_ANTIALIASED, "Antialiased"),
      Numbered(IDC_ROTOSCOPE_OPEN, "OpenWhite"), Numbered(IDC_AUTO_CAPTURE, "AutoCapture"), Numbered(IDC_FREELINE,
          "freeline"),
      Numbered(IDC_LINE, "line"), Numbered(IDC_KEY_DRAWING, "ApplyWhite"), Numbered(IDC_CLEAR_STROKES, "erase"),
      Numbered(IDC_PEN, "Setup"),
      Numbered(IDC_BG_MUSIC_OPEN, "OpenWhite"), Numbered(IDC_BG_MUSIC_CLEAR, "erase"), Numbered(IDC_NARRATION_REC,
          "Rec"), Numbered(IDC_NARRATION_STOP, "RecStop"),
      Numbered(IDC_NARRATION_SETUP, "Setup"), Numbered(IDC_ADD_AUDIO_PANEL, "OpenWhite"), Numbered(IDC_DEL_AUDIO,
          "erase"), Numbered(IDC_FIRST, "First"),
      Numbered(IDC_PREV, "Prev"), Numbered(IDC_PLAY, "Play"), Numbered(IDC_PAUSE, "Stop"), Numbered(IDC_NEXT, "Next"),
      Numbered(IDC_LAST, "Last"), Numbered(IDC_ADD_AUDIO, "AddAudio"), Numbered(IDC_ADD_TITLE, "AddTitle"),
      Numbered(IDC_END_TITLE, "AddTitleEnd"), Numbered(IDC_ADD_IMAGE, "AddImage"), Numbered(IDC_DEL_IMAGE, "DelImage"),
      Numbered(IDC_IMPORT_CHROMA_IMAGE, "BlankImage"),
      // The Help button's "over" file is its down image (the Tool Help mode).
      Files(IDC_HELP, "button-top-easyhelp-basic.bmp", "", "button-top-easyhelp-over.bmp",
            "button-top-easyhelp-inactive.bmp"),
      Named(IDC_ADJUST_DEFAULT, "button-tab-flip-reset"), Named(IDC_ZOOM_LARGE, "button-storyboard-zoom1"),
      Named(IDC_ZOOM_MEDIUM, "button-storyboard-zoom2"), Named(IDC_ZOOM_SMALL, "button-storyboard-zoom3"),
      TwoState(IDC_TAB_SETTING, "Setting"), TwoState(IDC_TAB_CHROMA_KEY, "Chromakey"), TwoState(IDC_TAB_ROTOSCOPE,
          "Rotoscope"),
      TwoState(IDC_TAB_TOOLS, "Tools"), TwoState(IDC_CHROMA_KEY, "check"), TwoState(IDC_ROTOSCOPE, "check"),
      Single(IDC_OVERLAY_MIN, "SliderCountMin.bmp"), Single(IDC_OVERLAY_MAX, "SliderCountMax.bmp"), Single(IDC_GRID_MIN,
          "GridCountMin.bmp"),
      Single(IDC_GRID_MAX, "GridCountMax.bmp"),
      // The mode buttons rest on file 2 and show file 0 when selected.
      Files(IDC_FRAME_MODE, "FrameMode2.bmp", "FrameMode1.bmp", "FrameMode0.bmp", "FrameMode3.bmp"),
      Files(IDC_CAMERA_MODE, "CameraMode2.bmp", "CameraMode1.bmp", "CameraMode0.bmp", "CameraMode3.bmp"),
      Resources(IDC_REPEAT, 10307, 10311, 10308, 10309), Resources(IDC_ONE_STEP, 10312, 10313, 10314, 10310),
  };
  return table;
}

const std::vector<ZtSkinSliderFiles>& ZtSkinSliders() {
  // The rows are filled by position, so a field added in the middle of ZtSkinSliderFiles shifts
  // the numbers, and the compiler may not notice where the types agree. Four of the five rows
  // share the bar SlidebarBarRotoscope.bmp.
  static const std::vector<ZtSkinSliderFiles> table = {
      {IDC_ONION_SLIDE, "SlidebarBg.bmp", "SlidebarBar.bmp", -4, 104, 104, 0, IDS_ONIONSKIN},
      {IDC_GRID_SLIDE, "SlidebarBgGrid.bmp", "SlidebarBarRotoscope.bmp", -4, 104, 104, 15, 0},
      {IDC_BRIGHTNESS_SLIDE, "SlidebarBgBright.bmp", "SlidebarBarRotoscope.bmp", -132, 132, 132, 0, 0},
      {IDC_CONTRAST_SLIDE, "SlidebarBgGrid.bmp", "SlidebarBarRotoscope.bmp", -104, 104, 104, 0, 0},
      {IDC_ROTO_SLIDE, "SlidebarBgRotoscope.bmp", "SlidebarBarRotoscope.bmp", -4, 104, 104, 50, 0},
  };
  return table;
}

// This list is written by hand beside the tables above: a file name added to a button or slider
// row must be added here too. A name shared by several controls, such as the "erase" set, stands
// here once.
const QStringList& ZtSkinFileNames() {
  // The lambda is called on the spot, so the list can be filled step by step and still be a const
  // static.
  static const QStringList names = [] {
    QStringList out;
    for (const char* p : kPieces) out << p;
    auto four = [&](const char* base) {
      for (int i = 0; i < 4; ++i) out << QString("%1%2.bmp").arg(base).arg(i);
    };
    auto named = [&](const char* stem) {
      for (const char* s : {"basic", "over", "down", "inactive"}) out << QString("%1-%2.bmp").arg(stem, s);
    };
    four("manualcapture");
    four("Menu");
    out << "button-top-easyhelp-basic.bmp" << "button-top-easyhelp-over.bmp" << "button-top-easyhelp-inactive.bmp";
    for (const char* b : {"Info", "Min", "Normal", "Max", "Close"}) four(b);
    out << "Setting0.bmp" << "Setting2.bmp" << "Chromakey0.bmp" << "Chromakey2.bmp" << "Rotoscope0.bmp"
        << "Rotoscope2.bmp" << "Tools0.bmp" << "Tools2.bmp" << "SlidebarBg.bmp" << "SlidebarBar.bmp"
        << "SliderCountMin.bmp" << "SliderCountMax.bmp";
    four("Setup");
    four("ApplyWhite");
    out << "SlidebarBgGrid.bmp" << "SlidebarBarRotoscope.bmp" << "GridCountMin.bmp" << "GridCountMax.bmp"
        << "SlidebarBgBright.bmp";
    for (const char* b : {"Bright", "Mirror", "Flip"}) four(b);
    named("button-tab-flip-reset");
    out << "check0.bmp" << "check2.bmp";
    for (const char* b : {"OpenGray", "ChromaB", "ChromaF", "ChromaS", "ChromaC", "Antialiased", "OpenWhite"})
      four(b);
    out << "SlidebarBgRotoscope.bmp" << kProgressFile;
    for (const char* b : {"AutoCapture", "freeline", "line", "erase", "Rec", "RecStop", "FrameMode", "CameraMode",
                          "First", "Prev", "Play", "Stop", "Next", "Last"})
      four(b);
    for (const char* s : {"button-storyboard-zoom1", "button-storyboard-zoom2", "button-storyboard-zoom3"})
      named(s);
    for (const char* b : {"AddAudio", "AddTitle", "AddTitleEnd", "AddImage", "DelImage", "BlankImage"}) four(b);
    return out;
  }();
  return names;
}

// Records the folder's file names once, under their lower-case form: "BGLEFT.BMP" is stored under
// "bgleft.bmp". A folder that does not exist has no entries and leaves the map empty.
CSkinFolder::CSkinFolder(const QString& folder) : m_folder(folder) {
  const QDir dir(folder);
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
    const QString key = entry.toLower();
    // Of several names that differ only by case, an exact match still wins in Path().
    if (!m_byLowerName.contains(key)) m_byLowerName.insert(key, entry);
  }
}

QString CSkinFolder::Path(const QString& name) const {
  if (name.isEmpty()) return QString();
  const QDir dir(m_folder);
  // The disk is asked first, so a file with the exact spelling is found even if it was added after
  // the constructor read the folder. A file that differs by case is known only from that first
  // reading.
  if (QFileInfo(dir.filePath(name)).isFile()) return dir.filePath(name);
  const auto it = m_byLowerName.constFind(name.toLower());
  return it == m_byLowerName.constEnd() ? QString() : dir.filePath(it.value());
}
