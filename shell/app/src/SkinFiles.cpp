#include <app/SkinFiles.h>

#include <QFileInfo>

namespace {
const char* const kPieces[kSkinPieceCount] = {
    "BgTopLeft.bmp",      "BgTopTitle.bmp",     "BgTopCenter.bmp",    "BgTopMenu.bmp",
    "BgTopRight.bmp",     "BgLeft.bmp",         "BgCenter.bmp",       "BgRight.bmp",
    "BgControl1.bmp",     "BgControl2.bmp",     "BgControl3.bmp",     "BgControl4.bmp",
    "BgControl7.bmp",     "BgControl8.bmp",     "BgStoryboard1.bmp",  "BgStoryboard2.bmp",
    "BgStoryboard3.bmp",  "BgBottomLeft.bmp",   "BgBottomCenter.bmp", "BgBottomRight.bmp",
    "SettingBack.bmp",    "ChromaBack.bmp",     "RotoscopeBack.bmp",  "ToolsBack.bmp",
    "BackTitle.bmp",      "BackMid.bmp",        "BackBottom.bmp"};

ZtSkinButtonFiles Numbered(int id, const char* base, bool cursor = true) {
  const QString b = QString::fromLatin1(base);
  ZtSkinButtonFiles f{id, b + "0.bmp", b + "1.bmp", b + "2.bmp", b + "3.bmp", cursor, {}};
  return f;
}
ZtSkinButtonFiles Named(int id, const char* stem, bool over = true) {
  const QString s = QString::fromLatin1(stem);
  return {id, s + "-basic.bmp", over ? s + "-over.bmp" : QString(), s + "-down.bmp", s + "-inactive.bmp", true, {}};
}
ZtSkinButtonFiles TwoState(int id, const char* base) {
  const QString b = QString::fromLatin1(base);
  return {id, b + "0.bmp", QString(), b + "2.bmp", QString(), true, {}};
}
ZtSkinButtonFiles Single(int id, const char* file) { return {id, QString::fromLatin1(file), {}, {}, {}, true, {}}; }
ZtSkinButtonFiles Files(int id, const char* n, const char* o, const char* d, const char* i) {
  return {id, n, o, d, i, true, {}};
}
ZtSkinButtonFiles Resources(int id, unsigned n, unsigned o, unsigned d, unsigned i) {
  ZtSkinButtonFiles f{id, {}, {}, {}, {}, true, {n, o, d, i}};
  return f;
}
}  // namespace

const char* ZtSkinPieceFile(int piece) {
  return piece >= 0 && piece < kSkinPieceCount ? kPieces[piece] : "";
}

const std::vector<ZtSkinButtonFiles>& ZtSkinButtons() {
  static const std::vector<ZtSkinButtonFiles> table = {
      Numbered(20074, "manualcapture"), Numbered(20175, "Menu"), Numbered(20190, "Info"),
      Numbered(20189, "Min"), Numbered(20239, "Normal"), Numbered(20240, "Max"), Numbered(20176, "Close"),
      Numbered(20218, "Setup"), Numbered(20078, "ApplyWhite"), Numbered(20082, "Bright", false),
      Numbered(20084, "ApplyWhite", false), Numbered(20086, "Mirror"), Numbered(20249, "Flip"),
      Numbered(20099, "OpenGray"), Numbered(20110, "ChromaB"), Numbered(20109, "ChromaF"),
      Numbered(20224, "ChromaS"), Numbered(20111, "ChromaC"), Numbered(20247, "Antialiased"),
      Numbered(20220, "OpenWhite"), Numbered(20075, "AutoCapture"), Numbered(20089, "freeline"),
      Numbered(20090, "line"), Numbered(20092, "ApplyWhite"), Numbered(20091, "erase"), Numbered(20100, "Setup"),
      Numbered(20222, "OpenWhite"), Numbered(20113, "erase"), Numbered(20172, "Rec"), Numbered(20173, "RecStop"),
      Numbered(20174, "Setup"), Numbered(20255, "OpenWhite"), Numbered(20256, "erase"), Numbered(20169, "First"),
      Numbered(20170, "Prev"), Numbered(20167, "Play"), Numbered(20191, "Stop"), Numbered(20168, "Next"),
      Numbered(20171, "Last"), Numbered(20164, "AddAudio"), Numbered(20233, "AddTitle"),
      Numbered(20234, "AddTitleEnd"), Numbered(20165, "AddImage"), Numbered(20184, "DelImage"),
      Numbered(20243, "BlankImage"),
      // The Help button's "over" file is its down image (the Tool Help mode).
      Files(20202, "button-top-easyhelp-basic.bmp", "", "button-top-easyhelp-over.bmp",
            "button-top-easyhelp-inactive.bmp"),
      Named(20250, "button-tab-flip-reset"), Named(20197, "button-storyboard-zoom1"),
      Named(20198, "button-storyboard-zoom2"), Named(20196, "button-storyboard-zoom3"),
      TwoState(20178, "Setting"), TwoState(20180, "Chromakey"), TwoState(20179, "Rotoscope"),
      TwoState(20181, "Tools"), TwoState(20216, "check"), TwoState(20217, "check"),
      Single(20194, "SliderCountMin.bmp"), Single(20195, "SliderCountMax.bmp"), Single(20192, "GridCountMin.bmp"),
      Single(20193, "GridCountMax.bmp"),
      // The mode buttons rest on file 2 and show file 0 when selected.
      Files(20223, "FrameMode2.bmp", "FrameMode1.bmp", "FrameMode0.bmp", "FrameMode3.bmp"),
      Files(20221, "CameraMode2.bmp", "CameraMode1.bmp", "CameraMode0.bmp", "CameraMode3.bmp"),
      Resources(20268, 10307, 10311, 10308, 10309), Resources(20269, 10312, 10313, 10314, 10310),
  };
  return table;
}

const std::vector<ZtSkinSliderFiles>& ZtSkinSliders() {
  static const std::vector<ZtSkinSliderFiles> table = {
      {20211, "SlidebarBg.bmp", "SlidebarBar.bmp", -4, 104, 104, 0, 1141},
      {20081, "SlidebarBgGrid.bmp", "SlidebarBarRotoscope.bmp", -4, 104, 104, 15, 0},
      {20085, "SlidebarBgBright.bmp", "SlidebarBarRotoscope.bmp", -132, 132, 132, 0, 0},
      {20093, "SlidebarBgGrid.bmp", "SlidebarBarRotoscope.bmp", -104, 104, 104, 0, 0},
      {20215, "SlidebarBgRotoscope.bmp", "SlidebarBarRotoscope.bmp", -4, 104, 104, 50, 0},
  };
  return table;
}

const QStringList& ZtSkinFileNames() {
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
  if (QFileInfo(dir.filePath(name)).isFile()) return dir.filePath(name);
  const auto it = m_byLowerName.constFind(name.toLower());
  return it == m_byLowerName.constEnd() ? QString() : dir.filePath(it.value());
}
