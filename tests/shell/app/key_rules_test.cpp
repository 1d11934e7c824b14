/*
 * Checks the keyboard rules of the main window with two tables, without opening a window. The
 * first table feeds key presses with their modifiers and text focus to ZtDecideKey and compares
 * the action that comes back. The second feeds capture states to ZtSpaceMayCapture. The two belong
 * together: a press of Space yields Capture from the key alone, and whether a capture may start
 * now is a separate question answered from the state.
 */
#include <app/KeyRules.h>

#include <gtest/gtest.h>

#include <Qt>

namespace {

using A = ZtKeyAction;

// One row of the table. Rows are filled by position and the four flags share one type, so a
// swapped pair still compiles; keep the order ctrl, shift, alt, text. For example {Qt::Key_S,
// true, true, false, false, ...} is Ctrl+Shift+S outside a text field.
struct KeyCase {
  int key;
  bool ctrl, shift, alt, text;
  A action;
};

TEST(KeyRules, ShortcutsByKeyModifiersAndFocus) {
  const KeyCase cases[] = {
      {Qt::Key_Escape, false, false, false, false, A::StopLongOperation},
      {Qt::Key_Space, false, false, false, false, A::Capture},
      {Qt::Key_Space, false, false, false, true, A::Capture},
      {Qt::Key_Return, false, false, false, false, A::Swallow},
      {Qt::Key_Enter, false, false, false, false, A::Swallow},
      {Qt::Key_Home, false, false, false, false, A::SelectFirstFrame},
      {Qt::Key_End, false, false, false, false, A::SelectLastFrame},
      {Qt::Key_Left, false, false, false, false, A::SelectPrevFrame},
      {Qt::Key_Right, false, false, false, false, A::SelectNextFrame},
      {Qt::Key_Delete, false, false, false, false, A::DeleteFrames},
      {Qt::Key_F1, false, false, false, false, A::Help},
      {Qt::Key_A, true, false, false, false, A::SelectAllFrames},
      {Qt::Key_B, true, false, false, false, A::BackgroundMusicVolume},
      {Qt::Key_C, true, false, false, false, A::CopyFrames},
      {Qt::Key_C, true, true, false, false, A::CopyFrames},  // Ctrl+Shift+C copies too
      {Qt::Key_E, true, false, false, false, A::ImportImageFiles},
      {Qt::Key_G, true, false, false, false, A::GoToFrame},
      {Qt::Key_N, true, false, true, false, A::NewProject},
      {Qt::Key_N, true, false, false, false, A::PassOn},
      {Qt::Key_N, true, true, true, false, A::PassOn},  // Ctrl+Shift+Alt+N
      {Qt::Key_O, true, false, false, false, A::OpenProject},
      {Qt::Key_O, true, true, false, false, A::PassOn},
      {Qt::Key_O, true, false, true, false, A::PassOn},
      {Qt::Key_S, true, false, false, false, A::SaveProject},
      {Qt::Key_S, true, true, false, false, A::SaveProjectAs},
      {Qt::Key_S, true, false, true, false, A::PassOn},  // Ctrl+Alt+S does nothing
      {Qt::Key_V, true, false, false, false, A::PasteFrames},
      {Qt::Key_X, true, false, false, false, A::CutFrames},
      // Without Ctrl the letters reach the dialog.
      {Qt::Key_A, false, false, false, false, A::PassOn},
      {Qt::Key_C, false, false, false, false, A::PassOn},
      {Qt::Key_S, false, true, false, false, A::PassOn},
      {Qt::Key_G, false, false, true, false, A::PassOn},
      // A text field keeps its editing keys; the other shortcuts still work.
      {Qt::Key_Delete, false, false, false, true, A::PassOn},
      {Qt::Key_Left, false, false, false, true, A::PassOn},
      {Qt::Key_Right, false, false, false, true, A::PassOn},
      {Qt::Key_Home, false, false, false, true, A::PassOn},
      {Qt::Key_End, false, false, false, true, A::PassOn},
      {Qt::Key_C, true, false, false, true, A::PassOn},
      {Qt::Key_V, true, false, false, true, A::PassOn},
      {Qt::Key_X, true, false, false, true, A::PassOn},
      {Qt::Key_A, true, false, false, true, A::PassOn},
      {Qt::Key_S, true, false, false, true, A::SaveProject},
      {Qt::Key_Escape, false, false, false, true, A::StopLongOperation},
  };
  for (const KeyCase& c : cases) {
    // Also filled by position, so the order here has to match the members of ZtKeyPress.
    ZtKeyPress press{c.key, c.ctrl, c.shift, c.alt, c.text};
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. All rows share this
    // line, so the message prints the key and flags to tell which one failed.
    EXPECT_EQ(ZtDecideKey(press), c.action)
        << "key " << c.key << " ctrl " << c.ctrl << " shift " << c.shift << " alt " << c.alt << " text " << c.text;
  }
}

TEST(KeyRules, SpaceCapturesOnlyWhenNothingBlocksIt) {
  struct Case {
    // Filled by position: locked, auto capture, capture running, preview painted. The first three
    // must be false and the last true for a capture. Each refusing row differs from the accepted
    // one in a single flag, so each condition is proved to block on its own.
    ZtCaptureBlockers state;
    bool captures;
  } cases[] = {
      {{false, false, false, true}, true},
      {{false, false, false, false}, false},  // before the first preview repaint
      {{true, false, false, true}, false},    // controls locked
      {{false, true, false, true}, false},    // auto capture runs
      {{false, false, true, true}, false},    // a capture runs
  };
  for (const Case& c : cases) EXPECT_EQ(ZtSpaceMayCapture(c.state), c.captures);
}

}  // namespace
