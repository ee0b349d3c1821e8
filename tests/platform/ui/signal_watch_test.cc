// SignalWatch: SIGTERM and SIGINT reach the window loop once, and the old handlers return.
#include "platform/ui/signal_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/ui/ui_automation.h"
#include "tests/support/offscreen_application.h"

namespace {

namespace automation = platform::ui::automation;

TEST(SignalWatchTest, TheFirstSignalIsCalledBackOnTheLoopOnce) {
    for (int signal : {SIGTERM, SIGINT}) {
        int nCalls = 0;
        {
            platform::ui::SignalWatch watch([&]() { ++nCalls; });
            raise(signal);
            EXPECT_EQ(0, nCalls);  // not inside the handler: on the loop
            EXPECT_TRUE(automation::ProcessEvents(5000, [&]() { return nCalls > 0; }));
            // A second signal would now end the process at once.
            struct sigaction current = {};
            sigaction(signal, nullptr, &current);
            EXPECT_EQ(SIG_DFL, current.sa_handler);
        }
        EXPECT_EQ(1, nCalls) << signal;
    }
}

TEST(SignalWatchTest, TheHandlersThatWereThereComeBack) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    sigaction(SIGTERM, &ignore, &previous);
    {
        platform::ui::SignalWatch watch([]() {});
        struct sigaction current = {};
        sigaction(SIGTERM, nullptr, &current);
        EXPECT_NE(SIG_IGN, current.sa_handler);
    }
    struct sigaction after = {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(SIG_IGN, after.sa_handler);
    sigaction(SIGTERM, &previous, nullptr);
}

}  // namespace
