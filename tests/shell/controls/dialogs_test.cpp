/*
 * Drives the tip and about dialogs, the text label and the DirectX version helpers, using real
 * widgets. Where the code would start a process or show a message box, a test installs a lambda
 * through a setter that returns the previous hook, and puts that one back at the end. The tip test
 * also depends on the stored profile: what its first dialog writes is what the second one reads.
 */
#include <controls/Dialogs.h>

#include <registry/registry.h>
#include <shellapi/shellapi.h>
#include <ui/msgbox.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <testsupport/gui_test.h>

namespace {
class Dialogs : public ::testing::Test {
 protected:
  // The application object has to exist before a test creates a widget, and the screenshot folder
  // before a grab is saved, since saving a pixmap makes no folders.
  void SetUp() override {
    ZtTestApp();
    ZtSetRegistryKey("vantorell", "vantorell Quendrik Studio 2.0");
    QDir().mkpath(ZT_SCREENSHOT_DIR);
  }
};

TEST_F(Dialogs, TipStepsWrapAndTheCheckBoxIsStored) {
  // Passing null for entry and value drops the section, so the first dialog finds no stored state.
  ZtWriteProfileString("2.0\\TipOfTheDay", nullptr, nullptr);
  {
    CTipOfTheDayDlg dlg;
    // Showing the dialog moves on by one step: 0 becomes 1, and 16, the last step, wraps to 1 in
    // the second block.
    dlg.m_nStep = 0;
    dlg.show();
    EXPECT_EQ(dlg.m_nStep, 1);
    // One paragraph per sentence and per numbered step: the box wraps the lines itself.
    EXPECT_TRUE(dlg.TipText().startsWith("Tool Help provides helpful information on certain features and how to use them.\n\n1. Click"))
        << dlg.TipText().toStdString();
    EXPECT_FALSE(dlg.TipText().contains("\n\n\n"));
    EXPECT_TRUE(dlg.TipText().contains("over any tab or button you wish to know more about."));
    EXPECT_EQ(dlg.windowTitle(), "Tip of the day");
    EXPECT_TRUE(dlg.CheckBox()->isChecked());  // no profile value: checked
    EXPECT_TRUE(dlg.grab().save(QString(ZT_SCREENSHOT_DIR) + "/tip-of-the-day.png"));
    dlg.CheckBox()->click();
    EXPECT_EQ(ZtGetProfileInt("2.0\\TipOfTheDay", "Check", -1), 0u);
  }
  {
    CTipOfTheDayDlg dlg;
    dlg.m_nStep = 16;
    dlg.show();
    EXPECT_EQ(dlg.m_nStep, 1);
    EXPECT_FALSE(dlg.CheckBox()->isChecked());
    for (int i = 0; i < 15; ++i) dlg.NextButton()->click();
    EXPECT_EQ(dlg.m_nStep, 16);
    EXPECT_TRUE(dlg.TipText().contains("Armatures"));
    dlg.NextButton()->click();
    EXPECT_EQ(dlg.m_nStep, 1);
    // Unlike click(), setChecked() emits no clicked signal, so the stored value stays 0 until the
    // Close button writes it.
    dlg.CheckBox()->setChecked(true);  // not written until Close
    EXPECT_EQ(ZtGetProfileInt("2.0\\TipOfTheDay", "Check", -1), 0u);
    dlg.CloseButton()->click();
    EXPECT_EQ(ZtGetProfileInt("2.0\\TipOfTheDay", "Check", -1), 1u);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
  }
}

TEST_F(Dialogs, AboutShowsVersionAndTheLanguageLink) {
  QStringList opened;
  auto old = ZtSetProcessStarter([&](const QString&, const QStringList& args, const QString&) {
    opened += args;
    return true;
  });
  CAboutDlg dlg;
  dlg.m_strVersion = "2.0.27.0";
  dlg.show();
  EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20235)->text(), "Product Version : 2.0.27.0");
  EXPECT_TRUE(dlg.Link()->IsLink());
  EXPECT_EQ(dlg.Link()->text(), dlg.Link()->LinkUrl());
  EXPECT_TRUE(dlg.grab().save(QString(ZT_SCREENSHOT_DIR) + "/about.png"));
  QTest::mouseClick(dlg.Link(), Qt::LeftButton);
  EXPECT_EQ(opened, QStringList{dlg.Link()->LinkUrl()});
  ZtSetProcessStarter(old);

  const QString main = CAboutDlg::LinkForLanguage("");
  EXPECT_EQ(CAboutDlg::LinkForLanguage("x?lang_id=0x0409"), main);  // "0x409" is part of it
  // The parameter name is matched without regard to case. A language with no link of its own, such
  // as 0x0416 below, gets the main one.
  EXPECT_NE(CAboutDlg::LinkForLanguage("x?LANG_ID=0x0407"), main);
  EXPECT_NE(CAboutDlg::LinkForLanguage("x?lang_id=0x0c0c"), CAboutDlg::LinkForLanguage("x?lang_id=0x080a"));
  EXPECT_EQ(CAboutDlg::LinkForLanguage("x?lang_id=0x0416"), main);
}

TEST_F(Dialogs, LabelsWithoutLinkNeverOpen) {
  int starts = 0;
  auto old = ZtSetProcessStarter([&](const QString&, const QStringList&, const QString&) { return ++starts, true; });
  CTextLabel label;
  label.SetText("x").SetLinkUrl("https://example.org/");
  label.show();
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_EQ(starts, 0);
  ZtSetProcessStarter(old);
}

TEST_F(Dialogs, DirectXVersionsPackAndCompare) {
  // Major, minor and letter take one byte each from high to low: 8, 1 and 'B' give 0x080102. A
  // space counts as 0, and a lower-case letter works too.
  EXPECT_EQ(PackDxVersion(8, 1, ' '), 0x080100u);
  EXPECT_EQ(PackDxVersion(8, 1, 'B'), 0x080102u);
  EXPECT_EQ(PackDxVersion(8, 0, 'a'), 0x080001u);
  DWORD packed = 0;
  char text[10];
  EXPECT_EQ(GetDirectXVersion(&packed, text, sizeof text), 0);
  EXPECT_STREQ(text, "9.0");
  int boxes = 0;
  auto old = ZtSetMessageBoxHook([&](const QString&, UINT) { return ++boxes, IDOK; });
  EXPECT_EQ(CheckDirectXVersion(8, 1), 1);
  EXPECT_EQ(CheckDirectXVersion(9, 0), 1);
  EXPECT_EQ(boxes, 0);
  QString shown;
  // The returned hook is dropped on purpose: it is the counting lambda, while old still holds the
  // one to restore.
  ZtSetMessageBoxHook([&](const QString& t, UINT) { return shown = t, IDOK; });
  EXPECT_EQ(CheckDirectXVersion(10, 0), 0);
  EXPECT_EQ(shown, "Invalid Dx Version: Required DirectX version is 10.0 or higher( current Dx Ver:0x00090000)");
  ZtSetMessageBoxHook(old);
}
}  // namespace
