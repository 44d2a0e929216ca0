// What reaches the access sequences and the user access routine from
// outside: the SEQuence, CONDition and TARGET texts of command lines and
// scripts, the probe's reply to the state query of a sequence it runs
// (request 59 with the query bit), and the command block a user access
// routine leaves in target memory. The first input byte picks which; the
// rest is the text, the reply or the memory image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/recovery.h"
#include "data/access_sequence_window.h"
#include "data/data_command_fixture.h"
#include "debug/backend_select.h"
#include "fuzz/fuzz_fixture.h"

namespace {

struct fuzz_probe {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
    static int handle(void* self, ksx::link_request& r, ksx::request_length_word, uint32_t) {
        auto& p = *static_cast<fuzz_probe*>(self);
        ksx::link_set_result(r, ksx::link_result_done);
        const uint32_t a = ksx::link_address(r) & 0xFFFF;
        const uint32_t n = std::min<uint32_t>(ksx::link_length(r), 0x10000 - a);
        switch (ksx::link_request_code(r)) {
            case ksx::link_code_write_memory:
                std::memcpy(p.memory.data() + a, ksx::link_data(r), n);
                return 16;
            case ksx::link_code_read_memory:
                std::memcpy(ksx::link_data(r), p.memory.data() + a, n);
                return int(ksx::link_field::data + n);
            case ksx::seq_request_code: {
                if (p.size < 2) return 32;
                // The first byte is the result, the second the reply length.
                ksx::link_set_result(r, p.bytes[0] ? p.bytes[0] : ksx::link_result_done);
                const size_t k = std::min<size_t>(p.size - 2, 64);
                std::memcpy(r.bytes + ksx::link_field::data, p.bytes + 2, k);
                return int(ksx::link_field::data) + p.bytes[1] - 128;
            }
            case ksx::link_code_status:
                std::memset(ksx::link_data(r), 0, 8);
                return int(ksx::link_field::data + 8);
            default:
                return 16;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ksx::test::fuzz_with<ksx::test::data_command_test>([&](ksx::test::data_command_test& t) {
        fuzz_probe p;
        p.bytes = data + 1;
        p.size = size - 1;
        t.d.backend.installed = {fuzz_probe::handle, &p, nullptr, "fuzz"};
        const int mode = data[0] % 4;
        try {
            if (mode == 0 || mode == 1) {
                static const char* const heads[] = {"Data.EPILOG.COND ", "Data.TIMER.SEQ ", "Data.PROLOG.TARGET ",
                                                    "Data.USRACCESS "};
                std::string line = heads[(data[0] >> 2) % 4];
                for (size_t i = 1; i < size && line.size() < 400; ++i)
                    line += (data[i] == 0 || data[i] == '\n' || data[i] == '\r') ? ' ' : char(data[i]);
                t.run(line.c_str());
                ksx::seq_run_kind(t.st.access, t.d, ksx::seq_timer);
                t.run("Data.TIMER.ON");
                ksx::seq_run_kind(t.st.access, t.d, ksx::seq_timer);
            } else if (mode == 2) {
                t.d.backend.flags |= ksx::bf_controller_new;
                t.run("Data.EPILOG.SEQ SET D:0x100 %Byte 1");
                t.run("Data.EPILOG.ON");
                ksx::seq_window_state(t.st.access, t.d, ksx::seq_epilog);
                ksx::seq_count_text(t.st.access, ksx::seq_epilog);
                ksx::seq_resend_all(t.st.access, t.d);
            } else {
                // The routine's data area holds the input.
                std::memcpy(p.memory.data() + 0x2000, data + 1, std::min<size_t>(size - 1, 0x1000));
                t.run("Data.USRACCESS D:0x1000 D:0x2000 16.");
                uint8_t out[64];
                ksx::address_value a{ksx::adr_kind_std, 0, 0x000F0000, {}};
                ksx::usr_access_read(t.st.usr, t.d, a, out, sizeof out, 4);
            }
        } catch (const ksx::command_abort&) {
        }
    });
    return 0;
}
