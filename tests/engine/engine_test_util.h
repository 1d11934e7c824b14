// Helpers shared by the engine root's tests.
#pragma once

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <engine/ZtJoblist.h>
#include <engine/ZtTarget.h>

namespace zt_test {

// A fresh, empty folder under the test's scratch area.
inline std::string MakeScratchFolder() { return MakeScratchFolder("engroot"); }

inline void WriteFile(const std::string& path, const std::string& bytes) { WriteBytes(path, bytes); }

// Tests by opening for reading, so a file that exists but cannot be read counts as absent.
inline bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

struct Event {
  std::string job;
  int code;
  std::string text;
  // Records only whether the callback was given a pointer; the value behind it is not kept.
  bool hasExtra;
};

// Collects a joblist's events; optionally answers code 40 with a value.
struct EventSink {
  std::vector<Event> events;
  int answer40 = 1;

  // The user pointer must be an EventSink that outlives the calls. Both strings are copied into
  // the event, so neither may be null.
  static int Callback(void* user, const char* job, int code, const char* text, int* extra) {
    auto* self = static_cast<EventSink*>(user);
    self->events.push_back(Event{job, code, text, extra != nullptr});
    // Code 40 asks a question: it arrives with 1 in the extra value, and the sink overwrites it
    // with its answer. The default of 1 leaves the value as it was.
    if (code == 40 && extra) {
      EXPECT_EQ(1, *extra);
      *extra = self->answer40;
    }
    return 0;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Event& e : events) codes.push_back(e.code);
    return codes;
  }
};

// A target whose render runs a test's function.
class ScriptTarget : public ZtTarget {
 public:
  // The log is borrowed and may be null. Several targets can share one log, which then shows their
  // order by label.
  ScriptTarget(ZtJoblist* joblist, std::function<BOOL(ScriptTarget&)> render,
               std::vector<std::string>* log = nullptr, std::string label = "")
      : ZtTarget(joblist), m_render(std::move(render)), m_log(log), m_label(std::move(label)) {}
  ~ScriptTarget() override {
    if (m_log) m_log->push_back("destroyed " + m_label);
  }
  BOOL Render() override {
    ZtTarget::Render();
    if (m_log) m_log->push_back("render " + m_label);
    // The log entry comes before the script, so lines the script adds follow it. An empty function
    // counts as a successful render.
    m_bRenderResult = m_render ? m_render(*this) : TRUE;
    return m_bRenderResult;
  }

 private:
  std::function<BOOL(ScriptTarget&)> m_render;
  std::vector<std::string>* m_log;
  std::string m_label;
};

}  // namespace zt_test
