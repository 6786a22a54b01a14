#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tool.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace test {

// A test tried as the user running the tests and, when that is root, as an
// unprivileged user too (nobody), in a folder open to both. The parameter
// says whether the run is the unprivileged one; a file derives its own
// fixture and instantiates it with ::testing::Values(false, true) and
// user_name.
class AsUserTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "needs POSIX users";
#else
        if (GetParam() && !can_change_user()) GTEST_SKIP() << "needs root";
        open_to_all(dir.path());
#endif
    }
    RunOptions options(RunOptions o = {}) const {
#if !defined(_WIN32)
        o.unprivileged = GetParam();
#endif
        return o;
    }
    // Whether the tool runs without root's right to write anywhere.
    bool bound_by_permissions() const {
#if defined(_WIN32)
        return true;
#else
        return GetParam() || geteuid() != 0;
#endif
    }
    // The user and group the tool runs as.
    unsigned user() const {
#if defined(_WIN32)
        return 0;
#else
        return GetParam() ? 65534u : static_cast<unsigned>(geteuid());
#endif
    }
    TempDir dir;
};

inline std::string user_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "nobody" : "self";
}

}  // namespace test
