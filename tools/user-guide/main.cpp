// user-guide: writes the studio's user guide as a PDF from an introduction,
// the keyboard shortcuts and the feature help documents of the program
// folder, so that the guide and the Tool Help never tell different things.
//
//   user-guide OUTPUT.pdf HELP_DOCUMENT.zt...
#include <ui/richtext.h>

#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextBlockFormat>

#include <cstdio>

namespace {

// Qt rich text in HTML form, read as UTF-8. The closing heading has no text of its own because
// main appends the help documents right after it, so new sections belong above it. The raw string
// ends at the first closing parenthesis followed by a double quote, so the text must not contain
// that pair.
const char kIntroduction[] = R"(
<h1>Quendrik Studio 2 &mdash; User Guide</h1>
<p>Quendrik Studio 2 makes stop-motion movies: a camera looks at your set, you move your figures a
little, capture a frame, move them again, and the frames played one after another become a movie.</p>
<h2>The window</h2>
<p>The large picture on the left shows the camera while you shoot (<b>Camera</b> mode) and plays your movie
in <b>Frame</b> mode. Under it are the playback buttons and the big <b>Capture</b> button; the Space bar
captures as well. The <b>onion skin</b> slider lays the previous frames over the live picture so that you
can see how far you moved a figure.</p>
<p>The storyboard along the bottom holds your frames in order. The buttons at its left add sound, titles
and images, delete frames and change the size of the thumbnails.</p>
<p>The panel on the right has four tabs: <b>Camera</b>, <b>Chroma Key</b>, <b>Rotoscope</b> and
<b>Audio</b>. The <b>Help</b> button at the top switches Tool Help on: click a tab or a tool afterwards and
a short explanation of it opens instead.</p>
<p>The <b>Menu</b> button opens the project menu (new, open, save, export, settings, exit); the <b>i</b>
button opens the help menu with this guide, the tip of the day and the About box.</p>
<h2>Starting a project</h2>
<p>When the studio starts without a project it opens the <b>Settings</b> dialog: give your movie a title,
choose the camera, its capture size and the frame rate (5 frames per second is a good start), and the
folders where captured frames and recordings are kept.</p>
<h2>Keyboard shortcuts</h2>
<table border="1" cellspacing="0" cellpadding="4">
<tr><td>Space</td><td>capture a frame</td></tr>
<tr><td>Esc</td><td>stop a long operation (an import, for example)</td></tr>
<tr><td>Home / End</td><td>select the first / last frame</td></tr>
<tr><td>Left / Right</td><td>select the previous / next frame</td></tr>
<tr><td>Delete</td><td>delete the selected frames</td></tr>
<tr><td>Ctrl+A</td><td>select all frames</td></tr>
<tr><td>Ctrl+X, Ctrl+C, Ctrl+V</td><td>cut, copy and paste frames</td></tr>
<tr><td>Ctrl+E</td><td>import image files as frames</td></tr>
<tr><td>Ctrl+G</td><td>go to a frame by its number</td></tr>
<tr><td>Ctrl+B</td><td>volume of the background music</td></tr>
<tr><td>Ctrl+Alt+N</td><td>new project</td></tr>
<tr><td>Ctrl+O</td><td>open a project</td></tr>
<tr><td>Ctrl+S, Ctrl+Shift+S</td><td>save the project, save it under a new name</td></tr>
<tr><td>F1</td><td>this guide</td></tr>
</table>
<p>While you type in a text field, Delete, the arrows, Home, End and Ctrl+A, C, V and X edit the text and
leave the storyboard alone.</p>
<h2>The tabs and tools</h2>
)";

}  // namespace

// Returns 2 for a missing output name, 1 for a help document that cannot be read and 0 at the end.
// With an output name alone the guide consists of the introduction.
int main(int argc, char** argv) {
  // Qt needs the application object before fonts and text layout are used. It also takes its own
  // options out of argc and argv, so the check below counts what is left: with "-platform
  // offscreen out.pdf a.zt" argc drops from 5 to 3.
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: user-guide OUTPUT.pdf HELP_DOCUMENT.zt...\n");
    return 2;
  }
  QTextDocument guide;
  // Set before any text goes in; text that names no font of its own falls back to this one.
  guide.setDefaultFont(QFont("DejaVu Sans", 10));
  QTextCursor cursor(&guide);
  cursor.insertHtml(QString::fromUtf8(kIntroduction));
  for (int i = 2; i < argc; ++i) {
    QTextDocument part;
    // Each document is read into a fresh part, so nothing carries over from the one before. A
    // failure ends the program before the PDF writer exists, so no partial guide is written.
    if (!ZtReadRtfFile(QString::fromLocal8Bit(argv[i]), &part)) {
      std::fprintf(stderr, "user-guide: %s is no rich-text document\n", argv[i]);
      return 1;
    }
    cursor.movePosition(QTextCursor::End);
    // Starts a new paragraph at the end of the guide; without it the first paragraph of the
    // document would run on from the last one already there. Documents follow in command-line
    // order.
    cursor.insertBlock();
    cursor.insertFragment(QTextDocumentFragment(&part));
  }
  QPdfWriter pdf(QString::fromLocal8Bit(argv[1]));
  pdf.setTitle("Quendrik Studio 2 User Guide");
  pdf.setCreator("Quendrik Studio 2");
  pdf.setPageSize(QPageSize(QPageSize::A4));
  // Size and margins must be set before print, which divides the text into pages by them. A4 is
  // 210 by 297 mm, so 20 mm on each side leaves 170 by 257 mm.
  pdf.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
  guide.print(&pdf);
  std::printf("user-guide: %s\n", argv[1]);
  return 0;
}
