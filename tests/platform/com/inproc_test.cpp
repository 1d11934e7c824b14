#include "test_classes.h"

#include <gtest/gtest.h>

#include <testsupport/scratch.h>
#include <testsupport/settings_test.h>

#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include <registry/registry.h>

namespace {

// Each test gets its own settings folder, so registrations start empty.
class InprocServer : public zt_test::SettingsTest {
 protected:
  static bool Loaded() {
    void* h = ::dlopen(ZT_TEST_COMSERVER, RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
  }
};

TEST_F(InprocServer, RegistersItselfAndIsCreatedThroughTheRegistry) {
  ComPtr<ITestWidget> widget;
  EXPECT_EQ(CoCreateInstance(CLSID_ServerWidget, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&widget)),
            REGDB_E_CLASSNOTREG);

  // Registration as the studio does it at start: load, call DllRegisterServer.
  HMODULE module = LoadLibrary(ZT_TEST_COMSERVER);
  ASSERT_NE(module, nullptr);
  auto registerServer = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  FreeLibrary(module);
  EXPECT_FALSE(Loaded());

  HKEY key = nullptr;
  std::string keyName = "CLSID\\" + ZtStringFromGUID(CLSID_ServerWidget) + "\\InprocServer32";
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char path[512];
  DWORD size = sizeof(path), type = 0;
  ASSERT_EQ(RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  char expected[PATH_MAX];
  ASSERT_NE(::realpath(ZT_TEST_COMSERVER, expected), nullptr);
  EXPECT_STREQ(path, expected);

  ASSERT_EQ(CoCreateInstance(CLSID_ServerWidget, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&widget)), S_OK);
  EXPECT_EQ(widget->Add(1, 2), 1003);
  EXPECT_TRUE(Loaded());

  // A class the server does not have: its own answer comes back.
  void* object = nullptr;
  EXPECT_EQ(CoGetClassObject(CLSID_ServerWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IStream, &object), E_NOINTERFACE);

  // Kept loaded while an object lives; unloaded once none does.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(widget->Add(0, 0), 1000);
  widget.Reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());

  // Loaded again on demand; unregistering removes the keys.
  ASSERT_EQ(CoCreateInstance(CLSID_ServerWidget, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&widget)), S_OK);
  widget.Reset();
  ASSERT_EQ(ZtUnregisterInprocServer(CLSID_ServerWidget), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_ServerWidget, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&widget)),
            REGDB_E_CLASSNOTREG);
  CoFreeUnusedLibraries();
}

TEST_F(InprocServer, BrokenRegistrationsFail) {
  std::string missing = home_ + "/missing.so";
  ASSERT_EQ(ZtRegisterInprocServer(CLSID_ServerWidget, "Widget", missing.c_str()), S_OK);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_ServerWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
  // A library without DllGetClassObject.
  ASSERT_EQ(ZtRegisterInprocServer(CLSID_ServerWidget, "Widget", "libm.so.6"), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_ServerWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_ERRORINDLL);
  EXPECT_EQ(object, nullptr);
  // The built-in table wins over the registry.
  RegisterTestClasses();
  ASSERT_EQ(ZtRegisterInprocServer(CLSID_BuiltInWidget, "Widget", missing.c_str()), S_OK);
  ComPtr<ITestWidget> widget;
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltInWidget, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&widget)), S_OK);
}

}  // namespace
