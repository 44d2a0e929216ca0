// The shared resource area and the synchronisation of instances.
#include "simul/simul_shared_area.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "simul/simul_run.h"
#include "simul/simul_time.h"

namespace ksx {

namespace {

constexpr const char* access_failed = "could not access shared memory";

uint8_t* area(simul_instance& s) { return s.shared.area ? s.shared.view.data : nullptr; }
// Attached means an open area and an index of its own. The area alone is not enough, since the
// entries written below are addressed by that index.
bool attached(const simul_instance& s) { return s.shared.area != nullptr && s.shared_index >= 0; }

// Words count in 32-bit units from the start of the view, stored little-endian. A time fills two
// neighbouring words: one at word 10 begins at byte 40 and also covers word 11.
uint32_t get_word(const simul_instance& s, uint32_t word) { return get_u32le(s.shared.view.data + 4 * word); }
void put_word(simul_instance& s, uint32_t word, uint32_t v) { put_u32le(s.shared.view.data + 4 * word, v); }
uint64_t get_time(const simul_instance& s, uint32_t word) { return get_u64le(s.shared.view.data + 4 * word); }
void put_time(simul_instance& s, uint32_t word, uint64_t v) { put_u64le(s.shared.view.data + 4 * word, v); }

// The indexes handed out, as far as the header has entries for them.
uint32_t instance_count(const simul_instance& s) {
    // The capped count keeps the loops over instances inside the header's tables, whatever the
    // count word holds.
    return std::min<uint32_t>(get_word(s, saw_count), simul_area_instances);
}

int own(const simul_instance& s) { return s.shared_index; }

// Called with the mutex held. Times lie two words apart, so index 3 writes the words saw_time + 6
// and saw_time + 7.
void publish_time(simul_instance& s) { put_time(s, saw_time + 2 * uint32_t(own(s)), s.time.now); }

// The entries of one index back to nothing.
void clear_entries(simul_instance& s, uint32_t i) {
    put_time(s, saw_time + 2 * i, 0);
    for (uint32_t w : {saw_waiting, saw_wake, saw_start, saw_stop, saw_running}) put_word(s, w + i, 0);
}

bool lock(simul_instance& s) { return sim_shared_lock(s.shared) == 1; }
void unlock(simul_instance& s) { sim_shared_unlock(s.shared); }

bool in_data(const simul_instance& s, int32_t offset, int32_t length) {
    // The sum is formed in 64 bits so that offset plus length cannot wrap. With a view of
    // simul_area_extra + 1000 bytes, offset 996 with length 4 passes, while offset 997 with length
    // 4 reaches 1001 and is refused.
    if (!attached(s) || offset < 0 || length < 0) return false;
    const uint32_t size = s.shared.view.size;
    return size >= simul_area_extra && uint64_t(offset) + uint64_t(length) <= uint64_t(size - simul_area_extra);
}

// Fails the attachment: the index (if taken) given back, the area closed.
int refuse(simul_instance& s, const char* text) {
    // The release needs the open area, so it comes before the close.
    if (s.shared_index >= 0) sim_shared_release(s.shared, s.shared_index);
    s.shared_index = -1;
    sim_shared_close(s.shared);
    simul_fail(s, text);
    return -1;
}

}  // namespace

int simul_shared_create(simul_instance& s, uint32_t size) {
    const uint64_t wanted = uint64_t(size) + simul_area_extra;
    // A size the area's 32-bit size word cannot hold is refused like an
    // area that cannot be opened.
    if (wanted > 0xFFFFFFFFu || (!s.shared.area && !sim_shared_open(s.shared, uint32_t(wanted)))) {
        simul_fail(s, "could not create shared memory");
        return -1;
    }
    // A repeated call from an attached instance keeps its index and entries and goes straight on
    // to the timer and the size test.
    if (s.shared_index < 0) {
        // A header that does not fit its object is nobody's to use.
        if (s.shared.view.size < simul_area_extra) return refuse(s, access_failed);
        if (!lock(s)) return refuse(s, access_failed);
        if (get_word(s, saw_size) != s.shared.view.size) {
            unlock(s);
            return refuse(s, access_failed);
        }
        bool reclaimed = false;
        const int index = sim_shared_claim(s.shared, &reclaimed);
        if (index < 0 || index >= int(simul_area_instances)) {
            unlock(s);
            return refuse(s, access_failed);
        }
        s.shared_index = index;
        // The index may have belonged to a process that is gone and left its waiting or running
        // flag set. The flags are cleared under the mutex, before another instance can act on
        // them.
        clear_entries(s, uint32_t(index));
        // The count only grows here: index 4 with a count of 3 makes it 5, while a reused index 1
        // leaves it at 3.
        put_word(s, saw_count, std::max<uint32_t>(instance_count(s), uint32_t(index) + 1));
        publish_time(s);
        unlock(s);
    }
    // Made once and kept for later calls. The timer holds the address of s as its owner, so the
    // instance must not move.
    if (!s.stop_timer) s.stop_timer = simul_timer_new_internal(s, simul_resource_stop_callback, &s, 0);
    // An existing area keeps its size. The call fails, but the index stays taken and the area
    // attached.
    if (s.shared.view.size < wanted) {
        simul_fail(s, "trying to enlarge shared memory");
        return -1;
    }
    return s.shared_index;
}

// Each round locks, publishes the time and picks who goes first, then either returns with the
// mutex held or unlocks, waits and decides again on fresh times. An answer of 1 must be paired
// with simul_resource_release.
int simul_resource_acquire(simul_instance& s) {
    if (!attached(s)) return 0;
    bool shown = false;
    const uint32_t me = uint32_t(own(s));
    for (;;) {
        if (!lock(s)) {
            simul_stop(s);
            return 0;
        }
        publish_time(s);
        // Set before the scan, so that the scan finds this instance among the waiting ones and can
        // choose it.
        put_word(s, saw_waiting + me, 1);
        // A stopped instance has no place in the time order; holding the mutex is enough for it.
        if (!s.running) return 1;
        put_word(s, saw_wake + me, 0);
        // The instance to go first: a running one that does not wait and is
        // behind this one, else the waiting one with the lowest time.
        const uint64_t mine = s.time.now;
        int chosen = -1;
        bool chosen_waits = false;
        uint64_t best = 0;
        const uint32_t count = instance_count(s);
        // With the own time at 500, a running instance at 300 that does not wait is chosen and
        // ends the scan, as it may still make an earlier access. If the instances wait at 500, 400
        // and 400, the lower index of the two at 400 wins, because only a strictly lower time
        // replaces the choice.
        for (uint32_t i = 0; i < count; ++i) {
            // An instance whose process is gone holds nobody back.
            if (!get_word(s, saw_running + i) || (i != me && !sim_shared_held(s.shared, int(i)))) continue;
            const uint64_t t = get_time(s, saw_time + 2 * i);
            if (get_word(s, saw_waiting + i)) {
                if (!chosen_waits || t < best) {
                    chosen = int(i);
                    chosen_waits = true;
                    best = t;
                }
            } else if (t < mine) {
                chosen = int(i);
                chosen_waits = false;
                break;
            }
        }
        if (chosen < 0 || (chosen_waits && chosen == int(me))) return 1;
        // The chosen one is asked to go on and woken if it waits.
        put_word(s, saw_wake + uint32_t(chosen), 1);
        // The mutex must be given up before the wait, or the chosen instance could neither publish
        // a newer time nor take the resource.
        unlock(s);
        sim_shared_signal(s.shared, chosen);
        if (!shown) {
            s.neighbours.progress(s.neighbours.context, "Waiting for shared resource...");
            shown = true;
        }
        if (s.neighbours.user_break(s.neighbours.context)) {
            simul_stop(s);
            return 0;
        }
        sim_shared_wait(s.shared, int(me));
    }
}

void simul_resource_release(simul_instance& s) {
    if (!attached(s)) return;
    // The mutex is still held from the acquire, so the flag falls before another instance can scan
    // it.
    put_word(s, saw_waiting + uint32_t(own(s)), 0);
    unlock(s);
}

namespace {

// A non-null dest selects the read; the write passes null there. Bounds are tested before the
// acquire, so a bad request never waits, while a length of 0 still goes through the time order and
// answers 0.
int shared_copy(simul_instance& s, int32_t offset, int32_t length, void* dest, const void* source) {
    if (!in_data(s, offset, length)) return -1;
    if (!simul_resource_acquire(s)) return -1;
    uint8_t* data = area(s) + simul_area_data + offset;
    if (dest)
        std::memcpy(dest, data, size_t(length));
    else
        std::memcpy(data, source, size_t(length));
    simul_resource_release(s);
    return length;
}

}  // namespace

int simul_shared_read(simul_instance& s, int32_t offset, int32_t length, void* dest) {
    return shared_copy(s, offset, length, dest, nullptr);
}

int simul_shared_write(simul_instance& s, int32_t offset, int32_t length, const void* source) {
    return shared_copy(s, offset, length, nullptr, source);
}

void simul_resource_sync(simul_instance& s) {
    if (!attached(s) || !lock(s)) return;
    const uint32_t me = uint32_t(own(s));
    publish_time(s);
    if (get_word(s, saw_wake + me)) {
        // Asked to go on: the instances waiting for the resource look at the
        // time published just now.
        put_word(s, saw_wake + me, 0);
        const uint32_t count = instance_count(s);
        for (uint32_t i = 0; i < count; ++i)
            if (i != me && get_word(s, saw_waiting + i)) sim_shared_signal(s.shared, int(i));
    }
    bool stop_now = false;
    if (get_word(s, saw_stop + me)) {
        // The request is used up even when SlaveBreak is off, so it does not come back at the next
        // synchronisation.
        put_word(s, saw_stop + me, 0);
        if (s.synch.slave_break) {
            const uint64_t at = get_time(s, saw_stop_time);
            // Mode 0 makes the common time absolute. At time 700 with a common stop at 900 the
            // timer is armed for 900; at 900 or later, or when arming fails, the stop is
            // immediate.
            if (s.time.now < at && s.stop_timer)
                stop_now = simul_timer_start(s, *s.stop_timer, 0, at) < 0;
            else
                stop_now = true;
        }
    }
    unlock(s);
    if (stop_now) simul_stop(s);
}

void simul_resource_stop_callback(void* owner, uint32_t) { simul_stop(*static_cast<simul_instance*>(owner)); }

void simul_shared_go(simul_instance& s) {
    if (!attached(s) || !lock(s)) return;
    const uint32_t me = uint32_t(own(s));
    const uint32_t count = instance_count(s);
    for (uint32_t i = 0; i < count; ++i) {
        put_word(s, saw_stop + i, 0);
        // Set for each index below the count, held or not; the scan in simul_resource_acquire
        // passes over those no process holds.
        put_word(s, saw_running + i, 1);
        // A go that answers a start request does not ask the others to start in turn.
        if (s.synch.master_go && !s.start_request && i != me) put_word(s, saw_start + i, 1);
    }
    publish_time(s);
    unlock(s);
}

void simul_shared_poll_stopped(simul_instance& s) {
    if (!attached(s)) return;
    // Done before the lock, so a stop still armed for the common time is dropped even when the
    // mutex cannot be taken.
    if (s.stop_timer) simul_timer_stop(s, *s.stop_timer);
    if (!lock(s)) return;
    const uint32_t me = uint32_t(own(s));
    publish_time(s);
    if (s.started_here && s.synch.master_break) {
        // The time and the flags are written under one lock, so an instance that finds its flag
        // also finds the matching stop time.
        put_time(s, saw_stop_time, s.time.now);
        const uint32_t count = instance_count(s);
        for (uint32_t i = 0; i < count; ++i) put_word(s, saw_stop + i, 1);
    }
    // With this flag down, the scan of the other instances no longer waits for this one's time.
    put_word(s, saw_running + me, 0);
    // A request already taken over is kept. The header word is cleared in either case, so it is
    // not taken twice.
    if (s.synch.slave_go && !s.start_request) s.start_request = get_word(s, saw_start + me) != 0;
    put_word(s, saw_start + me, 0);
    unlock(s);
}

void simul_shared_detach(simul_instance& s) {
    if (s.shared.area && s.shared_index >= 0) {
        // The entries are cleared while the index is still held, since another process may claim
        // it after the release. Without the mutex they stay as they are, and the next claim clears
        // them.
        if (lock(s)) {
            clear_entries(s, uint32_t(s.shared_index));
            unlock(s);
        }
        sim_shared_release(s.shared, s.shared_index);
    }
    s.shared_index = -1;
    sim_shared_close(s.shared);
}

uint32_t simul_area_word(const simul_instance& s, uint32_t word) {
    return s.shared.area && word < saw_header_end ? get_word(s, word) : 0;
}

uint64_t simul_area_time(const simul_instance& s, uint32_t word) {
    // A time spans two words, so the second one must lie inside the header too.
    return s.shared.area && word + 1 < saw_header_end ? get_time(s, word) : 0;
}

}  // namespace ksx
