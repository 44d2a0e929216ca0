// libFuzzer target of the script lines that run without the interpreter:
// the input's first line is the right side of an assignment in a loop. The
// script runs once with direct lines and once without, after macros of
// every kind were set; a difference in what either run printed, the
// message it left or the value assigned is a fault (the target traps).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_fixture.h"
#include "script/script_fixture.h"

namespace {

using namespace ksx;

struct outcome {
    std::vector<std::string> printed;
    std::string key;
    bool operator==(const outcome&) const = default;
};

outcome run(ksx::test::script_test& t, const std::string& expr, bool direct) {
    script_state().direct_lines = direct;
    msg_state().last_key.clear();
    outcome o;
    o.printed = t.run("direct.cmm",
                      "&a=5.\n&h=0x1F\n&n=-3.\n&z=0.\n&f=1.5\n&s=\"x\"\n&p=\"10\"\n&k=0.\n&r=0.\n"
                      "WHILE &k<2.\n(\n  &r=" + expr + "\n  &k=&k+1.\n)\nPRINT \"r=&r\"\nENDDO\n");
    o.key = msg_state().last_key;
    script_end_all();
    script_state().direct_lines = true;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string expr(reinterpret_cast<const char*>(data), size);
    // One line: the script's own parser decides about the rest.
    const size_t end = expr.find_first_of("\r\n");
    if (end != std::string::npos) expr.resize(end);
    if (expr.find('\0') != std::string::npos || expr.size() > 300) return 0;
    // Expressions only: no continuation into the next line (the loop could
    // then never end), no strings, and no dotted names, so that no built-in
    // function (some wait for the user) runs.
    if (!expr.empty() && expr.back() == '\\') return 0;
    for (size_t i = 0; i < expr.size(); ++i) {
        const char c = expr[i];
        if (c == '"' || c == '\'') return 0;
        if (c == '.' && i + 1 < expr.size() && std::isalpha(static_cast<unsigned char>(expr[i + 1]))) return 0;
    }
    ksx::test::fuzz_with<ksx::test::script_test>([&](ksx::test::script_test& t) {
        const outcome direct = run(t, expr, true);
        const outcome interpreted = run(t, expr, false);
        if (!(direct == interpreted)) __builtin_trap();
    });
    return 0;
}
