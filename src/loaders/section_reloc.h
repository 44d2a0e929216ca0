// RELOC requests of the object-file loaders ("RELOC <section> AT <address>",
// "RELOC <section> AFTER <section>") and the placement of the sections they
// name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "symbols/symdb_records.h"

namespace ksx {

struct load_job;

struct load_reloc_request {
    std::string section;
    uint32_t address = 0;
    std::string after;   // empty for AT
};

// Reads the rest of one RELOC option: the section name (at most name_max
// characters), then AT and an address or AFTER and a section name. With
// `limit` requests taken already the option is ignored, and what follows is
// read as the next option.
void load_read_reloc_request(load_job& job, std::vector<load_reloc_request>& requests, int limit,
                             int name_max);

// Places the sections the requests name, at most 100 passes (a cycle of
// AFTER chains leaves its sections where they were linked). Sections are
// numbered first..count-1: record(i) gives a section's record or null,
// placed(i) whether it is placed already, place(i, start) moves it.
template <class Record, class Placed, class Place>
void load_place_sections(uint32_t first, uint32_t count, const std::vector<load_reloc_request>& requests,
                         Record record, Placed placed, Place place) {
    auto named = [&](const symdb_section* sec, const std::string& name) {
        return sec && std::string(sec->name, sec->name_length) == name;
    };
    for (int pass = 0; pass < 100; ++pass) {
        bool unfinished = false;
        for (uint32_t i = first; i < count; ++i) {
            const symdb_section* sec = record(i);
            if (!sec || placed(i)) continue;
            const load_reloc_request* req = nullptr;
            for (const load_reloc_request& r : requests)
                if (named(sec, r.section)) {
                    req = &r;
                    break;
                }
            if (!req) continue;
            uint32_t start = req->address;
            if (!req->after.empty()) {
                uint32_t j = first;
                while (j < count && !named(record(j), req->after)) ++j;
                if (j == count || !placed(j)) {
                    unfinished = true;
                    continue;
                }
                start = record(j)->end + 1;
            }
            place(i, start);
        }
        if (!unfinished) break;
    }
}

}  // namespace ksx
