// Name-to-handler tables sorted at compile time, looked up by binary search:
// the dispatch tables are built from the instruction records' names.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace ksx {

// A copy of a constexpr table of entries with a `name` member, in name order.
template <class E, std::size_t N>
constexpr std::array<E, N> sim_sorted_by_name(const E (&entries)[N]) {
    std::array<E, N> sorted{};
    for (std::size_t i = 0; i < N; ++i) sorted[i] = entries[i];
    std::sort(sorted.begin(), sorted.end(),
              [](const E& a, const E& b) { return std::string_view(a.name) < std::string_view(b.name); });
    return sorted;
}

// Whether no two entries of a sorted table share a name.
template <class E, std::size_t N>
constexpr bool sim_names_unique(const std::array<E, N>& sorted) {
    for (std::size_t i = 1; i < N; ++i)
        if (std::string_view(sorted[i - 1].name) == std::string_view(sorted[i].name)) return false;
    return true;
}

// The entry of that name in a sorted table, null for none.
template <class E, std::size_t N>
const E* sim_find_by_name(const std::array<E, N>& sorted, std::string_view name) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                     [](const E& e, std::string_view n) { return std::string_view(e.name) < n; });
    return it != sorted.end() && std::string_view(it->name) == name ? &*it : nullptr;
}

}  // namespace ksx
