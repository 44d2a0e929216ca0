// Full-text search over all manuals at once. The search reads the page
// members of the help database (the plain text of every manual, one manual
// line per line: a location word in columns 0-9, the line-type letter in
// column 10, the text from column 12), scores every occurrence of the
// query's words and phrases, keeps at most one hit per line and term,
// merges overlapping hits, rewards terms that occur close together and
// ranks all hits by score.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksx {

inline constexpr int help_query_max = 10;
inline constexpr int help_term_max = 254;
inline constexpr int help_weight_total = 2048;

struct help_search_term {
    std::string text;
    int weight = 0;
};

struct help_search_query {
    std::vector<std::string> words, phrases, exclusions;
    // The terms in scanning order: each phrase, its parts (when more than
    // one), each word, its parts (when more than one).
    std::vector<help_search_term> terms;
    // The plain words (outside quotes and exclusions) for the status text.
    std::string plain;
};

struct help_search_hit {
    int member = 0;
    std::string term;     // lower case
    std::string excerpt;  // at most 254 characters
    std::string location;
    int bookmark = -1;
    int64_t score = 0;
    int64_t position = 0;
    uint32_t attribute = 0;
};

// Display attributes of the line types.
enum : uint32_t {
    help_hit_command = 0x6200,
    help_hit_heading = 0x6400,
    help_hit_example = 0x7E00,
    help_hit_title = 0x1000,
    help_hit_mark = 0x100,
};

struct help_search_state {
    std::string last_text;
    bool case_sensitive = false;
    std::vector<help_search_hit> hits;
    std::string status;
    bool searched = false;
};

help_search_state& help_search();
void help_search_reset();

help_search_query help_search_parse(std::string_view text);
// Scans one page for one term; appends the hits. Returns the number added.
int help_search_page_term(std::string_view page, const help_search_term& term, int member, bool case_sensitive,
                          std::vector<help_search_hit>& hits);
// Merges the page's hits from index `first` on.
void help_search_page_merge(std::vector<help_search_hit>& hits, size_t first);
// Searches one page with the whole query (exclusions skip the page).
void help_search_page(std::string_view page, const help_search_query& q, int member, bool case_sensitive,
                      std::vector<help_search_hit>& hits);
// Highest score first, equal scores by member.
void help_search_sort(std::vector<help_search_hit>& hits);
// Runs the search of the text over every page member: 1 done, 0 nothing
// to do or failed.
int help_search_run(const std::string& text);
// A hit's excerpt as drawn: the text and, per character, whether it is a
// marked occurrence of a searched word.
std::string help_search_excerpt(const help_search_hit& hit, std::vector<bool>& marks);

}  // namespace ksx
