// The controller's core-dump file: written in the current directory when
// the controller stops answering (ring overflow, request or self-test
// time-out) or on CORESCC. A 256-byte header, the controller's memory
// (space 51) from address 0, the host's request ring as it stands, and,
// when the controller offers one, the controller's own dump.
//
// Header: "fcc coredump" and a NUL at 0, the reason (u8) at 15, the system
// ID at 16 (16 bytes), the date and time at 32 (32), the firmware image
// name at 64 (16), the program's title at 80 (32), each NUL-terminated and
// cut to its room; then the ring index, the flash-boot, packet-link,
// in-circuit-emulator and older-generation flags (one byte each, 112 to
// 116), zeros to 256.
#pragma once
#include <cstdint>

namespace ksx {

inline constexpr char core_dump_file_name[] = "fcccore.dmp";
inline constexpr char core_dump_magic[] = "fcc coredump";
inline constexpr uint32_t core_dump_header_size = 256;
namespace core_dump_at {
inline constexpr uint32_t reason = 15;
inline constexpr uint32_t system_id = 16;
inline constexpr uint32_t date = 32;
inline constexpr uint32_t image = 64;
inline constexpr uint32_t title = 80;
inline constexpr uint32_t ring_index = 112;
inline constexpr uint32_t flash_boot = 113;
inline constexpr uint32_t packet_link = 114;
inline constexpr uint32_t ice = 115;
inline constexpr uint32_t older_generation = 116;
}  // namespace core_dump_at
// The controller's memory that every dump holds: 32 blocks of 4 KB.
inline constexpr uint32_t core_dump_block = 4096;
inline constexpr uint32_t core_dump_memory_blocks = 32;
// The request ring's part of the file.
inline constexpr uint32_t core_dump_ring_size = 99408;
// The controller's own dump: read from here, at most up to the end.
inline constexpr uint32_t core_dump_offer_from = 0x8800000u;
inline constexpr uint32_t core_dump_offer_end = 0x9800000u;
// The marker at the controller's 0x4014: "CORE" offers a dump, the host
// answers "core" and the controller clears it when ready.
inline constexpr char core_marker_offered[] = "CORE";
inline constexpr char core_marker_taken[] = "core";
inline constexpr uint32_t core_marker_wait_ms = 100;

}  // namespace ksx
