#include <gtest/gtest.h>

#include <memory>

#include "shell/shell_handle.hpp"

namespace {

TEST(StateRegistry, KeepsOneObjectPerType) {
    auto app = velmor::shell::ShellHandle::detached("/tmp/x");
    EXPECT_TRUE(app.state().manage(std::make_shared<int>(1)));
    EXPECT_FALSE(app.state().manage(std::make_shared<int>(2)));
    ASSERT_NE(app.state().get<int>(), nullptr);
    EXPECT_EQ(*app.state().get<int>(), 1);
    EXPECT_EQ(app.state().get<double>(), nullptr);
    // A copy of the handle sees the same registry.
    auto copy = app;
    EXPECT_EQ(copy.state().get<int>(), app.state().get<int>());
    EXPECT_EQ(copy.windows(), nullptr);
    // The application data the modules are given is the handle's.
    const velmor::AppData& data = app;
    EXPECT_EQ(data.data_directory()->string(), "/tmp/x");
}

}  // namespace
