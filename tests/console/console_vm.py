#!/usr/bin/env python3
"""A virtual machine with a bare text console, for testing the program on it.

QEMU in software emulation boots Debian's own kernel with an emulated display
(bochs-display, virtio-gpu or cirrus-vga), or none and the kernel's virtual
display vkms, built here, and an initramfs of our own: busybox, the
modules the display, the keyboard and mouse and the 9p file system need, and
an init that mounts the host's root read-only over 9p and runs a shell in it.
The program built on the host then runs on the guest's console with the
host's libraries. The host talks to the guest through:

  - a serial line on which the guest's shell takes one command a line and
    answers with its output and a last line "@@END <status>";
  - QMP: screendump reads the display's picture exactly, input-send-event
    presses keys and mouse buttons on the guest's PS/2 keyboard and mouse
    (or on the keyboard plugged in last), device_add and device_del plug a
    virtio keyboard in and out while the guest runs.

The kernel and the initramfs are made once and kept in
/var/cache/tftpattern/console-vm (~/.cache/tftpattern/console-vm when not
root; TFTPATTERN_CONSOLE_VM_CACHE to choose), so later runs
on the same machine only boot. Run as a script it makes them (or says where
they are) and, with --boot DEVICE, boots and prints the console's mode.
"""

import argparse
import base64
import ctypes
import fcntl
import glob
import hashlib
import io
import json
import lzma
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CACHE = os.environ.get(
    "TFTPATTERN_CONSOLE_VM_CACHE",
    "/var/cache/tftpattern/console-vm" if os.geteuid() == 0 else
    os.path.expanduser("~/.cache/tftpattern/console-vm"))
MODULES = ["bochs", "virtio-gpu", "cirrus", "evdev", "psmouse", "virtio_input", "9pnet_virtio",
           "9p", "virtio_pci"]
BOOT_SECONDS = 120  # many times what a loaded machine takes to boot the guest

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do insmod /modules/$module.ko; done
# vkms, a display with real vertical blanks, only when asked: it would be
# a second display beside an emulated one.
if grep -q tftpattern.vkms /proc/cmdline; then insmod /modules/vkms.ko enable_writeback=0; fi
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose host /host
mount -t devtmpfs dev /host/dev
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
# /tmp is the guest's own; the folders of the host's /tmp the tests need
# (a checkout or build there, named on the kernel's command line) are laid
# back over it.
mkdir -p /hosttmp
mount -o bind /host/tmp /hosttmp
mount -t tmpfs tmp /host/tmp
for keep in $(sed -n 's/.*tftpattern\.keep=\([^ ]*\).*/\1/p' /proc/cmdline | tr ':' ' '); do
    case "$keep" in
    /tmp/*) mkdir -p "/host$keep" && mount -o bind "/hosttmp${keep#/tmp}" "/host$keep" ;;
    esac
done
mount -t tmpfs run /host/run
mount -t tmpfs var /host/var/tmp
# The input devices and the display come up while modules settle.
n=0
while [ ! -e /dev/dri/card0 ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
stty -F /dev/ttyS1 raw -echo
# The tests' shell: one command a line on the second serial line. Ready is
# said once the shell holds the line open: bytes that come while nothing
# has it open are lost.
cat >/host/run/tftpattern-shell <<'SHELL'
cd /tmp
{
echo @@READY
while IFS= read -r line; do
    printf "%s" "$line" | base64 -d >/tmp/command
    sh /tmp/command >/tmp/output 2>&1 </dev/null
    status=$?
    base64 -w0 /tmp/output
    printf "\n@@END %d\n" $status
done
} </dev/ttyS1 >/dev/ttyS1 2>/dev/ttyS0
SHELL
if ! grep -q tftpattern.logind /proc/cmdline; then
    exec chroot /host /bin/sh /run/tftpattern-shell
fi
# With logind: systemd runs the system bus, logind and the shell, and
# nothing else. What they write goes to tmpfs.
mount -t tmpfs lib /host/var/lib/systemd
mkdir -p /host/run/systemd/system
cat >/host/run/systemd/system/tftpattern.target <<'UNIT'
[Unit]
Description=The tests' shell beside logind
Wants=dbus.socket systemd-logind.service tftpattern-shell.service
UNIT
cat >/host/run/systemd/system/tftpattern-shell.service <<'UNIT'
[Unit]
Description=The tests' shell on the second serial line
After=systemd-logind.service
[Service]
ExecStart=/bin/sh /run/tftpattern-shell
UNIT
exec chroot /host /lib/systemd/systemd --unit=tftpattern.target --log-target=console
"""


def say(text):
    print("console-vm: " + text, file=sys.stderr, flush=True)


def kernel_package():
    depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], check=True,
                             capture_output=True, text=True).stdout
    for line in depends.splitlines():
        words = line.split()
        if len(words) == 2 and words[0] == "Depends:" and words[1].startswith("linux-image-"):
            return words[1]
    raise RuntimeError("apt knows no linux-image-amd64 to take Debian's kernel from")


def module_files(root):
    """Every module of the kernel by name, and the names of those built into
    it. Debian 13's modules are xz-compressed and its package puts them under
    /usr/lib (merged /usr), Debian 12's under /lib."""
    files, builtin = {}, set()
    for folder in glob.glob(os.path.join(root, "lib/modules/*")) + \
            glob.glob(os.path.join(root, "usr/lib/modules/*")):
        for suffix in (".ko", ".ko.xz"):
            for path in glob.glob(os.path.join(folder, "kernel/**/*" + suffix), recursive=True):
                files[module_name(path[:-len(suffix)])] = path
        with open(os.path.join(folder, "modules.builtin")) as listed:
            builtin.update(module_name(line.strip()[:-len(".ko")]) for line in listed)
    return files, builtin


def module_name(path):
    return os.path.basename(path).replace("-", "_")


def module_bytes(path):
    """What busybox's insmod loads: the module uncompressed."""
    with open(path, "rb") as module:
        data = module.read()
    return lzma.decompress(data) if path.endswith(".xz") else data


def load_order(files, builtin, names):
    """Every module with the ones it depends on first; none that the kernel
    has built in (Debian 13's has virtio_pci)."""
    order = []

    def add(name):
        key = module_name(name)
        if key in order or key in builtin:
            return
        if key not in files:
            raise RuntimeError("the kernel has no module " + name)
        depends = subprocess.run(["/sbin/modinfo", "-F", "depends", files[key]], check=True,
                                 capture_output=True, text=True).stdout.strip()
        for dependency in filter(None, depends.split(",")):
            add(dependency)
        order.append(key)

    for name in names:
        add(name)
    return order


def cpio_entry(out, name, mode, data=b"", target=None):
    if target is not None:
        data = target.encode()
    name_bytes = name.encode() + b"\0"
    header = "070701" + "".join("%08X" % value for value in (
        0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
    out.write(header.encode() + name_bytes)
    out.write(b"\0" * (-(110 + len(name_bytes)) % 4))
    out.write(data)
    out.write(b"\0" * (-len(data) % 4))


def write_initramfs(path, files, order, vkms):
    out = io.BytesIO()
    for folder in ("bin", "dev", "proc", "sys", "modules", "host"):
        cpio_entry(out, folder, 0o040755)
    with open("/bin/busybox", "rb") as busybox:
        cpio_entry(out, "bin/busybox", 0o100755, busybox.read())
    cpio_entry(out, "bin/sh", 0o120777, target="busybox")
    cpio_entry(out, "init", 0o100755, INIT.encode())
    for key in order:
        cpio_entry(out, "modules/%s.ko" % key, 0o100644, module_bytes(files[key]))
    cpio_entry(out, "modules/order", 0o100644, ("\n".join(order) + "\n").encode())
    with open(vkms, "rb") as module:
        cpio_entry(out, "modules/vkms.ko", 0o100644, module.read())
    cpio_entry(out, "TRAILER!!!", 0)
    with open(path, "wb") as initramfs:
        initramfs.write(out.getvalue())


def busybox_is_static():
    file_type = subprocess.run(["file", "-L", "/bin/busybox"], capture_output=True, text=True)
    return "statically linked" in file_type.stdout or "static-pie" in file_type.stdout


def prepare():
    """The kernel and initramfs, made once; returns (kernel, initramfs).
    Tests run side by side wait for each other here: one makes them (apt
    and dpkg take one installer at a time), the others then use them."""
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return prepare_locked()


def prepare_locked():
    kernel = os.path.join(CACHE, "vmlinuz")
    initramfs = os.path.join(CACHE, "initramfs.cpio")
    stamp = os.path.join(CACHE, "made-from")
    made_from = ""
    if os.path.exists(stamp):
        with open(stamp) as made:
            made_from = made.read().strip()
    try:
        package = kernel_package()
        if made_from == package + " " + INIT_HASH:
            return kernel, initramfs
        return make(package, kernel, initramfs, stamp)
    except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
        # An archive out of reach, or lists that name a kernel it no longer
        # has: the kernel made before, with this initramfs, still serves.
        if made_from.endswith(" " + INIT_HASH):
            say("using the kernel made before (%s): %s" % (made_from.split()[0], error))
            return kernel, initramfs
        raise


def build_vkms(package, folder):
    """vkms, the kernel's virtual display, which has real vertical blanks at
    60 Hz: Debian's kernels do not build it, so it is built from Debian's
    source of that kernel against its headers. Returns the module's path."""
    abi = package[len("linux-image-"):]  # 6.1.0-58-amd64
    series = ".".join(abi.split(".")[:2])  # 6.1
    headers = "/usr/src/linux-headers-" + abi
    if not os.path.isdir(headers):
        subprocess.run(["apt-get", "install", "-y", "-q", "linux-headers-" + abi], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    source = os.path.join(folder, "source")
    os.makedirs(source)
    download("linux-source-" + series, source)
    deb = glob.glob(os.path.join(source, "*.deb"))[0]
    tree = "linux-source-%s/drivers/gpu/drm/vkms" % series
    subprocess.run("dpkg-deb --fsys-tarfile '%s' | tar -xO ./usr/src/linux-source-%s.tar.xz | "
                   "tar -xJ -C '%s' '%s'" % (deb, series, source, tree), shell=True, check=True)
    subprocess.run(["make", "-C", headers, "M=" + os.path.join(source, tree), "CONFIG_DRM_VKMS=m",
                    "modules"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(source, tree, "vkms.ko")


def download(package, folder):
    """Fetches the package, reading apt's lists afresh once if need be."""
    for attempt in range(2):
        fetched = subprocess.run(["apt-get", "download", "-q", package], cwd=folder,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if fetched.returncode == 0:
            return
        if attempt == 0:
            subprocess.run(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    raise RuntimeError("cannot download %s: %s" % (package, fetched.stderr.strip()))


def make(package, kernel, initramfs, stamp):
    if not busybox_is_static():
        raise RuntimeError("/bin/busybox is not the static one (install busybox-static)")
    say("making a kernel and an initramfs from %s in %s" % (package, CACHE))
    os.makedirs(CACHE, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=CACHE) as work:
        download(package, work)
        debs = glob.glob(os.path.join(work, "*.deb"))
        root = os.path.join(work, "root")
        subprocess.run(["dpkg", "-x", debs[0], root], check=True)
        files, builtin = module_files(root)
        vkms = build_vkms(package, work)
        depends = subprocess.run(["/sbin/modinfo", "-F", "depends", vkms], check=True,
                                 capture_output=True, text=True).stdout.strip().split(",")
        write_initramfs(initramfs + ".new", files,
                        load_order(files, builtin, MODULES + depends), vkms)
        shutil.copy(glob.glob(os.path.join(root, "boot/vmlinuz-*"))[0], kernel + ".new")
    os.replace(kernel + ".new", kernel)
    os.replace(initramfs + ".new", initramfs)
    with open(stamp, "w") as made:
        made.write(package + " " + INIT_HASH + "\n")
    return kernel, initramfs


# What the initramfs is made of: another init or module list makes it anew.
INIT_HASH = hashlib.sha256((INIT + " ".join(MODULES)).encode()).hexdigest()[:16]

DEVICES = {
    "bochs": ["-device", "bochs-display"],
    "virtio-gpu": ["-device", "virtio-gpu-pci"],
    # A console of 16 bits a pixel (RGB565): the cirrus driver's own depth.
    "cirrus": ["-device", "cirrus-vga"],
    # No emulated display: vkms, built for the guest's kernel, is the only one.
    "vkms": [],
}


def die_with_parent():
    """In the child before QEMU starts: a test killed (a timeout, Ctrl+C)
    takes its guest with it, which would otherwise run on, unseen."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def connect(path, deadline):
    while True:
        try:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.connect(path)
            return client
        except OSError:
            client.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def boot(device="bochs", resolution=None, logind=False):
    """Starts a guest with the display device; returns the machine, a dict.
    With logind, systemd is the guest's init and runs logind beside the
    shell, so that the program can run in a logind session."""
    kernel, initramfs = prepare()
    folder = tempfile.mkdtemp(prefix="tftpattern-vm-")
    qmp_path = os.path.join(folder, "qmp")
    serial_path = os.path.join(folder, "serial")
    console_log = os.path.join(folder, "console.log")
    # The checkout and the folder the tests run in, wherever they are.
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    append = "console=ttyS0 panic=-1 loglevel=4 tftpattern.keep=%s:%s" % (tree, os.getcwd())
    if resolution is not None:
        append += " video=%dx%d" % resolution
    if device == "vkms":
        append += " tftpattern.vkms"
    if logind:
        append += " tftpattern.logind"
    command = ["qemu-system-x86_64", "-accel", "tcg", "-smp", "1", "-m", "512", "-nodefaults",
               "-no-user-config", "-display", "none", "-vga", "none", "-no-reboot",
               "-kernel", kernel, "-initrd", initramfs, "-append", append,
               "-serial", "file:" + console_log,
               "-chardev", "socket,id=shell,path=%s,server=on,wait=off" % serial_path,
               "-serial", "chardev:shell",
               "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
               "-virtfs",
               "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
               "-nic", "none"] + DEVICES[device]
    with open(os.path.join(folder, "qemu.log"), "w") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=log, preexec_fn=die_with_parent)
    machine = {"process": process, "folder": folder, "console_log": console_log,
               "device": device, "buffer": b""}
    try:
        deadline = time.monotonic() + 20
        machine["qmp"] = connect(qmp_path, deadline)
        machine["qmp_file"] = machine["qmp"].makefile("rwb")
        qmp_read(machine)  # the greeting
        qmp(machine, "qmp_capabilities")
        machine["serial"] = connect(serial_path, deadline)
        read_until(machine, b"@@READY\n", time.monotonic() + BOOT_SECONDS)
    except BaseException:
        stop(machine)
        raise
    return machine


def read_until(machine, marker, deadline):
    while marker not in machine["buffer"]:
        left = deadline - time.monotonic()
        if left <= 0 or machine["process"].poll() is not None:
            raise TimeoutError("the guest said nothing more; its console:\n" + console(machine))
        ready, _, _ = select.select([machine["serial"]], [], [], min(left, 0.5))
        if ready:
            data = machine["serial"].recv(65536)
            if not data:
                raise TimeoutError("the guest's serial line closed")
            machine["buffer"] += data
    before, _, machine["buffer"] = machine["buffer"].partition(marker)
    return before


def console(machine):
    try:
        with open(machine["console_log"], errors="replace") as log:
            return log.read()[-4000:]
    except OSError:
        return ""


def sh(machine, command, timeout=60):
    """Runs a shell command in the guest; returns (status, output)."""
    machine["serial"].sendall(base64.b64encode(command.encode()) + b"\n")
    deadline = time.monotonic() + timeout
    encoded = read_until(machine, b"\n@@END ", deadline)
    status = int(read_until(machine, b"\n", deadline))
    return status, base64.b64decode(encoded.strip()).decode(errors="replace")


def qmp_read(machine):
    while True:
        line = machine["qmp_file"].readline()
        if not line:
            raise RuntimeError("QEMU closed its QMP socket")
        message = json.loads(line)
        if "event" not in message:
            return message


def qmp(machine, command, **arguments):
    request = {"execute": command}
    if arguments:
        request["arguments"] = arguments
    machine["qmp_file"].write(json.dumps(request).encode() + b"\n")
    machine["qmp_file"].flush()
    answer = qmp_read(machine)
    if "error" in answer:
        raise RuntimeError("QMP %s: %s" % (command, answer["error"]))
    return answer.get("return")


def screendump(machine):
    """The display's picture now: (width, height, rgb bytes)."""
    path = os.path.join(machine["folder"], "screen.ppm")
    qmp(machine, "screendump", filename=path)
    with open(path, "rb") as ppm:
        data = ppm.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise RuntimeError("screendump is no 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def key_events(names, down):
    return [{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": name}}}
            for name in names]


def press(machine, *names):
    qmp(machine, "input-send-event", events=key_events(names, True))


def release(machine, *names):
    qmp(machine, "input-send-event", events=key_events(names, False))


def tap(machine, *names):
    press(machine, *names)
    time.sleep(0.15)
    release(machine, *reversed(names))


def click(machine):
    for down in (True, False):
        qmp(machine, "input-send-event",
            events=[{"type": "btn", "data": {"down": down, "button": "left"}}])
        time.sleep(0.15)


def stop(machine):
    for key in ("qmp", "serial"):
        if key in machine:
            machine[key].close()
    process = machine["process"]
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    shutil.rmtree(machine["folder"], ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boot", choices=sorted(DEVICES), help="boot and show the console")
    options = parser.parse_args()
    kernel, initramfs = prepare()
    print(kernel, initramfs)
    if options.boot:
        started = time.monotonic()
        machine = boot(options.boot)
        try:
            print("booted in %.1f s" % (time.monotonic() - started))
            print(sh(machine, "cat /sys/class/drm/card0-*/modes; ls /dev/input /dev/dri")[1])
            width, height, _ = screendump(machine)
            print("screen %dx%d" % (width, height))
        finally:
            stop(machine)


if __name__ == "__main__":
    main()
