// libFuzzer target of the configuration reader: the input is a whole
// configuration file, read section by section as at start-up (headers
// assigning drivers, their lines, ${NAME} references, $INCLUDE). A malformed
// file ends the start with its text (process_exit); nothing else may
// escape. The file lies in a scratch directory that is also the current,
// system and temporary directory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/config.h"
#include "core/file_test_support.h"
#include "core/probe_interface.h"
#include "core/recovery.h"
#include "files/file_layer.h"
#include "fuzz/fuzz_fixture.h"

namespace {

struct config_world : ksx::test::file_test {
    std::filesystem::path saved_cwd;
    void SetUp() override {
        // Back after each input: libFuzzer names its corpus directories
        // relative to where it was started.
        saved_cwd = std::filesystem::current_path();
        file_test::SetUp();
        ksx::host().config_error_box = [](const char*) {};
        ksx::driver_install(ksx::drv_host, [](const ksx::driver_request&, ksx::driver_reply& reply, uint32_t&) {
            reply.set_length(0);
        });
        ksx::driver_install(ksx::drv_file, ksx::host_file_driver);
        // The QXI= section's lines go to the probe interface driver.
        ksx::probe_interface_reset();
        ksx::driver_install(ksx::drv_probe, ksx::probe_interface_driver);
        std::error_code ec;
        std::filesystem::current_path(dir.path, ec);
    }
    void TearDown() override {
        file_test::TearDown();
        std::error_code ec;
        std::filesystem::current_path(saved_cwd, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::test::fuzz_with<config_world>([&](config_world& w) {
        w.dir.write("fuzz.ksx", std::string(reinterpret_cast<const char*>(data), size));
        ksx::file_handle* h = ksx::file_open((w.dir / "fuzz.ksx").c_str(), ksx::FILE_READ | ksx::FILE_TEXT);
        if (h == ksx::file_none) return;
        try {
            ksx::config_read_file(h);
        } catch (const ksx::process_exit&) {
        } catch (const ksx::command_abort&) {
        }
        ksx::file_close(h);
    });
    return 0;
}
