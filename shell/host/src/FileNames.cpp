/*
 * Finds the program's work folder and derives an image format number from a file name: the text
 * GetFileExt cuts from a path is what GetImageTypeFromExt looks up.
 */
#include <host/FileNames.h>

#include <shellapi/shellapi.h>

#include <map>

QString GetUserDataFolder() { return ZtGetDocumentsFolder() + "/QuendrikStudio2"; }

int GetImageTypeFromExt(const QString& ext) {
  static const std::map<QString, int> types = {
      {"bmp", 1}, {"gif", 2}, {"jpg", 3},  {"jpeg", 3}, {"png", 4},  {"ico", 5},  {"tif", 6},
      {"tiff", 6}, {"tga", 7}, {"pcx", 8}, {"wbmp", 9}, {"wmf", 10}, {"emf", 10}, {"jp2", 11},
      {"j2k", 11}, {"jpc", 12}, {"j2c", 12}, {"pgx", 13}, {"pnm", 14}, {"pgm", 14}, {"ppm", 14},
      {"ras", 15}};
  // The keys are lower case, so "JPG" finds 3, while ".jpg" with its dot finds 0.
  auto it = types.find(ext.toLower());
  return it == types.end() ? 0 : it->second;
}

QString GetFileExt(const QString& path) {
  const int dot = path.lastIndexOf('.');
  // A dot of a folder name is no extension of the file.
  if (dot < 0 || dot < path.lastIndexOf('/')) return QString();
  return path.mid(dot + 1);
}
