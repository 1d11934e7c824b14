// The splitter's property page in its frame: lists filled from a DVD title's
// IFO, choices sent to the filter's control interface, empty lists disabled.
#include <splitter/IfoReader.h>
#include <splitter/Mpeg2Splitter.h>
#include <splitter/SplitterPropertyPage.h>

#include <com/comptr.h>
#include <gtest/gtest.h>
#include <testsupport/gui_test.h>
#include <ui/message.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QTabWidget>
#include <QTest>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ps_fixtures.h"

namespace {

// An ISplitterControl that records what the page asks of it.
class RecordingControl final : public ISplitterControl {
 public:
  // Handed to the page as it is by GetStreamInfo, so a test has to fill it before it creates the
  // frame.
  SplitterStreamInfo info{};
  // The selection reported to the page, which decides the row that each list starts on.
  // SelectStream only records its call and does not change these.
  BYTE ac3 = 0, lpcm = 0, subpicture = 0;
  std::vector<std::pair<int, int>> calls;  // (kind, sub-stream id); EnableStream as (kind, -1)

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISplitterControl) {
      *ppv = static_cast<ISplitterControl*>(this);
      // Every pointer handed out counts as a reference, which lets the tests see whether the page
      // gives it back.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes the object, because the tests keep it on the stack. The count starts at 1 for
  // the test itself, so 1 means that nobody else holds it.
  ULONG Release() override { return --refs; }
  HRESULT LoadIfoInfo(const char*) override { return S_OK; }
  HRESULT SelectStream(std::int32_t kind, BYTE id) override {
    calls.emplace_back(kind, id);
    return S_OK;
  }
  HRESULT GetStreamInfo(SplitterStreamInfo* out) override {
    std::memcpy(out, &info, sizeof(info));
    return S_OK;
  }
  HRESULT EnableStream(std::int32_t kind) override {
    calls.emplace_back(kind, -1);
    return S_OK;
  }
  HRESULT GetSelectedStreams(BYTE* a, BYTE* l, BYTE* s) override {
    *a = ac3;
    *l = lpcm;
    *s = subpicture;
    return S_OK;
  }
  HRESULT SetTitle(std::int32_t) override { return S_OK; }
  HRESULT SetOption(BYTE) override { return S_OK; }
  ULONG refs = 1;
};

// The splitter module, registered for the test's lifetime, so that the frame
// creates the page by its class id as any client would.
class SplitterModule {
 public:
  // Any step that fails leaves ok false and does not stop the test, so each test has to check ok
  // before it goes on.
  SplitterModule() {
    const char* dir = std::getenv("ZT_PROGRAM_DIR");
    if (!dir) return;
    lib = dlopen((std::string(dir) + "/ztmpeg2splitter.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    reg = reinterpret_cast<Entry>(dlsym(lib, "DllRegisterServer"));
    unreg = reinterpret_cast<Entry>(dlsym(lib, "DllUnregisterServer"));
    // The entry point is called only if its counterpart was found too, so whatever gets registered
    // can also be removed.
    ok = reg && unreg && reg() == S_OK;
  }
  ~SplitterModule() {
    // Runs only after a successful registration. Tests declare the module first, so it is
    // destroyed last, after the pages and filters made from it.
    if (ok) unreg();
  }
  bool ok = false;

 private:
  using Entry = HRESULT (*)();
  void* lib = nullptr;
  Entry reg = nullptr, unreg = nullptr;
};

QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  return items;
}

struct Lists {
  QComboBox *subtitle, *ac3, *lpcm;
};
// A control that is missing from the page gives a null entry, so callers check all three before
// using them.
Lists Find(QDialog* frame) {
  return {GetDlgItemAs<QComboBox>(frame, IDC_SPLITTER_SUBTITLE), GetDlgItemAs<QComboBox>(frame, IDC_SPLITTER_AC3),
          GetDlgItemAs<QComboBox>(frame, IDC_SPLITTER_LPCM)};
}

std::unique_ptr<QDialog> Frame(IUnknown* object) {
  IUnknown* objects[] = {object};
  // Starts as a failure, so a frame function that does not set the result is noticed.
  HRESULT hr = E_FAIL;
  std::unique_ptr<QDialog> frame(
      ZtCreatePropertyFrame(nullptr, L"MPEG-2 Splitter", 1, objects, 1, &CLSID_SplitterPropertyPage, &hr));
  // Does not end the test and a null frame is returned as such, so callers have to check it.
  EXPECT_EQ(hr, S_OK);
  if (frame) frame->show();
  return frame;
}

TEST(SplitterPropertyPage, FilterWithDvdauthorIfoFillsTheLists) {
  // Qt needs its application object before the first widget is made.
  ZtTestApp();
  SplitterModule module;
  ASSERT_TRUE(module.ok);
  const std::string ifo = fixtures::DvdIfo();
  ASSERT_FALSE(ifo.empty());
  ComPtr<ISplitterControl> control;
  ASSERT_EQ(CoCreateInstance(CLSID_Mpeg2Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_ISplitterControl,
                             reinterpret_cast<void**>(control.GetAddressOf())),
            S_OK);
  ASSERT_EQ(control->LoadIfoInfo(ifo.c_str()), S_OK);
  auto frame = Frame(control.Get());
  ASSERT_TRUE(frame);
  auto* tabs = frame->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  // The caption is compared letter by letter with the text that the page uses.
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("Spitter Property"));
  const Lists l = Find(frame.get());
  ASSERT_TRUE(l.subtitle && l.ac3 && l.lpcm);
  // The MPEG audio stream of the disc is in neither list.
  EXPECT_EQ(Items(l.subtitle), QStringList({"-- No Subtitle --", "English[0x20]"}));
  // Ids are shown in hexadecimal. The subtitle list has an extra first row for no subtitle, so its
  // first stream is in row 1, while the two audio lists start with their first stream in row 0.
  EXPECT_EQ(Items(l.ac3), QStringList({"AC3[0x80] - German"}));
  EXPECT_EQ(Items(l.lpcm), QStringList({"LPCM[0xa0] - French"}));
  for (QComboBox* list : {l.subtitle, l.ac3, l.lpcm}) EXPECT_TRUE(list->isEnabled());
  // Without an input the filter has no parser and so no selection.
  for (QComboBox* list : {l.subtitle, l.ac3, l.lpcm}) EXPECT_EQ(list->currentIndex(), -1);
  frame->reject();
}

TEST(SplitterPropertyPage, ChoicesReachTheControlInterface) {
  ZtTestApp();
  SplitterModule module;
  ASSERT_TRUE(module.ok);
  const std::string ifo = fixtures::DvdIfo();
  ASSERT_FALSE(ifo.empty());
  RecordingControl control;
  Ifo_FillStreamInfo(0, ifo.c_str(), &control.info);
  // Makes the subtitle list start on row 1, because row 0 is the entry for no subtitle. The other
  // two ids stay 0, which matches no entry, so those lists start without a selection.
  control.subpicture = 0x20;  // AC-3 and LPCM outputs not chosen yet
  {
    auto frame = Frame(&control);
    ASSERT_TRUE(frame);
    const Lists l = Find(frame.get());
    ASSERT_TRUE(l.subtitle && l.ac3 && l.lpcm);
    EXPECT_EQ(l.subtitle->currentIndex(), 1);
    EXPECT_EQ(l.ac3->currentIndex(), -1);
    EXPECT_EQ(l.lpcm->currentIndex(), -1);
    // Down moves a list without a selection from -1 to row 0, which chooses its first stream.
    QTest::keyClick(l.ac3, Qt::Key_Down);
    QTest::keyClick(l.lpcm, Qt::Key_Down);
    // Up goes from row 1 to row 0 and sends 0xFF for no subtitle; Down returns to row 1 and sends
    // 0x20 again.
    QTest::keyClick(l.subtitle, Qt::Key_Up);
    QTest::keyClick(l.subtitle, Qt::Key_Down);
    // An audio choice makes one call. A subtitle choice makes two, SelectStream and then
    // EnableStream, which is recorded with -1. Two audio and two subtitle choices give 2 + 4 = 6
    // entries.
    const std::vector<std::pair<int, int>> expected = {
        {SPLITTER_STREAM_AC3, 0x80},        {SPLITTER_STREAM_LPCM, 0xA0},
        {SPLITTER_STREAM_SUBPICTURE, 0xFF}, {SPLITTER_STREAM_SUBPICTURE, -1},
        {SPLITTER_STREAM_SUBPICTURE, 0x20}, {SPLITTER_STREAM_SUBPICTURE, -1},
    };
    EXPECT_EQ(control.calls, expected);
    for (QComboBox* list : {l.subtitle, l.ac3, l.lpcm}) EXPECT_EQ(list->currentIndex(), list == l.subtitle ? 1 : 0);
    frame->adjustSize();
    QDir().mkpath(QStringLiteral(ZT_SCREENSHOT_DIR));
    EXPECT_TRUE(frame->grab().save(QStringLiteral(ZT_SCREENSHOT_DIR "/splitter-property-page.png")));
    // The page still holds the interface while the frame is open.
    EXPECT_GT(control.refs, 1u);
    // Choices take effect at once: OK has nothing left to apply.
    QTest::keyClick(frame.get(), Qt::Key_Return);
    EXPECT_EQ(frame->result(), QDialog::Accepted);
  }
  // Still the six calls from the key presses, so closing with OK sent nothing again.
  EXPECT_EQ(control.calls.size(), 6u);
  EXPECT_EQ(control.refs, 1u);  // the page let the interface go
}

TEST(SplitterPropertyPage, ListsWithoutEntriesAreDisabled) {
  ZtTestApp();
  SplitterModule module;
  ASSERT_TRUE(module.ok);
  // What each list holds: all three, AC-3 only, nothing.
  struct Case {
    const char* what;
    int audio;  // entries of the disc's description kept
    bool subtitles;
    bool ac3, lpcm, subtitle;
  };
  const std::string ifo = fixtures::DvdIfo();
  ASSERT_FALSE(ifo.empty());
  for (const Case& c : {Case{"disc", 3, true, true, true, true}, Case{"no LPCM, no subtitle", 2, false, true, false, false},
                        Case{"empty", 0, false, false, false, false}}) {
    RecordingControl control;
    Ifo_FillStreamInfo(0, ifo.c_str(), &control.info);
    // Lowering the count drops entries from the end. With 2 of 3 left the AC-3 entry remains and
    // the LPCM entry is gone.
    control.info.audioCount = c.audio;
    if (!c.subtitles) control.info.subpictureCount = 0;
    // Selects the row for no subtitle, which is present and shown even when the list is disabled.
    control.subpicture = 0xFF;
    auto frame = Frame(&control);
    ASSERT_TRUE(frame) << c.what;
    const Lists l = Find(frame.get());
    ASSERT_TRUE(l.subtitle && l.ac3 && l.lpcm);
    EXPECT_EQ(l.ac3->isEnabled(), c.ac3) << c.what;
    EXPECT_EQ(l.lpcm->isEnabled(), c.lpcm) << c.what;
    EXPECT_EQ(l.subtitle->isEnabled(), c.subtitle) << c.what;
    EXPECT_EQ(l.subtitle->currentText(), QStringLiteral("-- No Subtitle --")) << c.what;
    frame->reject();
    // Filling the lists and setting their first rows must not count as a choice by the user.
    EXPECT_TRUE(control.calls.empty()) << c.what;
  }
}

// Talks to the page directly, without a frame, to check its result codes and the order of
// connecting and disconnecting.
TEST(SplitterPropertyPage, PageAnswersAsAPropertyPage) {
  SplitterModule module;
  ASSERT_TRUE(module.ok);
  ComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(CLSID_SplitterPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(page.GetAddressOf())),
            S_OK);
  RecordingControl control;
  IUnknown* objects[] = {&control};
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
  EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);
  // Zero objects means disconnect, which is an error as long as nothing is connected. The same
  // call succeeds further down, after a connection.
  EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);  // not connected
  // A second page serves as an object that has no ISplitterControl.
  ComPtr<IUnknown> notAFilter;
  ASSERT_EQ(CoCreateInstance(CLSID_SplitterPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(notAFilter.GetAddressOf())),
            S_OK);
  IUnknown* wrong[] = {notAFilter.Get()};
  EXPECT_EQ(page->SetObjects(1, wrong), E_NOINTERFACE);
  // The refused object above must not keep the page from accepting a proper one.
  EXPECT_EQ(page->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  // Disconnecting has to give back every reference that the page took, which leaves only the
  // test's own.
  EXPECT_EQ(control.refs, 1u);
}

}  // namespace
