// What the title commands hand the Create Title dialog and get back from it.
#pragma once

#include <string>

#include <win/types.h>

struct CTitleSettings {
  std::string text = "Title";
  std::string fontName = "Verdana";
  int fontSize = 50;
  bool bold = false, italic = false, underline = false;
  COLORREF textColor = 0xFFFFFF;
  int x = 320, y = 240;
  int frames = 1;  // the title's length in frames
  // An existing title's parameter text, read by the dialog over the presets.
  std::string parameters;
  bool pictureBackground = false;
  COLORREF backColor = 0x804010;  // the dialog's colour when the caller gives none
  std::string backPicture;
  // Text over frames: the frame's background cannot be changed.
  bool fixedBackground = false;
};
