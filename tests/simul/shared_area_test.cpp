// Simulator instances kept in step through the shared area: indexes and the
// header, the data's bounds, MasterGo and SlaveGo, MasterBreak and
// SlaveBreak at the common stop time, the lower time going first across two
// processes, indexes of processes that are gone taken again, a full index
// table refused; and real-time pacing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "simul_fixture.h"
#include "simul/simul_shared_area.h"

namespace ksx::test {
namespace {

// Whether a line printed to area 0 after the mark holds text.
bool said_since(size_t mark, const std::string& text) {
    const auto& lines = area0_lines();
    for (size_t i = mark; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return true;
    return false;
}

// A model that asks for the shared resource of `size` bytes.
struct sharing_model {
    static inline uint32_t size = 64;
    static inline int index = -2;
    static int init(simul_processor_record* p, simul_callback_record*) {
        index = SIMUL_CreateSharedResource(p, size);
        return index >= 0 ? 1 : 0;
    }
};

// A model that notes the simulated time of its break callback.
struct break_time {
    static inline uint64_t at = 0;
    static int on_break(simul_processor_record*, simul_callback_record* r, simul_user) {
        at = r->time_low | uint64_t(r->time_high) << 32;
        return 0;
    }
    static int init(simul_processor_record* p, simul_callback_record*) {
        at = 0;
        SIMUL_RegisterBreakCallback(p, on_break, 0);
        return 1;
    }
};

struct shared_area : simul_test {
    std::string name;
    std::vector<std::unique_ptr<simul_instance>> others;

    void SetUp() override {
        simul_test::SetUp();
        static int n = 0;
        name = "ksx-area-" + std::to_string(getpid()) + "-" + std::to_string(++n);
        prepare(*s);
    }
    void TearDown() override {
        others.clear();
        simul_test::TearDown();
    }
    void prepare(simul_instance& i) const {
        i.shared.host = posix_shared_services();
        i.shared.name = name;
        i.shared.wait_ms = 20;
        i.shared.lock_ms = 500;
    }
    simul_instance& another() {
        others.push_back(std::make_unique<simul_instance>());
        simul_instance& i = *others.back();
        i.neighbours = test_neighbours::table();
        prepare(i);
        return i;
    }
    static int attach(simul_instance& i, uint32_t size = 64) {
        sharing_model::size = size;
        sharing_model::index = -2;
        attach_model(i, sharing_model::init, "sharing");
        return sharing_model::index;
    }
};

TEST_F(shared_area, InstancesTakeIndexesAndShareTheData) {
    simul_instance& b = another();
    EXPECT_EQ(attach(*s), 0);
    EXPECT_EQ(attach(b), 1);
    EXPECT_EQ(simul_area_word(*s, saw_size), 64u + simul_area_extra);
    EXPECT_EQ(simul_area_word(*s, saw_count), 2u);
    const char text[] = "hello";
    EXPECT_EQ(SIMUL_WriteSharedResource(proc(), 10, 6, text), 6);
    char back[6] = {};
    EXPECT_EQ(SIMUL_ReadSharedResource(&b.processor.record, 10, 6, back), 6);
    EXPECT_STREQ(back, "hello");
    // The data's bounds.
    EXPECT_EQ(SIMUL_ReadSharedResource(proc(), 60, 4, back), 4);
    EXPECT_EQ(SIMUL_ReadSharedResource(proc(), 61, 4, back), -1);
    EXPECT_EQ(SIMUL_ReadSharedResource(proc(), simul_word(-1), 4, back), -1);
    EXPECT_EQ(SIMUL_WriteSharedResource(proc(), 0, simul_word(-1), back), -1);
    // An area smaller than asked is not enlarged.
    simul_instance& c = another();
    const size_t mark = area0_lines().size();
    EXPECT_EQ(attach(c, 65), -1);
    EXPECT_TRUE(said_since(mark, "trying to enlarge shared memory"));
    // An instance's time is published at each access.
    s->time.now = 12345;
    EXPECT_EQ(SIMUL_ReadSharedResource(proc(), 0, 1, back), 1);
    EXPECT_EQ(simul_area_time(b, saw_time), 12345u);
}

TEST_F(shared_area, WithoutAnAreaAccessesAnswerMinusOneSilently) {
    char b[4];
    const size_t mark = area0_lines().size();
    EXPECT_EQ(SIMUL_ReadSharedResource(proc(), 0, 4, b), -1);
    EXPECT_EQ(SIMUL_WriteSharedResource(proc(), 0, 4, b), -1);
    EXPECT_EQ(area0_lines().size(), mark);
    EXPECT_EQ(SIMUL_CreateSharedResource(proc(), 16), -1);
    EXPECT_TRUE(said_since(mark, "SIMUL_CreateSharedResource called from outside SIMUL_Init"));
}

TEST_F(shared_area, MasterGoStartsASlaveThatTakesTheRequestAtItsPoll) {
    simul_instance& b = another();
    ASSERT_EQ(attach(*s), 0);
    ASSERT_EQ(attach(b), 1);
    s->synch.master_go = true;
    simul_go(*s);
    EXPECT_EQ(simul_area_word(*s, saw_start + 1), 1u);
    EXPECT_EQ(simul_area_word(*s, saw_start + 0), 0u);
    // A slave that does not accept starts drops the request.
    simul_poll(b, 0);
    EXPECT_FALSE(b.start_request);
    simul_go(*s);
    b.synch.slave_go = true;
    simul_poll(b, 0);
    EXPECT_TRUE(b.start_request);
    EXPECT_EQ(simul_area_word(b, saw_start + 1), 0u);
    simul_idle(b);
    EXPECT_EQ(test_neighbours::starts, 1);
    // The go that the request started does not start the others again.
    b.start_request = true;
    b.synch.master_go = true;
    simul_go(b);
    EXPECT_EQ(simul_area_word(*s, saw_start + 0), 0u);
}

TEST_F(shared_area, MasterBreakStopsTheSlavesAtTheCommonStopTime) {
    simul_instance& b = another();
    ASSERT_EQ(attach(*s), 0);
    ASSERT_EQ(attach(b), 1);
    ASSERT_TRUE(attach_model(b, break_time::init, "break"));
    s->synch.master_break = true;
    b.synch.slave_break = true;
    simul_go(*s);
    simul_go(b);
    simul_time_advance(*s, 5000000);
    simul_time_advance(b, 2000000);
    simul_stop(*s);
    simul_poll(*s, 0);  // stopped: the stop time and the requests
    EXPECT_EQ(simul_area_time(*s, saw_stop_time), 5000000u);
    simul_poll(b, 0);  // running: behind the stop time, a timer stops it there
    EXPECT_TRUE(b.running);
    simul_time_advance(b, 9000000);
    EXPECT_FALSE(b.running);
    EXPECT_EQ(break_time::at, s->time.now);
    // A slave already past the stop time stops at once.
    simul_go(*s);
    simul_go(b);
    simul_stop(*s);
    simul_poll(*s, 0);
    simul_poll(b, 0);
    EXPECT_FALSE(b.running);
}

TEST_F(shared_area, TheInstanceWithTheLowerTimeGoesFirstAcrossProcesses) {
    ASSERT_EQ(attach(*s), 0);
    simul_go(*s);
    s->time.now = 1000;
    simul_poll(*s, 0);
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The second instance, ahead in time, writes once it may.
        simul_instance b;
        b.shared.host = posix_shared_services();
        b.shared.name = name;
        b.shared.wait_ms = 20;
        if (attach(b) != 1) _exit(2);
        simul_go(b);
        b.time.now = 5000;
        const char mark = 'x';
        if (write(to_parent[1], "w", 1) != 1) _exit(3);
        const int r = SIMUL_WriteSharedResource(&b.processor.record, 0, 1, &mark);
        _exit(r == 1 ? 0 : 4);
    }
    char c = 0;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    // The child waits for this instance, which is behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char data = 0;
    EXPECT_EQ(simul_area_word(*s, saw_waiting + 1), 1u);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    EXPECT_EQ(SIMUL_ReadSharedResource(proc(), 0, 1, &data), 1);
    EXPECT_EQ(data, 0);
    // Once this instance has passed it, the child goes on.
    s->time.now = 6000;
    simul_poll(*s, 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SIMUL_ReadSharedResource(proc(), 0, 1, &data), 1);
    EXPECT_EQ(data, 'x');
    close(to_parent[0]);
    close(to_parent[1]);
}

TEST_F(shared_area, AnIndexOfAProcessThatIsGoneIsTakenAgainAndAFullTableRefused) {
    ASSERT_EQ(attach(*s), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        simul_instance b;
        b.shared.host = posix_shared_services();
        b.shared.name = name;
        const int index = attach(b);
        b.time.now = 777;
        simul_go(b);
        const char i = char(index);
        if (write(ready[1], &i, 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    char index = 0;
    ASSERT_EQ(read(ready[0], &index, 1), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(simul_area_word(*s, saw_running + 1), 1u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    simul_instance& c = another();
    EXPECT_EQ(attach(c), 1);
    EXPECT_EQ(simul_area_word(c, saw_running + 1), 0u);
    EXPECT_EQ(simul_area_time(c, saw_time + 2), 0u);
    // Live processes hold every other index: the next instance is refused.
    std::string error;
    shared_view view;
    posix_shared_area* held = posix_shared_open(name.c_str(), 64, &view, &error);
    ASSERT_NE(held, nullptr) << error;
    bool reclaimed = false;
    for (int i = 2; i < 256; ++i) ASSERT_EQ(posix_shared_claim(held, int(getpid()), &reclaimed), i);
    simul_instance& d = another();
    const size_t mark = area0_lines().size();
    EXPECT_EQ(attach(d), -1);
    EXPECT_TRUE(said_since(mark, "could not access shared memory"));
    EXPECT_EQ(simul_area_word(*s, saw_count), 2u);
    posix_shared_close(held);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(shared_area, AnAreaWhoseSizeWordDisagreesIsRefused) {
    std::string error;
    shared_view view;
    posix_shared_area* held = posix_shared_open(name.c_str(), 64 + simul_area_extra, &view, &error);
    ASSERT_NE(held, nullptr) << error;
    put_u32le(view.data, 12);
    const size_t mark = area0_lines().size();
    EXPECT_EQ(attach(*s), -1);
    EXPECT_TRUE(said_since(mark, "could not access shared memory"));
    posix_shared_close(held);
}

// Pacing: the host's microseconds come from a clock the test sets; the
// delay asked for is recorded.
struct pacing : simul_test {
    static inline uint64_t host_us = 0;
    static inline std::vector<uint64_t> delays;
    host_interface saved;
    void SetUp() override {
        simul_test::SetUp();
        saved = host();
        host().time_us = [](uint32_t* high) {
            *high = uint32_t(host_us >> 32);
            return uint32_t(host_us);
        };
        delays.clear();
        s->neighbours.realtime = [](void*) { return true; };
        s->neighbours.delay_us = [](void*, uint64_t n) { delays.push_back(n); };
    }
    void TearDown() override {
        host() = saved;
        simul_test::TearDown();
    }
};

TEST_F(pacing, TheDelayIsTheDifferenceWithinOneToAMillionSimulatedMicroseconds) {
    struct {
        uint64_t simulated_ps;
        uint64_t host_spent_us;
        uint64_t delay;  // 0: none
    } cases[] = {
        {999999, 0, 0},             // below one microsecond
        {1000000, 0, 1},            // one microsecond ahead
        {500000000, 200, 300},      // 500 us simulated, 200 spent
        {500000000, 500, 0},        // the host is not behind
        {500000000, 800, 0},        // the host is ahead
        {1000000000000ull, 10, 999990},  // one second: still paced
        {1000001000000ull, 10, 0},  // beyond a second: not paced
    };
    simul_go(*s);
    for (const auto& c : cases) {
        host_us = 1u << 20;
        simul_poll(*s, 0);
        s->time.now += c.simulated_ps;
        host_us += c.host_spent_us;
        delays.clear();
        simul_pace_realtime(*s);
        if (c.delay)
            EXPECT_EQ(delays, std::vector<uint64_t>{c.delay}) << c.simulated_ps;
        else
            EXPECT_TRUE(delays.empty()) << c.simulated_ps;
    }
    // Without REALTIME, or stopped, nothing.
    simul_poll(*s, 0);
    s->time.now += 500000000;
    s->neighbours.realtime = [](void*) { return false; };
    simul_pace_realtime(*s);
    s->neighbours.realtime = [](void*) { return true; };
    simul_stop(*s);
    simul_pace_realtime(*s);
    EXPECT_TRUE(delays.empty());
}

}  // namespace
}  // namespace ksx::test
