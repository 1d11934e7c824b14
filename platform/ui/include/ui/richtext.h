// A small reader of rich text (RTF) for the help documents: plain text, bold,
// italic, underline, colour, font size and paragraphs. Everything else is
// skipped; broken input never crashes, it only ends the text early.
#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// Replaces the document's content. False when the data is not rich text (the
// document is then left empty).
bool ZtReadRtf(const QByteArray& rtf, QTextDocument* doc);
bool ZtReadRtfFile(const QString& path, QTextDocument* doc);
