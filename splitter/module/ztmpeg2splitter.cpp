// The in-process server module: the class factories of the splitter filter
// and its property page, and their registration.
#include <splitter/Mpeg2Splitter.h>
#include <splitter/SplitterPropertyPage.h>

CFactoryTemplate g_Templates[] = {
    {L"ztmpeg2splitter", &CLSID_Mpeg2Splitter, CMpeg2SplitterFilter::CreateInstance, nullptr, &g_Mpeg2SplitterSetup},
    {L"Spitter Property", &CLSID_SplitterPropertyPage, CSplitterPropertyPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

#define ZT_EXPORT extern "C" __attribute__((visibility("default")))

ZT_EXPORT HRESULT DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }
ZT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return AMovieDllGetClassObject(clsid, iid, object);
}
ZT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
ZT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
