// The shared resource objects between processes: a second process sees the
// size word and the data, is never mapped past a smaller object's end, a
// held lock times out, a killed holder does not block the next lock, a
// signal wakes a waiter, and the objects (mode 0600) are gone after the
// last close.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "link/sim_shared.h"
#include "platform/posix_shared.h"

namespace ksx::test {
namespace {

// Each test opens the objects under its own name in the parent and, where a second user is needed,
// forks a child that builds a fresh state for the same name and opens them itself. The parent
// opens first, so the child attaches to existing objects. A child reports only through its exit
// code, 0 or the number of the step that failed, and the gtest checks stay in the parent. The
// parent then closes its own state, and some tests look for the backing files afterwards.
class shared : public ::testing::Test {
protected:
    std::string name;
    void SetUp() override {
        // The counter is static because gtest builds a new fixture object for each test; with the
        // pid in front, neither two tests nor two concurrent runs share a name.
        static int n = 0;
        name = "ksx-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    }
    sim_shared_state state() const {
        sim_shared_state s;
        s.host = posix_shared_services();
        s.name = name;
        return s;
    }
    // Linux shows POSIX shared memory objects as files here. The directory is joined without a
    // separator, so the object name has to bring its leading slash.
    std::string memory_file() const { return "/dev/shm" + posix_shared_memory_name(name.c_str()); }
    std::string mutex_file() const { return "/dev/shm" + posix_shared_mutex_name(name.c_str()); }

    // Runs child in a forked process; its exit code (0: everything held).
    static int in_child(int (*child)(const std::string&), const std::string& n, int ready_fd_out = -1) {
        (void)ready_fd_out;
        const pid_t pid = fork();
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent, and keeps it from going on into the remaining tests.
        if (pid == 0) _exit(child(n));
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal is moved above 100 to keep it apart from the small step numbers:
        // SIGKILL (9) gives 109.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    static sim_shared_state child_state(const std::string& n) {
        sim_shared_state s;
        s.host = posix_shared_services();
        s.name = n;
        return s;
    }
};

TEST_F(shared, TheSecondProcessSeesTheSizeWordAndTheData) {
    sim_shared_state s = state();
    uint8_t* view = sim_shared_open(s, 64);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(s.view.created);
    EXPECT_EQ(get_u32le(view), 64u) << "the size in the first word";
    EXPECT_EQ(sim_shared_open(s, 128), view) << "an open view is returned as it is";
    // Eight bytes are the seven characters and the terminating zero; offset 8 leaves the size word
    // at the start untouched.
    std::memcpy(view + 8, "shared!", 8);
    EXPECT_EQ(in_child(
                  [](const std::string& n) {
                      sim_shared_state c = child_state(n);
                      const uint8_t* v = sim_shared_open(c, 4096);
                      if (!v) return 1;
                      if (c.view.created) return 2;
                      if (c.view.size != 64) return 3;  // mapped at the object's size, not the one asked
                      if (get_u32le(v) != 64) return 4;
                      if (std::memcmp(v + 8, "shared!", 8) != 0) return 5;
                      sim_shared_close(c);
                      return 0;
                  },
                  name),
              0);
    sim_shared_close(s);
}

TEST_F(shared, AHeldLockTimesOutInTheOtherProcess) {
    sim_shared_state s = state();
    ASSERT_NE(sim_shared_open(s, 64), nullptr);
    ASSERT_EQ(sim_shared_lock(s), 1);
    EXPECT_EQ(in_child(
                  [](const std::string& n) {
                      sim_shared_state c = child_state(n);
                      // The wait is 200 ms but only 150 ms are demanded below, which leaves room
                      // for timer slack and still catches a lock that fails at once.
                      c.lock_ms = 200;
                      if (!sim_shared_open(c, 64)) return 1;
                      const auto t = std::chrono::steady_clock::now();
                      if (sim_shared_lock(c) != -1) return 2;
                      if (std::chrono::steady_clock::now() - t < std::chrono::milliseconds(150)) return 3;
                      sim_shared_close(c);
                      return 0;
                  },
                  name),
              0);
    sim_shared_unlock(s);
    sim_shared_close(s);
}

TEST_F(shared, AKilledHolderDoesNotBlockTheNextLock) {
    sim_shared_state s = state();
    s.lock_ms = 2000;
    ASSERT_NE(sim_shared_open(s, 64), nullptr);
    EXPECT_EQ(in_child(
                  [](const std::string& n) {
                      sim_shared_state c = child_state(n);
                      if (!sim_shared_open(c, 64) || sim_shared_lock(c) != 1) return 1;
                      // SIGKILL cannot be handled, so neither an unlock nor a close runs in the
                      // child.
                      raise(SIGKILL);  // dies holding the mutex
                      return 2;
                  },
                  name),
              100 + SIGKILL);
    EXPECT_EQ(sim_shared_lock(s), 1) << "the dead holder's lock is taken over";
    sim_shared_unlock(s);
    // Locking once more shows that the mutex works normally after the takeover, not just for the
    // one recovered lock.
    EXPECT_EQ(sim_shared_lock(s), 1);
    sim_shared_unlock(s);
    sim_shared_close(s);
    struct stat st;
    EXPECT_NE(stat(memory_file().c_str(), &st), 0) << "the dead user does not keep the objects alive";
}

TEST_F(shared, ASignalWakesTheWaiter) {
    sim_shared_state s = state();
    ASSERT_NE(sim_shared_open(s, 64), nullptr);
    s.wait_ms = 100;
    EXPECT_EQ(sim_shared_wait(s, 3), 0) << "nobody signalled";
    // This forks directly because in_child would wait for the child's end, while here the parent
    // must signal as the child is still waiting.
    const pid_t pid = fork();
    if (pid == 0) {
        sim_shared_state c = child_state(name);
        // The wait may last 10 s but must end within 5 s, so only a signal passes: a timeout
        // returns 0 and exits with 2.
        c.wait_ms = 10000;
        if (!sim_shared_open(c, 64)) _exit(1);
        const auto t = std::chrono::steady_clock::now();
        const int r = sim_shared_wait(c, 3);
        if (r != 1) _exit(2);
        if (std::chrono::steady_clock::now() - t > std::chrono::milliseconds(5000)) _exit(3);
        sim_shared_close(c);
        _exit(0);
    }
    // Gives the child 100 ms to open the objects and enter its wait before the signal is sent.
    usleep(100000);
    sim_shared_signal(s, 3);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sim_shared_wait(s, 3), 0) << "the signal was taken by the waiter";
    sim_shared_close(s);
}

TEST_F(shared, TheObjectsArePrivateAndGoneAfterTheLastClose) {
    sim_shared_state s = state();
    ASSERT_NE(sim_shared_open(s, 64), nullptr);
    struct stat st;
    ASSERT_EQ(stat(memory_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(mutex_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second user keeps them; the last close removes them.
    EXPECT_EQ(in_child(
                  [](const std::string& n) {
                      sim_shared_state c = child_state(n);
                      if (!sim_shared_open(c, 64)) return 1;
                      sim_shared_close(c);
                      return 0;
                  },
                  name),
              0);
    // The child's close was not the last one, so the file must still exist.
    EXPECT_EQ(stat(memory_file().c_str(), &st), 0) << "still open here";
    sim_shared_close(s);
    EXPECT_NE(stat(memory_file().c_str(), &st), 0);
    EXPECT_NE(stat(mutex_file().c_str(), &st), 0);
    // An object open to others is refused.
    const int fd = shm_open(posix_shared_memory_name(name.c_str()).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The mode given to shm_open is reduced by the umask; under 077 the object would come out as
    // 0600 and not be open to others, so the mode is set explicitly.
    ASSERT_EQ(fchmod(fd, 0644), 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);
    close(fd);
    EXPECT_EQ(sim_shared_open(s, 64), nullptr);
    // The test made this object itself, so it also removes it; the results are ignored because a
    // name may not exist.
    shm_unlink(posix_shared_memory_name(name.c_str()).c_str());
    shm_unlink(posix_shared_mutex_name(name.c_str()).c_str());
}

}  // namespace
}  // namespace ksx::test
