#include "loaders/asap_containers.h"

#include <cstring>

namespace ksx {

int name_map_compare_bytes(const std::string& key, const std::string& node_key) {
    const int c = key.compare(node_key);
    return c < 0 ? 1 : c == 0 ? 2 : 0;
}

}  // namespace ksx
