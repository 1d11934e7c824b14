// What a title's parameter text says, and where and how the title plug-in
// draws it on a frame. The text's X and Y are in layout units of a 720 x 480
// frame: the upper-left corner of the first line, y counted upward from the
// bottom edge; a frame of another size scales them.
#pragma once

#include <QRect>

#include <functional>
#include <string>
#include <vector>

#include <win/types.h>

class QImage;

struct ZtTitleStyle {
  std::vector<std::string> lines;  // one per "title" entry, empty ones kept
  std::string fontName = "Arial";
  int fontSize = 50;
  int x = 320, y = 240;
  COLORREF textColor = 0xFFFFFF;  // 0x00BBGGRR
  bool bold = false, italic = false, underline = false;
  bool shadow = false;
  COLORREF shadowColor = 0x00FFFF;
  bool outline = false;
  COLORREF outlineColor = 0;
  int outlineSize = 1;
  double fadeIn = 0.0, fadeOut = 0.0;  // seconds
  long backColor = -1;                 // filled behind the text; -1 none
};

constexpr int kTitleLayoutWidth = 720;
constexpr int kTitleLayoutHeight = 480;

// Calls entry(key, value) for each KEY=VALUE line: the key before the first
// "=" that follows another character, trimmed and lower-cased; the value as
// written. Empty lines and lines without a key are skipped.
void ZtForEachTitleEntry(const std::string& text,
                         const std::function<void(const std::string& key, const std::string& value)>& entry);
// Reads KEY=VALUE lines (keys without regard to case or surrounding blanks);
// unknown keys and malformed lines are skipped.
ZtTitleStyle ZtParseTitleParameters(const std::string& text);
// The leading decimal integer of a value (blanks, sign, digits); 0 without digits.
long ZtLeadingInteger(const std::string& value);
// The rectangle (top-down frame pixels) that the text lines take on a
// width x height frame.
QRect ZtTitleTextRect(const ZtTitleStyle& style, int width, int height);
// Draws the title onto a top-down image of the frame's size.
void ZtDrawTitle(QImage& image, const ZtTitleStyle& style);
// The title's opacity (0..1) at a time from the filter's start.
double ZtTitleOpacity(const ZtTitleStyle& style, double from, double length);
