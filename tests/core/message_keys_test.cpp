// Every message key written as a literal in the sources has a text in
// share/messages.tsv.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/msgtext.h"

namespace ksx::test {
namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(message_keys_test, EveryKeyInTheSourcesHasAText) {
    const char* root = KESTREL_SOURCE_TREE;
    const std::filesystem::path src = std::filesystem::path(root) / "src";
    ASSERT_GT(msgtext_load(read_file(std::filesystem::path(root) / "share" / "messages.tsv")), 0);
    // A key: one or two '#', a module prefix ending in '_' and a name, or
    // the bare "notimp".
    const std::regex key("\"(##?(?:[a-z]+_[A-Za-z0-9_]+|notimp))\"");
    std::set<std::string> missing;
    int found = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string text = read_file(e.path());
        for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it) {
            ++found;
            const std::string k = (*it)[1];
            if (!msgtext_find(k.c_str())) missing.insert(k + " (" + e.path().filename().string() + ")");
        }
    }
    msgtext_clear();
    EXPECT_GT(found, 10);
    for (const std::string& m : missing) ADD_FAILURE() << "no text for " << m;
}

}  // namespace
}  // namespace ksx::test
