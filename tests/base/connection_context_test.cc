/*
 * Checks that marks on held objects belong to the current connection context, which is the
 * thread's own unless a binding puts another in its place for a scope.
 */
#include "base/connection_context.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ConnectionContextTest, MarksNestAndEndInReverseOrder) {
    int a = 0;
    int b = 0;
    core::ConnectionContext& context = core::ConnectionContext::Current();
    {
        core::ConnectionContext::HeldMark first(&a);
        {
            core::ConnectionContext::HeldMark second(&b);
            EXPECT_TRUE(context.IsHeld(&a));
            EXPECT_TRUE(context.IsHeld(&b));
        }
        EXPECT_TRUE(context.IsHeld(&a));
        EXPECT_FALSE(context.IsHeld(&b));
    }
    EXPECT_FALSE(context.IsHeld(&a));
}

TEST(ConnectionContextTest, EachConnectionAndEachThreadHasItsOwn) {
    int object = 0;
    core::ConnectionContext connection;
    // Taken before the binding, after which Current() answers with connection instead.
    core::ConnectionContext* pThreadOwn = &core::ConnectionContext::Current();
    {
        core::ConnectionContextBinding binding(&connection);
        EXPECT_EQ(&core::ConnectionContext::Current(), &connection);
        // The mark goes to the bound context alone; declared after the binding, it is destroyed
        // before the binding ends.
        core::ConnectionContext::HeldMark mark(&object);
        EXPECT_FALSE(pThreadOwn->IsHeld(&object));
        // Starts true, so that only the other thread's answer can make it false.
        bool bSeenElsewhere = true;
        std::thread([&] {
            bSeenElsewhere = core::ConnectionContext::Current().IsHeld(&object);
        }).join();
        EXPECT_FALSE(bSeenElsewhere);
    }
    EXPECT_EQ(&core::ConnectionContext::Current(), pThreadOwn);
    EXPECT_FALSE(connection.IsHeld(&object));
}

}  // namespace
