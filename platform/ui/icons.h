// The program's icons, drawn rather than loaded: there are no icon files to ship.
//
// Icon resource numbers map to pictures here: the window's icon and the notification-area
// icon are both a compass rose on a sea-blue disc, the second drawn with fewer details so it
// reads at tray size. Unknown numbers give a null icon.
//
// No state; the window thread only (QPixmap needs the application's GUI thread).
#pragma once

#include "platform/types.h"

class QIcon;

namespace platform::ui {

// The resource numbers this file draws.
constexpr UINT ICON_RESOURCE_WINDOW = 138;
constexpr UINT ICON_RESOURCE_TRAY = 217;

// The picture of icon resource nId in the usual sizes; a null icon for an unknown number.
QIcon DrawProgramIcon(UINT nId);

}  // namespace platform::ui
