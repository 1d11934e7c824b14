// The texts that the media-file properties dialogs show, filled from a file.
// The dialogs exchange them with their controls (numbers in the comments).
#pragma once

#include <cstdint>
#include <string>

class ZtFile;
class ZtAviFile;

// The general dialog (plain and Windows Media files) and, with the last two
// fields, the AVI dialog.
struct ZtMediaInfoTexts {
  std::string name;        // 1061
  std::string width;       // 1065
  std::string height;      // 1066
  std::string frameRate;   // 1067
  std::string channels;    // 1071
  std::string sampleRate;  // 1072
  std::string formatName;  // 1075
  std::string fileSize;    // 1062
  std::string duration;    // 1076
  std::string type;        // 1063, AVI only
  std::string codec;       // 1069, AVI only
};

// The MPEG dialog.
struct ZtMpegInfoTexts {
  std::string name;          // 1061
  std::string fileSize;      // 1062
  std::string type;          // 1063
  std::string width;         // 1065
  std::string height;        // 1066
  std::string frameRate;     // 1067
  std::string bitRate;       // 1068
  std::string layer;         // 1069
  std::string audioBitRate;  // 1070
  std::string mode;          // 1071
  std::string sampleRate;    // 1072
  std::string duration;      // 1075
};

// Empty the texts and fill them from the file; 0 when the file does not
// probe (the dialog is then cancelled).
int ZtFillMediaInfo(ZtFile* pFile, ZtMediaInfoTexts* pTexts);
int ZtFillAviInfo(ZtAviFile* pFile, ZtMediaInfoTexts* pTexts);
// 0 also when the object is not an MPEG file.
int ZtFillMpegInfo(ZtFile* pFile, ZtMpegInfoTexts* pTexts);

// "%.2f MB" from 1048576 bytes, "%d KB" from 1024, else "%d byte".
std::string ZtFormatFileSize(std::int64_t llSize);
// Hours, minutes and seconds "%02d:%02d:%02d"; the hours are not limited.
std::string ZtFormatDuration(double dSeconds);
