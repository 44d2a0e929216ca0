/*
 * Turns a program file's bytes into load segments with two passes over the program header table:
 * the first checks ranges and adds up memory, the second allocates and copies, relying on those
 * checks. The file reader fills a byte vector of the kind the image reader takes as pointer and
 * size. Both return false with a text in error on failure.
 */
#include "simtrace_elf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bytes.h"

namespace ksx {

namespace {

constexpr uint32_t pt_load = 1;
constexpr size_t elf_header_size = 52;
constexpr size_t program_header_size = 32;
constexpr uint16_t machine_ppc = 20;

}  // namespace

bool elf_image_read(const uint8_t* data, size_t size, elf_image& image, std::string& error) {
    // Clearing first means a failed call leaves no segments behind, though entry may already be
    // set.
    image = elf_image{};
    if (size < elf_header_size || std::memcmp(data, "\x7f" "ELF", 4) != 0) {
        error = "not an ELF file";
        return false;
    }
    if (data[4] != 1 || data[5] != 2) {
        error = "not a big-endian ELF32 file";
        return false;
    }
    if (get_u16be(data + 18) != machine_ppc) {
        error = "not a PowerPC program";
        return false;
    }
    image.entry = get_u32be(data + 24);
    const uint32_t phoff = get_u32be(data + 28);
    const uint16_t phentsize = get_u16be(data + 42);
    const uint16_t phnum = get_u16be(data + 44);
    // Every header and the sizes of all load segments are checked before a
    // byte of segment memory is allocated.
    uint64_t total = 0;
    for (uint32_t i = 0; i < phnum; ++i) {
        // Sums are 64-bit so they cannot wrap: phoff 0xFFFFFFF0 plus 32 gives 0x100000010, which
        // fails the size test, where 32 bits would give 0x10.
        const uint64_t at = uint64_t(phoff) + uint64_t(i) * phentsize;
        if (phentsize < program_header_size || at + program_header_size > size) {
            error = "program headers out of range";
            return false;
        }
        const uint8_t* ph = data + at;
        if (get_u32be(ph) != pt_load) continue;
        const uint32_t offset = get_u32be(ph + 4), filesz = get_u32be(ph + 16), memsz = get_u32be(ph + 20);
        // The second pass copies filesz bytes into a buffer of memsz, so a larger filesz would
        // overrun it.
        if (uint64_t(offset) + filesz > size || filesz > memsz) {
            error = "segment out of range";
            return false;
        }
        total += memsz;
        if (total > elf_load_limit) {
            error = "load segments too large";
            return false;
        }
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint8_t* ph = data + phoff + size_t(i) * phentsize;
        if (get_u32be(ph) != pt_load) continue;
        const uint32_t offset = get_u32be(ph + 4), vaddr = get_u32be(ph + 8);
        const uint32_t filesz = get_u32be(ph + 16), memsz = get_u32be(ph + 20);
        if (memsz == 0) continue;  // nothing to load
        elf_segment seg{vaddr, memsz, std::vector<uint8_t>(memsz, 0)};
        // Bytes past filesz stay zero: filesz 0x10 with memsz 0x30 leaves the last 0x20 clear.
        if (filesz != 0) std::memcpy(seg.bytes.data(), data + offset, filesz);
        image.segments.push_back(std::move(seg));
    }
    return true;
}

bool read_regular_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    // Without O_NONBLOCK, opening a FIFO would wait for a writer and never reach the file type
    // check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat itself fails, st is still zeroed, so the message is "not a regular file".
        error = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
        ::close(fd);
        return false;
    }
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            // Bytes read before the error stay in the vector.
            return false;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

}  // namespace ksx
