// The interface-library loaders: the name rule, the entry points each
// loader looks up and what it accepts, failures as fatal-error messages,
// and a data-format library's call with its callbacks, print and progress.
#include <stdlib.h>

#include <filesystem>

#include "core/file_test_support.h"
#include "link/library_loaders.h"
#include "platform/posix_library.h"

namespace ksx::test {
namespace {

// Drives the interface-library loaders against small model libraries, loaded through the POSIX
// services, and checks the returned handle or value together with the error or message text. The
// first test covers plain name lookup; the later ones go through the simulator, APU, protocol and
// data-format loaders, which look up entry points and act on the answer. The data-format test
// passes in callbacks that log to one static list, so that list must be cleared before each run
// whose calls are compared. Likewise the message state is reset where a later check must not match
// an earlier failure's text.
std::string lib(const std::string& name) { return std::string(KESTREL_TEST_MODELS) + "/" + name + ".so"; }

using loaders = file_test;

TEST_F(loaders, NamesWithASlashArePathsBareNamesComeFromTheSystemDirectory) {
    std::string error;
    void* h = library_load(posix_library_services, lib("apu_proto_lib").c_str(), &error);
    ASSERT_NE(h, nullptr) << error;
    posix_library_close(h);
    // A bare name: the system directory first.
    std::filesystem::copy_file(lib("apu_proto_lib"), dir / "sysapu.so");
    h = library_load(posix_library_services, "sysapu.so", &error);
    ASSERT_NE(h, nullptr) << error;
    posix_library_close(h);
    // Never the current directory, not even through a relative entry of
    // the library path.
    scratch_dir cwd;
    // The file really exists in the directory about to become current, so the failed load below
    // comes from the name rule and not from a missing file. The same copy then loads by its full
    // path.
    std::filesystem::copy_file(lib("apu_proto_lib"), cwd / "hereonly.so");
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path);
    const char* saved = getenv("LD_LIBRARY_PATH");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards the pointer
    // only tells whether the variable was set at all.
    const std::string saved_text = saved ? saved : "";
    setenv("LD_LIBRARY_PATH", ".", 1);
    h = library_load(posix_library_services, "hereonly.so", &error);
    // EXPECT and not ASSERT: an ASSERT would return here and leave the changed library path and
    // current directory to the tests that follow.
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(error.find("hereonly.so"), std::string::npos) << error;
    if (saved)
        setenv("LD_LIBRARY_PATH", saved_text.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");
    std::filesystem::current_path(old);
    // A path is taken as given.
    h = library_load(posix_library_services, (cwd / "hereonly.so").c_str(), &error);
    EXPECT_NE(h, nullptr) << error;
    posix_library_close(h);
}

TEST_F(loaders, SimulatorModelsNeedTheEntryAndAnAnswerOfOne) {
    // Starts at a value that is neither 0 nor 1, so the 0 checked below must have been written by
    // the loader.
    int result = -5;
    EXPECT_EQ(simul_library_load(posix_library_services, nullptr, nullptr, lib("no_entry").c_str(), &result),
              nullptr);
    EXPECT_EQ(result, 0) << "never called";
    EXPECT_NE(msg_current_text().find("SIMUL_Interface"), std::string::npos) << msg_current_text();
    EXPECT_EQ(msg_state().text, "_win_fatalerror");
    msg_reset();
    EXPECT_EQ(simul_library_load(posix_library_services, nullptr, nullptr, lib("nothing_here").c_str(), &result),
              nullptr);
    EXPECT_NE(msg_current_text().find("nothing_here"), std::string::npos) << msg_current_text();
    // Without a host that loads libraries, the loader says so.
    msg_reset();
    EXPECT_EQ(simul_library_load(library_services_none, nullptr, nullptr, lib("probe_model").c_str(), &result),
              nullptr);
    EXPECT_NE(msg_current_text().find("not available"), std::string::npos) << msg_current_text();
}

TEST_F(loaders, ApuAndProtocolEntriesAnswerOneToStay) {
    int answer = 1;
    int processor = 0;
    void* h = apu_library_load(posix_library_services, &processor, &answer, lib("apu_proto_lib").c_str());
    ASSERT_NE(h, nullptr);
    // The symbol lookup gives the address of the library's variable, hence the extra dereference
    // to reach the pointer stored there. It has to happen before the library is freed.
    EXPECT_EQ(*static_cast<void**>(posix_library_symbol(h, "apu_processor", nullptr)), &processor);
    apu_library_free(posix_library_services, h);
    // Only this value differs from the load above, so it alone turns the handle into null.
    answer = 2;
    EXPECT_EQ(apu_library_load(posix_library_services, &processor, &answer, lib("apu_proto_lib").c_str()), nullptr);
    int result = 0;
    h = proto_library_load(posix_library_services, &processor, 1, lib("apu_proto_lib").c_str(), &result);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(result, 1);
    proto_library_free(posix_library_services, h);
    EXPECT_EQ(proto_library_load(posix_library_services, &processor, 3, lib("apu_proto_lib").c_str(), &result),
              nullptr);
    // The refused answer still reaches the caller through result, although no handle comes back.
    EXPECT_EQ(result, 3);
    EXPECT_EQ(proto_library_load(posix_library_services, &processor, 1, lib("no_entry").c_str(), &result), nullptr);
    EXPECT_NE(msg_current_text().find("PROTO_Interface"), std::string::npos);
}

// Callbacks that log each call as a short text with decimal numbers, in call order. The list is
// static because the functions are too and ignore their context pointer.
struct dformat_target {
    static inline std::vector<std::string> calls;
    static void write_word(void*, uint32_t a, uint16_t v) { calls.push_back("w" + std::to_string(a) + "=" + std::to_string(v)); }
    static uint16_t read_word(void*, uint32_t a) {
        calls.push_back("r" + std::to_string(a));
        return 0x41;
    }
    // Logs only the first word and the count, so v must hold at least one word.
    static void write_block(void*, uint32_t a, uint16_t* v, uint32_t n) {
        calls.push_back("wb" + std::to_string(a) + ":" + std::to_string(v[0]) + "," + std::to_string(n));
    }
    static void read_block(void*, uint32_t a, uint16_t*, uint32_t n) {
        calls.push_back("rb" + std::to_string(a) + "," + std::to_string(n));
    }
    static void progress(void*, uint16_t total, uint16_t done) {
        calls.push_back("p" + std::to_string(total) + "/" + std::to_string(done));
    }
};

TEST_F(loaders, DataFormatLibrariesRunMsysEntryFirstWithCutValues) {
    const dformat_callbacks cb{nullptr,
                               dformat_target::write_word,
                               dformat_target::read_word,
                               dformat_target::write_block,
                               dformat_target::read_block,
                               dformat_target::progress,
                               nullptr};
    char progress[64] = {};
    dformat_target::calls.clear();
    EXPECT_EQ(dformat_library_run(posix_library_services, lib("dformat_msys").c_str(), "program all", progress,
                                  sizeof progress, cb),
              9)
        << "MsysEntry instead of DFormatEntry";
    // Addresses appear in decimal: r256 is a read at 0x100. The read returned 0x41, which is 65,
    // and 66 is one more. 0x12345 cut to 16 bits is 0x2345, which is 9029.
    EXPECT_EQ(dformat_target::calls, (std::vector<std::string>{"r256", "w258=66", "w260=9029", "wb512:1,3",
                                                               "rb768,3", "p5/3"}))
        << "the word 0x12345 and the progress numbers cut to 16 bits";
    const std::vector<std::string>& lines = area0_lines();
    // Guards the indexing from the end: with fewer than three lines, size() - 3 would wrap around
    // to a huge index.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "command program all");
    EXPECT_EQ(lines[lines.size() - 2], "second line");
    EXPECT_EQ(lines.back(), "erasing...");
    EXPECT_STREQ(progress, "erasing...") << "the \"%s...\" text also goes to the progress buffer";
    dformat_target::calls.clear();
    // The return value differs from the 9 above, which tells the two libraries' runs apart.
    EXPECT_EQ(dformat_library_run(posix_library_services, lib("dformat_plain").c_str(), "x", progress,
                                  sizeof progress, cb),
              7);
    EXPECT_EQ(dformat_target::calls.size(), 6u);
    // A required entry missing: reported, nothing called.
    msg_reset();
    dformat_target::calls.clear();
    EXPECT_EQ(dformat_library_run(posix_library_services, lib("dformat_noprogress").c_str(), "x", progress,
                                  sizeof progress, cb),
              0);
    // An empty log shows that the missing entry is noticed before the library gets to use a
    // callback.
    EXPECT_TRUE(dformat_target::calls.empty());
    EXPECT_NE(msg_current_text().find("SetProgressFunction"), std::string::npos) << msg_current_text();
}

}  // namespace
}  // namespace ksx::test
