// The plug-in classes as a client sees them: created by class identifier,
// properties through IDispatch, state through IPersistStreamInit, and the
// title drawn into frames.
#include <gtest/gtest.h>

#include <titles/PluginInterfaces.h>
#include <titles/TitleLayout.h>

#include <testsupport/gui_test.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A bitmap in memory with the header that describes it. A negative height means the top row is
// stored first, a positive one that the bottom row is, and both kinds are used below.
struct Frame {
  BITMAPINFOHEADER format{};
  std::vector<BYTE> pixels;
  int stride = 0;
  Frame(int w, int h, int bits, BYTE fill = 0) {
    format.biSize = sizeof format;
    format.biWidth = w;
    format.biHeight = h;
    format.biPlanes = 1;
    format.biBitCount = static_cast<WORD>(bits);
    // Rows are padded to a multiple of four bytes: a width of 5 at 24 bits needs 15 bytes and
    // takes 16.
    stride = (w * bits / 8 + 3) & ~3;
    pixels.assign(static_cast<size_t>(stride) * std::abs(h), fill);
  }
  // Pixel at top-down coordinates, as B, G, R.
  const BYTE* At(int x, int y) const {
    const int h = std::abs(format.biHeight);
    // With a height of 480 the top line, y = 0, is stored as row 479; with -480 it is row 0.
    const int row = format.biHeight > 0 ? h - 1 - y : y;
    return pixels.data() + static_cast<size_t>(row) * stride + x * (format.biBitCount / 8);
  }
};

// The caller owns the returned reference and has to release it. A failed creation is recorded as a
// test failure but does not stop the test, so the result can still be null.
template <class T>
T* Create(REFCLSID clsid) {
  T* p = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>(), reinterpret_cast<void**>(&p)), S_OK);
  return p;
}

// Sets the property the way a scripting client would: the name is turned into an identifier first,
// then Invoke gets the text as a BSTR. A failed lookup returns its own error and nothing is set.
HRESULT PutParameter(IDispatch* d, const std::string& text) {
  std::wstring name = L"Parameter";
  LPOLESTR names[1] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  if (HRESULT hr = d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id); FAILED(hr)) return hr;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = ZtSysAllocStringFromUtf8(text.c_str());
  // A property put has to pass its new value as a named argument with this identifier, hence one
  // argument and one name in params.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {&arg, &named, 1, 1};
  const HRESULT hr = d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  // The caller of Invoke keeps ownership of its arguments, so the string is freed here whether or
  // not the call succeeded.
  VariantClear(&arg);
  return hr;
}

// An unknown name gives an empty VARIANT. The caller has to clear the result, since it can own a
// string.
VARIANT GetProperty(IDispatch* d, const wchar_t* property) {
  std::wstring name = property;
  LPOLESTR names[1] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  VARIANT v;
  VariantInit(&v);
  if (FAILED(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id))) return v;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  return v;
}

std::string GetParameter(IDispatch* d) {
  VARIANT v = GetProperty(d, L"Parameter");
  // The marker keeps a missing or non-string value apart from a parameter that is an empty string.
  std::string s = v.vt == VT_BSTR ? ZtUtf8FromWide(v.bstrVal) : "<none>";
  VariantClear(&v);
  return s;
}

class PluginTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because the classes have to be registered before
  // CoCreateInstance can find them.
  static void SetUpTestSuite() {
    ZtTestApp();
    ZtRegisterTitlePlugins();
  }
};

}  // namespace

TEST_F(PluginTest, EachClassOffersItsDrawingInterfaces) {
  struct Case {
    const CLSID* clsid;
    bool videoEffect, videoTransition, frameHook;
    LONG icon;
  } cases[] = {
      {&CLSID_ZtTitlePlugin, true, false, false, 1},
      {&CLSID_ZtEffectPlugin, true, false, false, 3},
      {&CLSID_ZtTransitionPlugin, false, true, false, 4},
      {&CLSID_ZtOverlayPlugin, false, true, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZtStringFromGUID(*c.clsid));
    IDispatch* d = Create<IDispatch>(*c.clsid);
    ASSERT_NE(d, nullptr);
    // Releases what it obtains straight away, so the reference count is unchanged afterwards; the
    // check on the last Release below relies on that.
    auto offers = [&](REFIID iid) {
      IUnknown* u = nullptr;
      const bool ok = SUCCEEDED(d->QueryInterface(iid, reinterpret_cast<void**>(&u)));
      if (u) u->Release();
      return ok;
    };
    EXPECT_EQ(offers(IID_IZtVideoEffect), c.videoEffect);
    EXPECT_EQ(offers(IID_IZtVideoTransition), c.videoTransition);
    EXPECT_EQ(offers(IID_IZtFrameHook), c.frameHook);
    EXPECT_FALSE(offers(IID_IZtAudioEffect));
    EXPECT_TRUE(offers(IID_IPersistStreamInit));
    EXPECT_TRUE(offers(IID_IZtPluginSite));
    VARIANT icon = GetProperty(d, L"Icon");
    EXPECT_EQ(icon.vt, VT_I4);
    EXPECT_EQ(icon.lVal, c.icon);
    // Zero means this was the last reference, so none of the queries above kept one.
    EXPECT_EQ(d->Release(), 0u);
  }
  IDispatch* none = nullptr;
  // An interface identifier stands in the place of a class identifier here, and no class is
  // registered under it.
  EXPECT_EQ(CoCreateInstance(IID_IZtVideoEffect, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&none)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(PluginTest, ParameterRoundTripsThroughDispatchAndStream) {
  IDispatch* d = Create<IDispatch>(CLSID_ZtTitlePlugin);
  ASSERT_NE(d, nullptr);
  // The text mixes an empty title line, a two-byte UTF-8 letter, a blank line, tabs and an unknown
  // key. It is compared byte for byte, so the conversion to a wide string and back must lose
  // nothing.
  const std::string text = "INDEX=12000\ntitle=\ntitle=Zweite Zeile \xC3\xA4\n\nFONTNAME=Arial\n\t\tNEON=0\nODDKEY=7";
  EXPECT_EQ(GetParameter(d), "");
  EXPECT_EQ(PutParameter(d, text), S_OK);
  EXPECT_EQ(GetParameter(d), text);  // every key kept, unknown ones too

  std::wstring bad = L"Colour";
  LPOLESTR names[1] = {bad.data()};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);

  IPersistStreamInit* persist = nullptr;
  ASSERT_EQ(d->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // Setting the parameter made the object dirty. Save is told to clear that state, so the second
  // query answers S_FALSE.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  persist->Release();
  d->Release();

  // A second object starts without the text, so what it reports after Load can only have come from
  // the stream.
  IDispatch* again = Create<IDispatch>(CLSID_ZtTitlePlugin);
  IPersistStreamInit* persist2 = nullptr;
  ASSERT_EQ(again->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist2)), S_OK);
  LARGE_INTEGER zero{};
  // Saving left the stream position behind the data, so it has to go back to the start before
  // loading.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(persist2->Load(stream), S_OK);
  EXPECT_EQ(GetParameter(again), text);
  // A stream that ends inside the text is refused.
  ULARGE_INTEGER shorter{};
  // Ten bytes cannot hold the whole text. The failed load must also leave the text that was loaded
  // before in place.
  shorter.QuadPart = 10;
  stream->SetSize(shorter);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(persist2->Load(stream), STG_E_READFAULT);
  EXPECT_EQ(GetParameter(again), text);
  persist2->Release();
  stream->Release();
  again->Release();
}

// The title's pixels change inside the rectangle the layout gives the text
// and nowhere else, in every frame layout the renderer hands over.
TEST_F(PluginTest, TitleIsDrawnWhereTheLayoutPutsIt) {
  struct Case {
    // The sizes cover both row orders, both pixel depths and frames that are not 720 by 480, where
    // the position has to be scaled.
    int width, height, bits;
  } cases[] = {{720, 480, 24}, {720, -480, 32}, {640, 480, 32}, {352, 288, 24}};
  const std::string text = "INDEX=12000\ntitle=HELLO\ntitle=WORLD\n\nFONTNAME=DejaVu Sans\n\t\tFONTSIZE=60\n"
                           "\t\tX=100\n\t\tY=300\n\t\tTEXTCOLOR=65535\n\t\tBACKCOLOR=-1\n\t\tBOLD=1";
  // The same text is parsed here as well, so that the expected rectangle comes from the layout
  // code and not from fixed numbers.
  const ZtTitleStyle style = ZtParseTitleParameters(text);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    IZtVideoEffect* effect = Create<IZtVideoEffect>(CLSID_ZtTitlePlugin);
    ASSERT_NE(effect, nullptr);
    IDispatch* d = nullptr;
    effect->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    ASSERT_EQ(PutParameter(d, text), S_OK);
    // The grey fill makes any drawn pixel stand out, a black one too.
    Frame f(c.width, c.height, c.bits, 0x20);
    EXPECT_EQ(effect->Apply(&f.format, f.pixels.data(), 0.5, 0.7, 2.0), 1);
    const int h = std::abs(c.height);
    const QRect box = ZtTitleTextRect(style, c.width, h);
    // The anchor: X scaled from 720, Y counted up from the bottom of 480.
    EXPECT_NEAR(box.left(), 100.0 * c.width / 720, 1.0);
    // In the 352 by 288 frame this puts the left edge near 48.9 and the top at 288 - 180 = 108.
    EXPECT_NEAR(box.top(), h - 300.0 * h / 480, 1.0);
    // Glyph edges may reach up to two pixels past the box and still count as inside.
    const QRect slack = box.adjusted(-2, -2, 2, 2);
    int inside = 0, outside = 0, yellow = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < c.width; ++x) {
        const BYTE* p = f.At(x, y);
        const bool changed = p[0] != 0x20 || p[1] != 0x20 || p[2] != 0x20;
        if (!changed) continue;
        if (slack.contains(x, y)) ++inside;
        else ++outside;
        // 65535 is 0x00FFFF, which in the order blue, green, red from the top byte down means full
        // red and green without blue.
        if (p[2] == 255 && p[1] == 255 && p[0] == 0) ++yellow;  // fully covered: the text colour
      }
    EXPECT_EQ(outside, 0);
    // The glyphs have to touch more than a twentieth of the box, so a few stray pixels do not pass
    // as a title.
    EXPECT_GT(inside, box.width() * box.height() / 20);
    EXPECT_GT(yellow, 50);
    // Both lines drawn: the lower half of the box carries text too.
    int lower = 0;
    // Starts two rows below the middle and looks at the red byte, which the yellow text raises
    // above the fill.
    for (int y = box.center().y() + 2; y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) lower += f.At(x, y)[2] != 0x20;
    EXPECT_GT(lower, 50);
    d->Release();
    effect->Release();
  }
}

TEST_F(PluginTest, BackgroundColourFillsTheFrameAndFadesScaleTheTitle) {
  IZtVideoEffect* effect = Create<IZtVideoEffect>(CLSID_ZtTitlePlugin);
  IDispatch* d = nullptr;
  effect->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  // Blue background (0x00BBGGRR), no text, a one-second fade in.
  ASSERT_EQ(PutParameter(d, "title=\nBACKCOLOR=16711680\nFADEIN=1"), S_OK);
  struct Case {
    double from;
    int blue;
  } cases[] = {{0.0, 0}, {0.5, 127}, {1.0, 255}, {3.0, 255}};
  for (const Case& c : cases) {
    Frame f(64, 48, 24);
    effect->Apply(&f.format, f.pixels.data(), c.from, c.from, 4.0);
    // Half a second into the one-second fade the opacity is 0.5, and 255 * 0.5 = 127.5, so a
    // difference of one is allowed for rounding. The frame starts out black, which leaves the
    // scaled blue alone.
    EXPECT_NEAR(f.At(10, 10)[0], c.blue, 1) << c.from;
    EXPECT_EQ(f.At(10, 10)[2], 0);
  }
  // No frame or a format it cannot draw on: nothing drawn.
  Frame odd(8, 8, 24);
  // The header now claims 16 bits per pixel, and Apply has to answer 0 instead of the 1 it gives
  // for a drawn frame.
  odd.format.biBitCount = 16;
  EXPECT_EQ(effect->Apply(&odd.format, odd.pixels.data(), 0, 0, 1), 0);
  EXPECT_EQ(effect->Apply(&odd.format, nullptr, 0, 0, 1), 0);
  d->Release();
  effect->Release();
}

// Render threads draw while the UI thread changes the text: every frame
// shows one whole title, never a torn or freed one.
TEST_F(PluginTest, DrawingFromSeveralThreadsWhileTheTextChanges) {
  IZtVideoEffect* effect = Create<IZtVideoEffect>(CLSID_ZtTitlePlugin);
  IDispatch* d = nullptr;
  effect->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  const std::string a = "title=AAAA\nX=10\nY=400\nFONTSIZE=40";
  const std::string b = "title=BBBBBBBB\nX=200\nY=200\nFONTSIZE=80";
  // Draws one text while no other thread is running, which gives the pixels a whole title must
  // have.
  auto reference = [&](const std::string& text) {
    PutParameter(d, text);
    Frame f(160, 120, 32);
    effect->Apply(&f.format, f.pixels.data(), 0, 0, 1);
    return f.pixels;
  };
  const auto ra = reference(a), rb = reference(b);
  // If both texts gave the same picture, the comparison in the threads would prove nothing.
  ASSERT_NE(ra, rb);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, drawn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        Frame f(160, 120, 32);
        effect->Apply(&f.format, f.pixels.data(), 0, 0, 1);
        // The full buffers are compared, so a frame that mixes the two titles equals neither
        // reference and is counted.
        if (f.pixels != ra && f.pixels != rb) ++bad;
        ++drawn;
      }
    });
  // Makes at least 200 changes and goes on until 100 frames are drawn, so that slow render threads
  // still overlap with the changes.
  for (int i = 0; i < 200 || drawn < 100; ++i) PutParameter(d, i % 2 ? a : b);
  stop = true;
  // The threads use the effect without a reference of their own, so they have to end before it is
  // released.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  d->Release();
  effect->Release();
}

TEST_F(PluginTest, TransitionDissolvesAndOverlayKeepsTheHookResult) {
  IZtVideoTransition* t = Create<IZtVideoTransition>(CLSID_ZtTransitionPlugin);
  Frame a(4, 2, 24, 0), b(4, 2, 24, 200), out(4, 2, 24, 7);
  EXPECT_EQ(t->Apply(&a.format, a.pixels.data(), b.pixels.data(), out.pixels.data(), 1.0, 1.0, 4.0), 1);
  // One second of four is a quarter of the way from 0 to 200, which is 50. At four of four the
  // output is the second picture alone. The fill of 7 matches neither result, so it cannot be
  // mistaken for one.
  EXPECT_EQ(out.At(0, 0)[0], 50);
  EXPECT_EQ(t->Apply(&a.format, a.pixels.data(), b.pixels.data(), out.pixels.data(), 4.0, 4.0, 4.0), 1);
  EXPECT_EQ(out.At(3, 1)[2], 200);
  t->Release();

  IZtFrameHook* hook = Create<IZtFrameHook>(CLSID_ZtOverlayPlugin);
  // The value needs more than 32 bits; cut down to 32 it would come back as 1.
  INT_PTR word = static_cast<INT_PTR>(0x7fff00000001LL);
  EXPECT_EQ(hook->ProcessFrame(0.0, nullptr, nullptr, nullptr, nullptr, &word), S_OK);
  EXPECT_EQ(word, static_cast<INT_PTR>(0x7fff00000001LL));
  // The hook accepts null for its other pointers, but not for the result word.
  EXPECT_EQ(hook->ProcessFrame(0.0, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
  hook->Release();
}
