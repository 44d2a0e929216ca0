#!/usr/bin/env python3
"""Setting up the probe link, end to end, against ksx-probe-emu:

  probe_link_setup.py KESTREL_HEADLESS PROBE_EMU

1. Discovery: the QXI= lines BROADCAST and ETHERADDRESS= find the probe by
   its name and give it the node's address (the broadcasts go to the
   loopback broadcast address that KSX_PROBE_BROADCAST names); a name or an
   Ethernet address no probe answers ends the start with its message.
2. IFCONFIG edits the probe's configuration: the IP address, DHCP (which
   turns RARP off) and its host name, written by Save Configuration and
   read back by the next IFCONFIG; an IP text that is not one is refused and
   nothing is written; a statistics row opens its PROfile window.
3. DIAG logs every request in diag.ksx.
4. A link that stays down: with AUTOABORT the program ends with exit code 2;
   with AUTORETRY it goes on retrying past the point where the link is
   otherwise given up, until a user break, and then goes Down; with
   neither, the user is asked whether to abort the driver: No goes on
   retrying and asks again after the next round, Yes ends the program
   with exit code 2.
5. A second instance on the USB probe another instance holds is refused
   ("KESTREL already in use by USB"), the first goes on; once the first has
   ended, the probe is free again; two instances with USE= share it.
6. The JTAG player on the debug cable's port (-4) reaches the probe's cable
   over the link (request 119) and reads the same IDCODE as on SIM, whose
   simulated cable drives the same simulated chain.
   The player's other ports go to the probe too: the trace module's port
   (-2, request 66), the analyser preprocessor's behind the trace module
   (-1, request 212/213 to it, only on a probe whose device list has a
   trace module) and a module's port behind the probe
   controller (request 212/213 to the controller, whose loader the open
   resets and whose firmware the close boots again); each reads the IDCODE
   of the same chain, and the probe's log names the port of every shift.
7. DIAG's numbers reach a probe controller as its DIAG value read, whose
   first answer word DIAG.VALUE(1) gives; without a controller nothing is
   sent and the value is 0."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def environment(work, **extra):
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp, **extra)
    for k in ("KSXCONFIG", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    return env


def write_config(work, name, qxi_lines):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=ksx\n\nQXI=\n" + "\n".join(qxi_lines) + "\n")
    return path


class Emulator:
    def __init__(self, program, work, *options):
        self.log = os.path.join(work, "emu.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.p = subprocess.Popen([program, "--log", self.log] + list(options), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=work, env=environment(work), text=True)
        line = self.p.stdout.readline()
        if not line.startswith("port "):
            self.stop()
            fail("ksx-probe-emu did not start: %r" % line)
        self.port = int(line.split()[1])

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()


def run(binary, work, config, script, **extra):
    return subprocess.run([binary, "-c", config], input=script, cwd=work, env=environment(work, **extra),
                          capture_output=True, text=True, timeout=300)


def controls(dump):
    """The panel controls of the last dump: label -> (number, state text)."""
    found = {}
    for number, label, state in re.findall(r'^  control (\d+) \d+ "([^"]*)"(?: \[state ([^\]]*)\])?$', dump, re.M):
        found.setdefault(label.strip(), []).append((int(number), state))
    return found


def control_after(dump, label):
    """The number and state of the control that follows the one labelled so."""
    rows = re.findall(r'^  control (\d+) \d+ "([^"]*)"(?: \[state ([^\]]*)\])?$', dump, re.M)
    for i, (_, text, _) in enumerate(rows):
        if text.strip() == label and i + 1 < len(rows):
            return int(rows[i + 1][0]), rows[i + 1][2]
    fail("no control after %r in\n%s" % (label, dump))


def control_of(dump, label):
    c = controls(dump).get(label)
    if not c:
        fail("no control %r in\n%s" % (label, dump))
    return c[0]


def last_dump(out):
    at = out.rfind("window 0 ")
    return out[at:] if at >= 0 else out


def discovery(binary, emu, work):
    emulator = Emulator(emu, work, "--broadcast", "kestrel7", "--ether-address", "00-11-22-33-44-55")
    try:
        lines = ["NODE=kestrel7", "BROADCAST", "ETHERADDRESS=00:11:22:33:44:55", "PORT=%d" % emulator.port]
        p = run(binary, work, write_config(work, "found.ksx", lines), "SYStem.Up\nPRINT \"up \" SYStem.Up()\n",
                KSX_PROBE_BROADCAST="127.255.255.255")
        if p.returncode != 0 or not re.search(r"^up TRUE", p.stdout, re.M):
            fail("the probe found by broadcast does not come up: %d\n%s%s" % (p.returncode, p.stdout, p.stderr))
        if "assigned 127.0.0.1" not in emulator.log_text():
            fail("the address assignment did not reach the probe:\n" + emulator.log_text())
        for lines, text in (
            (["NODE=other", "BROADCAST", "PORT=%d" % emulator.port], "no response to broadcast name (other)"),
            (["NODE=127.0.0.1", "ETHERADDRESS=00-11-22-33-44-66", "PORT=%d" % emulator.port],
             "no response to broadcast etheraddress"),
        ):
            p = run(binary, work, write_config(work, "lost.ksx", lines), "PRINT \"started\"\n",
                    KSX_PROBE_BROADCAST="127.255.255.255")
            if p.returncode != 2 or text not in p.stdout + p.stderr or "started" in p.stdout:
                fail("%s: the start does not end with %r: %d\n%s%s" % (lines, text, p.returncode, p.stdout,
                                                                      p.stderr))
    finally:
        emulator.stop()


def ifconfig(binary, emu, work):
    emulator = Emulator(emu, work)
    config = write_config(work, "probe.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port, "DIAG"])
    try:
        p = run(binary, work, config, "SYStem.Up\nIFCONFIG\n@dump\n")
        first = last_dump(p.stdout)
        ip, ip_state = control_after(first, "ip address")
        if ip_state != '0 "127.0.0.1"':
            fail("IFCONFIG does not show the probe's address:\n" + first)
        rarp = control_of(first, "RARP enable")
        dhcp = control_of(first, "DHCP")
        name, name_state = control_after(first, "DHCP")
        save = control_of(first, "Save Configuration")
        recv = control_of(first, "recv packets")
        if not name_state.startswith("2"):
            fail("the DHCP host name is editable while DHCP is off:\n" + first)
        # RARP on, then DHCP on (RARP goes off), a host name, a new address.
        script = ("SYStem.Up\nIFCONFIG\n@control 0 %d\n@control 0 %d\n@control 0 %d =probe7\n"
                  "@control 0 %d =10.0.0.7\n@control 0 %d\nIFCONFIG\n@dump\n@control 1 %d\n@dump\n" %
                  (rarp[0], dhcp[0], name, ip, save[0], recv[0]))
        p = run(binary, work, config, script)
        saved = re.findall(r"^configuration .*$", emulator.log_text(), re.M)
        if saved != ["configuration 10.0.0.7 rarp 0 bootp 0 dhcp 1 duplex 1 name probe7"]:
            fail("Save Configuration wrote %r\n%s" % (saved, p.stdout))
        windows = re.split(r"^window \d+ ", p.stdout, flags=re.M)
        again = [w for w in windows if "ip address" in w]
        if not again or control_after("window " + again[-1], "ip address")[1] != '0 "10.0.0.7"':
            fail("the next IFCONFIG does not read the saved address:\n" + p.stdout)
        c = controls("window " + again[-1])
        if c["DHCP"][0][1] != "1" or c["RARP enable"][0][1] != "0":
            fail("the next IFCONFIG does not read DHCP on and RARP off:\n" + p.stdout)
        if not re.search(r"^  \|RECV  total: \d+", p.stdout, re.M):
            fail("the statistics row does not open PROfile RECV:\n" + p.stdout)
        # Not an address: refused, nothing written.
        for text in ("10.0.0", "10.0.0.256", "10.0.0.x"):
            p = run(binary, work, config, "SYStem.Up\nIFCONFIG\n@control 0 %d =%s\n@control 0 %d\n@dump\n" %
                    (ip, text, save[0]))
            if "invalid IP address" not in p.stdout:
                fail("IP text %r is not refused:\n%s" % (text, p.stdout))
        if len(re.findall(r"^configuration ", emulator.log_text(), re.M)) != 1:
            fail("a refused address was written:\n" + emulator.log_text())
        with open(os.path.join(work, "diag.ksx")) as f:
            diag = f.read()
        if not re.search(r"^send:: cmd: [0-9a-f]{2}, len: \d+\(\d+\), maxreturn: \d+$", diag, re.M):
            fail("DIAG logged no request:\n" + diag[:2000])
    finally:
        emulator.stop()


def retry_rounds(binary, emu, work, option):
    """Kills the emulator under a running session; returns the process, its
    output so far and the shown retry messages."""
    emulator = Emulator(emu, work)
    config = write_config(work, "retry.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port, option])
    p = subprocess.Popen([binary, "-c", config], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, cwd=work, env=environment(work), text=True)
    p.stdin.write("SYStem.Up\nPRINT \"up\"\n")
    p.stdin.flush()
    seen = []
    for line in p.stdout:
        seen.append(line)
        if line.strip() == "up":
            break
    else:
        fail("kestrel-headless ended before it was up:\n" + "".join(seen))
    emulator.stop()
    p.stdin.write("Data.dump 0x1000--0x100F\nPRINT \"state \" SYStem.Up()\n")
    p.stdin.flush()
    return p, seen


def link_down(binary, emu, work):
    # AUTOABORT: the program ends, exit code 2.
    p, seen = retry_rounds(binary, emu, work, "AUTOABORT")
    try:
        out, _ = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("AUTOABORT: the program does not end after the probe is gone")
    if p.returncode != 2 or "Communication with KESTREL failed, retrying..." not in out or "state " in out:
        fail("AUTOABORT: status %d\n%s" % (p.returncode, "".join(seen) + out))
    # AUTORETRY: past 11 shown attempts it goes on, until a user break.
    p, seen = retry_rounds(binary, emu, work, "AUTORETRY")
    shown = 0
    deadline = time.monotonic() + 120
    try:
        while shown < 14:
            line = p.stdout.readline()
            if not line or time.monotonic() > deadline:
                fail("AUTORETRY: the retries stopped after %d shown attempts:\n%s" % (shown, "".join(seen)))
            seen.append(line)
            shown += line.count("Communication with KESTREL failed, retrying...")
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("AUTORETRY: a user break does not end the retries")
    if not re.search(r"^state FALSE", out, re.M):
        fail("AUTORETRY: the system is not Down after the break: %d\n%s" % (p.returncode, "".join(seen) + out))
    # Neither: the question, answered No and then Yes.
    emulator = Emulator(emu, work)
    config = write_config(work, "ask.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port])
    p = subprocess.Popen([binary, "-c", config], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, cwd=work, env=environment(work), text=True)
    try:
        p.stdin.write("SYStem.Up\nPRINT \"up\"\n")
        p.stdin.flush()
        seen = []
        for line in p.stdout:
            seen.append(line)
            if line.strip() == "up":
                break
        emulator.stop()
        out, _ = p.communicate(input="Data.dump 0x1000--0x100F\n@dump\nno\n@dump\nyes\nPRINT \"state \" SYStem.Up()\n",
                               timeout=180)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("the question: the program does not end after Yes")
    finally:
        emulator.stop()
    asked = re.findall(r'^dialog: 6 .*Abort Driver anyway \?', out, re.M)
    if p.returncode != 2 or len(asked) != 2 or "state " in out:
        fail("the question of a link that stays down: status %d, asked %d times\n%s" %
             (p.returncode, len(asked), "".join(seen) + out))


def usb_in_use(binary, emu, work):
    usb = os.path.join(work, "usb.sock")
    emulator = Emulator(emu, work, "--usb", usb)
    config = write_config(work, "usb.ksx", ["USB"])
    try:
        first = subprocess.Popen([binary, "-c", config], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, cwd=work, env=environment(work, KSX_USB_PROBE=usb),
                                 text=True)
        first.stdin.write("SYStem.Up\nPRINT \"up\"\n")
        first.stdin.flush()
        for line in first.stdout:
            if line.strip() == "up":
                break
        else:
            fail("the first USB instance did not come up")
        second = run(binary, work, config, "PRINT \"started\"\n", KSX_USB_PROBE=usb)
        if second.returncode != 2 or "KESTREL already in use by USB" not in second.stdout + second.stderr:
            fail("a second instance on the held USB probe: %d\n%s%s" % (second.returncode, second.stdout,
                                                                        second.stderr))
        out, _ = first.communicate("Data.Set 0x1000 %Long 0x12345678\nPRINT \"read \" Data.Long(D:0x1000)\n",
                                   timeout=120)
        if "read 0x12345678" not in out:
            fail("the first USB instance does not go on:\n" + out)
        again = run(binary, work, config, "SYStem.Up\nPRINT \"up \" SYStem.Up()\n", KSX_USB_PROBE=usb)
        if again.returncode != 0 or not re.search(r"^up TRUE", again.stdout, re.M):
            fail("the USB probe is not free after the first instance ended: %d\n%s%s" %
                 (again.returncode, again.stdout, again.stderr))
        # Two instances of one multi-core set-up share the probe: USE=10 and
        # USE=01 (devices 0 and 1) get the instance numbers 0 and 1, and both
        # are served.
        instances = []
        for k, use in enumerate(("10", "01")):
            cfg = write_config(work, "use%d.ksx" % k, ["USB", "USE=" + use])
            q = subprocess.Popen([binary, "-c", cfg], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, cwd=work, env=environment(work, KSX_USB_PROBE=usb),
                                 text=True)
            q.stdin.write("SYStem.Up\nPRINT \"up\"\n")
            q.stdin.flush()
            for line in q.stdout:
                if line.strip() == "up":
                    break
            else:
                fail("the instance with USE=%s did not come up" % use)
            instances.append(q)
        for k, q in enumerate(instances):
            out, _ = q.communicate("Data.Set 0x%x %%Long 0x%x\nPRINT \"read \" Data.Long(D:0x%x)\n" %
                                   (0x2000 + 4 * k, 0x1000 + k, 0x2000 + 4 * k), timeout=120)
            if "read 0x%x" % (0x1000 + k) not in out:
                fail("the instance with USE=%s is not served:\n%s" % (("10", "01")[k], out))
        hellos = re.findall(r"^usb hello instance (\d+)$", emulator.log_text(), re.M)
        if "0" not in hellos or "1" not in hellos:
            fail("the instances on one probe do not get the numbers 0 and 1: %r" % hellos)
    finally:
        emulator.stop()


JAM_ID = ('NOTE "CREATOR" "tests";\n'
          'ACTION READ = P;\n'
          'PROCEDURE P;\n'
          'BOOLEAN ID[32];\n'
          'DRSCAN 32, $00000000, CAPTURE ID[31..0];\n'
          'EXPORT "IDCODE", INT(ID[31..0]);\n'
          'EXIT 0;\n'
          'ENDPROC;\n')


def jtag_cable(binary, emu, work):
    with open(os.path.join(work, "id.jam"), "w") as f:
        f.write(JAM_ID)
    script = ("SYStem.Up\nLOADJAM id.jam -4 /A \"read\"\n"
              "PRINT \"jam=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE()) \" \" JAM_EXPORT_STRING(0) \"=\" "
              "FORMAT.HEX(8,JAM_EXPORT_VALUE(0))\n")
    want = "jam=0 IDCODE=0A5C1093"
    p = run(binary, work, write_config(work, "sim.ksx", ["SIM"]), script)
    if want not in p.stdout:
        fail("the player on the cable's port of SIM:\n" + p.stdout + p.stderr)
    emulator = Emulator(emu, work)
    try:
        p = run(binary, work, write_config(work, "jtag.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port]), script)
        if want not in p.stdout:
            fail("the player on the probe's cable:\n" + p.stdout + p.stderr)
        if not re.search(r"^request mode 0 function \d+ length \d+ code 119$", emulator.log_text(), re.M):
            fail("the player's cycles did not go over the link:\n" + emulator.log_text()[-3000:])
    finally:
        emulator.stop()
    jtag_module_ports(binary, emu, work)


def jam_script(port):
    return ("SYStem.Up\nLOADJAM id.jam %s /A \"read\"\n"
            "PRINT \"jam=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE()) \" \" JAM_EXPORT_STRING(0) \"=\" "
            "FORMAT.HEX(8,JAM_EXPORT_VALUE(0))\n" % port)


def jtag_module_ports(binary, emu, work):
    want = "jam=0 IDCODE=0A5C1093"
    def port_reached(emulator, port):
        return re.search(r"^jtag port %s shift \d+ read$" % port, emulator.log_text(), re.M)

    # The trace module's port on any probe; the preprocessor's only behind
    # a trace module of the probe's device list.
    for options, ports in (([], ("-2",)), (["--trace-module", "21"], ("-1",))):
        emulator = Emulator(emu, work, *options)
        try:
            config = write_config(work, "ports.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port])
            for port in ports:
                p = run(binary, work, config, jam_script(port))
                if want not in p.stdout:
                    fail("the player on the probe's port %s:\n%s%s" % (port, p.stdout, p.stderr))
                if not port_reached(emulator, port):
                    fail("the port %s's cycles did not reach the probe:\n%s" % (port, emulator.log_text()[-3000:]))
            if not options:
                run(binary, work, config, jam_script("-1"))
                if port_reached(emulator, "-1"):
                    fail("the preprocessor's port was shifted on a probe without a trace module")
            if re.search(r"^jtag port [0-9]", emulator.log_text(), re.M):
                fail("a module port behind a controller was shifted on a probe without one")
        finally:
            emulator.stop()
    emulator = Emulator(emu, work, "--controller", "37:1")
    try:
        config = write_config(work, "ctlports.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port])
        p = run(binary, work, config, jam_script("2"))
        if want not in p.stdout:
            fail("the player on a controller module's port:\n" + p.stdout + p.stderr)
        log = emulator.log_text()
        if not re.search(r"^jtag port 2 shift \d+ read$", log, re.M):
            fail("the controller module's port was not shifted:\n" + log[-3000:])
        # The open put the controller back into its loader, the close booted
        # its firmware again.
        if len(re.findall(r"firmware started", log)) < 2:
            fail("the controller was not booted again after its module's port:\n" + log[-3000:])
    finally:
        emulator.stop()


def diag_value(binary, emu, work):
    script = "SYStem.Up\nDIAG 2 5 7\nPRINT \"sum=\" DIAG.VALUE(1)\nDIAG 1\nPRINT \"boots=\" DIAG.VALUE(1)\n"
    emulator = Emulator(emu, work, "--controller", "37:1")
    try:
        p = run(binary, work, write_config(work, "ctl.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port]), script)
        if not re.search(r"^sum=0x0*C$", p.stdout, re.M) or not re.search(r"^boots=0x0*1$", p.stdout, re.M):
            fail("the controller's DIAG value read:\n" + p.stdout + p.stderr)
        if "controller diag value 2" not in emulator.log_text():
            fail("the DIAG value read did not reach the controller:\n" + emulator.log_text()[-3000:])
    finally:
        emulator.stop()
    emulator = Emulator(emu, work)
    try:
        p = run(binary, work, write_config(work, "plain.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port]), script)
        if not re.search(r"^sum=0x0+$", p.stdout, re.M):
            fail("DIAG without a controller:\n" + p.stdout + p.stderr)
    finally:
        emulator.stop()


def main():
    binary, emu = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        discovery(binary, emu, work)
        ifconfig(binary, emu, work)
        link_down(binary, emu, work)
        usb_in_use(binary, emu, work)
        jtag_cable(binary, emu, work)
        diag_value(binary, emu, work)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
