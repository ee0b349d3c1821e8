// Texts between bytes and Qt.
#include "platform/ui/text_bytes.h"

#include <QObject>
#include <QStringDecoder>
#include <QVariant>

namespace platform::ui {

namespace {

// Converts between stored bytes and Qt texts, and keeps on each widget, under these two property
// names, the bytes it was given and the text it showed. RecallBytes compares the current text with
// the remembered one to choose between the original bytes and a fresh encoding.
constexpr char kBytesProperty[] = "portolanBytes";
constexpr char kShownProperty[] = "portolanShown";

bool IsUtf8(const QByteArray& bytes, QString* pText) {
    // Stateless makes a sequence cut off at the end an error, instead of holding it back for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return false;
    }
    *pText = std::move(text);
    return true;
}

}  // namespace

QString ShowBytes(const QByteArray& bytes) {
    QString text;
    if (IsUtf8(bytes, &text)) {
        return text;
    }
    // The lone byte E9 is not valid UTF-8 and shows as é; once the text is edited, that é goes
    // back as C3 A9.
    return QString::fromLatin1(bytes);
}

QString ShowBytes(const char* psz) {
    return ShowBytes(QByteArray(psz != nullptr ? psz : ""));
}

QByteArray TypedBytes(const QString& text) {
    return text.toUtf8();
}

QString ShowLines(const QByteArray& bytes) {
    QString text = ShowBytes(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

void RememberBytes(QObject* pWidget, const QByteArray& bytes, const QString& shown) {
    pWidget->setProperty(kBytesProperty, bytes);
    pWidget->setProperty(kShownProperty, shown);
}

QByteArray RecallBytes(const QObject* pWidget, const QString& shownNow) {
    const QVariant bytes = pWidget->property(kBytesProperty);
    if (!bytes.isValid()) {
        return TypedBytes(shownNow);
    }
    const QByteArray original = bytes.toByteArray();
    if (pWidget->property(kShownProperty).toString() == shownNow) {
        return original;
    }
    QString text = shownNow;
    // One CR LF in the original is enough to turn every line break of the edited text into CR LF.
    if (original.contains("\r\n")) {
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    }
    return TypedBytes(text);
}

}  // namespace platform::ui
