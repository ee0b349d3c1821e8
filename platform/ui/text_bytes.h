// How the program's texts (bytes, as the registry stores them) cross into Qt's texts and back.
//
// Bytes that are valid UTF-8 are shown as what they encode; any other bytes are shown one
// character per byte (Latin-1), so that nothing is ever replaced by U+FFFD. A widget that
// shows a text remembers the bytes it was given and the text it showed: as long as the person
// has not changed the text, the widget gives back exactly those bytes. A changed text goes
// back as UTF-8.
//
// Texts of many lines are shown with plain line breaks; a text that came with CR LF goes back
// with CR LF.
//
// No state beyond the properties kept on each widget. Threads: the window thread only.
#pragma once

#include <QByteArray>
#include <QString>

class QObject;

namespace platform::ui {

// The text that shows bytes.
QString ShowBytes(const QByteArray& bytes);
QString ShowBytes(const char* psz);

// The bytes of a text the person typed (UTF-8).
QByteArray TypedBytes(const QString& text);

// For multi-line texts: the text as shown (line breaks as LF only).
QString ShowLines(const QByteArray& bytes);

// Remembers on pWidget what it was given and what it shows.
void RememberBytes(QObject* pWidget, const QByteArray& bytes, const QString& shown);
// The bytes of what pWidget shows now (shownNow): the remembered bytes while unchanged.
QByteArray RecallBytes(const QObject* pWidget, const QString& shownNow);

}  // namespace platform::ui
