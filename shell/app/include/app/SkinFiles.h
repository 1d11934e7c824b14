// The skin of the main window: every file of the "image" folder, which
// control takes which file, and case-insensitive lookup of the names.
#pragma once

#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// Background pieces in loading (and bitmap-object) order.
enum ZtSkinPiece {
  kBgTopLeft, kBgTopTitle, kBgTopCenter, kBgTopMenu, kBgTopRight,
  kBgLeft, kBgCenter, kBgRight,
  kBgControl1, kBgControl2, kBgControl3, kBgControl4, kBgControl7, kBgControl8,
  kBgStoryboard1, kBgStoryboard2, kBgStoryboard3,
  kBgBottomLeft, kBgBottomCenter, kBgBottomRight,
  kSettingBack, kChromaBack, kRotoscopeBack, kToolsBack,
  kBackTitle, kBackMid, kBackBottom,
  kSkinPieceCount
};
const char* ZtSkinPieceFile(int piece);

// A skinned button's files (empty: that state has no image) or its bitmap
// resources (Repeat and 1Step).
struct ZtSkinButtonFiles {
  int id;
  QString normal, over, down, inactive;
  bool hoverCursor = true;
  unsigned resources[4] = {0, 0, 0, 0};
};
const std::vector<ZtSkinButtonFiles>& ZtSkinButtons();

struct ZtSkinSliderFiles {
  int id;
  const char* channel;
  const char* thumb;
  int minimum, maximum, level, position;
  unsigned textId;  // 0: no text
};
const std::vector<ZtSkinSliderFiles>& ZtSkinSliders();

constexpr const char* kProgressFile = "progress.bmp";

// All 223 file names in loading order.
const QStringList& ZtSkinFileNames();

// Finds files of one folder by name ignoring case (exact names first).
class CSkinFolder {
 public:
  explicit CSkinFolder(const QString& folder);
  // The full path of the file, or an empty string when there is none.
  QString Path(const QString& name) const;
  const QString& Folder() const { return m_folder; }

 private:
  QString m_folder;
  QHash<QString, QString> m_byLowerName;
};
