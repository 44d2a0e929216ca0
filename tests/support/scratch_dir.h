// A private scratch directory for tests that touch real files: created
// fresh (mode 0700) under the system's temporary directory and removed with
// everything in it when the test ends.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ksx::test {

struct scratch_dir {
    std::string path;  // empty when the directory could not be made
    scratch_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ksx-test-XXXXXX").string();
        path = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~scratch_dir() {
        if (path.empty()) return;
        std::error_code ec;
        // A test may have taken the permissions away.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(*this / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(*this / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

}  // namespace ksx::test
