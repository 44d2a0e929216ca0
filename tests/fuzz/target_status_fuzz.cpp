// Status replies, register blocks, image replies and go replies as the run
// control and the register transfer read them: the first input byte picks
// the back-end kind and the operation, the second the result, the rest is
// the reply's data area (and header bytes 14-15, the reply data length, for
// go replies).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/recovery.h"
#include "debug/debugger_state.h"

namespace {

// Borrows the input's bytes without owning them, so it must not outlive the run that built it.
struct fuzz_reply {
    const uint8_t* bytes;
    size_t size;
    uint8_t result;
};

// Stands in for the link: it ignores what was asked and writes the same data area for each
// request, cut to the request's room.
int answer(void* backend, ksx::link_request& r, ksx::request_length_word length, uint32_t) {
    const auto& f = *static_cast<const fuzz_reply*>(backend);
    const size_t room = ksx::link_request_data_size;
    const size_t n = f.size < room ? f.size : room;
    std::memcpy(ksx::link_data(r), f.bytes, n);
    // The length comes from the first two data bytes, low byte first, and is not tied to the bytes
    // copied: 10 02 gives 0x0210 even for a short reply.
    if (f.size >= 2) ksx::link_set_reply_data_length(r, uint16_t(f.bytes[0] | (f.bytes[1] << 8)));
    ksx::link_set_result(r, f.result);
    return int(ksx::link_field::data + n);
    (void)length;
}

// Each call moves the clock on by 7 ms, so waits measured with it run out without real time
// passing.
uint32_t ticks() {
    static uint32_t now = 0;
    return now += 7;
}
void no_sleep(int) {}
void no_poll() {}

// Indexed by the input's low three bits, so it must keep eight entries.
constexpr uint32_t kinds[] = {ksx::bf_controller, ksx::bf_simulator, ksx::bf_module, ksx::bf_monitor_module,
                              ksx::bf_gdi, ksx::bf_gdb, ksx::bf_ose, ksx::bf_link_monitor};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static ksx::debugger_state d;
    ksx::debugger_state_reset(d);
    d.services.ticks_ms = ticks;
    d.services.sleep_ms = no_sleep;
    d.services.link_poll = no_poll;
    ksx::request_ring_allocate(d, 1);
    ksx::backend_select(d, kinds[data[0] & 7]);
    fuzz_reply reply{data + 2, size - 2, data[1]};
    // The state is static but the reply is local, so the back end is installed anew in each run.
    d.backend.installed = {answer, &reply, nullptr, "fuzz"};
    d.target.system_state = ksx::system_state_up;
    d.target.registers_in_sync = true;
    d.target.standby_watch = data[0] & 0x80;
    d.cpu.flags = (data[0] & 0x40) ? ksx::cff_74xx : ksx::cff_85xx;
    try {
        // Bits 3-5 choose the operation: 0x4A gives kind 2 (bf_module), operation 1 (the register
        // file read) and, from bit 6, the 74xx flag.
        switch ((data[0] >> 3) & 7) {
            case 0:
                d.target.run_state = ksx::run_running;
                ksx::emu_poll_state(d, 0);
                break;
            case 1: ksx::register_file_read(d, true); break;
            case 2: ksx::reg_read_fpu(d, d.registers); break;
            case 3: ksx::reg_read_vector_unit(d, d.registers); break;
            case 4: ksx::emu_go_request(d, ksx::go_mode_asm_step); break;
            case 5: ksx::emu_go_request(d, ksx::go_mode_go | ksx::go_synchronous); break;
            case 6: ksx::aux_status_poll(d); break;
            // Reached only by operation 7.
            default: {
                d.target.run_state = ksx::run_running;
                uint32_t pc = 0, klass = 0;
                ksx::emu_sample_running_target(d, &pc, &klass, 0, 0, nullptr, 0, 0, 0);
                break;
            }
        }
    } catch (const ksx::command_abort&) {
    }
    return 0;
}
