// The plug-in wrapper and the title commands: intro and ending titles and
// text on frames, drawn by the Title plug-in.
#include "storyboard_fixture.h"

#include <storyboard/FilterClip.h>
#include <titles/PluginInterfaces.h>
#include <titles/TitleLayout.h>

#include <atomic>

namespace {

// {3c2f8a10-7d1e-4b59-9a0e-5f1d2c3b4a01}: a plug-in without properties or
// drawing interfaces that keeps its host and answers the frame hook.
const CLSID CLSID_ProbePlugin = {0x3c2f8a10, 0x7d1e, 0x4b59, {0x9a, 0x0e, 0x5f, 0x1d, 0x2c, 0x3b, 0x4a, 0x01}};

// Derives from three COM interfaces and records what the wrapper does to it in static members, so
// that a test can look at them without holding a pointer to the plug-in.
class ProbePlugin final : public IDispatch, public IZtPluginSite, public IZtFrameHook {
 public:
  // Holds a counted reference while a host is set, and null otherwise. A test may use it without
  // calling Release.
  static inline IZtPluginHost* s_host = nullptr;
  // The value the result word had when ProcessFrame was entered.
  static inline INT_PTR s_seenResult = 0;

  // IUnknown is answered through the IDispatch base, since each of the three bases brings its own
  // IUnknown and COM identity needs one fixed address. An unknown interface leaves null in the
  // output and the count unchanged.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** o) override {
    *o = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch) *o = static_cast<IDispatch*>(this);
    else if (iid == IID_IZtPluginSite) *o = static_cast<IZtPluginSite*>(this);
    else if (iid == IID_IZtFrameHook) *o = static_cast<IZtFrameHook*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The count is copied to a local because the member is gone once the object has deleted itself.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Finds no name at all, so a wrapper looking for the "Parameter" property gets nowhere.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  // Lets go of the old host before taking the new one, and a null host just detaches.
  // QueryInterface adds the reference that the next call to SetHost releases.
  HRESULT STDMETHODCALLTYPE SetHost(IUnknown* host) override {
    if (s_host) s_host->Release();
    s_host = nullptr;
    if (host) host->QueryInterface(IID_IZtPluginHost, reinterpret_cast<void**>(&s_host));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessFrame(double, void*, void*, const BITMAPINFOHEADER*, const BITMAPINFOHEADER*,
                                         INT_PTR* result) override {
    s_seenResult = *result;
    return S_OK;  // the preset result stays
  }
  // Starts at zero, so whoever creates the object must take a reference before passing it on.
  std::atomic<ULONG> refs{0};
};

// The temporary reference keeps the object alive during QueryInterface. On success the count goes
// 1, 2, 1 and the caller owns what is left; on failure it goes 1, 0 and the object is deleted.
HRESULT CreateProbe(IUnknown*, REFIID iid, void** o) {
  auto* p = new ProbePlugin;
  p->AddRef();
  const HRESULT hr = p->QueryInterface(iid, o);
  p->Release();
  return hr;
}

// Gives null when the filter's data is not a CFilterClip.
CFilterClip* WrapperOf(ZtHandle hFilter) { return dynamic_cast<CFilterClip*>(ZteeGetFilterData(hFilter)); }

}  // namespace

// Replaces the title dialog by a queue of prepared answers, so the storyboard commands run to
// their end without a user.
class TitlesTest : public StoryboardTest {
 protected:
  void SetUp() override {
    StoryboardTest::SetUp();
    dialogs.m_runTitleDialog = [this](CTitleSettings& s) {
      // Recorded before the answer overwrites it, so the tests can check what the dialog was
      // filled with.
      seen.push_back(s);
      // An empty queue acts as a cancelled dialog. Tests use this to check that cancelling changes
      // nothing.
      if (answers.empty()) return false;
      const CTitleSettings a = answers.front();
      answers.pop_front();
      s = a;
      return true;
    };
  }
  CTitleSettings Title(const std::string& text, int frames, COLORREF back = 0x0000FF) {
    CTitleSettings s;
    s.text = text;
    s.frames = frames;
    s.backColor = back;
    return s;
  }
  std::string TextOf(int frame) {
    ZtHandle h = Frame(frame)->m_hTitleFilter;
    return h ? ZtParseTitleParameters(WrapperOf(h)->GetParameter()).lines.at(0) : "<none>";
  }

  // Used from the front, one for each time the dialog opens.
  std::deque<CTitleSettings> answers;
  // One entry for each opening of the dialog, cancelled ones included. Its size tells whether a
  // command asked at all.
  std::vector<CTitleSettings> seen;
};

TEST_F(TitlesTest, WrapperCreatesOncePerObjectAndSharesTheClassRecord) {
  CFilterClip a(CFilterClip::Title, {}), b(CFilterClip::Title, {});
  ASSERT_EQ(a.Create(CLSID_ZtTitlePlugin), 1);
  // A wrapper holds one plug-in for its lifetime, so a second Create is refused even for another
  // class, and the first plug-in stays in use.
  EXPECT_EQ(a.Create(CLSID_ZtEffectPlugin), 0);
  EXPECT_TRUE(a.HasVideoEffect());
  EXPECT_FALSE(a.HasVideoTransition());
  ASSERT_EQ(b.Create(CLSID_ZtTitlePlugin), 1);
  EXPECT_EQ(a.ClassIndex(), b.ClassIndex());
  // Taken after both title wrappers exist, so the one record added below belongs to the effect
  // plug-in. The count is compared with itself because the array is global.
  const size_t records = g_arrFilterClipClasses.size();
  CFilterClip c(CFilterClip::Effect, {});
  ASSERT_EQ(c.Create(CLSID_ZtEffectPlugin), 1);
  EXPECT_EQ(g_arrFilterClipClasses.size(), records + 1);
  EXPECT_EQ(a.GetIcon(), 1);
  EXPECT_EQ(c.GetIcon(), 3);

  ASSERT_TRUE(a.SetParameter("INDEX=12000\ntitle=Hi"));
  EXPECT_EQ(a.GetParameter(), "INDEX=12000\ntitle=Hi");
  // The saved state opens with four fixed bytes, followed by a four-byte length, low byte first,
  // which is why at least 8 bytes are expected.
  std::vector<BYTE> state = a.SaveState();
  ASSERT_GE(state.size(), 8u);
  EXPECT_EQ(state[0], 0x55);
  EXPECT_EQ(state[1], 0x01);
  EXPECT_EQ(state[2], 0x44);
  EXPECT_EQ(state[3], 0x00);
  ASSERT_TRUE(b.LoadState(state));
  EXPECT_EQ(b.GetParameter(), "INDEX=12000\ntitle=Hi");
  // One changed byte in the fixed start is enough for the state to be refused.
  state[0] = 0x56;
  EXPECT_FALSE(b.LoadState(state));
  EXPECT_FALSE(b.LoadState({0x55, 0x01, 0x44, 0x00, 99, 0, 0, 0}));  // says 99 bytes, has none

  CFilterClip missing(CFilterClip::Title, {});
  // The probe class is not registered in this test, so creation fails and the reason stays
  // readable in LastError.
  EXPECT_EQ(missing.Create(CLSID_ProbePlugin), 0);
  EXPECT_EQ(missing.LastError(), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(missing.LastErrorText().empty());
}

TEST_F(TitlesTest, HostObjectAndFrameHookOfAPluginWithoutDrawing) {
  // Registered for this test and unregistered at its end, because the wrapper test expects this
  // class to be unknown.
  ZtRegisterBuiltInClass(CLSID_ProbePlugin, &CreateProbe);
  {
    // Created with new because the filter added below takes it over and deletes it. A local object
    // would be destroyed twice.
    auto* w = new CFilterClip(CFilterClip::Overlay, {});
    ASSERT_EQ(w->Create(CLSID_ProbePlugin), 1);
    // Create has to pass the host to the plug-in by itself; nothing else in this test calls
    // SetHost.
    ASSERT_NE(ProbePlugin::s_host, nullptr);
    // No "Parameter": empty text, writing fails.
    EXPECT_EQ(w->GetParameter(), "");
    EXPECT_FALSE(w->SetParameter("x"));
    EXPECT_EQ(w->GetIcon(), 0);
    // No drawing interface: the callbacks draw nothing.
    std::vector<BYTE> pixels(16 * 16 * 3, 9);
    // A row of 16 pixels is 48 bytes, a multiple of four, so the 16 x 16 x 3 buffer needs no
    // padding.
    BITMAPINFOHEADER f{sizeof f, 16, 16, 1, 24, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CFilterClip::VideoEffectProc(static_cast<CObject*>(w), &f, pixels.data(), 0, 0, 1), 0);
    EXPECT_EQ(CFilterClip::VideoTransitionProc(static_cast<CObject*>(w), &f, pixels.data(), pixels.data(),
                                               pixels.data(), 0, 0, 1),
              0);
    // The fill value 9 makes a stray write visible, even one that writes black.
    EXPECT_EQ(pixels, std::vector<BYTE>(16 * 16 * 3, 9));
    // The frame hook's word is preset to the wrapper's address; a plug-in
    // that leaves it answers "draw", whatever the address's low bits.
    EXPECT_EQ(CFilterClip::FrameHookProc(static_cast<CObject*>(w), 0.0, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ProbePlugin::s_seenResult, reinterpret_cast<INT_PTR>(w));

    // The host reports the filter's length.
    ZtHandle h = ZteeAddFilter(sb->TrackTitle(), sb->FilterClass(0), 1.0, 3.4, w);
    ASSERT_NE(h, nullptr);
    // The wrapper learns its filter here, before the host is asked for the duration.
    w->m_hFilter = h;
    double seconds = 0;
    EXPECT_EQ(ProbePlugin::s_host->GetDuration(&seconds), S_OK);
    // The filter runs from 1.0 to 3.4 seconds, and the host reports the difference, not the end
    // time.
    EXPECT_NEAR(seconds, 2.4, 1e-9);
    EXPECT_EQ(ProbePlugin::s_host->SetPosition(1.0), E_NOTIMPL);
    EXPECT_EQ(ProbePlugin::s_host->Invalidate(), S_OK);
    IZtPluginEvents* events = nullptr;
    ASSERT_EQ(ProbePlugin::s_host->QueryInterface(IID_IZtPluginEvents, reinterpret_cast<void**>(&events)), S_OK);
    EXPECT_EQ(events->OnChanged(), 0);
    // Balances the reference that QueryInterface added; a leftover one could keep the host alive
    // after the wrapper is gone.
    events->Release();
    IUnknown* none = nullptr;
    EXPECT_EQ(ProbePlugin::s_host->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    // After this call w and h are both invalid.
    ZteeDeleteObject(h);  // deletes the wrapper, which lets the host go
  }
  // The pointer is static, so it can still be read after the plug-in is gone. Null means the host
  // was detached and not just forgotten.
  EXPECT_EQ(ProbePlugin::s_host, nullptr);
  ZtUnregisterBuiltInClass(CLSID_ProbePlugin);
  // The title plug-in has no frame interface.
  CFilterClip title(CFilterClip::Title, {});
  ASSERT_EQ(title.Create(CLSID_ZtTitlePlugin), 1);
  // The answer -1 tells a plug-in without a frame hook apart from one that has it and answers 1.
  EXPECT_EQ(CFilterClip::FrameHookProc(static_cast<CObject*>(&title), 0.0, nullptr, nullptr, nullptr, nullptr), -1);
}

// Each text is written and read back, including texts that begin or end with an empty line, where
// a line is easily lost.
TEST_F(TitlesTest, TitleParameterTextHasOneTitleLinePerLine) {
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {"Hello\r\nWorld", "title=Hello\ntitle=World\n\nFONTNAME="},
      {"", "\ntitle=\n\nFONTNAME="},
      {"End\r\n", "title=End\ntitle=\n\nFONTNAME="},
      {"\r\nSecond", "\ntitle=\ntitle=Second\n\nFONTNAME="},
  };
  for (const Case& c : cases) {
    const std::string t = CStoryboard::TitleParameterText(12000, c.text, "Verdana", 50, 320, 240, 0xFFFFFF, -1,
                                                          true, false, true);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text.
    EXPECT_EQ(t.rfind("INDEX=12000\n", 0), 0u) << c.text;
    EXPECT_NE(t.find(c.lines), std::string::npos) << c.text;
    // The first empty line survives a reading.
    const ZtTitleStyle s = ZtParseTitleParameters(t);
    std::string joined;
    // Lines are joined with the separator that the dialog's text uses, so the result must equal
    // the input. "End\r\n" gives the two lines "End" and "", and joining them restores the
    // trailing break.
    for (size_t i = 0; i < s.lines.size(); ++i) joined += (i ? "\r\n" : "") + s.lines[i];
    EXPECT_EQ(joined, c.text);
  }
  const std::string t = CStoryboard::TitleParameterText(12000, "A", "Arial", 40, 10, 20, 0x00FF00, 0x0000FF, false,
                                                        true, false);
  EXPECT_NE(t.find("\nFONTNAME=Arial\n\t\tFONTSIZE=40\n\t\tX=10\n\t\tY=20\n\t\tDESTX=2147483647\n"), std::string::npos);
  // Colours are written in decimal: 0x00FF00 is 65280 and 0x0000FF is 255. The flags appear as 0
  // or 1 in the order they were passed.
  EXPECT_NE(t.find("\t\tTEXTCOLOR=65280\n\t\tBACKCOLOR=255\n\t\tSHADOWCOLOR=65535\n\t\tBOLD=0\n\t\tITALIC=1\n"
                   "\t\tUNDERLINE=0\n"),
            std::string::npos);
  // The compared ending is 18 characters long, its leading line break included, so the text must
  // stop without a final line break.
  EXPECT_EQ(t.substr(t.size() - 18), "\nVERTICALWRITING=0");
}

// Running the command a second time edits the existing intro title. The frame count stays at four,
// and the new frame takes over the role of the old one.
TEST_F(TitlesTest, EditingTheIntroTitleReplacesItsFrame) {
  AddPictures(3);
  answers.push_back(Title("Hello\r\nWorld", 1));
  sb->OnAddIntroTitle();
  // "c" stands for the coloured title frame, which goes in front of the three pictures.
  ASSERT_EQ(Order(), (std::vector<std::string>{"c", "1", "2", "3"}));
  ASSERT_EQ(sb->IntroTitleFrame(), Frame(1));
  EXPECT_TRUE(sb->IsModified());
  std::string text = WrapperOf(Frame(1)->m_hTitleFilter)->GetParameter();
  EXPECT_NE(text.find("INDEX=12000\ntitle=Hello\ntitle=World\n\nFONTNAME=Verdana\n"), std::string::npos);
  EXPECT_NE(text.find("BACKCOLOR=255\n"), std::string::npos);

  // Edit: 3 frames at 5 fps.
  answers.push_back(Title("Again", 3, 0x00FF00));
  sb->OnAddIntroTitle();
  ASSERT_EQ(seen.size(), 2u);
  // The dialog opens with the values of the existing title, so the user changes it and does not
  // start afresh.
  EXPECT_EQ(seen[1].frames, 1);
  EXPECT_EQ(seen[1].backColor, 0x0000FFu);
  EXPECT_FALSE(seen[1].pictureBackground);
  EXPECT_NE(seen[1].parameters.find("title=World"), std::string::npos);
  ASSERT_EQ(Order(), (std::vector<std::string>{"c", "1", "2", "3"}));
  // Fetched again because the edit replaces the frame, so a pointer from before it must not be
  // used.
  CChartClip* intro = Frame(1);
  EXPECT_EQ(sb->IntroTitleFrame(), intro);
  EXPECT_EQ(intro->m_bIntroTitle, 1);
  EXPECT_EQ(intro->m_bEndingTitle, 0);
  EXPECT_NEAR(ZteeGetEndTime(intro->m_hClip) - ZteeGetStartTime(intro->m_hClip), 0.6, 1e-9);
  EXPECT_NEAR(ZteeGetStartTime(intro->m_hTitleFilter), 0.0, 1e-9);
  EXPECT_NEAR(ZteeGetEndTime(intro->m_hTitleFilter), 0.6, 1e-9);
  const std::vector<double> starts = Starts();
  // The title now lasts 3 / 5 = 0.6 seconds, and the pictures, 0.2 seconds each, move back behind
  // it.
  const double expected[] = {0.0, 0.6, 0.8, 1.0};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(starts[i], expected[i], 1e-9) << i;
  // The old title's filter must be gone; a second one would draw the old text too.
  EXPECT_EQ(ZteeGetFilterCount(sb->TrackTitle()), 1);
  EXPECT_EQ(TextOf(1), "Again");

  // Cancelling changes nothing.
  sb->SetModified(false);
  // No answer is queued here, so the dialog counts as cancelled.
  sb->OnAddIntroTitle();
  EXPECT_FALSE(sb->IsModified());
  EXPECT_EQ(ZteeGetFilterCount(sb->TrackTitle()), 1);
}

// The two pictures take 0.4 seconds, so a title of two frames covers 0.4 to 0.8. Editing it down
// to one frame ends it at 0.6 and must not add a second ending frame.
TEST_F(TitlesTest, EndingTitleGoesAfterTheLastFrame) {
  AddPictures(2);
  answers.push_back(Title("Fin", 2));
  sb->OnAddEndingTitle();
  ASSERT_EQ(Order(), (std::vector<std::string>{"1", "2", "c"}));
  CChartClip* end = sb->EndingTitleFrame();
  ASSERT_EQ(end, Frame(3));
  EXPECT_EQ(end->m_bIntroTitle, 0);
  EXPECT_NEAR(ZteeGetStartTime(end->m_hTitleFilter), 0.4, 1e-9);
  EXPECT_NEAR(ZteeGetEndTime(end->m_hTitleFilter), 0.8, 1e-9);
  answers.push_back(Title("Fin", 1));
  sb->OnAddEndingTitle();
  ASSERT_EQ(Order(), (std::vector<std::string>{"1", "2", "c"}));
  EXPECT_NEAR(ZteeGetEndTime(Frame(3)->m_hClip), 0.6, 1e-9);
  EXPECT_EQ(ZteeGetFilterCount(sb->TrackTitle()), 1);
}

// The new text is meant for frames 5 to 7 and frame 6 already has one. With No, the work stops
// there: frame 5 keeps the new text, 6 keeps the old and 7 gets none. With Yes, the one answer
// covers the rest of the range.
TEST_F(TitlesTest, AddTextOverSeveralFramesAsksBeforeOverwriting) {
  struct Case {
    int answer;
    std::vector<std::string> texts;  // frames 5..8
  } cases[] = {
      {IDNO, {"New", "Old", "<none>", "<none>"}},
      {IDYES, {"New", "New", "New", "<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The fixture is rebuilt for each case, as the second must start without the frames and texts
    // of the first. SetUp also connects the dialog stub again.
    TearDown();
    SetUp();
    AddPictures(8);
    SelectFrames({6});
    answers.push_back(Title("Old", 1));
    sb->OnAddText();
    ASSERT_EQ(TextOf(6), "Old");
    // Text on an existing frame lies over its picture, so the dialog is told that the background
    // is not open to choice.
    EXPECT_TRUE(seen.back().fixedBackground);
    SelectFrames({5});
    answers.push_back(Title("New", 3));
    host.answers.push_back(c.answer);
    // Clears earlier messages, so the count below covers this command alone.
    host.texts.clear();
    sb->OnAddText();
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_EQ(host.texts[0], "Title Exist! Overwrite?");
    // Plus binds tighter than the stream operator, so a failure prints the frame number.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(TextOf(5 + k), c.texts[k]) << 5 + k;
    EXPECT_EQ(TextOf(4), "<none>");
    // Each text is a filter over its own frame.
    CChartClip* f = Frame(5);
    EXPECT_NEAR(ZteeGetStartTime(f->m_hTitleFilter), ZteeGetStartTime(f->m_hClip), 1e-9);
    EXPECT_NEAR(ZteeGetEndTime(f->m_hTitleFilter), ZteeGetEndTime(f->m_hClip), 1e-9);
    EXPECT_EQ(f->m_bIntroTitle + f->m_bEndingTitle, 0);
  }
  // No frame selected: nothing.
  sb->Timeline().ClearSelection();
  // Compared after the command to show that it returns before opening the dialog when no frame is
  // selected.
  const size_t asked = seen.size();
  sb->OnAddText();
  EXPECT_EQ(seen.size(), asked);
}

// Position, font and colours get unusual values, so a field that was not stored cannot pass by
// falling back to its default.
TEST_F(TitlesTest, TitlesRoundTripThroughTheProjectFile) {
  AddPictures(2);
  CTitleSettings s = Title("First\r\nSecond", 2, 0x123456);
  s.fontName = "DejaVu Sans";
  s.bold = true;
  s.x = 111;
  s.y = 222;
  s.textColor = 0x00FFFF;
  answers.push_back(s);
  sb->OnAddIntroTitle();
  const std::string path = dir + "/titles.qsp";
  ASSERT_TRUE(sb->Project().WriteProjectFile(path));

  // A second storyboard reads the file, so nothing can come from the memory of the first.
  CStoryboard other(host);
  other.InitEditor();
  other.m_bCameraMode = true;
  ASSERT_TRUE(other.Project().OpenProject(path, false));
  CChartClip* intro = other.IntroTitleFrame();
  ASSERT_NE(intro, nullptr);
  // Stops the test here, as the filter is used just below.
  ASSERT_NE(intro->m_hTitleFilter, nullptr);
  const ZtTitleStyle a = ZtParseTitleParameters(WrapperOf(Frame(1)->m_hTitleFilter)->GetParameter());
  const ZtTitleStyle b = ZtParseTitleParameters(WrapperOf(intro->m_hTitleFilter)->GetParameter());
  EXPECT_EQ(b.lines, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(b.lines, a.lines);
  EXPECT_EQ(b.fontName, "DejaVu Sans");
  EXPECT_TRUE(b.bold);
  EXPECT_EQ(b.x, 111);
  EXPECT_EQ(b.y, 222);
  EXPECT_EQ(b.textColor, 0x00FFFFu);
  EXPECT_EQ(b.backColor, 0x123456);
  // Two frames of 0.2 seconds: the title's length must survive as well as its text.
  EXPECT_NEAR(ZteeGetEndTime(intro->m_hTitleFilter), 0.4, 1e-9);
}

// The filter callback draws the frame's title into the engine's frame.
TEST_F(TitlesTest, TitleFilterDrawsItsTextThroughTheEngineCallback) {
  AddPictures(1);
  CTitleSettings s = Title("TEXT", 1);
  s.fontName = "DejaVu Sans";
  s.x = 200;
  s.y = 300;
  s.textColor = 0xFFFFFF;
  SelectFrames({1});
  answers.push_back(s);
  sb->OnAddText();
  CFilterClip* w = WrapperOf(Frame(1)->m_hTitleFilter);
  ASSERT_NE(w, nullptr);
  // A row is 720 x 3 = 2160 bytes, a multiple of four, so rows follow each other without padding.
  const int width = 720, height = 480, stride = width * 3;
  std::vector<BYTE> pixels(static_cast<size_t>(stride) * height, 0);
  BITMAPINFOHEADER f{sizeof f, width, height, 1, 24, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CFilterClip::VideoEffectProc(static_cast<CObject*>(w), &f, pixels.data(), 0.0, 0.2, 0.2), 1);
  // Widened by two pixels on each side to leave room for the soft edges of the letters.
  const QRect box = ZtTitleTextRect(ZtParseTitleParameters(w->GetParameter()), width, height).adjusted(-2, -2, 2, 2);
  int inside = 0, outside = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The bitmap is stored bottom row first. The top row, y = 0, is therefore row 479 in memory.
      const BYTE* p = pixels.data() + static_cast<size_t>(height - 1 - y) * stride + x * 3;
      // The buffer began black, so a pixel with a value in any channel was drawn by the plug-in.
      if (p[0] | p[1] | p[2]) (box.contains(x, y) ? inside : outside)++;
    }
  // Guards against an empty drawing, which would pass the check for pixels outside the box.
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);
  EXPECT_NEAR(box.left() + 2, 200, 1);
  // The title's y is measured from the lower edge, so 300 puts the top of the text at row 480 -
  // 300 = 180. Adding 2 takes back the widening.
  EXPECT_NEAR(box.top() + 2, 480 - 300, 1);
  // A filter without a wrapper draws nothing and answers 0 instead of failing.
  EXPECT_EQ(CFilterClip::VideoEffectProc(nullptr, &f, pixels.data(), 0.0, 0.2, 0.2), 0);
}

TEST_F(TitlesTest, ClipPropertiesText) {
  AddPictures(1);
  ASSERT_TRUE(sb->InsertColorFrame(0x000000FF, 1, 0.2, 1));
  SelectFrames({2});
  sb->OnClipProperties();
  ASSERT_EQ(host.texts.size(), 1u);
  // A COLORREF keeps red in its lowest byte, so 0x000000FF reads as (255,0,0). The colour frame
  // follows one picture of 0.2 seconds, hence the times.
  EXPECT_EQ(host.texts[0], "\nRGB : (255,0,0)\n\nStart Time : 0.20 Sec\n\nEnd Time : 0.40 Sec");
  EXPECT_EQ(sb->ClipPropertiesText(Frame(1)),
            QString::fromStdString("\nPath : " + dir + "/1.bmp\n\nSize : 64 * 48 Pixels\n\nStart Time : 0.00 Sec\n\n"
                                   "End Time : 0.20 Sec"));
  SelectFrames({1, 2});
  sb->OnClipProperties();
  EXPECT_EQ(host.texts.size(), 1u);  // two selected: nothing
}

// A frame-rate change re-times every frame; each text stays over its own
// frame, and the renderer draws it there (the filter times are what it uses).
TEST_F(TitlesTest, TextStaysOnItsFrameAcrossAFrameRateChange) {
  // Six pictures and the intro make seven frames. The text goes on frames 3 and 4, so three
  // filters exist in the end.
  AddPictures(6);
  answers.push_back(Title("Intro", 1));
  sb->OnAddIntroTitle();
  SelectFrames({3});
  answers.push_back(Title("Text", 2));
  sb->OnAddText();
  ASSERT_EQ(TextOf(4), "Text");
  for (int index : {5, 0, 9}) {  // 10, 1 and 30 frames per second
    SCOPED_TRACE(index);
    sb->OnFrameRateChange(index);
    for (int k = 1; k <= 7; ++k) {
      CChartClip* f = Frame(k);
      // Frames without text have no filter to compare; the count of filters below makes sure that
      // none was lost unnoticed.
      if (f->m_hTitleFilter == nullptr) continue;
      EXPECT_NEAR(ZteeGetStartTime(f->m_hTitleFilter), ZteeGetStartTime(f->m_hClip), 1e-9) << k;
      EXPECT_NEAR(ZteeGetEndTime(f->m_hTitleFilter), ZteeGetEndTime(f->m_hClip), 1e-9) << k;
    }
    EXPECT_EQ(TextOf(1), "Intro");
    EXPECT_EQ(TextOf(3), "Text");
    EXPECT_EQ(TextOf(4), "Text");
    EXPECT_EQ(TextOf(5), "<none>");
    // One filter for the intro and one for each of the two texts: re-timing must neither drop nor
    // double them.
    EXPECT_EQ(ZteeGetFilterCount(sb->TrackTitle()), 3);
  }
  // The same after the project was saved and opened again.
  const std::string path = dir + "/text.cms";
  ASSERT_TRUE(sb->Project().WriteProjectFile(path));
  CStoryboard other(host);
  other.InitEditor();
  other.m_bCameraMode = true;
  ASSERT_TRUE(other.Project().OpenProject(path, false));
  // Changes the rate after loading, so this works only if the opened frames are linked to their
  // own filters again.
  other.OnFrameRateChange(4);
  CChartTrack* row = other.Timeline().GetClipTrack();
  ASSERT_EQ(row->GetCount(), 7);
  int texts = 0;
  // Positions in the track count from 0, while Frame counts from 1.
  for (int k = 0; k < row->GetCount(); ++k) {
    CChartClip* f = row->GetClipAt(k);
    if (f->m_hTitleFilter == nullptr) continue;
    ++texts;
    EXPECT_NEAR(ZteeGetStartTime(f->m_hTitleFilter), ZteeGetStartTime(f->m_hClip), 1e-9) << k;
    EXPECT_NEAR(ZteeGetEndTime(f->m_hTitleFilter), ZteeGetEndTime(f->m_hClip), 1e-9) << k;
  }
  // Without this count the loop would also pass if the loaded frames had lost their filters.
  EXPECT_EQ(texts, 3);
  EXPECT_EQ(ZteeGetFilterCount(other.TrackTitle()), 3);
}

TEST_F(TitlesTest, DeleteTextOverARangeLeavesTheTitleFramesAlone) {
  AddPictures(4);
  answers.push_back(Title("Intro", 1));
  sb->OnAddIntroTitle();
  answers.push_back(Title("End", 1));
  sb->OnAddEndingTitle();
  SelectFrames({2});
  answers.push_back(Title("Text", 3));
  sb->OnAddText();
  // c 1 2 3 4 c: text on frames 2..4.
  ASSERT_EQ(TextOf(4), "Text");
  // Nine frames from frame 1 reach beyond the six that exist, so the range has to stop at the last
  // one.
  dialogs.m_askDeleteTextDuration = [] { return 9; };
  // With one frame selected, the command asks for a duration and clears a range, and a range
  // passes over the title frames at both ends.
  SelectFrames({1});
  sb->OnDeleteText();
  EXPECT_EQ(TextOf(1), "Intro");
  EXPECT_EQ(Frame(1)->m_bIntroTitle, 1);
  for (int k = 2; k <= 5; ++k) EXPECT_EQ(TextOf(k), "<none>") << k;
  EXPECT_EQ(TextOf(6), "End");
  // A selection without text changes nothing.
  sb->SetModified(false);
  // With several frames selected, the selection itself is what gets cleared. These two lost their
  // text above, so the storyboard must not be marked as changed.
  SelectFrames({2, 3});
  sb->OnDeleteText();
  EXPECT_FALSE(sb->IsModified());
  // Several selected: their text goes, a title frame's too.
  SelectFrames({1, 6});
  sb->OnDeleteText();
  // The intro and ending texts were the last two filters. A title frame chosen directly loses its
  // text, unlike one that merely lies in a range.
  EXPECT_EQ(ZteeGetFilterCount(sb->TrackTitle()), 0);
  EXPECT_TRUE(sb->IsModified());
}
