// HeadlessParent: the headless window system and a parent window to open a dialog or sheet
// from, for the admin tests whose fixture is another one (the HTTP test server's) or that run
// a dialog without a sheet around it; and MarkFilledByHand for the tables such tests fill.
#pragma once

#include <memory>

#include "tests/support/headless_windows.h"

namespace admin_test {

struct HeadlessParent {
    HeadlessParent() {
        static const platform::ui::DialogItem kItems[] = {
            {platform::ui::ItemKind::Text, 0, "parent"}};
        static const platform::ui::DialogTemplate kTemplate = {1, "Parent", kItems, 1};
        pParent = windows.CreateDialogWindow(kTemplate, &events, nullptr);
    }

    class NoEvents : public platform::ui::WindowEvents {};
    test_support::HeadlessWindowSystem windows;
    NoEvents events;
    std::unique_ptr<platform::ui::Window> pParent;
};

// Marks tables the test filled by hand as loaded after every save so far: a table bound to no
// key reloads (empty) when an earlier test in this process left the change counter raised.
template <class... Tables>
void MarkFilledByHand(Tables&... tables) {
    ((tables.m_dwLoadTick = ~0ULL), ...);
}

}  // namespace admin_test
