// How the other layers put their filters, devices and file sources into the
// media-graph layer: a filter registered here is created by its CLSID and is
// found by the filter mapper (merit-ranked), a device provider answers the
// system device enumerator for one category, and a source resolver picks the
// source filter that IGraphBuilder::AddSourceFilter creates for a file.
#pragma once

#include <dshow/interfaces.h>

#include <string>
#include <utility>
#include <vector>

// Registers a built-in filter class: creatable by clsid through CoCreateInstance
// and listed by the filter mapper with rf2's merit and pins (copied).
HRESULT DsRegisterBuiltinFilter(REFCLSID clsid, LPCWSTR name, const REGFILTER2* rf2, ZtCreateInstanceFunction create);
// Removes a filter from the mapper (the class stays creatable).
void DsUnregisterFilter(REFCLSID clsid);

// One device of a category: its moniker display name is "@device:" + kind + ":" + id;
// its property bag answers "FriendlyName" and the other properties.
struct DsDeviceInfo {
  std::wstring kind;  // "pnp", "sw" or "cm"
  std::wstring id;
  std::wstring friendlyName;
  CLSID clsid;        // the filter class that binding creates
  std::vector<std::pair<std::wstring, std::wstring>> properties;
  std::vector<std::pair<std::wstring, LONG>> numbers;
  ZtCreateInstanceFunction create;  // creates the device's filter; nullptr: CoCreateInstance(clsid)
  void* context;       // handed to createWithContext when set
  HRESULT (*createWithContext)(void* context, REFIID riid, void** ppv);
};
using DsDeviceProvider = std::vector<DsDeviceInfo> (*)();
void DsRegisterDeviceProvider(REFCLSID category, DsDeviceProvider provider);

// Picks the source filter for a file: S_OK and *clsid to claim it.
using DsSourceResolver = HRESULT (*)(LPCWSTR path, CLSID* clsid);
void DsRegisterSourceResolver(DsSourceResolver resolver);

// Parses "@device:..." display names into device monikers (also reached
// through MkParseDisplayName).
HRESULT DsParseDeviceDisplayName(IBindCtx* pbc, LPCOLESTR name, ULONG* eaten, IMoniker** ppmk);

// Posts the window message that IMediaEventEx::SetNotifyWindow asks for (the
// user-interface layer installs its poster); without one nothing is posted.
using DsWindowPoster = BOOL (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void DsSetWindowPoster(DsWindowPoster poster);

#define AM_MEDIAEVENT_NONOTIFY 0x01
