// The compass-rose icons.
#include "platform/ui/icons.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <cmath>

namespace platform::ui {

namespace {

// Paints the icon pictures at run time. DrawProgramIcon chooses the sizes and the level of detail,
// DrawRose paints one square pixmap, and DrawPoint adds one kite of the rose to it. Painting runs
// from back to front, so the disc, the diagonal points, the main points and the hub must keep that
// order. Lengths scale with the pixmap size.
const QColor kSea(24, 78, 119);
const QColor kRim(232, 221, 190);
const QColor kNorth(196, 52, 44);
const QColor kPoint(245, 240, 225);
const QColor kShade(170, 160, 135);

// One point of the rose: a kite from the centre out to radius at angle (degrees, 0 = north),
// split along its axis into a light and a shaded half.
void DrawPoint(QPainter& painter, QPointF centre, double radius, double width, double angle,
               const QColor& light, const QColor& dark) {
    // Screen y grows downwards, so taking off 90 degrees makes 0 point up: angle 0 gives a sine of
    // -1 and a tip at centre.y() - radius, and angle 90 puts the tip to the right.
    const double a = (angle - 90.0) * M_PI / 180.0;
    const QPointF tip(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
    const QPointF left(centre.x() + width * std::cos(a - M_PI / 2),
                       centre.y() + width * std::sin(a - M_PI / 2));
    const QPointF right(centre.x() + width * std::cos(a + M_PI / 2),
                        centre.y() + width * std::sin(a + M_PI / 2));
    painter.setBrush(light);
    painter.drawPolygon(QPolygonF({centre, left, tip}));
    painter.setBrush(dark);
    painter.drawPolygon(QPolygonF({centre, tip, right}));
}

QPixmap DrawRose(int size, bool bDetailed) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size / 2.0, size / 2.0);
    // The pen straddles the circle, so the radius stops one pixel short of the edge: at size 48 it
    // is 23, the pen is 2 wide, and its outer half ends at 24.
    const double r = size / 2.0 - 1.0;

    painter.setPen(QPen(kRim, std::max(1.0, size / 24.0)));
    painter.setBrush(kSea);
    painter.drawEllipse(centre, r, r);
    // Without this the kites and the hub would be outlined with the rim's pen.
    painter.setPen(Qt::NoPen);

    if (bDetailed) {
        for (double angle = 45.0; angle < 360.0; angle += 90.0) {
            DrawPoint(painter, centre, r * 0.55, r * 0.12, angle, kShade, kRim);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const double angle = 90.0 * i;
        DrawPoint(painter, centre, r * 0.88, r * 0.2, angle, i == 0 ? kNorth : kPoint,
                  i == 0 ? kNorth.darker(130) : kShade);
    }
    painter.setBrush(kRim);
    painter.drawEllipse(centre, r * 0.08, r * 0.08);
    return pixmap;
}

}  // namespace

QIcon DrawProgramIcon(UINT nId) {
    if (nId != ICON_RESOURCE_WINDOW && nId != ICON_RESOURCE_TRAY) {
        return QIcon();
    }
    const bool bDetailed = nId == ICON_RESOURCE_WINDOW;
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64}) {
        // Sizes 16 and 22 leave out the diagonal points even for the window icon.
        icon.addPixmap(DrawRose(size, bDetailed && size >= 32));
    }
    return icon;
}

}  // namespace platform::ui
