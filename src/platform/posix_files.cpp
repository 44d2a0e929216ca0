// Driver 3 on POSIX. Requests and replies follow files/file_service.h. The
// host handles given out are file descriptors; the driver keeps the set of
// descriptors it opened and refuses any other, so that a stray handle never
// reaches a descriptor the program uses for something else. Host errors are
// mapped to the file error codes; every failing request answers length 2
// with the code.
#include "platform/posix_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/config.h"
#include "files/file_service.h"
#include "base/packet.h"

namespace ksx {
namespace {

// Seconds from 1601-01-01 to 1970-01-01: the host time stamp is the count
// of 100 ns units since 1601, as the core expects from every host.
constexpr uint64_t filetime_epoch_offset = 11644473600ull;
// Time a pipe write waits for the reader before it gives up.
constexpr int pipe_write_timeout_ms = 10000;

struct dir_entry {
    std::string name;
    uint8_t flags;
};

struct pipe_slot {
    bool used = false;
    int fd = -1;
};

// A file written beside its target (fs_mode_replace): the new file's
// name, and the target it replaces at the commit.
struct replace_entry {
    std::string temp;
    std::string target;
};

struct posix_files_state {
    int diag_fd = -1;
    uint8_t line_end_kind = fs_eol_lf;
    std::set<int> files;  // descriptors handed out as file handles
    std::map<int, replace_entry> replacing;  // the files among them written beside a target
    std::vector<dir_entry> listing;
    size_t listing_pos = 0;
    pipe_slot pipes[fs_pipe_slots];
};
posix_files_state g_posix_files;

// --- replies -------------------------------------------------------------

void reply_status(driver_reply& reply, uint16_t status) {
    put_u16le(reply.data(), status);
    reply.set_length(2);
}

void reply_text(driver_reply& reply, const std::string& text) {
    put_u16le(reply.data(), fs_ok);
    size_t n = text.size();
    if (n + 3 > reply.capacity) n = reply.capacity - 3;
    std::memcpy(reply.data() + 2, text.data(), n);
    reply.data()[2 + n] = 0;
    reply.set_length(n + 3);
}

void diag_log(int err) {
    if (g_posix_files.diag_fd < 0) return;
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%08X\n", unsigned(err));
    if (write(g_posix_files.diag_fd, line, size_t(n)) < 0) {
        // The diagnostic log is best effort.
    }
}

uint16_t map_errno(int err) {
    diag_log(err);
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:  // a link where O_NOFOLLOW forbids one
            return fs_err_access;
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
            return fs_err_not_found;
        case EEXIST: return fs_err_exists;
        case EISDIR: return fs_err_is_dir;
        case EMFILE:
        case ENFILE: return fs_err_too_many;
        case EFBIG: return fs_err_too_large;
        case ENOMEM:
        case ENOSPC:  // the disk is full
        case EDQUOT: return fs_err_no_space;
        case EBUSY:
        case ETXTBSY:
        case EAGAIN: return fs_err_locked;
        case ENAMETOOLONG:
        case ENOEXEC: return fs_err_name;
        default: return fs_err_physical;
    }
}

void reply_errno(driver_reply& reply) { reply_status(reply, map_errno(errno)); }

// --- request operands ----------------------------------------------------

// The operands of a request; texts end at their NUL or at the end of the
// packet, so a truncated packet never reads beyond it.
struct operands {
    packet_reader r;
    explicit operands(const driver_request& req) : r(req.operands(), req.operand_size()) {}
    std::string text(size_t max = fs_name_max) {
        size_t n = 0;
        const char* s = r.text(&n);
        return std::string(s, std::min(n, max));
    }
};

uint64_t filetime_of(const struct stat& st) {
    return (uint64_t(st.st_mtim.tv_sec) + filetime_epoch_offset) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100u;
}

std::string strip_separator(const std::string& dir) {
    if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
    return dir;
}

// --- files ---------------------------------------------------------------

bool own_file(uint32_t handle) { return g_posix_files.files.count(int(handle)) != 0; }

// The name of the new file beside the target: hidden, in the target's
// folder (so the commit is a rename within one file system), unique.
std::string replace_temp_pattern(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The name must stay within a name component's limit.
    if (base.size() > 200) base.resize(200);
    return dir + ".~" + base + ".XXXXXX";
}

mode_t current_umask() {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Opens a new file beside the target, leaving the target alone. The target
// is resolved through links (a link stays a link to the replaced file)
// unless the file is private; an existing target that is a FIFO, socket or
// block device is refused, as is one the user could not write. A character
// device (a terminal, /dev/null) is written into as it is: false, and the
// plain open follows. The new file takes the old file's permissions (and,
// for root, its owner), else those of a new file.
bool replace_open(uint16_t mode, const std::string& name, driver_reply& reply, bool wide) {
    const bool private_file = (mode & fs_mode_hosttemp) != 0;
    std::string target = name;
    struct stat st;
    bool exists = lstat(name.c_str(), &st) == 0;
    auto refuse = [&](uint16_t status) {
        reply_status(reply, status);
        return true;
    };
    if (exists && S_ISLNK(st.st_mode)) {
        if (private_file) return refuse(fs_err_not_regular);
        char* real = realpath(name.c_str(), nullptr);
        if (!real) return refuse(fs_err_not_regular);  // a dangling link
        target = real;
        std::free(real);
        exists = lstat(target.c_str(), &st) == 0;
    }
    if (exists && S_ISCHR(st.st_mode) && !private_file) return false;
    if (exists && S_ISDIR(st.st_mode)) return refuse(fs_err_is_dir);
    if (exists && !S_ISREG(st.st_mode)) return refuse(fs_err_not_regular);
    if (!exists && !(mode & fs_mode_create)) return refuse(fs_err_not_found);
    if (exists && access(target.c_str(), W_OK) != 0) {
        reply_errno(reply);
        return true;
    }
    std::string temp = replace_temp_pattern(target);
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        reply_errno(reply);
        return true;
    }
    mode_t perm = private_file ? 0600 : (0666 & ~current_umask());
    if (exists && !private_file) {
        perm = st.st_mode & 07777;
        if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
            // The owner stays root's: the file is written all the same.
        }
    }
    fchmod(fd, perm);
    g_posix_files.files.insert(fd);
    g_posix_files.replacing[fd] = replace_entry{temp, target};
    uint8_t* d = reply.data();
    put_u16le(d, fs_ok);
    put_u32le(d + 2, uint32_t(fd));
    put_u64le(d + 6, 0);
    put_u64le(d + 14, 0);
    reply.set_length(mode & fs_mode_noinfo ? fs_open_reply_short : wide ? fs_open_reply_full : 14);
    return true;
}

// Forgets a file written beside its target: closed and deleted.
void replace_discard(int fd) {
    auto it = g_posix_files.replacing.find(fd);
    if (it == g_posix_files.replacing.end()) return;
    ::unlink(it->second.temp.c_str());
    g_posix_files.replacing.erase(it);
}

// The backup at the commit: the old file under the backup name, made by a
// link so that the target's name never goes missing; a backup name held by
// anything but a regular file is left alone (no backup then).
void replace_backup(const std::string& target, const std::string& backup) {
    struct stat st;
    if (backup.empty() || backup == target) return;
    if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (lstat(backup.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    std::string link_name = replace_temp_pattern(backup);
    const int fd = mkostemp(link_name.data(), O_CLOEXEC);
    if (fd < 0) return;
    ::close(fd);
    ::unlink(link_name.c_str());
    if (::link(target.c_str(), link_name.c_str()) == 0) {
        if (::rename(link_name.c_str(), backup.c_str()) != 0) ::unlink(link_name.c_str());
        return;
    }
    // File systems without links: a copy.
    const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(link_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    char buf[65536];
    for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        ok = ::write(out, buf, size_t(n)) == n;
    }
    if (ok) ok = fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (in >= 0) ::close(in);
    if (!ok || ::rename(link_name.c_str(), backup.c_str()) != 0) ::unlink(link_name.c_str());
}

// The commit of a file written beside its target: its data on the disk,
// the backup made, and the file renamed into the target's place. On any
// failure the new file is deleted and the target left as it was.
void file_commit(const driver_request& req, driver_reply& reply) {
    operands in(req);
    const uint32_t handle = in.r.u32();
    const std::string backup = in.text();
    if (in.r.bad || !own_file(handle)) return reply_status(reply, fs_err_physical);
    const int fd = int(handle);
    auto it = g_posix_files.replacing.find(fd);
    if (it == g_posix_files.replacing.end()) {
        // A device written into as it is: the commit is its close.
        g_posix_files.files.erase(fd);
        if (::close(fd) != 0 && errno != EINTR) return reply_errno(reply);
        return reply_status(reply, fs_ok);
    }
    const replace_entry e = it->second;
    g_posix_files.replacing.erase(it);
    g_posix_files.files.erase(fd);
    int err = 0;
    if (fsync(fd) != 0 && errno != EINVAL) err = errno;
    if (::close(fd) != 0 && errno != EINTR && !err) err = errno;
    // The target may have become something else meanwhile.
    struct stat st;
    if (!err && lstat(e.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) err = -1;
    if (!err) replace_backup(e.target, backup);
    if (!err && ::rename(e.temp.c_str(), e.target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(e.temp.c_str());
        return reply_status(reply, err < 0 ? uint16_t(fs_err_not_regular) : map_errno(err));
    }
    // The rename itself on the disk: the folder's entry.
    const size_t slash = e.target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : e.target.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    reply_status(reply, fs_ok);
}

void file_open(const driver_request& req, driver_reply& reply, bool wide) {
    operands in(req);
    const uint16_t mode = in.r.u16();
    const std::string name = in.text();
    const uint16_t access = mode & fs_mode_access;
    if (access == 0 || in.r.bad) return reply_status(reply, in.r.bad ? fs_err_name : fs_err_mode);
    if (mode & fs_mode_replace) {
        if (!(mode & fs_mode_write)) return reply_status(reply, fs_err_mode);
        if (replace_open(mode, name, reply, wide)) return;
    }
    // Emptying a file needs write access, as on every host.
    if ((mode & fs_mode_truncate) && !(mode & fs_mode_write)) return reply_status(reply, fs_err_mode);
    int flags = O_CLOEXEC | O_NONBLOCK;
    flags |= access == fs_mode_read ? O_RDONLY : access == fs_mode_write ? O_WRONLY : O_RDWR;
    mode_t perm = 0666;
    if (mode & fs_mode_create) {
        flags |= O_CREAT;
        if (mode & fs_mode_excl) flags |= O_EXCL;
    }
    if (mode & fs_mode_truncate) flags |= O_TRUNC;
    if (mode & fs_mode_hosttemp) {
        // Temporary files: never through a planted link, created fresh and
        // private.
        flags |= O_NOFOLLOW;
        if (mode & fs_mode_create) flags |= O_EXCL;
        perm = 0600;
    }
    const int fd = ::open(name.c_str(), flags, perm);
    if (fd < 0) return reply_errno(reply);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return reply_status(reply, map_errno(e));
    }
    // Directories, pipes and sockets are not files: a FIFO would block the
    // one thread on its first read.
    if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        return reply_status(reply, S_ISDIR(st.st_mode) ? fs_err_is_dir : fs_err_access);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    g_posix_files.files.insert(fd);
    uint8_t* d = reply.data();
    put_u16le(d, fs_ok);
    put_u32le(d + 2, uint32_t(fd));
    if (mode & fs_mode_noinfo) return reply.set_length(fs_open_reply_short);
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t time = filetime_of(st);
    if (wide) {
        put_u64le(d + 6, size);
        put_u64le(d + 14, time);
        reply.set_length(fs_open_reply_full);
    } else {
        put_u32le(d + 6, uint32_t(size));
        put_u32le(d + 10, uint32_t(time) + uint32_t(time >> 32));
        reply.set_length(14);
    }
}

void file_close(const driver_request& req, driver_reply& reply, bool wide) {
    operands in(req);
    const uint16_t mode = in.r.u16();
    const uint32_t handle = in.r.u32();
    if (in.r.bad || !own_file(handle)) return reply_status(reply, fs_err_physical);
    const int fd = int(handle);
    struct stat st{};
    const bool info = !(mode & fs_mode_noinfo) && fstat(fd, &st) == 0;
    // A file written beside its target and closed without its commit was
    // not completed: it goes, the target stays.
    replace_discard(fd);
    g_posix_files.files.erase(fd);
    if (::close(fd) != 0 && errno != EINTR) return reply_errno(reply);
    uint8_t* d = reply.data();
    put_u16le(d, fs_ok);
    if (!info) return reply.set_length(2);
    put_u32le(d + 2, 0xFFFFFFFFu);
    const uint64_t time = filetime_of(st);
    if (wide) {
        put_u64le(d + 6, uint64_t(st.st_size));
        put_u64le(d + 14, time);
        reply.set_length(22);
    } else {
        put_u32le(d + 6, uint32_t(st.st_size));
        put_u32le(d + 10, uint32_t(time) + uint32_t(time >> 32));
        reply.set_length(14);
    }
}

uint64_t read_position(operands& in, bool wide) {
    const uint64_t low = in.r.u32();
    return wide ? low | (uint64_t(in.r.u32()) << 32) : low;
}

// Moves the descriptor to the position unless the request asks to go on
// where it stands.
bool seek_to(int fd, uint64_t pos, bool wide) {
    if (wide ? pos == fs_pos_current : uint32_t(pos) == 0xFFFFFFFFu) return true;
    return lseek(fd, off_t(pos), SEEK_SET) != off_t(-1);
}

void file_read(const driver_request& req, driver_reply& reply, bool wide) {
    operands in(req);
    const uint32_t handle = in.r.u32();
    const uint64_t pos = read_position(in, wide);
    size_t count = in.r.u16();
    if (in.r.bad || !own_file(handle)) return reply_status(reply, fs_err_physical);
    const int fd = int(handle);
    if (!seek_to(fd, pos, wide)) return reply_errno(reply);
    count = std::min(count, reply.capacity - 2);
    uint8_t* d = reply.data() + 2;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, d + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return reply_errno(reply);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    if (got == 0 && count > 0) return reply_status(reply, fs_err_eof);
    put_u16le(reply.data(), fs_ok);
    reply.set_length(2 + got);
}

void file_write(const driver_request& req, driver_reply& reply, bool wide) {
    operands in(req);
    const uint32_t handle = in.r.u32();
    const uint64_t pos = read_position(in, wide);
    const size_t count = in.r.u16();
    // A packet shorter than its count is malformed: nothing is written.
    if (in.r.bad || in.r.left() < count || !own_file(handle)) return reply_status(reply, fs_err_physical);
    const int fd = int(handle);
    if (!seek_to(fd, pos, wide)) return reply_errno(reply);
    const uint8_t* s = req.operands() + in.r.pos;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, s + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return reply_errno(reply);
        }
        if (n == 0) break;
        done += size_t(n);
    }
    reply_status(reply, done < count ? fs_err_eof : fs_ok);
}

void file_delete(const driver_request& req, driver_reply& reply) {
    operands in(req);
    const std::string name = in.text();
    if (::unlink(name.c_str()) != 0) return reply_errno(reply);
    reply_status(reply, fs_ok);
}

// Rename never replaces an existing file: callers expect the host to refuse,
// and a silent replace would lose the other file.
void file_rename(const driver_request& req, driver_reply& reply) {
    operands in(req);
    const std::string from = in.text();
    const std::string to = in.text();
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return reply_status(reply, fs_ok);
    if (errno != EINVAL && errno != ENOSYS) return reply_errno(reply);
    // File systems without the no-replace form: check, then rename.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return reply_status(reply, map_errno(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return reply_errno(reply);
    reply_status(reply, fs_ok);
}

// --- directories ---------------------------------------------------------

uint8_t entry_flags(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    struct stat st;
    uint8_t f = 0;
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) f |= fs_entry_dir;
    const bool hidden = name[0] == '.' && name != "." && name != "..";
    if (hidden || !(st.st_mode & S_IWUSR)) f |= fs_entry_protected;
    return f;
}

void dir_first(const driver_request& req, driver_reply& reply) {
    operands in(req);
    const std::string dir = in.text();
    std::string pattern = in.text();
    g_posix_files.listing.clear();
    g_posix_files.listing_pos = 0;
    if (pattern.empty() || pattern == "*.*") pattern = "*";
    // The pattern may carry directories of its own: join, then split at the
    // last separator.
    std::string joined = dir.empty() ? pattern : dir + (dir.back() == '/' ? "" : "/") + pattern;
    const size_t slash = joined.find_last_of('/');
    std::string where = slash == std::string::npos ? "." : slash == 0 ? "/" : joined.substr(0, slash);
    std::string match = slash == std::string::npos ? joined : joined.substr(slash + 1);
    if (match.empty() || match == "*.*") match = "*";
    DIR* d = opendir(where.c_str());
    if (!d) {
        // A missing directory is an empty listing, not an error.
        if (errno == ENOENT || errno == ENOTDIR) return reply_status(reply, fs_ok);
        map_errno(errno);
        return reply_status(reply, fs_err_physical);
    }
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > fs_entry_name_max) continue;  // cannot be sent in one entry
        if (fnmatch(match.c_str(), name.c_str(), 0) != 0) continue;
        g_posix_files.listing.push_back({name, entry_flags(where, name)});
    }
    closedir(d);
    std::sort(g_posix_files.listing.begin(), g_posix_files.listing.end(),
              [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
    reply_status(reply, fs_ok);
}

void dir_next(const driver_request& req, driver_reply& reply) {
    operands in(req);
    const uint16_t max = in.r.u16();
    uint8_t* d = reply.data();
    size_t pos = 4;
    uint16_t count = 0;
    while (count < max && g_posix_files.listing_pos < g_posix_files.listing.size() && pos <= fs_dir_reply_limit) {
        const dir_entry& e = g_posix_files.listing[g_posix_files.listing_pos];
        const size_t len = e.name.size() + 3;
        if (pos + len > reply.capacity) break;
        d[pos] = uint8_t(len);
        d[pos + 1] = e.flags;
        std::memcpy(d + pos + 2, e.name.c_str(), e.name.size() + 1);
        pos += len;
        ++count;
        ++g_posix_files.listing_pos;
    }
    put_u16le(d, fs_ok);
    put_u16le(d + 2, count);
    reply.set_length(pos);
}

void dir_simple(const driver_request& req, driver_reply& reply, int (*fn)(const char*)) {
    operands in(req);
    const std::string dir = in.text();
    if (fn(dir.c_str()) != 0) return reply_errno(reply);
    reply_status(reply, fs_ok);
}

int do_chdir(const char* dir) { return ::chdir(*dir ? dir : "/"); }
int do_mkdir(const char* dir) { return ::mkdir(dir, 0777); }
int do_rmdir(const char* dir) { return ::rmdir(dir); }

// --- information ---------------------------------------------------------

void file_info(const driver_request& req, driver_reply& reply, bool wide) {
    operands in(req);
    const std::string name = in.text();
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return reply_errno(reply);
    uint8_t* d = reply.data();
    put_u16le(d, fs_ok);
    if (S_ISDIR(st.st_mode)) {
        put_u32le(d + 2, fs_kind_dir);
        put_u32le(d + 6, 0);
        put_u32le(d + 10, 0);
        return reply.set_length(14);
    }
    const uint32_t kind = fs_kind_file | ((st.st_mode & S_IWUSR) ? 0u : uint32_t(fs_kind_readonly));
    const uint64_t time = filetime_of(st);
    size_t pos = 2;
    put_u32le(d + pos, kind);
    pos += 4;
    if (wide) {
        put_u64le(d + pos, uint64_t(st.st_size));
        put_u64le(d + pos + 8, time);
        pos += 16;
    } else {
        put_u32le(d + pos, uint32_t(st.st_size));
        put_u32le(d + pos + 4, uint32_t(time) + uint32_t(time >> 32));
        pos += 8;
    }
    std::tm lt{};
    const time_t t = st.st_mtim.tv_sec;
    localtime_r(&t, &lt);
    const int fields[fs_info_date_words] = {lt.tm_sec, lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon,
                                            lt.tm_year + 1900, lt.tm_wday, 0, int(st.st_mtim.tv_nsec / 1000000)};
    for (int f : fields) {
        put_u16le(d + pos, uint16_t(f));
        pos += 2;
    }
    char text[96];
    const size_t n = std::strftime(text, sizeof text, "%x %X", &lt);
    std::memcpy(d + pos, text, n);
    d[pos + n] = 0;
    reply.set_length(pos + n + 1);
}

// Shortcuts are symbolic links here: the reply is the link's final target,
// or no text when the name is not a link.
void resolve_link(const driver_request& req, driver_reply& reply) {
    operands in(req);
    const std::string name = in.text();
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return reply_errno(reply);
    if (!S_ISLNK(st.st_mode)) return reply_status(reply, fs_ok);
    char* target = realpath(name.c_str(), nullptr);
    if (!target) return reply_errno(reply);
    const std::string t = target;
    std::free(target);
    if (t.size() >= fs_name_max) return reply_status(reply, fs_err_name);
    reply_text(reply, t);
}

// --- pipes ---------------------------------------------------------------

pipe_slot* pipe_of(uint32_t number) {
    if (number < 1 || number > uint32_t(fs_pipe_slots)) return nullptr;
    pipe_slot* p = &g_posix_files.pipes[number - 1];
    return p->used ? p : nullptr;
}

// Named pipes are FIFOs. Every descriptor is non-blocking: opening, reading
// an empty pipe and opening for writing before a reader exists never block.
void pipe_open(const driver_request& req, driver_reply& reply) {
    operands in(req);
    const uint16_t mode = in.r.u16();
    const std::string name = in.text(fs_pipe_name_max);
    const uint16_t access = mode & fs_mode_access;
    if (access == 0) return reply_status(reply, fs_err_mode);
    int slot = -1;
    for (int i = 0; i < fs_pipe_slots && slot < 0; ++i)
        if (!g_posix_files.pipes[i].used) slot = i;
    if (slot < 0) return reply_status(reply, fs_err_too_many);
    const bool create = (mode & fs_mode_create) != 0;
    if (create && mkfifo(name.c_str(), 0600) != 0) {
        struct stat st;
        if (errno != EEXIST || lstat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return reply_errno(reply);
    }
    int flags = O_CLOEXEC | O_NONBLOCK;
    // The creating side of an outbound pipe holds it open for reading too,
    // so that it can write before the other side has opened it.
    if (access == fs_mode_access || (access == fs_mode_write && create)) flags |= O_RDWR;
    else flags |= access == fs_mode_read ? O_RDONLY : O_WRONLY;
    const int fd = ::open(name.c_str(), flags);
    if (fd < 0) return reply_errno(reply);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return reply_status(reply, fs_err_access);
    }
    g_posix_files.pipes[slot] = {true, fd};
    put_u16le(reply.data(), fs_ok);
    put_u32le(reply.data() + 2, uint32_t(slot + 1));
    reply.set_length(6);
}

void pipe_close(const driver_request& req, driver_reply& reply) {
    operands in(req);
    in.r.u16();
    pipe_slot* p = pipe_of(in.r.u32());
    if (!p) return reply_status(reply, fs_err_physical);
    ::close(p->fd);
    *p = pipe_slot{};
    reply_status(reply, fs_ok);
}

void pipe_read(const driver_request& req, driver_reply& reply) {
    operands in(req);
    pipe_slot* p = pipe_of(in.r.u32());
    in.r.u32();
    size_t count = in.r.u16();
    if (in.r.bad || !p) return reply_status(reply, fs_err_physical);
    int avail = 0;
    if (ioctl(p->fd, FIONREAD, &avail) != 0) return reply_errno(reply);
    count = std::min({count, size_t(avail > 0 ? avail : 0), reply.capacity - 2});
    if (count == 0) return reply_status(reply, fs_ok);
    ssize_t n;
    do n = ::read(p->fd, reply.data() + 2, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN) return reply_status(reply, fs_ok);
        return reply_errno(reply);
    }
    put_u16le(reply.data(), fs_ok);
    reply.set_length(2 + size_t(n));
}

void pipe_write(const driver_request& req, driver_reply& reply) {
    operands in(req);
    pipe_slot* p = pipe_of(in.r.u32());
    in.r.u32();
    const size_t count = in.r.u16();
    if (in.r.bad || !p || in.r.left() < count) return reply_status(reply, fs_err_physical);
    const uint8_t* s = req.operands() + in.r.pos;
    // A reader that went away must give an error, not end the process: the
    // broken-pipe signal is held back during the write and dropped.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    size_t done = 0;
    int err = 0;
    int waited = 0;
    while (done < count) {
        const ssize_t n = ::write(p->fd, s + done, count - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && waited < pipe_write_timeout_ms) {
            pollfd pf{p->fd, POLLOUT, 0};
            poll(&pf, 1, 100);
            waited += 100;
            continue;
        }
        err = n < 0 && errno != EAGAIN ? errno : 0;
        break;
    }
    if (err == EPIPE) {
        const timespec zero{0, 0};
        sigtimedwait(&block, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err) return reply_status(reply, map_errno(err));
    reply_status(reply, done < count ? fs_err_eof : fs_ok);
}

// --- driver configuration and description ---------------------------------

void config_option(const driver_request& req, driver_reply& reply) {
    std::string line(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    line = line.c_str();
    if (line.compare(0, 4, "DIAG") == 0) {
        if (g_posix_files.diag_fd < 0)
            g_posix_files.diag_fd = ::open("diag.ksx", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        return reply.set_length(0);
    }
    if (line == "EOL=LF") {
        g_posix_files.line_end_kind = fs_eol_lf;
        return reply.set_length(0);
    }
    if (line == "EOL=CR") {
        g_posix_files.line_end_kind = fs_eol_crlf_at_cr;
        return reply.set_length(0);
    }
    if (line == "EOL=CRLF") {
        g_posix_files.line_end_kind = fs_eol_crlf_at_lf;
        return reply.set_length(0);
    }
    uint8_t d[32] = {};
    std::memcpy(d + 2, "syntax error", 12);
    reply.set_data(d, sizeof d);
}

void describe(driver_reply& reply) {
    uint8_t d[fs_describe_size] = {3, 22, 41};
    const char name[] = "POSIX FILE SYSTEM";
    std::memcpy(d + fs_desc_text, name, sizeof name);
    d[fs_desc_line_end] = g_posix_files.line_end_kind;
    d[fs_desc_separator] = '/';
    d[fs_desc_unused1] = 0x80;
    d[fs_desc_name_width] = 80;
    d[fs_desc_host_kind] = 0;
    d[fs_desc_unused2] = 0x50;
    d[fs_desc_name_case] = 0;
    reply.set_data(d, sizeof d);
}

void close_diag() {
    if (g_posix_files.diag_fd >= 0) ::close(g_posix_files.diag_fd);
    g_posix_files.diag_fd = -1;
}

// Files still written beside their targets when the driver ends were not
// completed: they go.
void discard_replacing() {
    for (const auto& [fd, e] : g_posix_files.replacing) ::unlink(e.temp.c_str());
    g_posix_files.replacing.clear();
}

}  // namespace

void host_file_driver_reset() {
    discard_replacing();
    close_diag();
    for (int fd : g_posix_files.files) ::close(fd);
    for (pipe_slot& p : g_posix_files.pipes)
        if (p.used) ::close(p.fd);
    g_posix_files = posix_files_state{};
}

void host_file_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    const config_state& cfg = config();
    switch (req.op()) {
        case fs_op_start: return;
        case fs_op_close_driver:
            discard_replacing();
            close_diag();
            return;
        case fs_op_config: return config_option(req, reply);
        case fs_op_describe: return describe(reply);
        case fs_op_open32: return file_open(req, reply, false);
        case fs_op_open: return file_open(req, reply, true);
        case fs_op_close32: return file_close(req, reply, false);
        case fs_op_close: return file_close(req, reply, true);
        case fs_op_read32: return file_read(req, reply, false);
        case fs_op_read: return file_read(req, reply, true);
        case fs_op_write32: return file_write(req, reply, false);
        case fs_op_write: return file_write(req, reply, true);
        case fs_op_commit: return file_commit(req, reply);
        case fs_op_delete: return file_delete(req, reply);
        case fs_op_rename: return file_rename(req, reply);
        case fs_op_current_dir: {
            char* cwd = getcwd(nullptr, 0);
            if (!cwd) return reply_errno(reply);
            const std::string s = cwd;
            std::free(cwd);
            return reply_text(reply, s);
        }
        case fs_op_system_dir: return reply_text(reply, strip_separator(cfg.system_dir));
        case fs_op_temp_dir: return reply_text(reply, strip_separator(cfg.temp_dir));
        case fs_op_help_dir: return reply_text(reply, strip_separator(cfg.help_dir));
        case fs_op_instance_id: return reply_text(reply, cfg.instance_id);
        case fs_op_config_name: return reply_text(reply, cfg.config_name);
        case fs_op_home_dir: {
            const char* home = std::getenv("HOME");
            if (!home || !*home) return reply_status(reply, fs_err_physical);
            return reply_text(reply, strip_separator(home));
        }
        case fs_op_dir_first: return dir_first(req, reply);
        case fs_op_dir_next: return dir_next(req, reply);
        case fs_op_dir_close:
            g_posix_files.listing.clear();
            g_posix_files.listing_pos = 0;
            return reply_status(reply, fs_ok);
        case fs_op_chdir: return dir_simple(req, reply, do_chdir);
        case fs_op_mkdir: return dir_simple(req, reply, do_mkdir);
        case fs_op_rmdir: return dir_simple(req, reply, do_rmdir);
        case fs_op_info32: return file_info(req, reply, false);
        case fs_op_info: return file_info(req, reply, true);
        case fs_op_resolve_link: return resolve_link(req, reply);
        case fs_op_pipe_open: return pipe_open(req, reply);
        case fs_op_pipe_close: return pipe_close(req, reply);
        case fs_op_pipe_read: return pipe_read(req, reply);
        case fs_op_pipe_write: return pipe_write(req, reply);
        default: return reply_status(reply, fs_err_unknown_op);
    }
}

int host_mac_address(uint8_t* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    std::string best_name;
    uint8_t best[6] = {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6) continue;
        bool zero = true;
        for (int i = 0; i < 6; ++i) zero &= ll->sll_addr[i] == 0;
        if (zero) continue;
        // The first adapter in name order, as the system's interface list
        // shows them, so every call finds the same one.
        const std::string name = a->ifa_name ? a->ifa_name : "";
        if (best_name.empty() || name < best_name) {
            best_name = name;
            std::memcpy(best, ll->sll_addr, 6);
        }
    }
    freeifaddrs(list);
    if (best_name.empty()) return 0;
    out[0] = out[1] = 0;
    std::memcpy(out + 2, best, 6);
    return 1;
}

}  // namespace ksx
