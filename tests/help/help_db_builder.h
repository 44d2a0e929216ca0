// Builds help database files ("help.ksx") for the help tests and the fuzz
// target's seeds: members in order, the first line and the directory with
// offsets that fit the texts.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ksx::test {

// The separator is chosen by whether anything has been written yet: "a", "b" becomes "a","b" and a
// newline. Fields are not escaped, so a text holding a double quote would break the line, and an
// empty list gives just the newline.
inline std::string quoted(std::initializer_list<std::string> fields) {
    std::string l;
    for (const std::string& f : fields) l += (l.empty() ? "\"" : ",\"") + f + "\"";
    return l + "\n";
}

// A line of a page member: location, type letter, text.
inline std::string page_line(const std::string& location, char type, const std::string& text) {
    std::string l = location;
    // Pads a short location and cuts a long one to ten characters, so the type letter sits at
    // column 10 and the text starts at column 12.
    l.resize(10, ' ');
    return l + type + " " + text + "\n";
}

// Members keep the order in which they were added, since the directory and the texts are both
// written in that order. A member's position is also the number the tests use for it.
struct help_db_builder {
    struct member {
        std::string name, text;
        int count;
    };
    std::vector<member> members;
    void add(const std::string& name, const std::string& text, int count) { members.push_back({name, text, count}); }
    // The file; `length_delta` makes the first line state a wrong length.
    std::string build(long length_delta = 0) const {
        std::string out;
        long total = 0;
        // The first line states the size of a file it is part of, so the file is built repeatedly.
        // Round one states 0; for a file of about 2000 bytes the next head is three digits longer,
        // the size grows by three, and the round after that states the size that really results.
        for (int round = 0; round < 6; ++round) {
            const std::string head =
                "KSXHELP 1 " + std::to_string(total + length_delta) + " " + std::to_string(members.size()) + "\n";
            std::string dir;
            long base = 0;
            // The offsets have the same problem: their digits change the directory's length, which
            // moves the texts. Each pass uses the directory length of the pass before, starting
            // from 0, until the widths stop changing.
            for (int k = 0; k < 4; ++k) {
                dir.clear();
                long pos = long(head.size()) + base;
                bool leading = true;
                for (const member& m : members) {
                    dir += m.name + " " + std::to_string(pos) + " " + std::to_string(m.text.size());
                    // The count is written for members up to and including the first whose name
                    // does not start with an underscore. In the sample, ide_user.txt still gets
                    // its 3, while ppc_sim.txt has no count in its line.
                    if (leading) dir += " " + std::to_string(m.count);
                    dir += "\n";
                    if (m.name.empty() || m.name[0] != '_') leading = false;
                    pos += long(m.text.size());
                }
                base = long(dir.size());
            }
            out = head + dir;
            for (const member& m : members) out += m.text;
            total = long(out.size());
        }
        return out;
    }
};

// The database the tests share: two manuals, a content tree with a chain
// of single children, an index of every type, links, messages and two
// page members.
inline help_db_builder sample_help_db() {
    help_db_builder b;
    const std::string files = quoted({"ide_user.pdf", "IDE User Guide", "ide", "general", "1", "1000", "20060101", "120"}) +
                              quoted({"ppc_sim.pdf", "Simulator for PowerPC", "sim", "ppc;sim", "3", "2000", "20060101", "40"});
    // The first field is the level, the second the position in the file list. IDE, Windows, Window
    // A and Window B form the chain of single children; Simulator has two children, of which Stop
    // has a category of its own so that a "ppc" filter drops it.
    const std::string content = quoted({"0", "0", "d_ide", "IDE", "x", "general", "0"}) +
                                quoted({"1", "0", "d_win", "Windows", "x", "general", "0"}) +
                                quoted({"2", "0", "d_win_a", "Window A", "x", "general", "0"}) +
                                quoted({"3", "0", "d_win_b", "Window B", "x", "general", "0"}) +
                                quoted({"0", "1", "d_sim", "Simulator", "x", "ppc;sim", "0"}) +
                                quoted({"1", "1", "d_sim_start", "Start", "x", "ppc", "0"}) +
                                quoted({"1", "1", "d_sim_stop", "Stop", "x", "mpc5", "0"});
    const std::string index = quoted({"Data.dump", "memory dump", "command", "d_data_dump", "general", "0"}) +
                              quoted({"Data.Set", "modify memory", "command !", "d_data_set", "general", "0"}) +
                              quoted({"STRING.MID()", "substring", "function", "d_mid", "general", "0"}) +
                              quoted({"SYStem.Up", "start", "command", "d_sys_up", "ppc", "1"}) +
                              quoted({"Quick start", "intro", "topic", " ", "general", "0"});
    const std::string links = quoted({"DATA.DUMP", "0", "d_data_dump", "Displays memory"}) +
                              quoted({".HELP", "0", "d_help", "The help"}) +
                              quoted({"HELP", "0", "d_help_group", "The HELP group"});
    const std::string errors = quoted({".WIN_QUEUEOVER", "0", "d_queue", "input queue overflow", "0"}) +
                               quoted({"..CBF_NOMOREARG", "1", "d_nomore", "too many arguments", "0"}) +
                               quoted({".LOAD_X", "0", "d_load", "read <file> then stopped", "3"});
    const std::string page = page_line("p1", 'H', "Memory commands") +
                             page_line("p2", 'C', "Data.dump shows memory contents") +
                             page_line("p3", 'T', "The dump window lists memory");
    const std::string sim_page = page_line("s1", 'T', "The simulator runs code") + page_line("s2", 'E', "SYStem.Up");
    b.add("_dir.txt", content, 7);
    b.add("_index.txt", index, 5);
    b.add("_indexs.txt", quoted({"Data.dump", "memory dump", "command", "d_data_dump", "general", "0"}), 1);
    b.add("_filelist.txt", files, 2);
    b.add("_error.txt", errors, 3);
    b.add("_links.txt", links, 3);
    // The page members must follow the underscore members, because the first of them ends the
    // counts in the directory. They are members 6 and 7, numbers the tests rely on.
    b.add("ide_user.txt", page, 3);
    b.add("ppc_sim.txt", sim_page, 2);
    return b;
}

}  // namespace ksx::test
