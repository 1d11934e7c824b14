/*
 * Checks the video and audio compressor categories as seen through the system device enumerator,
 * and the byte block that stores a compressor's settings. The expected entries depend on which
 * encoders the installed ffmpeg lists, so the test adapts to the machine. Registration has to come
 * before enumeration. The state test saves settings, loads them back, and then offers blocks that
 * must be refused.
 */
#include <vfw/compressors.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <com/com.h>
#include <dshow/dshow.h>
#include <testsupport/process.h>

namespace {

// Whether the ffmpeg program lists the encoder.
bool FfmpegHasEncoder(const char* name) {
  // Static, so ffmpeg is run once and later calls search the same listing.
  static const std::string listing = zt_test::RunProgram({"ffmpeg", "-hide_banner", "-encoders"}).out;
  // The blanks on both sides demand a whole word: "mp2" must not match inside a longer encoder
  // name such as "mp2fixed".
  return listing.find(std::string(" ") + name + " ") != std::string::npos;
}

struct Listed {
  std::wstring displayName;
  std::wstring friendlyName;
};

// Walks the category and collects, for each moniker, its display name and the FriendlyName from
// its property bag, in the order the enumerator gives them.
std::vector<Listed> Enumerate(REFCLSID category) {
  std::vector<Listed> out;
  ComPtr<ICreateDevEnum> de;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(de.GetAddressOf())));
  ComPtr<IEnumMoniker> e;
  EXPECT_EQ(S_OK, de->CreateClassEnumerator(category, e.GetAddressOf(), 0));
  // Without an enumerator there is nothing to walk, and using it would dereference null.
  if (!e) return out;
  ComPtr<IMoniker> mk;
  // ReleaseAndGetAddressOf drops the previous moniker before the next one is stored; otherwise
  // each round would leak one.
  while (e->Next(1, mk.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    Listed l;
    LPOLESTR name = nullptr;
    EXPECT_EQ(S_OK, mk->GetDisplayName(nullptr, nullptr, &name));
    l.displayName = name;
    // The name was allocated for the caller by the task allocator, so it is copied first and then
    // freed here.
    CoTaskMemFree(name);
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(S_OK, mk->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                      reinterpret_cast<void**>(bag.GetAddressOf())));
    VARIANT v{};
    EXPECT_EQ(S_OK, bag->Read(L"FriendlyName", &v, nullptr));
    l.friendlyName = v.bstrVal;
    // The caller owns the string in the variant as well and frees it after the copy.
    SysFreeString(v.bstrVal);
    out.push_back(l);
  }
  return out;
}

TEST(Compressors, EnumeratorListsTheAviEncodersUnderStableMonikers) {
  ZtRegisterCompressorCategories();
  ZtRegisterCompressorCategories();  // a second call adds nothing
  // A display name is the category's class id, a backslash and the entry's own key. For video that
  // key is the four-character code, so "DIB " keeps its trailing blank.
  const std::wstring v = L"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\";
  const std::wstring a = L"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\";
  struct Case {
    const char* encoder;
    Listed listed;
  };
  // The order matters: results are compared index by index, with unavailable encoders left out.
  const Case video[] = {
      {"mjpeg", {v + L"MJPG", L"Motion JPEG"}},      {"dvvideo", {v + L"dvsd", L"DV Video"}},
      {"mpeg4", {v + L"FMP4", L"MPEG-4 Part 2"}},    {"ffv1", {v + L"FFV1", L"FFV1 Lossless"}},
      {"huffyuv", {v + L"HFYU", L"HuffYUV Lossless"}}, {"rawvideo", {v + L"DIB ", L"Uncompressed"}},
  };
  const Case audio[] = {
      // The decimal format tag followed directly by the friendly name.
      {"pcm_s16le", {a + L"1PCM", L"PCM"}},        {"libmp3lame", {a + L"85MPEG Layer-3", L"MPEG Layer-3"}},
      {"mp2", {a + L"80MPEG Layer-2", L"MPEG Layer-2"}},     {"pcm_alaw", {a + L"6CCITT A-Law", L"CCITT A-Law"}},
      {"pcm_mulaw", {a + L"7CCITT u-Law", L"CCITT u-Law"}}, {"adpcm_ima_wav", {a + L"17IMA ADPCM", L"IMA ADPCM"}},
  };
  struct Category {
    const CLSID* clsid;
    const Case* cases;
    size_t count;
  } categories[] = {{&CLSID_VideoCompressorCategory, video, std::size(video)},
                    {&CLSID_AudioCompressorCategory, audio, std::size(audio)}};
  for (const Category& c : categories) {
    std::vector<Listed> want;
    for (size_t i = 0; i < c.count; ++i)
      if (FfmpegHasEncoder(c.cases[i].encoder)) want.push_back(c.cases[i].listed);
    // Enumerated twice to show that the names do not change between calls, as a stored name must
    // find its compressor again.
    const std::vector<Listed> first = Enumerate(*c.clsid), second = Enumerate(*c.clsid);
    // The sizes must agree before the loop below indexes the lists together.
    ASSERT_EQ(first.size(), want.size());
    ASSERT_EQ(second.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(first[i].displayName, want[i].displayName);
      EXPECT_EQ(first[i].friendlyName, want[i].friendlyName);
      EXPECT_EQ(second[i].displayName, first[i].displayName);
    }
  }
  // A display name parses back into the same compressor.
  ComPtr<IBindCtx> bc;
  CreateBindCtx(0, bc.GetAddressOf());
  ULONG eaten = 0;
  ComPtr<IMoniker> parsed;
  // Goes the other way, from stored text to moniker, and identifies the result by its friendly
  // name.
  ASSERT_EQ(S_OK, MkParseDisplayName(bc.Get(), (v + L"MJPG").c_str(), &eaten, parsed.GetAddressOf()));
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(S_OK, parsed->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                        reinterpret_cast<void**>(bag.GetAddressOf())));
  VARIANT name{};
  ASSERT_EQ(S_OK, bag->Read(L"FriendlyName", &name, nullptr));
  EXPECT_STREQ(name.bstrVal, L"Motion JPEG");
  SysFreeString(name.bstrVal);
}

TEST(Compressors, StateBlockRoundTripsAndRefusesOthers) {
  // The quality values include both ends of the accepted range: ICQUALITY_DEFAULT is -1 and
  // ICQUALITY_HIGH is 10000. That is why -2 and 10001 are refused further down.
  const ZtCompressorSettings cases[] = {
      {0x47504A4D /* MJPG */, 7500, 0},
      {0x34504D46 /* FMP4 */, ICQUALITY_DEFAULT, 12},
      {0x31564646 /* FFV1 */, ICQUALITY_HIGH, 1},
  };
  for (const ZtCompressorSettings& s : cases) {
    const std::vector<BYTE> block = ZtSaveCompressorState(s);
    ZtCompressorSettings back;
    ASSERT_TRUE(ZtLoadCompressorState(block.data(), block.size(), &back));
    EXPECT_EQ(back.fccHandler, s.fccHandler);
    EXPECT_EQ(back.quality, s.quality);
    EXPECT_EQ(back.keyFrameRate, s.keyFrameRate);
  }
  const std::vector<BYTE> good = ZtSaveCompressorState(cases[0]);
  // Returns a copy of the good block with one byte replaced, so each refusal has a single cause.
  auto changed = [&](size_t at, BYTE value) {
    std::vector<BYTE> b = good;
    b[at] = value;
    return b;
  };
  std::vector<BYTE> longer = good;
  longer.push_back(0);
  // One byte less and one byte more are both refused, so the length must match exactly. The last
  // three blocks come from the save function itself, which shows that the values are checked on
  // loading.
  const std::vector<BYTE> refused[] = {
      {},
      std::vector<BYTE>(good.begin(), good.end() - 1),
      longer,
      changed(0, 'X'),                                       // not our mark
      changed(4, 2),                                         // a later version
      ZtSaveCompressorState({0x34363248 /* H264 */, 5000, 0}),  // not a listed compressor
      ZtSaveCompressorState({0x47504A4D, 10001, 0}),            // quality out of range
      ZtSaveCompressorState({0x47504A4D, -2, 0}),
  };
  for (const std::vector<BYTE>& b : refused) {
    // Preset to recognisable values, so that a write by a refused load would show.
    ZtCompressorSettings s{0x1234, 77, 5};
    EXPECT_FALSE(ZtLoadCompressorState(b.data(), b.size(), &s));
    EXPECT_EQ(s.fccHandler, 0x1234u) << "a refused block leaves the settings alone";
  }
}

}  // namespace
