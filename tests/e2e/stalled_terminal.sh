#!/usr/bin/env bash
# stalled_terminal.sh -- the real binary on a pseudo-terminal whose output
# nobody reads: the numbers are typed, the transfer runs until the
# terminal takes no more and the program waits in its write; then SIGTERM
# (and, in a second run, SIGHUP) must still end it within 2 s, by that
# signal, with the terminal's line mode and echo given back. Under job
# control (the run a job of an interactive bash), Ctrl-Z then bg leave the
# stalled frame unwritten; fg redraws the whole screen.
# Usage: stalled_terminal.sh path/to/quombax   (exits 77, skipped, without python3)
set -u
binary=$1
command -v python3 > /dev/null || { echo "python3 is not installed: skipped"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/../support/reference.sh"
export REFERENCE_SHA256 REFERENCE_BYTES
exec python3 - "$binary" << 'EOF'
import fcntl, hashlib, os, pty, select, shutil, signal, struct, sys, tempfile, termios, time

binary = sys.argv[1]
failures = []

def file_size(path):
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        return -1

def fill_until_stalled(master, part):
    """Fills the unread terminal until the transfer stops: frames of changed
    cells are small, so the window is resized again and again, each resize
    redrawing the whole screen, until the partial file has not grown for
    1.5 s. Gives whether it stalled and the last size seen."""
    last, since, rows = file_size(part), time.monotonic(), 30
    end = time.monotonic() + 60
    while time.monotonic() < end:
        rows = 61 - rows
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 120, 0, 0))
        time.sleep(0.03)
        size = file_size(part)
        if size != last:
            last, since = size, time.monotonic()
        elif size > 0 and time.monotonic() - since >= 1.5:
            return True, last
    return False, last

def wait_exit(pid, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.02)
    return None

for name in ("SIGTERM", "SIGHUP"):
    number = getattr(signal, name)
    directory = tempfile.mkdtemp(prefix="quombax-stall-")
    output = os.path.join(directory, "dagoma0.g")
    part = output + ".part"
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 120, 0, 0))
        os.chdir(directory)
        os.execve(binary, [binary], {"PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C.UTF-8"})
    # The form flushes pending keys before each number: one entry at a time.
    time.sleep(1)
    for entry in (b"10\r", b"210\r", b"200\r"):
        os.write(master, entry)
        time.sleep(0.5)
    # Nothing reads the terminal: once it is full, the file stops growing.
    stalled, last = fill_until_stalled(master, part)
    if not stalled:
        failures.append(f"{name}: the transfer never stalled on the unread terminal ({last} bytes written)")
    os.kill(pid, number)
    status = wait_exit(pid, 2)
    if status is None:
        failures.append(f"{name}: the program did not end within 2 s of the signal")
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    elif not os.WIFSIGNALED(status) or os.WTERMSIG(status) != number:
        failures.append(f"{name}: ended with wait status {status:#x}, not by the signal")
    modes = termios.tcgetattr(master)[3]
    if not (modes & termios.ICANON and modes & termios.ECHO):
        failures.append(f"{name}: line mode and echo not given back")
    os.close(master)
    left = sorted(os.listdir(directory))
    if left:
        failures.append(f"{name}: the interrupted run left {left}")
    shutil.rmtree(directory, ignore_errors=True)

# Job control while the frame write is stalled: the run is a job of an
# interactive shell on the same terminal; once its write waits, Ctrl-Z
# stops it, the terminal is read again and `bg` continues it in the
# background, where not one byte of screen may follow the shell's lines
# (an escape sequence is the mark of one); `fg` redraws the whole screen,
# and a key then ends the run with the reference file.
REFERENCE_SHA256 = os.environ["REFERENCE_SHA256"]  # tests/support/reference.sh
REFERENCE_SIZE = int(os.environ["REFERENCE_BYTES"])

def read_for(master, seconds, until=None):
    """What the terminal shows within seconds, or until the bytes hold until."""
    got = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            if until is not None and until in got:
                break
    return got

def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()

directory = tempfile.mkdtemp(prefix="quombax-stall-")
part = os.path.join(directory, "dagoma0.g.part")
pid, master = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 120, 0, 0))
    os.chdir(directory)
    os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "--noediting", "-i"],
              {"PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C.UTF-8", "PS1": "SHELL$ "})
what = "ctrl-z, bg, fg on a stalled write"
if b"SHELL$ " not in read_for(master, 10, b"SHELL$ "):
    failures.append(f"{what}: the shell gave no prompt")
os.write(master, binary.encode() + b"\r")
read_for(master, 1)
for entry in (b"10\r", b"210\r"):
    os.write(master, entry)
    read_for(master, 0.5)
os.write(master, b"200\r")
stalled, last = fill_until_stalled(master, part)
if not stalled:
    failures.append(f"{what}: the transfer never stalled on the unread terminal ({last} bytes written)")
os.write(master, b"\x1a")
stopped = read_for(master, 10, b"SHELL$ ")
if b"Stopped" not in stopped:
    failures.append(f"{what}: Ctrl-Z did not stop the run: {stopped[-200:]!r}")
os.write(master, b"bg\r")
after_bg = read_for(master, 1)
# The run goes on in the background until dagoma0.g is in place; the
# terminal is read all along.
output = os.path.join(directory, "dagoma0.g")
end = time.monotonic() + 120
while time.monotonic() < end and file_size(output) < 0:
    after_bg += read_for(master, 0.5)
after_bg += read_for(master, 1)
if b"\x1b" in after_bg:
    at = after_bg.index(b"\x1b")
    failures.append(f"{what}: {len(after_bg) - at} bytes of screen after bg: {after_bg[at:at + 80]!r}")
os.write(master, b"fg\r")
after_fg = read_for(master, 10, b"Created")
if b"\x1b[H\x1b[2J" not in after_fg or b"Created" not in after_fg:
    failures.append(f"{what}: fg did not redraw the whole screen: {after_fg[-200:]!r}")
os.write(master, b"\r")
read_for(master, 10, b"SHELL$ ")
if file_size(output) != REFERENCE_SIZE or sha256_of(output) != REFERENCE_SHA256:
    failures.append(f"{what}: dagoma0.g is not the reference file ({file_size(output)} bytes)")
os.write(master, b"exit\r")
if wait_exit(pid, 5) is None:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
os.close(master)
shutil.rmtree(directory, ignore_errors=True)

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("stalled terminal: all cases passed")
EOF
