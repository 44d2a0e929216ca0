// The player over the simulated chain with its messages, waits and cycle
// transfers recorded.
#pragma once
#include <string>
#include <vector>

#include "devices/jtag_sim_chain.h"
#include "flash/player_frame.h"

namespace ksx::test {

// Stands in for the hardware, the clock and the user's screen, so that a test can play a program
// and then look at what left the player. Cycles pass from the player to the recording port hook
// and on to the simulated chain, which answers read-backs. The hooks are plain functions without a
// fixture pointer, so they write to one record shared by the whole process. Constructing a fixture
// wipes that record, so only one fixture should be in use at a time.
struct player_record {
    std::vector<std::string> warnings, notices, fatals;
    std::vector<int> busy_waits, sleeps;
    std::vector<int> transfer_sizes;
    std::vector<bool> transfer_reads;
    std::vector<uint8_t> cycles;  // every cycle byte sent, in order
};
inline player_record& rec() {
    static player_record r;
    return r;
}

inline void rec_warning(const char* t) { rec().warnings.push_back(t); }
inline void rec_notice(const char* t) { rec().notices.push_back(t); }
inline void rec_fatal(const char* t) { rec().fatals.push_back(t); }
inline void rec_busy(int us) { rec().busy_waits.push_back(us); }
inline void rec_sleep(int ms) { rec().sleeps.push_back(ms); }
inline void rec_poll() {}
inline int rec_no_break() { return 0; }

inline void rec_port_io(void* chain, int32_t port, uint8_t* bytes, int count, bool read_back) {
    rec().transfer_sizes.push_back(count);
    rec().transfer_reads.push_back(read_back);
    // The bytes are copied before the chain sees them, because a read-back transfer returns TDO in
    // the same buffer.
    rec().cycles.insert(rec().cycles.end(), bytes, bytes + count);
    jtag_sim_port_io(chain, port, bytes, count, read_back);
}
inline void rec_port_setup(void* chain, bool open, const jtag_port_set&) {
    jtag_sim_chain& c = *static_cast<jtag_sim_chain*>(chain);
    (open ? c.opens : c.closes) += 1;
}

struct player_fixture {
    jtag_sim_chain chain;
    player_state player;

    player_fixture() {
        rec() = player_record{};
        jtag_sim_default_chain(chain);
        player.hooks = jtag_port_hooks{true, true, &chain, rec_port_io, rec_port_setup};
        // rec_busy and rec_sleep share a signature, as do the three message functions, so a swap
        // here would compile and fill the wrong list.
        player.services = player_services{rec_busy, rec_sleep, rec_poll, rec_warning, rec_notice, rec_fatal, rec_no_break};
    }

    // Plays an image (the 16 bytes of 0xFF are appended here).
    void play(bool bytecode, const std::vector<uint8_t>& bytes, const player_run_params& params = {}) {
        image = bytes;
        image.insert(image.end(), 16, 0xFF);
        // The size passed leaves out the padding, and the bytes are played from the member copy.
        player_run(player, bytecode, image.data(), bytes.size(), params);
    }
    void play_source(const std::string& text, const player_run_params& params = {}) {
        play(false, std::vector<uint8_t>(text.begin(), text.end()), params);
    }
    static player_run_params action(const char* name, std::vector<std::string> init = {"DO_PROGRAM=1", "DO_VERIFY=1"}) {
        player_run_params p;
        p.action = name;
        p.init_list = std::move(init);
        return p;
    }
    std::vector<uint8_t> image;

    // The TMS levels of the cycles sent so far.
    std::string tms_trail() const {
        std::string s;
        // Cycles still waiting in the player's buffer are missing here, so call jtag_flush first.
        for (uint8_t b : rec().cycles) s += (b & jtag_bit_tms) ? '1' : '0';
        return s;
    }
    std::string last_notice() const { return rec().notices.empty() ? "" : rec().notices.back(); }
    std::string all_warnings() const {
        std::string s;
        for (const std::string& w : rec().warnings) s += w + "|";
        return s;
    }
};

}  // namespace ksx::test
