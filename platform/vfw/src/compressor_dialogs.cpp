#include "compressor_dialogs.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

extern "C" {
#include <libavcodec/avcodec.h>
}

void ZtShowCompressorDialog(HWND parent, const ZtCompressorInfo& info, bool about) {
  // The encoders take no settings beyond quality and key-frame interval,
  // which the export settings set: the box says which of them this one takes.
  const QString name = QString::fromWCharArray(info.friendlyName);
  const AVCodec* codec = avcodec_find_encoder_by_name(info.encoder);
  QString text = name + "\n" + QString("Encoder: %1").arg(codec != nullptr && codec->long_name ? codec->long_name : info.encoder);
  if (!about) {
    text += "\n\n";
    text += info.hasQuality ? "Quality: set by the quality slider.\n" : "Quality: fixed.\n";
    text += info.hasKeyFrames ? "Key frames: every n-th frame, as set in the settings." : "Key frames: every frame.";
  }
  QMessageBox box(QMessageBox::Information, name + (about ? " - About" : " - Settings"), text, QMessageBox::Ok,
                  static_cast<QWidget*>(parent));
  box.exec();
}
