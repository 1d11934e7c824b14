// Resources by numeric id: strings, menus, bitmaps and cursors.
//
// Each resource module has built-in tables compiled into the program
// ("Quendrik" for the program, "zteerc" for the engine). A resource library
// with the same base name may be put in the program folder
// ("<name>.so"); when it loads, its entries take the place of the built-in
// ones of the same id. It exports any of these C functions (each may be
// missing; a null answer means "not in this library"):
//   const char* ZtResString(unsigned id);            UTF-8 text
//   const char* ZtResMenu(unsigned id);              menu text, menus.txt syntax
//   const char* ZtResCursor(unsigned id);            cursor shape name, cursors.txt syntax
//   const unsigned char* ZtResBitmap(unsigned id, unsigned long* size);  picture file bytes
#pragma once

#include <win/types.h>

#include <QCursor>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class QMenu;
class QWidget;

struct ZtResourceModule;
using HRESOURCES = ZtResourceModule*;

// Loads "<name>.so" from the program folder; null when it is missing or does
// not load. The handle also answers from the built-in tables of that name.
HRESOURCES ZtLoadResourceLibrary(const char* name);
void ZtFreeResourceLibrary(HRESOURCES module);
// The built-in tables alone ("Quendrik" or "zteerc"); never null.
HRESOURCES ZtBuiltinResources(const char* name);

// The module that lookups without an explicit module use; null (the start
// value) means the program's built-in tables.
void AfxSetResourceHandle(HRESOURCES module);
HRESOURCES AfxGetResourceHandle();

// The program folder: the folder of the executable.
QString ZtProgramFolder();

// Lookups: the module's library first, then its built-in tables, then the
// program's built-in tables. Missing ids give an empty string, a null image,
// the arrow cursor, a null menu; found tells which.
QString ZtLoadString(UINT id, HRESOURCES module = nullptr, bool* found = nullptr);
QImage ZtLoadBitmap(UINT id, HRESOURCES module = nullptr);
QCursor ZtLoadCursor(UINT id, HRESOURCES module = nullptr, bool* found = nullptr);

// A menu resource as a tree.
struct ZtMenuItem {
  enum Kind { Command, Separator, Popup } kind = Command;
  UINT id = 0;
  QString text;  // "\t" separates the shortcut text
  std::vector<ZtMenuItem> items;  // a popup's entries
};
// The menu's top-level entries; false when the id is unknown.
bool ZtLoadMenu(UINT id, std::vector<ZtMenuItem>& out, HRESOURCES module = nullptr);
// Builds a Qt popup from a popup entry; each command action carries its id as data.
QMenu* ZtBuildMenu(const ZtMenuItem& popup, QWidget* parent);

// Parsers of the resource text syntaxes (exposed for the tables' own checks).
// A string line is "id [NAME] "text"", a menu item "item id [NAME] "text"";
// the symbolic names are for the generated id header and are not kept.
bool ZtParseStringLine(const QString& line, UINT& id, QString& text);
bool ZtParseMenus(const QString& text, UINT id, std::vector<ZtMenuItem>& out);
QImage ZtDrawBitmapText(const QString& description);
