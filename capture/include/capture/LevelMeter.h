// A level meter: a bar over a colour ramp whose length follows the loudest of
// the values it was last given. Values may come from any thread; the meter
// keeps them under its own lock and repaints on the user-interface thread.
#pragma once

#include <win/types.h>

#include <QImage>
#include <QWidget>

#include <mutex>
#include <vector>

class CLevelMeterWnd : public QWidget {
  Q_OBJECT
 public:
  explicit CLevelMeterWnd(QWidget* parent = nullptr);

  // Both are safe from any thread.
  void SetRange(double low, double high);
  void SetValues(int count, const double* values);

  // The meter picture from the resources; false when there is none.
  bool LoadBackground(UINT bitmapId);

  // The bar's right end in pixels for the current values.
  int BarEnd() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  mutable std::mutex m_mutex;
  std::vector<double> m_values;
  double m_rangeLow = 0;
  double m_rangeHigh = 10;
  QImage m_background;
  bool m_loaded = false;
};
