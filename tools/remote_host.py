#!/usr/bin/env python3
"""The remote host of a kestrel instance whose configuration has a REMOTE=
section: it connects to the instance's NETASSIST port over UDP and answers
the host services and file services the instance forwards to it.

    remote_host.py --root DIR [--port N] [--host ADDRESS] [--bind ADDRESS]
                   [--wait SECONDS] [--log FILE] [--env NAME[=VALUE]]...
                   [--serial NAME=DEVICE]... [--system FOLDER]

Files are served only inside DIR, which the instance sees as "/": a name is
taken apart into its components, ".." may not climb above DIR, and a name
whose links lead outside DIR (or that is a link at all where a file is
written, created or replaced) is refused ("no access"). Pipes are refused.
Of the host services it answers the information record, the time, the
version texts and the environment variables that --env names (with the
value given there, else this program's own; every other name reads as not
set, so nothing of this host's environment shows unless it is named) and
the serial ports that --serial offers: the instance opens NAME (as TERM.METHOD
COM names it) and gets this host's terminal DEVICE, set to the speed, data
bits, stop bits, parity and handshake it asks for; any other name, and a
DEVICE that is no terminal, cannot be opened. Writes to a port wait at most
a second, reads take what has arrived. It runs no programs.

--system names the instance's system folder (its menus, help and start-up
script): a folder inside DIR, given as a name seen from DIR ("/sys" or
"sys"), which the instance is told as its system directory; one that lies
outside DIR, or is no folder there, is refused at the start. Without it the
instance keeps its own system folder's name, looked for from the top of
DIR. The temporary and help folders stay the instance's own business.

The socket is bound to 127.0.0.1 unless --bind names another address; the
instance is at --host (default 127.0.0.1) and --port (default 20000). The
connect is tried until --wait seconds (default 30) have passed; the program
ends when the instance disconnects, on SIGINT or SIGTERM.

Protocol (the instance is the serving end): connect (type 3, our ports,
the tag), answered 0x13; sync (type 2, our send sequence), answered 0x12
with the instance's; confirm (0x22). Requests come as 0x01 fragments
(byte 1 set while more follow, bytes 2-3 the sequence number) of a driver
packet (u16 length, driver index with the toggle bit 0x10 and the resend
bit 0x08, operation, operands); answers go as 0x11 fragments of a driver
reply (u16 length, data). A request whose toggle bit equals the last one's
is a resend: it gets the same answer fragments again, with the same
numbers, and is not carried out a second time."""
import argparse
import fnmatch
import os
import signal
import socket
import stat
import struct
import sys
import time

TAG = b"KESTREL\0"
PACKLEN = 1024

# File service operations and status codes (the instance's file layer).
OK, EOF, LOCKED, ACCESS, PHYSICAL, NAME, NOT_FOUND, EXISTS, IS_DIR = 0, 1, 2, 4, 8, 16, 32, 64, 128
TOO_MANY, NO_SPACE, MODE, NOT_REGULAR, UNKNOWN = 512, 2048, 4096, 0x2000, 0xFFFF
M_HOSTTEMP, M_NOINFO, M_REPLACE, M_READ, M_WRITE = 0x08, 0x10, 0x40, 0x100, 0x200
M_CREATE, M_TRUNCATE, M_EXCL = 0x400, 0x1000, 0x2000
FILETIME_EPOCH = 11644473600
DIR_REPLY_LIMIT = 3838


class Refused(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def errno_status(e):
    import errno as E
    table = {E.EACCES: ACCESS, E.EPERM: ACCESS, E.EROFS: ACCESS, E.ELOOP: ACCESS, E.ENOENT: NOT_FOUND,
             E.ENOTDIR: NOT_FOUND, E.EEXIST: EXISTS, E.EISDIR: IS_DIR, E.EMFILE: TOO_MANY, E.ENOSPC: NO_SPACE,
             E.ENAMETOOLONG: NAME, E.EBUSY: LOCKED, E.ENOTEMPTY: ACCESS}
    return table.get(e.errno, PHYSICAL)


def status(code, data=b""):
    return struct.pack("<H", code) + data


def text_of(b, at=0):
    end = b.find(b"\0", at)
    if end < 0:
        end = len(b)
    return b[at:end], end + 1


class Files:
    """The file services, confined to the root."""

    def __init__(self, root, system=None):
        self.root = os.path.realpath(root)
        self.system = system  # the system folder's components below the root, None: none
        self.cwd = []  # components below the root
        self.handles = {}  # handle -> [fd, real path, replace target or None]
        self.next_handle = 1
        self.listing = []
        self.listing_pos = 0

    def inside(self, path):
        return path == self.root or path.startswith(self.root + os.sep)

    def parts(self, name):
        """The components of a name seen from the root; '..' may not climb
        above it."""
        if b"\0" in name:
            raise Refused(NAME)
        text = os.fsdecode(name).replace("\\", "/")
        parts = [] if text.startswith("/") else list(self.cwd)
        for c in text.split("/"):
            if c in ("", "."):
                continue
            if c == "..":
                if not parts:
                    raise Refused(ACCESS)
                parts.pop()
                continue
            parts.append(c)
        return parts

    def real(self, name, link_ok=True):
        """The path on this host of a name, its links leading nowhere outside
        the root. With link_ok false the name itself may not be a link."""
        path = os.path.join(self.root, *self.parts(name))
        if not self.inside(os.path.realpath(path)):
            raise Refused(ACCESS)
        if not link_ok and os.path.islink(path):
            raise Refused(NOT_REGULAR)
        return path

    def virtual(self, parts):
        return "/" + "/".join(parts)

    # --- requests ---------------------------------------------------------
    def request(self, op, d):
        try:
            return self.serve(op, d)
        except Refused as r:
            return status(r.status)
        except OSError as e:
            return status(errno_status(e))
        except (struct.error, IndexError, ValueError):
            return status(PHYSICAL)

    def file_info(self, st, wide):
        t = (int(st.st_mtime) + FILETIME_EPOCH) * 10000000
        if wide:
            return struct.pack("<QQ", st.st_size, t)
        return struct.pack("<II", st.st_size & 0xFFFFFFFF, (t + (t >> 32)) & 0xFFFFFFFF)

    def serve(self, op, d):
        if op == 3:  # the description record
            rec = bytearray(81)
            rec[0:3] = bytes([3, 22, 41])
            rec[3:3 + 19] = b"REMOTE FILE SYSTEM\0"
            rec[64], rec[65], rec[66], rec[67], rec[68], rec[69], rec[70] = 4, ord("/"), 0x80, 80, 0, 0x50, 0
            return bytes(rec)
        if op in (16, 24):
            wide = op == 24
            mode = struct.unpack_from("<H", d, 0)[0]
            name, _ = text_of(d, 2)
            access = mode & (M_READ | M_WRITE)
            if not access:
                return status(MODE)
            if mode & M_REPLACE:
                if not mode & M_WRITE:
                    return status(MODE)
                target = self.real(name, link_ok=False)
                if os.path.exists(target) and not os.path.isfile(target):
                    return status(IS_DIR if os.path.isdir(target) else NOT_REGULAR)
                if not os.path.exists(target) and not mode & M_CREATE:
                    return status(NOT_FOUND)
                folder, base = os.path.split(target)
                for k in range(100):
                    temp = os.path.join(folder, ".~%s.%d.%d" % (base[:200], os.getpid(), self.next_handle + k))
                    try:
                        fd = os.open(temp, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
                        break
                    except FileExistsError:
                        continue
                else:
                    return status(EXISTS)
                h = self.add(fd, temp, target)
                info = b"" if mode & M_NOINFO else (bytes(16) if wide else bytes(8))
                return status(OK, struct.pack("<I", h) + info)
            flags = os.O_CLOEXEC | os.O_NONBLOCK
            flags |= {M_READ: os.O_RDONLY, M_WRITE: os.O_WRONLY}.get(access, os.O_RDWR)
            creating = mode & M_CREATE
            if creating:
                flags |= os.O_CREAT | (os.O_EXCL if mode & M_EXCL else 0)
            if mode & M_TRUNCATE:
                if not mode & M_WRITE:
                    return status(MODE)
                flags |= os.O_TRUNC
            # A file that is written may not be a link: a link's target is
            # not where the name says.
            path = self.real(name, link_ok=not (mode & M_WRITE))
            fd = os.open(path, flags | (os.O_NOFOLLOW if mode & M_WRITE else 0), 0o666)
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode):
                os.close(fd)
                return status(IS_DIR if stat.S_ISDIR(st.st_mode) else ACCESS)
            os.set_blocking(fd, True)
            h = self.add(fd, path, None)
            info = b"" if mode & M_NOINFO else self.file_info(st, wide)
            return status(OK, struct.pack("<I", h) + info)
        if op in (17, 25):
            mode, h = struct.unpack_from("<HI", d, 0)
            entry = self.handles.pop(h, None)
            if not entry:
                return status(PHYSICAL)
            fd, path, target = entry
            st = os.fstat(fd)
            os.close(fd)
            if target is not None:
                os.unlink(path)
            if mode & M_NOINFO:
                return status(OK)
            return status(OK, struct.pack("<I", 0xFFFFFFFF) + self.file_info(st, op == 25))
        if op in (18, 26, 19, 27):
            wide = op in (26, 27)
            h = struct.unpack_from("<I", d, 0)[0]
            pos = struct.unpack_from("<Q" if wide else "<I", d, 4)[0]
            at = 12 if wide else 8
            count = struct.unpack_from("<H", d, at)[0]
            entry = self.handles.get(h)
            if not entry:
                return status(PHYSICAL)
            fd = entry[0]
            if pos != (0xFFFFFFFFFFFFFFFF if wide else 0xFFFFFFFF):
                os.lseek(fd, pos, os.SEEK_SET)
            if op in (18, 26):
                data = os.read(fd, min(count, 16000))
                if not data and count:
                    return status(EOF)
                return status(OK, data)
            data = d[at + 2:at + 2 + count]
            if len(data) < count:
                return status(PHYSICAL)
            done = os.write(fd, data)
            return status(OK if done == count else EOF)
        if op == 28:  # commit a file written beside its target
            h = struct.unpack_from("<I", d, 0)[0]
            backup, _ = text_of(d, 4)
            entry = self.handles.pop(h, None)
            if not entry:
                return status(PHYSICAL)
            fd, temp, target = entry
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
            if target is None:
                return status(OK)
            try:
                if os.path.islink(target) or (os.path.exists(target) and not os.path.isfile(target)):
                    raise Refused(NOT_REGULAR)
                if backup:
                    b = self.real(backup, link_ok=False)
                    if os.path.isfile(target) and b != target:
                        self.copy_backup(target, b)
                os.replace(temp, target)
            except BaseException:
                if os.path.exists(temp):
                    os.unlink(temp)
                raise
            return status(OK)
        if op == 20:
            name, _ = text_of(d)
            os.unlink(self.real_entry(name))
            return status(OK)
        if op == 21:
            old, at = text_of(d)
            new, _ = text_of(d, at)
            a, b = self.real_entry(old), self.real_entry(new)
            if os.path.lexists(b):
                return status(EXISTS)
            os.rename(a, b)
            return status(OK)
        if op == 48:
            return status(OK, self.virtual(self.cwd).encode() + b"\0")
        if op == 58:
            return status(OK, b"/\0")
        if op == 49 and self.system is not None:
            return status(OK, self.virtual(self.system).encode() + b"\0")
        if op in (49, 50, 57, 59, 60):
            # Temporary and help folders, instance and configuration names
            # (and without --system the system folder) are the instance's
            # own business.
            return status(PHYSICAL)
        if op == 54:
            name, _ = text_of(d)
            parts = self.parts(name)
            path = self.real(name)
            if not os.path.isdir(path):
                return status(NOT_FOUND)
            self.cwd = parts
            return status(OK)
        if op == 55:
            name, _ = text_of(d)
            os.mkdir(self.real_entry(name))
            return status(OK)
        if op == 56:
            name, _ = text_of(d)
            os.rmdir(self.real_entry(name))
            return status(OK)
        if op in (64, 66):
            name, _ = text_of(d)
            st = os.stat(self.real(name))
            if stat.S_ISDIR(st.st_mode):
                return status(OK, struct.pack("<III", 1, 0, 0))
            kind = 2 | (0 if st.st_mode & stat.S_IWUSR else 4)
            lt = time.localtime(st.st_mtime)
            words = (lt.tm_sec, lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon - 1, lt.tm_year, (lt.tm_wday + 1) % 7, 0,
                     int((st.st_mtime % 1) * 1000))
            text = time.strftime("%x %X", lt).encode() + b"\0"
            return status(OK, struct.pack("<I", kind) + self.file_info(st, op == 66) + struct.pack("<9H", *words) + text)
        if op == 65:  # links are not shown through
            return status(OK)
        if op == 51:
            folder, at = text_of(d)
            pattern, _ = text_of(d, at)
            pattern = pattern or b"*"
            if pattern == b"*.*":
                pattern = b"*"
            joined = (folder.rstrip(b"/") + b"/" + pattern) if folder else pattern
            where, _, match = joined.rpartition(b"/")
            if not match or match == b"*.*":
                match = b"*"
            self.listing, self.listing_pos = [], 0
            path = self.real(where if joined.find(b"/") >= 0 else b".")
            if not os.path.isdir(path):
                return status(OK)
            pat = os.fsdecode(match)
            for e in sorted(os.listdir(path)):
                if len(e.encode()) > 252 or not fnmatch.fnmatchcase(e, pat):
                    continue
                full = os.path.join(path, e)
                flags = 0
                if os.path.isdir(full) and self.inside(os.path.realpath(full)):
                    flags |= 1
                if e.startswith(".") or not os.access(full, os.W_OK):
                    flags |= 2
                self.listing.append((e.encode(), flags))
            return status(OK)
        if op == 53:
            most = struct.unpack_from("<H", d, 0)[0]
            out = bytearray()
            count = 0
            while count < most and self.listing_pos < len(self.listing) and 4 + len(out) <= DIR_REPLY_LIMIT:
                name, flags = self.listing[self.listing_pos]
                out += bytes([len(name) + 3, flags]) + name + b"\0"
                count += 1
                self.listing_pos += 1
            return status(OK, struct.pack("<H", count) + bytes(out))
        if op == 52:
            self.listing, self.listing_pos = [], 0
            return status(OK)
        if 80 <= op <= 83:
            return status(ACCESS)
        return status(UNKNOWN)

    def real_entry(self, name):
        """A name whose entry itself is changed (deleted, renamed, made):
        its folder inside the root, the entry itself not followed."""
        parts = self.parts(name)
        if not parts:
            raise Refused(ACCESS)
        folder = os.path.join(self.root, *parts[:-1])
        if not self.inside(os.path.realpath(folder)):
            raise Refused(ACCESS)
        return os.path.join(folder, parts[-1])

    def copy_backup(self, target, backup):
        with open(target, "rb") as src:
            data = src.read()
        temp = backup + ".~new"
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o666)
        try:
            os.write(fd, data)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, backup)

    def add(self, fd, path, target):
        h = self.next_handle
        self.next_handle += 1
        self.handles[h] = [fd, path, target]
        return h

    def close_all(self):
        for fd, path, target in self.handles.values():
            os.close(fd)
            if target is not None and os.path.exists(path):
                os.unlink(path)
        self.handles.clear()


def environment_of(names):
    """The variables --env names: NAME=VALUE as given, a bare NAME with this
    program's own value (left out when it has none)."""
    table = {}
    for item in names or []:
        name, eq, value = item.partition("=")
        if not name or "\0" in item:
            continue
        if eq:
            table[name] = value
        elif name in os.environ:
            table[name] = os.environ[name]
    return table


ENVIRONMENT = {}


class SerialPorts:
    """The serial-port service (host operation 17): ports by slot 1-9, each
    a terminal device of this host that --serial offers under a name."""

    SLOTS = 9
    WRITE_DEADLINE = 1.0
    READ_ROOM = 4096
    BAUDS = (50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200,
             230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000)

    def __init__(self, offered):
        self.offered = {}
        for item in offered or []:
            name, eq, device = item.partition("=")
            if name and eq and device:
                self.offered[name] = device
        self.fds = {}

    def request(self, d):
        if not d:
            return b""
        try:
            if d[0] == 1:
                return self.open(d)
            if d[0] == 0:
                return self.transfer(d)
            if d[0] == 2:
                return self.close(d)
        except (OSError, ValueError, struct.error):
            pass
        return b""

    def open(self, d):
        if len(d) <= 10:
            return b""
        free = [n for n in range(1, self.SLOTS + 1) if n not in self.fds]
        name = text_of(d, 10)[0].decode("latin-1")
        device = self.offered.get(name)
        if not free or device is None:
            return b""
        baud, data_bits, stop_bits, parity, flags = struct.unpack_from("<IBBBB", d, 2)
        import termios
        if baud not in self.BAUDS or data_bits not in (5, 6, 7, 8) or parity > 2:
            return b""
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            if not os.isatty(fd):
                raise ValueError(device)
            attrs = termios.tcgetattr(fd)
            speed = getattr(termios, "B%d" % baud)
            attrs[0] = termios.IXON | termios.IXOFF if flags & 4 else 0
            attrs[1] = 0
            cflag = termios.CREAD | termios.CLOCAL | {5: termios.CS5, 6: termios.CS6, 7: termios.CS7,
                                                       8: termios.CS8}[data_bits]
            if stop_bits == 2:
                cflag |= termios.CSTOPB
            if parity:
                cflag |= termios.PARENB | (termios.PARODD if parity == 2 else 0)
            if flags & 1:
                cflag |= getattr(termios, "CRTSCTS", 0)
            attrs[2] = cflag
            attrs[3] = 0
            attrs[4] = attrs[5] = speed
            attrs[6][termios.VMIN] = 0
            attrs[6][termios.VTIME] = 0
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
        except BaseException:
            os.close(fd)
            raise
        slot = free[0]
        self.fds[slot] = fd
        return bytes([slot, 0])

    def transfer(self, d):
        if len(d) < 10:
            return b""
        slot = d[1]
        fd = self.fds.get(slot)
        if fd is None:
            return b""
        to_write, to_read = struct.unpack_from("<HH", d, 6)
        data = d[10:10 + to_write]
        if len(data) != to_write:
            return b""
        end = time.monotonic() + self.WRITE_DEADLINE
        while data:
            import select
            left = end - time.monotonic()
            if left <= 0:
                return b""
            _, ready, _ = select.select([], [fd], [], left)
            if ready:
                data = data[os.write(fd, data):]
        got = b""
        if to_read:
            try:
                got = os.read(fd, min(to_read, self.READ_ROOM))
            except BlockingIOError:
                got = b""
        return bytes([slot, 0]) + struct.pack("<H", self.READ_ROOM) + got

    def close(self, d):
        if len(d) < 2 or d[1] not in self.fds:
            return b""
        os.close(self.fds.pop(d[1]))
        return bytes([d[1], 0])

    def close_all(self):
        for fd in self.fds.values():
            os.close(fd)
        self.fds.clear()


SERIAL = SerialPorts([])


def host_service(op, d):
    """Driver 0: the information record, the time, the version texts and the
    named environment variables."""
    if op == 3:
        rec = bytearray(88)
        rec[0:3] = bytes([1, 21, 38])
        rec[3:9] = b"Linux\0"
        rec[64] = 2
        rec[66:70] = b"UNIX"
        return bytes(rec)
    if op == 6:
        now = int(time.time())
        lt = time.localtime(now)
        fields = (lt.tm_sec, lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon, lt.tm_year, (lt.tm_wday + 1) % 7,
                  lt.tm_yday - 1, 1 if lt.tm_isdst > 0 else 0)
        text = time.strftime("%a %b %d %H:%M:%S %Y", lt).encode() + b"\0"
        rec = struct.pack("<I9H", now & 0xFFFFFFFF, *fields) + text
        return rec + bytes(49 - len(rec))
    if op == 5:
        # No programs run here: the start reply says it could not start.
        return bytes([1, 0, 0, 0]) + struct.pack("<i", -1)
    if op == 14:
        return b"Apr 15 2006   Host\0Remote host\0Operating system\0" + os.uname().sysname.encode() + b"\0"
    if op == 17:
        return SERIAL.request(d)
    if op == 11:
        # The variable's name up to its NUL; a name not offered reads as not set.
        name = text_of(d)[0].decode("latin-1")
        value = ENVIRONMENT.get(name)
        return b"" if value is None else value.encode("latin-1", "replace") + b"\0"
    return b""


def control(kind, seq=0, rx=0, tx=0):
    return struct.pack("<BBHHH", kind, 0, seq, rx, tx) + TAG


class Session:
    def __init__(self, args):
        self.files = Files(args.root, args.system_parts)
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((args.bind, 0))
        self.port = self.s.getsockname()[1]
        self.peer = (args.host, args.port)
        self.log = open(args.log, "a") if args.log else None
        self.send_seq = 1
        self.expected = 0
        self.start = 0
        self.partial = bytearray()
        self.last_toggle = None
        self.last_answer = []

    def note(self, text):
        if self.log:
            self.log.write(text + "\n")
            self.log.flush()

    def send(self, data):
        try:
            self.s.sendto(data, self.peer)
        except OSError:
            pass

    def receive(self, timeout):
        self.s.settimeout(timeout)
        try:
            data, sender = self.s.recvfrom(20000)
        except (socket.timeout, ConnectionRefusedError):
            return None
        except OSError:
            return None
        if sender != self.peer and not (self.peer[0] in ("localhost",) and sender[1] == self.peer[1]):
            return None
        return data

    def connect(self, wait):
        end = time.monotonic() + wait
        while time.monotonic() < end:
            self.send(control(3, 0, self.port, self.port))
            got = self.receive(0.5)
            if not got or len(got) < 16 or got[0] != 0x13 or got[8:16] != TAG:
                continue
            self.send_seq = 1
            self.send(control(2, self.send_seq))
            for _ in range(20):
                got = self.receive(0.5)
                if got and len(got) >= 16 and got[0] == 0x12 and got[8:16] == TAG:
                    self.expected = self.start = struct.unpack_from("<H", got, 2)[0]
                    self.send(control(0x22))
                    self.note("connected")
                    return True
                if got is None:
                    self.send(control(2, self.send_seq))
        return False

    def take(self, p):
        """One request fragment; the whole request when it is complete."""
        seq = struct.unpack_from("<H", p, 2)[0]
        before = (seq - self.expected) & 0xFFFF
        if before >= 0x8000:  # a copy of one taken
            return None
        if seq != self.expected:
            # A gap: the resend comes with the message's first number.
            self.partial = bytearray()
            self.expected = self.start
            return None
        if not self.partial:
            self.start = seq
        self.partial += p[4:]
        self.expected = (self.expected + 1) & 0xFFFF
        if len(self.partial) > 16640:
            self.partial = bytearray()
            self.start = self.expected
            return None
        if p[1] & 1:
            return None
        message, self.partial = bytes(self.partial), bytearray()
        self.start = self.expected
        return message

    def answer(self, message):
        if len(message) < 4:
            return
        n = min(struct.unpack_from("<H", message, 0)[0], len(message) - 2)
        index, toggle, op = message[2] & 0x07, message[2] & 0x10, message[3]
        operands = message[4:2 + n]
        if toggle == self.last_toggle and self.last_answer:
            for f in self.last_answer:
                self.send(f)
            return
        if index == 3:
            data = self.files.request(op, operands)
        elif index == 0:
            data = host_service(op, operands)
        else:
            data = b""
        self.note("request %d.%d -> %d bytes" % (index, op, len(data)))
        reply = struct.pack("<H", len(data)) + data
        frags = []
        piece = PACKLEN - 4
        at = 0
        while True:
            chunk = reply[at:at + piece]
            at += len(chunk)
            frags.append(struct.pack("<BBH", 0x11, 1 if at < len(reply) else 0, self.send_seq) + chunk)
            self.send_seq = (self.send_seq + 1) & 0xFFFF
            if at >= len(reply):
                break
        self.last_toggle, self.last_answer = toggle, frags
        for f in frags:
            self.send(f)

    def serve(self):
        while True:
            p = self.receive(None)
            if p is None:
                continue
            if len(p) >= 16 and p[0] == 0x04 and p[8:16] == TAG:
                self.note("disconnected")
                return
            if len(p) >= 4 and p[0] == 0x01:
                message = self.take(p)
                if message is not None:
                    self.answer(message)


def main():
    ap = argparse.ArgumentParser(description="remote host of a kestrel REMOTE= section")
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=20000)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--wait", type=float, default=30)
    ap.add_argument("--log")
    ap.add_argument("--env", action="append", help="NAME[=VALUE]: an environment variable the instance may read")
    ap.add_argument("--serial", action="append", help="NAME=DEVICE: a terminal the instance may open as NAME")
    ap.add_argument("--system", help="FOLDER: the instance's system folder, inside --root")
    args = ap.parse_args()
    global SERIAL
    ENVIRONMENT.update(environment_of(args.env))
    SERIAL = SerialPorts(args.serial)
    if not os.path.isdir(args.root):
        sys.stderr.write("remote_host: %s is no folder\n" % args.root)
        return 2
    args.system_parts = None
    if args.system is not None:
        # Taken apart as the instance's names are: no climbing above the
        # root, no link leading out of it.
        probe = Files(args.root)
        try:
            parts = probe.parts(os.fsencode(args.system if args.system.startswith("/") else "/" + args.system))
            folder = probe.real(os.fsencode("/" + "/".join(parts)))
        except Refused:
            parts, folder = None, None
        if parts is None or not os.path.isdir(folder):
            sys.stderr.write("remote_host: --system %s is no folder inside %s\n" % (args.system, args.root))
            return 2
        args.system_parts = parts
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    session = Session(args)
    try:
        if not session.connect(args.wait):
            sys.stderr.write("remote_host: no instance answered at %s:%d\n" % session.peer)
            return 1
        session.serve()
    except KeyboardInterrupt:
        pass
    finally:
        session.files.close_all()
        SERIAL.close_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
