// The table of hooks that engines register with the shared layer: each hook
// once, in the order registered, and nothing past the table's room.
#include <gtest/gtest.h>

#include <vector>

#include "hooktable.h"

namespace {

std::vector<int> calls;
void hook_a() { calls.push_back(1); }
void hook_b() { calls.push_back(2); }
void hook_c() { calls.push_back(3); }

TEST(Hooktable, KeepsEachHookOnceUpToItsRoom)
{
    hooktable_t<void (*)(), 2> table;
    table.each([](void (*hook)()) { hook(); });
    EXPECT_TRUE(calls.empty());

    EXPECT_TRUE(table.add(hook_b));
    EXPECT_TRUE(table.add(hook_b));   // already there
    EXPECT_TRUE(table.add(hook_a));   // fills the room
    EXPECT_FALSE(table.add(hook_c));  // one past it
    EXPECT_TRUE(table.add(hook_a));   // still there
    table.each([](void (*hook)()) { hook(); });
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));
}

}  // namespace
