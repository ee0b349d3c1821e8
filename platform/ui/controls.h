// The Qt widgets of the controls that Qt has no exact match for, used by QtDialogWindow
// (platform/ui/dialog_window).
//
// TabStopDelegate draws a list row cut at its tabs, each part at the next tab stop (in dialog
// units: a quarter of the font's average character width, a stop every 32 units beyond the
// set ones). UpDownControl is a stepper beside an edit (its buddy): its arrows, and the Up and
// Down keys in the edit, step the edit's number by one within its own range and never looks at what
// the range of the field is, so the edit still takes any number typed into it (the dialog's
// exchange checks it). A step that changes the text calls the buddy's change callback, as typing
// does.
//
// Ownership: Qt's parent-child ownership. Threads: the window thread only.
#pragma once

#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <vector>

class QLineEdit;

namespace platform::ui {

class TabStopDelegate final : public QStyledItemDelegate {
  public:
    explicit TabStopDelegate(QObject* pParent) : QStyledItemDelegate(pParent) {}
    void SetStops(std::vector<int> stops) { m_stops = std::move(stops); }
    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    // The x offset in pixels of tab stop n (0-based) for the font.
    int StopOffset(const QFontMetrics& metrics, size_t n) const;
    std::vector<int> m_stops;
};

class UpDownControl final : public QWidget {
  public:
    UpDownControl(QLineEdit* pBuddy, std::function<void()> onBuddyChanged, QWidget* pParent);
    void SetRange(int nLower, int nUpper);
    // One step up (+1) or down (-1), as the arrows do.
    void Step(int nDelta);

  protected:
    // The Up and Down keys in the buddy.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

  private:
    QLineEdit* m_pBuddy;
    std::function<void()> m_onBuddyChanged;
    int m_nLower = 0;
    int m_nUpper = 100;
};

}  // namespace platform::ui
