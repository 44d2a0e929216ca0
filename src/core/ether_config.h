// The probe's Ethernet configuration as the probe link carries it: the
// record IFCONFIG reads (link-control function 6) and the record its save
// writes (function 7), by byte offset.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// The probe's Ethernet configuration record (link-control function 6) by
// byte offset, and the write record of function 7. A switch reads 0 off,
// 1 on, 2 not available; the link 0 10BT, 1 100BT, 2 1000BT, 3 USB; the
// duplex 1 full.
inline constexpr size_t ether_config_size = 48;
inline constexpr size_t ether_write_size = 32;
inline constexpr uint8_t ether_switch_unavailable = 2;
enum ether_config_field : size_t {
    ecf_address = 0,        // IPv4 address, 4 bytes
    ecf_ether = 4,          // Ethernet address, 6 bytes
    ecf_kept = 10,          // written back as read, 4 bytes
    ecf_rarp = 14,
    ecf_bootp = 15,
    ecf_dhcp = 16,
    ecf_full_duplex = 17,
    ecf_dhcp_name = 20,     // 16 bytes, NUL-padded
    ecf_host_address = 36,  // the host that uses the probe, 4 bytes
    ecf_host_ether = 40,    // 6 bytes
    ecf_link = 46,
    ecf_duplex = 47,
};
enum ether_write_field : size_t {
    ewf_address = 0,
    ewf_kept = 4,
    ewf_rarp = 8,
    ewf_bootp = 9,
    ewf_full_duplex = 10,
    ewf_dhcp = 11,
    ewf_dhcp_name = 16,
};
inline constexpr size_t ether_dhcp_name_size = 16;

}  // namespace ksx
