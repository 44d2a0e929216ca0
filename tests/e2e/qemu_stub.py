"""Starting qemu-ppc's GDB stub for the e2e scripts: a free TCP port and
the wait until the stub listens on it."""
import socket
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, deadline):
    """True once a socket listens on the port, False at the deadline
    (time.monotonic()). qemu's stub serves one connection: a probe would
    take it, so the kernel's table of listening sockets is read instead."""
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as f:
            for row in f.read().splitlines()[1:]:
                cols = row.split()
                if cols[1].endswith(":%04X" % port) and cols[3] == "0A":
                    return True
        time.sleep(0.05)
    return False
