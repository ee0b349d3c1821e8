// Tab stops in list rows and the up-down stepper.
#include "platform/ui/controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace platform::ui {

namespace {

// Win32's spacing of the stops beyond the set ones, in dialog units.
constexpr int kDefaultStopUnits = 32;
// In pixels, kept free on the left and right of a row. Tab stops are measured from the row's edge
// after this margin.
constexpr int kTextMargin = 3;

}  // namespace

// Worked example with an average character width of 8 and stops {40, 100}: stop 0 is 40 * 8 / 4 =
// 80 pixels, and stop 2, the first beyond the set ones, is (100 + 32) * 8 / 4 = 264. With no stops
// set, stop 0 is at 32 units, 64 pixels.
int TabStopDelegate::StopOffset(const QFontMetrics& metrics, size_t n) const {
    // At least 1, so that the offsets beyond the set stops keep growing with n; the search loop in
    // paint() ends only because they do.
    const int nUnit = std::max(1, metrics.averageCharWidth());  // four dialog units
    int nUnits = 0;
    if (n < m_stops.size()) {
        nUnits = m_stops[n];
    } else {
        const int nLast = m_stops.empty() ? 0 : m_stops.back();
        nUnits = nLast + kDefaultStopUnits * static_cast<int>(n + 1 - m_stops.size());
    }
    // Multiplies before dividing to keep the fraction: 10 units at width 7 give 17 pixels, where 7
    // / 4 taken first would give 10.
    return nUnits * nUnit / 4;
}

void TabStopDelegate::paint(QPainter* pPainter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QString text = background.text;
    // The style draws the row's background and selection with an empty text; the parts are drawn
    // below, so the text does not appear twice.
    background.text.clear();
    const QWidget* pWidget = option.widget;
    QStyle* pStyle = pWidget != nullptr ? pWidget->style() : QApplication::style();
    pStyle->drawControl(QStyle::CE_ItemViewItem, &background, pPainter, pWidget);

    pPainter->save();
    pPainter->setPen(option.palette.color(
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics metrics(option.font);
    const QStringList parts = text.split(QLatin1Char('\t'));
    const QRect row = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    int nLeft = row.left();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            // The first stop to the right of what was drawn so far.
            size_t n = 0;
            // A text that ends exactly on a stop moves on to the next one. With stops at 80 and
            // 200 pixels, a first part ending at 90 puts the second at 200.
            while (row.left() + StopOffset(metrics, n) <= nLeft) {
                ++n;
            }
            nLeft = row.left() + StopOffset(metrics, n);
        }
        // A stop beyond the right edge would make the width negative, hence the 0.
        const QRect cell(nLeft, row.top(), std::max(0, row.right() - nLeft), row.height());
        pPainter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, parts[i]);
        nLeft += metrics.horizontalAdvance(parts[i]);
    }
    pPainter->restore();
}

UpDownControl::UpDownControl(QLineEdit* pBuddy, std::function<void()> onBuddyChanged,
                             QWidget* pParent)
    : QWidget(pParent), m_pBuddy(pBuddy), m_onBuddyChanged(std::move(onBuddyChanged)) {
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    const struct {
        Qt::ArrowType arrow;
        int nDelta;
        const char* pszName;
    } kArrows[] = {{Qt::UpArrow, 1, "up"}, {Qt::DownArrow, -1, "down"}};
    for (const auto& arrow : kArrows) {
        auto* pButton = new QToolButton(this);
        pButton->setArrowType(arrow.arrow);
        // Holding an arrow down keeps sending clicked, so the number keeps stepping.
        pButton->setAutoRepeat(true);
        pButton->setObjectName(QString::fromLatin1(arrow.pszName));
        pButton->setFixedSize(18, 12);
        // Captured by value, since kArrows is gone by the time a button is clicked.
        const int nDelta = arrow.nDelta;
        QObject::connect(pButton, &QToolButton::clicked, this, [this, nDelta]() { Step(nDelta); });
        pLayout->addWidget(pButton);
    }
    if (m_pBuddy != nullptr) {
        m_pBuddy->installEventFilter(this);
    }
}

bool UpDownControl::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_pBuddy && pEvent->type() == QEvent::KeyPress) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_Up || nKey == Qt::Key_Down) {
            Step(nKey == Qt::Key_Up ? 1 : -1);
            // The key is used up here and does not reach the edit.
            return true;
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

// The bounds may come in either order: (10, 1) becomes 1 to 10. std::clamp in Step() needs the
// lower one first. The edit's present text is left alone.
void UpDownControl::SetRange(int nLower, int nUpper) {
    m_nLower = std::min(nLower, nUpper);
    m_nUpper = std::max(nLower, nUpper);
}

// In a range of 0 to 100, "7" steps up to "8", "100" stays without a callback, and a typed "150"
// becomes "100" in either direction. An empty or non-numeric text becomes the lower bound.
void UpDownControl::Step(int nDelta) {
    if (m_pBuddy == nullptr || !isEnabled()) {
        return;
    }
    bool bNumber = false;
    const qlonglong nNow = m_pBuddy->text().trimmed().toLongLong(&bNumber);
    qlonglong nNext = bNumber ? nNow + nDelta : m_nLower;
    nNext = std::clamp<qlonglong>(nNext, m_nLower, m_nUpper);
    const QString text = QString::number(nNext);
    // Compared with the untrimmed text, so " 100 " becoming "100" counts as a change. setText()
    // does not send textEdited, which is why the callback is called by hand.
    if (text != m_pBuddy->text()) {
        m_pBuddy->setText(text);
        if (m_onBuddyChanged) {
            m_onBuddyChanged();
        }
    }
}

}  // namespace platform::ui
