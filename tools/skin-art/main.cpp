// skin-art: draws every file of the main window's skin (the "image" folder)
// with one calm look: a dark slate frame, a light panel with cards, and
// buttons whose normal, over, down and inactive images differ clearly.
//
//   skin-art OUTPUT_FOLDER
#include <app/MainLayout.h>
#include <app/SkinFiles.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <cstdio>
#include <functional>
#include <map>

namespace {

// The palette.
const QColor kFrameTop(58, 66, 77), kFrameBottom(43, 49, 57), kFrameLine(28, 32, 38);
const QColor kBand(222, 226, 231), kBandLow(205, 210, 216);
// kPanel is the ground of every canvas and of the pressed tab; kCard is also what BehindButton()
// returns for buttons it does not list, so cards and button corners change together.
const QColor kPanel(236, 239, 242), kCard(250, 251, 252), kCardLine(201, 206, 214), kCardHead(221, 226, 232);
const QColor kAccent(61, 127, 193), kAccentDark(36, 90, 142);
// Record() compares its ink with kTextOff to recognise an inactive button, so the inactive Light
// look has to keep using exactly this colour.
const QColor kText(35, 39, 44), kTextOff(164, 171, 179);

// main() casts 0 to 3 to this type while walking the normal, over, down and inactive file names. A
// new order here would put pictures under the wrong names.
enum State { Normal, Over, Down, Inactive };
// Toggle shares Light's colours in LookOf(), but DrawButton() paints it as a switch and returns
// before using them.
enum Style { Light, Dark, Accent, Tab, Toggle };

// Sizes are in pixels, so text keeps its size within the fixed bitmaps whatever the screen
// resolution. The style hint asks for another sans serif face where the named one is not
// installed.
QFont Font(int pixels, bool bold = false) {
  QFont f("DejaVu Sans");
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// The body runs from top to bottom as a gradient; border is its outline and ink colours the glyph
// or label on it.
struct Look {
  QColor top, bottom, border, ink;
};

Look LookOf(Style style, State s) {
  switch (style) {
    case Dark:
      switch (s) {
        case Normal: return {QColor(78, 88, 100), QColor(60, 68, 78), kFrameLine, QColor(232, 236, 240)};
        case Over: return {QColor(96, 110, 126), QColor(74, 86, 100), QColor(127, 176, 224), Qt::white};
        case Down: return {QColor(40, 46, 54), QColor(54, 62, 72), kFrameLine, QColor(200, 208, 216)};
        case Inactive: return {QColor(62, 70, 80), QColor(58, 66, 75), QColor(48, 54, 62), QColor(110, 118, 128)};
      }
      break;
    case Accent:
      switch (s) {
        case Normal: return {QColor(82, 148, 214), QColor(47, 111, 174), kAccentDark, Qt::white};
        case Over: return {QColor(108, 170, 232), QColor(66, 132, 198), QColor(24, 70, 116), Qt::white};
        case Down: return {QColor(36, 88, 140), QColor(52, 110, 168), QColor(20, 60, 100), QColor(225, 235, 245)};
        case Inactive: return {QColor(176, 190, 204), QColor(166, 180, 194), QColor(150, 162, 175), QColor(228, 232, 236)};
      }
      break;
    case Tab:
      // A pressed tab has one flat colour, that of the panel. Normal, over and inactive tabs share
      // the look on the next line.
      if (s == Down) return {kPanel, kPanel, QColor(160, 168, 178), kText};
      return {QColor(90, 100, 112), QColor(70, 79, 90), kFrameLine, QColor(226, 230, 234)};
    case Toggle:
    case Light:
      switch (s) {
        case Normal: return {QColor(253, 253, 253), QColor(224, 228, 233), QColor(150, 159, 170), kText};
        case Over: return {Qt::white, QColor(226, 238, 250), kAccent, QColor(29, 79, 128)};
        case Down: return {QColor(198, 205, 213), QColor(222, 227, 232), QColor(85, 95, 106), QColor(16, 20, 24)};
        case Inactive: return {QColor(238, 240, 242), QColor(236, 238, 240), QColor(204, 209, 214), kTextOff};
      }
      break;
  }
  // Reached only with a style or state outside the enums; the colours are then default ones.
  return {};
}

// A glyph or a label drawn in the button's ink.
using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// Captures by value, because the function is kept in a ButtonArt and runs after Label() has
// returned.
Glyph Label(const QString& text, int pixels = 11, bool bold = true) {
  return [=](QPainter& p, const QRectF& r, const QColor& ink) {
    p.setFont(Font(pixels, bold));
    p.setPen(ink);
    p.drawText(r, Qt::AlignCenter, text);
  };
}

// Without a pen the shape is not widened by an outline. The pen stays off afterwards, so a caller
// that goes on to draw lines or text has to set one.
void Fill(QPainter& p, const QPolygonF& poly, const QColor& ink) {
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawPolygon(poly);
}

// The tip lies 0.6 of size from c and the base 0.5 on the other side; d mirrors both for a left
// arrow. Pointing right with size 10, x runs from -5 to 6 and the height is 12.
QPolygonF Triangle(QPointF c, double size, bool right) {
  const double d = right ? 1 : -1;
  return QPolygonF({c + QPointF(-d * size * 0.5, -size * 0.6), c + QPointF(d * size * 0.6, 0),
                    c + QPointF(-d * size * 0.5, size * 0.6)});
}

Glyph Transport(int kind) {  // 0 first, 1 prev, 2 next, 3 last, 4 play, 5 pause
  return [=](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    // Scales the sign by the shorter side, so wide buttons do not stretch it: an area of 60 by 20
    // gives 8.4.
    const double s = std::min(r.width(), r.height()) * 0.42;
    switch (kind) {
      case 0:
        // The triangle moves 2 pixels right to make room for the bar on its left; case 3 mirrors
        // this arrangement for the last frame.
        Fill(p, Triangle(c + QPointF(2, 0), s, false), ink);
        p.fillRect(QRectF(c.x() - s * 0.75, c.y() - s * 0.6, 2.5, s * 1.2), ink);
        break;
      case 1: Fill(p, Triangle(c, s, false), ink); break;
      case 2: Fill(p, Triangle(c, s, true), ink); break;
      case 3:
        Fill(p, Triangle(c - QPointF(2, 0), s, true), ink);
        p.fillRect(QRectF(c.x() + s * 0.55, c.y() - s * 0.6, 2.5, s * 1.2), ink);
        break;
      case 4: Fill(p, Triangle(c + QPointF(1, 0), s * 1.2, true), ink); break;
      case 5:
        p.fillRect(QRectF(c.x() - 6, c.y() - s * 0.6, 4, s * 1.2), ink);
        p.fillRect(QRectF(c.x() + 2, c.y() - s * 0.6, 4, s * 1.2), ink);
        break;
    }
  };
}

// Without a caption the button reads "Live" in a smaller font, so one drawing serves both the
// capture and the live button.
Glyph Camera(const QString& caption = QString()) {
  return [=](QPainter& p, const QRectF& r, const QColor& ink) {
    const bool text = !caption.isEmpty();
    // The picture sits 4 pixels above the centre, leaving the bottom of the button to the line of
    // text.
    const QPointF c = r.center() - QPointF(0, 4);
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - 8, c.y() - 5, 16, 11), 2, 2);
    p.drawEllipse(c + QPointF(0, 0.5), 3.2, 3.2);
    p.drawRect(QRectF(c.x() - 4, c.y() - 8, 5, 3));
    p.setFont(Font(text ? 9 : 8, true));
    p.setPen(ink);
    p.drawText(QRectF(r.left(), r.bottom() - 12, r.width(), 11), Qt::AlignCenter, text ? caption : "Live");
  };
}

Glyph Film() {
  return [=](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center() - QPointF(0, 4);
    p.setPen(QPen(ink, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(c.x() - 8, c.y() - 7, 16, 13));
    // Three pairs of holes, 4 pixels apart, at 5 and 1 above the centre and 3 below it, all inside
    // the frame drawn above.
    for (int i = 0; i < 3; ++i) {
      p.fillRect(QRectF(c.x() - 7, c.y() - 5 + i * 4, 2, 2), ink);
      p.fillRect(QRectF(c.x() + 5, c.y() - 5 + i * 4, 2, 2), ink);
    }
    p.setFont(Font(8, true));
    p.setPen(ink);
    p.drawText(QRectF(r.left(), r.bottom() - 12, r.width(), 11), Qt::AlignCenter, "Play");
  };
}

Glyph Window(int kind) {  // 0 min, 1 max, 2 normal, 3 close, 4 info
  return [=](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
      case 0: p.drawLine(QPointF(c.x() - 4, c.y() + 3), QPointF(c.x() + 4, c.y() + 3)); break;
      case 1: p.drawRect(QRectF(c.x() - 4, c.y() - 4, 8, 8)); break;
      // Two overlapping windows: the front one is a full rectangle, the rear one an open line that
      // starts and ends on the front one's edges, so its hidden part does not show through.
      case 2:
        p.drawRect(QRectF(c.x() - 5, c.y() - 2, 7, 6));
        p.drawPolyline(QPolygonF({QPointF(c.x() - 2, c.y() - 2), QPointF(c.x() - 2, c.y() - 5),
                                  QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 1),
                                  QPointF(c.x() + 2, c.y() + 1)}));
        break;
      case 3:
        p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
        break;
      case 4:
        p.setFont(Font(12, true));
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter, "i");
        break;
    }
  };
}

// Storyboard tools: a small picture with a plus, a cross or a key.
Glyph Storyboard(int kind) {  // 0 audio, 1 title, 2 end title, 3 image, 4 delete, 5 blank, 6..8 zoom large..small
  return [=](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF c = r.center();
    p.setPen(QPen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    // Places a sign at the lower right. It captures by reference, which holds because it is called
    // only during this drawing, and it relies on the pen already having the ink's colour.
    auto badge = [&](const QString& sign) {
      p.setFont(Font(11, true));
      p.drawText(QRectF(c.x() + 2, c.y() - 1, 12, 12), Qt::AlignCenter, sign);
    };
    switch (kind) {
      case 0:
        p.drawEllipse(QPointF(c.x() - 5, c.y() + 4), 3, 2.5);
        p.drawLine(QPointF(c.x() - 2, c.y() + 4), QPointF(c.x() - 2, c.y() - 7));
        p.drawLine(QPointF(c.x() - 2, c.y() - 7), QPointF(c.x() + 3, c.y() - 5));
        badge("+");
        break;
      // Both title buttons share the big T and differ in the small word below. That word takes the
      // space of the badge, so the plus is drawn at the upper right instead.
      case 1:
      case 2:
        p.setFont(Font(13, true));
        p.drawText(QRectF(c.x() - 10, c.y() - 10, 12, 16), Qt::AlignCenter, "T");
        p.setFont(Font(7, true));
        p.drawText(QRectF(c.x() - 12, c.y() + 4, 24, 9), Qt::AlignCenter, kind == 1 ? "intro" : "end");
        p.setFont(Font(11, true));
        p.drawText(QRectF(c.x() + 1, c.y() - 11, 12, 12), Qt::AlignCenter, "+");
        break;
      case 3:
      case 4:
        p.drawRect(QRectF(c.x() - 9, c.y() - 7, 13, 10));
        p.drawPolyline(QPolygonF({QPointF(c.x() - 8, c.y() + 2), QPointF(c.x() - 4, c.y() - 2),
                                  QPointF(c.x() - 1, c.y() + 1), QPointF(c.x() + 3, c.y() - 3)}));
        // U+00D7 is the multiplication sign, used as the cross for delete.
        badge(kind == 3 ? "+" : QString(QChar(0x00D7)));
        break;
      case 5:
        p.drawRect(QRectF(c.x() - 9, c.y() - 7, 13, 10));
        p.setFont(Font(7, true));
        p.drawText(QRectF(c.x() - 9, c.y() - 7, 13, 10), Qt::AlignCenter, "key");
        badge("+");
        break;
      default: {
        // The grid has n + 1 cells a side within 16 pixels: kind 6 gives 2 by 2 cells of 8 pixels,
        // kind 8 gives 4 by 4 cells of 4. Larger thumbnails therefore show as fewer, larger
        // squares.
        const int n = kind - 5;  // 1 large, 2 medium, 3 small
        const double cell = 16.0 / (n + 1), gap = 1.5;
        // The loops include n, which is what makes n + 1 rows and columns; the gap is taken from
        // each cell, not added to it.
        for (int y = 0; y <= n; ++y)
          for (int x = 0; x <= n; ++x)
            p.fillRect(QRectF(c.x() - 8 + x * cell, c.y() - 8 + y * cell, cell - gap, cell - gap), ink);
        break;
      }
    }
  };
}

// Unlike the other signs, the mark stands at a fixed 10 pixels from the left edge, and the word
// starts at 16 to clear it.
Glyph Record(bool stop) {
  return [=](QPainter& p, const QRectF& r, const QColor& ink) {
    const QPointF dot(r.left() + 10, r.center().y());
    p.setPen(Qt::NoPen);
    // The dot is red in the normal, over and down images. An inactive one takes the grey ink, and
    // the stop square always takes the ink.
    p.setBrush(ink == kTextOff ? ink : (stop ? ink : QColor(200, 50, 45)));
    if (stop)
      p.drawRect(QRectF(dot.x() - 3.5, dot.y() - 3.5, 7, 7));
    else
      p.drawEllipse(dot, 4, 4);
    p.setFont(Font(10, true));
    p.setPen(ink);
    p.drawText(r.adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, stop ? "Stop" : "Rec");
  };
}

// The glyph may be empty; DrawButton() tests it before calling, and then draws only the body.
struct ButtonArt {
  Style style;
  Glyph glyph;
};

// Gives each button id its style and sign. An id without a case still gets a picture, a light
// button with "?", so a forgotten entry shows in the skin instead of stopping the tool.
ButtonArt ArtFor(int id) {
  switch (id) {
    case 20074: return {Accent, Camera("Capture")};
    case 20175: return {Dark, Label("Menu", 12)};
    case 20202: return {Dark, Label("Help", 11)};
    case 20190: return {Dark, Window(4)};
    case 20189: return {Dark, Window(0)};
    case 20240: return {Dark, Window(1)};
    case 20239: return {Dark, Window(2)};
    case 20176: return {Dark, Window(3)};
    case 20178: return {Tab, Label("Camera", 12)};
    case 20180: return {Tab, Label("Chroma Key", 12)};
    case 20179: return {Tab, Label("Rotoscope", 12)};
    case 20181: return {Tab, Label("Audio", 12)};
    // No glyph is needed, since DrawButton() draws the switch itself.
    case 20216: case 20217: return {Toggle, Glyph()};
    case 20218: case 20100: case 20174: return {Light, Label("Setup", 10)};
    case 20078: case 20084: case 20092: return {Light, Label("Show", 10)};
    case 20082: return {Light, Glyph()};  // its caption is drawn over the image
    case 20086: return {Light, Label("M", 11)};
    case 20249: return {Light, Label("F", 11)};
    case 20250: return {Light, Label("D", 11)};
    case 20099: case 20220: case 20222: case 20255: return {Light, Label("Open", 10)};
    case 20110: return {Light, Label("B", 11)};
    case 20109: return {Light, Label("F", 11)};
    case 20224: return {Light, Label("S", 11)};
    case 20111: return {Light, Label("C", 11)};
    case 20247: return {Light, Label("Soften", 10)};
    case 20075: return {Light, Label("Start", 10)};
    case 20089: return {Light, Label("Free", 10)};
    case 20090: return {Light, Label("Line", 10)};
    case 20091: case 20113: case 20256: return {Light, Label("Clear", 10)};
    case 20172: return {Light, Record(false)};
    case 20173: return {Light, Record(true)};
    case 20223: return {Light, Film()};
    case 20221: return {Light, Camera()};
    case 20169: return {Light, Transport(0)};
    case 20170: return {Light, Transport(1)};
    case 20168: return {Light, Transport(2)};
    case 20171: return {Light, Transport(3)};
    case 20167: return {Accent, Transport(4)};
    case 20191: return {Accent, Transport(5)};
    case 20164: return {Light, Storyboard(0)};
    case 20233: return {Light, Storyboard(1)};
    case 20234: return {Light, Storyboard(2)};
    case 20165: return {Light, Storyboard(3)};
    case 20184: return {Light, Storyboard(4)};
    case 20243: return {Light, Storyboard(5)};
    case 20197: return {Light, Storyboard(6)};
    case 20198: return {Light, Storyboard(7)};
    case 20196: return {Light, Storyboard(8)};
    case 20194: return {Light, Label("min", 9)};
    case 20195: return {Light, Label("max", 9)};
    case 20192: return {Light, Label(QString(QChar(0x2212)), 13)};
    case 20193: return {Light, Label("+", 13)};
    default: return {Light, Label("?")};
  }
}

// A new QImage holds undefined pixels until it is filled. The format has no transparency, so
// whatever should appear around a rounded shape must be painted into the image.
QImage Canvas(QSize size) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(kPanel);
  return img;
}

// What is behind a button, so that its rounded corners blend in.
QColor BehindButton(int id, Style style) {
  // Dark buttons and tabs are settled by style alone; the ids below matter only for the other
  // styles.
  if (style == Dark || style == Tab) return style == Tab ? kFrameBottom : kFrameTop.darker(108);
  switch (id) {
    case 20221: case 20223: case 20268: case 20269: case 20167: case 20191: case 20169: case 20170: case 20168:
    case 20171: case 20074: case 20194: case 20195: return kBand;
    // This grey must equal the one Piece() fills kBgStoryboard2 with, or the corners of these
    // buttons would stand out against it.
    case 20197: case 20198: case 20196: case 20164: case 20233: case 20234: case 20165: case 20184:
    case 20243: return QColor(203, 203, 203);
    default: return kCard;
  }
}

// Paints from back to front: the ground, the body with its border, then the glyph in the look's
// ink. The size comes from the window layout, so each picture fits its place exactly.
QImage DrawButton(int id, QSize size, State state) {
  ButtonArt art = ArtFor(id);
  // Auto Capture stays pressed while its timer runs: it then reads "Stop".
  if (id == 20075 && state == Down) art.glyph = Label("Stop", 10);
  QImage img = Canvas(size);
  img.fill(BehindButton(id, art.style));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const Look look = LookOf(art.style, state);
  // The half pixel puts a one-pixel outline on pixel centres, where antialiasing leaves it sharp
  // instead of spreading it over two rows.
  QRectF r(0.5, 0.5, size.width() - 1, size.height() - 1);
  if (art.style == Toggle) {
    // A switch: a track with the knob left (off) or right (on).
    const bool on = state == Down;
    // For a 40 by 19 button the track runs from x 2.5 to 37.5 and is 12 high, so half its height
    // gives fully round ends.
    const QRectF track(2.5, 3.5, size.width() - 5, size.height() - 7);
    p.setPen(QPen(on ? kAccentDark : QColor(150, 159, 170), 1));
    p.setBrush(on ? kAccent : QColor(214, 219, 225));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 2;
    // The knob stays one pixel inside the track at either end. In the 40 by 19 example d is 10,
    // and the knob starts at 3.5 when off and at 26.5 when on.
    const QRectF knob(on ? track.right() - d - 1 : track.left() + 1, track.top() + 1, d, d);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(120, 128, 138), 1));
    p.drawEllipse(knob);
    return img;
  }
  // Low buttons get a smaller radius: a height of 12 gives 3, and from 20 upwards it stays at 5.
  const double radius = art.style == Tab ? 4 : std::min(5.0, size.height() / 4.0);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, look.top);
  g.setColorAt(1, look.bottom);
  p.setPen(QPen(look.border, state == Over ? 1.5 : 1));
  p.setBrush(g);
  if (art.style == Tab) {
    QPainterPath path;
    // The shape reaches 8 pixels further down than the button, more than the radius of 4, so its
    // lower corners fall outside the image.
    path.addRoundedRect(r.adjusted(1, 1, -1, 8), radius, radius);  // square bottom under the panel edge
    // Tabs that are not pressed stop 2 pixels short, leaving a strip of the frame colour below;
    // the pressed one runs to the last row.
    p.setClipRect(QRectF(0, 0, size.width(), size.height() - (state == Down ? 0 : 2)));
    p.drawPath(path);
    // Lifted before the glyph is drawn, which is not meant to be cut by the body's limits.
    p.setClipping(false);
  } else {
    p.drawRoundedRect(r, radius, radius);
  }
  if (art.glyph) {
    QRectF inner = r.adjusted(2, 2, -2, -2);
    // Shifting the sign by one pixel makes the button look pushed in. Tabs keep their text in
    // place.
    if (state == Down && art.style != Tab) inner.translate(1, 1);
    art.glyph(p, inner, look.ink);
  }
  return img;
}

// Background pieces.
void VGradient(QImage& img, const QColor& top, const QColor& bottom) {
  // Opens a painter of its own, and an image can have only one active painter. Callers must end
  // theirs first, as Piece() does.
  QPainter p(&img);
  QLinearGradient g(0, 0, 0, img.height());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(img.rect(), g);
}

QImage Piece(int piece, int W, int H) {
  struct Size {
    int w, h;
  };
  // Indexed by the piece number, so the rows must stay in the order of the piece constants.
  static const Size sizes[kSkinPieceCount] = {
      {8, 33},  {275, 33}, {10, 33},  {138, 33}, {8, 33},   {8, 10},   {9, 10},  {8, 10},  {8, 46},  {295, 46},
      {10, 46}, {310, 46}, {362, 46}, {8, 46},   {8, 156},  {112, 152}, {8, 156}, {8, 11},  {10, 11}, {8, 11},
      {311, 345}, {311, 371}, {311, 267}, {311, 285}, {351, 41}, {351, 20}, {351, 18}};
  (void)W;
  (void)H;
  QImage img = Canvas(QSize(sizes[piece].w, sizes[piece].h));
  QPainter p(&img);
  switch (piece) {
    case kBgTopLeft: case kBgTopCenter: case kBgTopMenu: case kBgTopRight:
      p.end();
      VGradient(img, kFrameTop, kFrameBottom);
      break;
    case kBgTopTitle: {
      p.end();
      VGradient(img, kFrameTop, kFrameBottom);
      // A new painter, since p has ended and the one inside VGradient() is gone; it is opened
      // after the gradient so that the title lies on top.
      QPainter q(&img);
      q.setRenderHint(QPainter::Antialiasing);
      q.setFont(Font(13, true));
      q.setPen(QColor(214, 220, 226));
      // Starts at x 90 and is 185 wide, which ends exactly at the piece's right edge of 275.
      q.drawText(QRect(90, 0, 185, 33), Qt::AlignVCenter | Qt::AlignLeft, "Quendrik Studio 2");
      break;
    }
    case kBgLeft: case kBgRight: case kBgCenter: case kBgControl1: case kBgControl8: case kBgStoryboard1:
    case kBgStoryboard3: case kBgBottomLeft: case kBgBottomCenter: case kBgBottomRight:
      p.fillRect(img.rect(), kFrameBottom);
      break;
    case kBgControl2: case kBgControl3: case kBgControl4: case kBgControl7:
      p.end();
      VGradient(img, kBand, kBandLow);
      break;
    case kBgStoryboard2:
      p.fillRect(img.rect(), QColor(203, 203, 203));
      p.setPen(QColor(176, 180, 186));
      // Draws four separators at 28, 62, 96 and 130, 34 pixels apart.
      for (int y : {21, 55, 89, 123}) p.drawLine(4, y + 7, 107, y + 7);
      break;
    case kBackTitle:
      p.fillRect(img.rect(), kPanel);
      p.fillRect(QRect(12, 3, 325, 35), QColor(77, 77, 77));
      break;
    case kBackMid: case kBackBottom:
      p.fillRect(img.rect(), kPanel);
      break;
    default: {  // the four tab pictures: cards behind the groups of controls
      p.fillRect(img.rect(), kPanel);
      p.setRenderHint(QPainter::Antialiasing);
      // Card rectangles in panel coordinates (the picture starts 120 below the window top).
      std::vector<QRect> cards;
      std::vector<QRect> heads;
      // Takes the edges left, top, right and bottom in window coordinates and stores position and
      // size in the picture. card(10, 121, 300, 204) becomes x 10, y 1, 290 wide and 83 high.
      // Unless head is false, a heading band of 26 rows is added at the same top.
      auto card = [&](int l, int t, int r, int b, bool head = true) {
        cards.push_back(QRect(l, t - 120, r - l, b - t));
        if (head) heads.push_back(QRect(l, t - 120, r - l, 26));
      };
      switch (piece) {
        case kSettingBack:
          card(10, 121, 300, 204);
          card(10, 211, 300, 292);
          card(10, 301, 300, 382);
          card(10, 391, 300, 462);
          break;
        case kChromaBack:
          card(4, 121, 306, 266);
          card(4, 277, 146, 420);
          card(166, 277, 306, 420);
          card(4, 428, 306, 494, false);
          break;
        case kRotoscopeBack:
          card(0, 121, 311, 386, false);
          break;
        default:
          card(10, 121, 300, 232);
          card(10, 241, 300, 322);
          card(10, 331, 300, 404);
          break;
      }
      // All cards are painted before the heads, since each head lies on top of its card.
      for (const QRect& c : cards) {
        p.setPen(QPen(kCardLine, 1));
        p.setBrush(kCard);
        p.drawRoundedRect(QRectF(c).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
      }
      for (const QRect& h : heads) {
        QPainterPath path;
        // The inset of one pixel keeps the card's border visible around the head, and the clip
        // below ends the band two rows early.
        path.addRoundedRect(QRectF(h).adjusted(1, 1, -1, 0), 5, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(kCardHead);
        p.setClipRect(h.adjusted(0, 0, 0, -2));
        p.drawPath(path);
        p.setClipping(false);
      }
      break;
    }
  }
  return img;
}

// Puts two pictures side by side in one image: the empty groove on the left and the filled one on
// the right, each as wide as the slider. For 100 by 21 the image is 200 wide, with grooves from
// 4.5 to 95.5 and from 104.5 to 195.5.
QImage SliderChannel(int id, QSize size) {
  // This slider gets the band's colour behind it; the others get the card's.
  const QColor back = id == 20211 ? kBand : kCard;
  QImage img(size.width() * 2, size.height(), QImage::Format_RGB32);
  img.fill(back);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int half = 0; half < 2; ++half) {
    const QRectF groove(half * size.width() + 4.5, size.height() / 2.0 - 2.5, size.width() - 9, 5);
    p.setPen(QPen(half ? kAccentDark : QColor(150, 159, 170), 1));
    p.setBrush(half ? kAccent : QColor(214, 219, 225));
    p.drawRoundedRect(groove, 2.5, 2.5);
  }
  return img;
}

// The width is fixed at 11 and only the height follows the slider. The body spans x 1.5 to 9.5, so
// the accent line at 5.5 runs through its middle.
QImage SliderThumb(int height) {
  QImage img(11, height, QImage::Format_RGB32);
  img.fill(kCard);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, height);
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, QColor(214, 219, 225));
  p.setPen(QPen(QColor(85, 95, 106), 1));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(1.5, 2.5, 8, height - 5), 3, 3);
  p.setPen(QPen(kAccent, 1.5));
  p.drawLine(QPointF(5.5, 7), QPointF(5.5, height - 7));
  return img;
}

QImage Progress(QSize size) {
  // Twice the height of the bar: the upper half shows it empty, the lower half full. The two fills
  // below cover every pixel, so no other ground is needed.
  QImage img(size.width(), size.height() * 2, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(QRect(0, 0, size.width(), size.height()), QColor(70, 79, 90));
  p.fillRect(QRect(0, size.height(), size.width(), size.height()), kAccent);
  p.setPen(kFrameLine);
  // drawRect with a one-pixel pen covers one pixel more than the given size; the -1 keeps each
  // border inside its own half.
  p.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
  p.drawRect(QRect(0, size.height(), size.width() - 1, size.height() - 1));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing text with QPainter needs the application object, so it has to exist before the first
  // picture is made.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin-art OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // Creates missing parent folders too, and also succeeds when the folder is already there.
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "skin-art: cannot make %s\n", argv[1]);
    return 1;
  }
  // Button, slider and progress pictures take their sizes from this one layout, computed for a
  // window of 1020 by 730.
  const ZtMainLayout layout = ZtComputeMainLayout(1020, 730, true, 640, 480);
  // Pictures are collected under their file names first and written afterwards. A name already
  // present is not drawn again by the button and slider loops.
  std::map<QString, QImage> files;
  for (int i = 0; i < kSkinPieceCount; ++i) files[ZtSkinPieceFile(i)] = Piece(i, 1020, 730);
  for (const ZtSkinButtonFiles& b : ZtSkinButtons()) {
    const QRect* place = layout.Find(b.id);
    // A button without a place in the layout has no size to draw with, and one without a normal
    // image is passed over entirely.
    if (!place || b.normal.isEmpty()) continue;
    // Must follow the order of State, because the index is cast to it below.
    const QString names[4] = {b.normal, b.over, b.down, b.inactive};
    for (int s = 0; s < 4; ++s)
      if (!names[s].isEmpty() && !files.count(names[s]))
        files[names[s]] = DrawButton(b.id, place->size(), static_cast<State>(s));
  }
  for (const ZtSkinSliderFiles& s : ZtSkinSliders()) {
    // Every slider needs a place in the layout, as the result of Find is used directly; the same
    // holds for the progress bar, 20088.
    const QSize size = layout.Find(s.id)->size();
    if (!files.count(s.channel)) files[s.channel] = SliderChannel(s.id, size);
    // When several sliders name the same thumb file, the first one decides its height.
    if (!files.count(s.thumb)) files[s.thumb] = SliderThumb(size.height());
  }
  files[kProgressFile] = Progress(layout.Find(20088)->size());

  int written = 0;
  // The skin's own list decides what is written. A listed name without a picture ends the run with
  // an error, and files saved before it remain in the folder.
  for (const QString& name : ZtSkinFileNames()) {
    auto it = files.find(name);
    if (it == files.end()) {
      std::fprintf(stderr, "skin-art: nothing draws %s\n", name.toUtf8().constData());
      return 1;
    }
    // The explicit format writes a BMP whatever the extension of the name.
    if (!it->second.save(out.filePath(name), "BMP")) {
      std::fprintf(stderr, "skin-art: cannot write %s\n", name.toUtf8().constData());
      return 1;
    }
    ++written;
  }
  std::printf("skin-art: %d files in %s\n", written, argv[1]);
  return 0;
}
