// The named mutexes that keep instances off one probe: whether a name
// exists, who owns it, and that a closed handle lets everything go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/posix_named_mutex.h"

namespace ksx {
namespace {

TEST(posix_named_mutex, exists_owns_and_lets_go) {
    char dir[] = "/tmp/ksx-mutex-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    bool existed = true;
    const int first = posix_named_mutex_open(dir, "kestrel-icd-qxi-usb-0-mutex", &existed);
    ASSERT_GE(first, 0);
    EXPECT_FALSE(existed);
    const int second = posix_named_mutex_open(dir, "kestrel-icd-qxi-usb-0-mutex", &existed);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(existed);
    EXPECT_EQ(posix_named_mutex_wait(first, 0, nullptr), 1);
    // Owned: the other waits in vain, and a user break ends its wait.
    EXPECT_EQ(posix_named_mutex_wait(second, 30, nullptr), 0);
    EXPECT_EQ(posix_named_mutex_wait(second, 60000, [] { return true; }), 0);
    posix_named_mutex_release(first);
    EXPECT_EQ(posix_named_mutex_wait(second, 0, nullptr), 1);
    // Closing the owner's handle releases it.
    posix_named_mutex_close(second);
    EXPECT_EQ(posix_named_mutex_wait(first, 0, nullptr), 1);
    posix_named_mutex_close(first);
    // No handle is left: the name no longer exists, whatever file is left.
    const int again = posix_named_mutex_open(dir, "kestrel-icd-qxi-usb-0-mutex", &existed);
    ASSERT_GE(again, 0);
    EXPECT_FALSE(existed);
    posix_named_mutex_close(again);
    // A name is one file of the directory, never a path.
    EXPECT_EQ(posix_named_mutex_open(dir, "../elsewhere", &existed), -1);
    unlink((std::string(dir) + "/kestrel-icd-qxi-usb-0-mutex").c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace ksx
