// Opening, locking and signalling the shared resource objects.
#include "link/sim_shared.h"

#include "base/bytes.h"

namespace ksx {

uint8_t* sim_shared_open(sim_shared_state& s, uint32_t size) {
    // While the area is open, a later call gets the first mapping back whatever size it asks for;
    // s.view.size tells how large that mapping is.
    if (s.area) return s.view.data;
    shared_view view;
    std::string error;
    void* area = s.host.open(s.name.c_str(), size, &view, &error);
    if (!area) return nullptr;
    // Only the call that created the area writes the size word, so opening an existing one leaves
    // its header untouched.
    if (view.created && view.size >= 4) put_u32le(view.data, view.size);
    s.area = area;
    s.view = view;
    return view.data;
}

void sim_shared_close(sim_shared_state& s) {
    if (!s.area) return;
    s.host.close(s.area);
    // The area pointer is the open flag the other functions test, so clearing it makes a second
    // close do nothing.
    s.area = nullptr;
    s.view = shared_view{};
}

int sim_shared_lock(sim_shared_state& s) {
    if (!s.area) return -1;
    return s.host.lock(s.area, s.lock_ms) == 1 ? 1 : -1;
}

void sim_shared_unlock(sim_shared_state& s) {
    if (s.area) s.host.unlock(s.area);
}

void sim_shared_signal(sim_shared_state& s, int index) {
    if (s.area) s.host.signal(s.area, index);
}

int sim_shared_wait(sim_shared_state& s, int index) {
    if (!s.area) return 0;
    return s.host.wait(s.area, index, s.wait_ms) == 1 ? 1 : 0;
}

int sim_shared_claim(sim_shared_state& s, bool* reclaimed) {
    *reclaimed = false;
    // The flag is cleared first, so it reads false for a closed area too.
    return s.area ? s.host.claim(s.area, reclaimed) : -1;
}

void sim_shared_release(sim_shared_state& s, int index) {
    if (s.area) s.host.release(s.area, index);
}

bool sim_shared_held(sim_shared_state& s, int index) { return s.area && s.host.held(s.area, index); }

}  // namespace ksx
