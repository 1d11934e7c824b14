// The output pins of a splitter: made when its input connects, closed when it
// disconnects. A pin's references count on its filter, and whoever enumerated
// the pins may still hold some when the input disconnects (the graph does
// while it removes a filter), so a closed pin is kept until the filter goes.
#pragma once

#include <vector>

#include <dshow/streams.h>

namespace media {

template <class Pin>
class OutputPins {
 public:
  OutputPins() = default;
  OutputPins(const OutputPins&) = delete;
  OutputPins& operator=(const OutputPins&) = delete;
  ~OutputPins() { DeleteAll(); }

  size_t size() const { return m_open.size(); }
  bool empty() const { return m_open.empty(); }
  Pin* operator[](size_t i) const { return m_open[i]; }
  typename std::vector<Pin*>::const_iterator begin() const { return m_open.begin(); }
  typename std::vector<Pin*>::const_iterator end() const { return m_open.end(); }

  void Add(Pin* pin) { m_open.push_back(pin); }

  // Disconnects every open pin from its peer and sets it aside; the filter's
  // pin list changes when there was any.
  void Close(CBaseFilter* filter) {
    if (m_open.empty()) return;
    for (Pin* p : m_open) {
      if (IPin* peer = p->GetConnected()) {
        peer->Disconnect();
        p->Disconnect();
      }
      m_closed.push_back(p);
    }
    m_open.clear();
    filter->IncrementPinVersion();
  }

  // For the filter's destructor: no reference to any pin is left then.
  void DeleteAll() {
    for (Pin* p : m_open) delete p;
    for (Pin* p : m_closed) delete p;
    m_open.clear();
    m_closed.clear();
  }

 private:
  std::vector<Pin*> m_open;
  std::vector<Pin*> m_closed;
};

}  // namespace media
