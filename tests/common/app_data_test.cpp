#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/app_data.hpp"

namespace {

// Sets or clears one environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }
private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataDirectory, FollowsTheXdgRule) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg, home;
        std::optional<std::string> expected;  // nullopt: "unknown path"
    };
    const Case cases[] = {
        {"absolute XDG_DATA_HOME wins", "/x/data", "/h", "/x/data/com.velmor.tracker.pro"},
        {"relative XDG_DATA_HOME is ignored", "rel/data", "/h", "/h/.local/share/com.velmor.tracker.pro"},
        {"empty XDG_DATA_HOME is ignored", "", "/h", "/h/.local/share/com.velmor.tracker.pro"},
        {"no XDG_DATA_HOME uses HOME", std::nullopt, "/h", "/h/.local/share/com.velmor.tracker.pro"},
        {"neither gives unknown path", std::nullopt, std::nullopt, std::nullopt},
        {"relative HOME gives unknown path", std::nullopt, "h", std::nullopt},
    };
    for (const auto& c : cases) {
        EnvVar xdg("XDG_DATA_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        auto dir = velmor::resolve_data_directory();
        if (c.expected) {
            ASSERT_TRUE(dir.ok()) << c.name;
            EXPECT_EQ(dir->string(), *c.expected) << c.name;
        } else {
            ASSERT_FALSE(dir.ok()) << c.name;
            EXPECT_EQ(dir.error(), "unknown path") << c.name;
        }
    }
}

TEST(DataDirectory, AGivenDirectoryReplacesTheXdgRule) {
    EnvVar home("HOME", std::nullopt);
    EnvVar xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(velmor::AppData("/given/dir").data_directory()->string(), "/given/dir");
    auto none = velmor::AppData().data_directory();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "unknown path");
}

}  // namespace
