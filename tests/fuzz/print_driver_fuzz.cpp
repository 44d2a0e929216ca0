// libFuzzer target of the printer drivers: option lines as the
// configuration file gives them and packets of printer stream, run through
// each of the five drivers with a spool target that keeps nothing. The
// first byte picks the driver; then each packet is a length byte and its
// bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "print/print_drivers.h"

namespace {

int g_handle;
void* sink_open(const char*) { return &g_handle; }
long sink_write(void*, const void*, size_t n) { return long(n); }
int sink_close(void*) { return 0; }
void sink_run(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    print_drivers_reset();
    print_spool() = {sink_open, sink_write, sink_close, sink_run};
    const driver_fn drivers[] = {ps_printer_driver, lj_printer_driver, nec_printer_driver, raw_printer_driver,
                                 windows_printer_driver};
    const driver_fn fn = drivers[data[0] % 5];
    uint32_t state = 0;
    std::vector<uint8_t> rep(4096 + 2);
    size_t i = 1;
    while (i < size) {
        const size_t n = std::min<size_t>(data[i++], size - i);
        std::vector<uint8_t> req(n + 2);
        req[0] = uint8_t(n);
        req[1] = 0;
        std::copy(data + i, data + i + n, req.begin() + 2);
        i += n;
        driver_request q{req.data()};
        driver_reply r{rep.data(), 4096};
        r.set_length(0);
        fn(q, r, state);
    }
    print_drivers_reset();
    return 0;
}
