// Job events and the weighted progress model.
#include <engine/ZtJoblist.h>

#include <cstdio>
#include <string>

#include <engine/ZtEngine.h>
#include <engine/ZtResource.h>

#include "ZtEngineStrings.h"

#include <win/windows.h>

namespace {

std::string FormatV(const char* pszFormat, va_list args) {
  if (!pszFormat) return std::string();
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, pszFormat, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), pszFormat, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Texts of the engine resources are read into a buffer of this size,
// terminator included.
constexpr int kTextBuffer = 255;

}  // namespace

void ZtJoblist::Raise(int nCode, const char* pszText, int* pExtra) {
  if (!m_pCallback) return;
  m_pCallback(m_pUserData, m_strName.c_str(), nCode, pszText ? pszText : "", pExtra);
}

void ZtJoblist::SendText(int nCode, const char* pszFormat, va_list args) {
  if (!m_pCallback) return;
  const std::string text = FormatV(pszFormat, args);
  Raise(nCode + (m_bRunning ? ZtEventRunningOffset : 0), text.c_str(), nullptr);
}

void ZtJoblist::SendTextId(int nCode, UINT nId, va_list args) {
  if (!m_pCallback || !g_ZteeResourceModule) return;
  // The callers pass the arguments of the engine's own text of the id. A
  // replacement text is a format for them only when its conversions are the
  // same; otherwise the engine's own text serves, and without one the text is
  // sent as it stands.
  const std::string text = LoadText(nId);
  const char* pszOwn = ZtBuiltinEngineString(nId);
  std::string conversions;
  if (pszOwn && !ZtFormatConversions(pszOwn, &conversions)) pszOwn = nullptr;
  if (ZtFormatMatches(text.c_str(), conversions.c_str())) {
    SendText(nCode, text.c_str(), args);
  } else if (pszOwn) {
    SendText(nCode, pszOwn, args);
  } else {
    Raise(nCode + (m_bRunning ? ZtEventRunningOffset : 0), text.c_str(), nullptr);
  }
}

void ZtJoblist::Log(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  SendText(ZtEventLog, pszFormat, args);
  va_end(args);
}

void ZtJoblist::Notice(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  SendText(ZtEventNotice, pszFormat, args);
  va_end(args);
}

void ZtJoblist::NoticeId(UINT nId, ...) {
  va_list args;
  va_start(args, nId);
  SendTextId(ZtEventNotice, nId, args);
  va_end(args);
}

void ZtJoblist::Error(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  SendText(ZtEventError, pszFormat, args);
  va_end(args);
}

void ZtJoblist::ErrorId(UINT nId, ...) {
  va_list args;
  va_start(args, nId);
  SendTextId(ZtEventError, nId, args);
  va_end(args);
}

void ZtJoblist::ErrorLastError() {
  if (!m_pCallback) return;
  LPSTR pszText = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, GetLastError(), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                 reinterpret_cast<LPSTR>(&pszText), 0, nullptr);
  Raise(ZtEventError + (m_bRunning ? ZtEventRunningOffset : 0), pszText ? pszText : "", nullptr);
  if (pszText) LocalFree(pszText);
}

void ZtJoblist::SendEvent(int nCode, int nValue) {
  if (!m_pCallback) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", nValue);
  Raise(nCode, text, nullptr);
}

void ZtJoblist::SendRenderState(void* pGraph) {
  if (!m_pCallback) return;
  char text[32];
  std::snprintf(text, sizeof text, "%llu",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pGraph)));
  Raise(ZtEventRenderState, text, static_cast<int*>(pGraph));
}

std::string ZtJoblist::LoadText(UINT nId) {
  char buffer[kTextBuffer];
  ZtLoadString(g_ZteeResourceModule, nId, buffer, kTextBuffer);
  return buffer;
}

// ---------------------------------------------------------------------------
// Progress

namespace {

// Moves a range on to the next weight: it starts where the previous range
// ended; an index past the weights gives 100..100. Weights that are all 0
// count as equal.
void AdvanceRange(const std::vector<UINT>& weights, int nIndex, double& dStart, double& dEnd) {
  if (nIndex >= 0 && static_cast<std::size_t>(nIndex) < weights.size()) {
    double dSum = 0.0;
    for (UINT w : weights) dSum += w;
    const double dWeight = dSum > 0.0 ? weights[static_cast<std::size_t>(nIndex)] : 1.0;
    if (dSum <= 0.0) dSum = static_cast<double>(weights.size());
    dStart = dEnd;
    dEnd = dEnd + dWeight * 100.0 / dSum;
  } else {
    dStart = dEnd = 100.0;
  }
}

}  // namespace

void ZtJoblist::SetTickSource(ZtTickProc pTick, void* pContext) {
  m_pTick = pTick;
  m_pTickContext = pContext;
}

DWORD ZtJoblist::Now() { return m_pTick ? m_pTick(m_pTickContext) : GetTickCount(); }

void ZtJoblist::ResetJobs(const std::vector<UINT>* pWeights) {
  if (pWeights) {
    m_jobWeights = *pWeights;
    m_dJobStart = m_dJobEnd = 0.0;
  } else {
    m_jobWeights.clear();
    m_dJobStart = 0.0;
    m_dJobEnd = 100.0;
  }
}

void ZtJoblist::NextJob(int nIndex) { AdvanceRange(m_jobWeights, nIndex, m_dJobStart, m_dJobEnd); }

void ZtJoblist::BeginStages(const std::vector<UINT>& weights) {
  m_stageWeights = weights;
  m_dStageStart = m_dStageEnd = 0.0;
  m_nSteps = 1;
  m_dLastProgress = -1.0;
  m_dwLastReport = Now();
}

void ZtJoblist::BeginEqualStages(int nCount) {
  BeginStages(std::vector<UINT>(nCount > 0 ? static_cast<std::size_t>(nCount) : 0, 100));
}

void ZtJoblist::NextStage(int nIndex, int nSteps) {
  AdvanceRange(m_stageWeights, nIndex, m_dStageStart, m_dStageEnd);
  m_nSteps = nSteps;
  m_dStepStart = m_dStageStart;
  m_dStepEnd = m_dStageEnd;
  // Where a new stage starts is told whatever the time since the last
  // report: a stage that ends within the throttle's time still moves the
  // bar. The 0 of the very start is not worth telling.
  if (!m_pCallback) return;
  const double o = ScaleProgress(0.0);
  if (o > 0.0) TellProgress(o, Now());
  else ReportProgress(0.0);
}

void ZtJoblist::NextStep(int nIndex) {
  const double dSpan = m_dStageEnd - m_dStageStart;
  const double n = m_nSteps;
  m_dStepStart = m_dStageStart + nIndex * dSpan / n;
  m_dStepEnd = m_dStageStart + (nIndex + 1) * dSpan / n;
  ReportProgress(0.0);
}

double ZtJoblist::ScaleProgress(double dPercent) {
  if (dPercent > 100.0) dPercent = 100.0;
  if (dPercent < 0.0) return dPercent;
  double v = m_dStepStart + dPercent * (m_dStepEnd - m_dStepStart) * 0.01;
  if (v < 0.0) v = 0.0;
  if (v > 100.0) v = 100.0;
  const double o = m_dJobStart + v * (m_dJobEnd - m_dJobStart) * 0.01;
  return o > m_dLastProgress ? o : -1.0;
}

void ZtJoblist::ReportProgress(double dPercent) {
  if (!m_pCallback) return;
  const double o = ScaleProgress(dPercent);
  if (o < 0.0) return;
  const DWORD now = Now();
  // The end of the job is always told. A value held back is not counted as
  // told: the next report after the throttle's time goes out.
  if (now - m_dwLastReport < 200 && o < 100.0) return;
  TellProgress(o, now);
}

void ZtJoblist::TellProgress(double o, DWORD now) {
  m_dLastProgress = o;
  m_dwLastReport = now;
  char text[64];
  std::snprintf(text, sizeof text, "%f", o);
  Raise(ZtEventProgress, text, nullptr);
}
