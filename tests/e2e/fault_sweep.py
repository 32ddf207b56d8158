#!/usr/bin/env python3
"""fault_sweep.py -- every system call of the POSIX layer's table failed in
turn in the real program, as SQLite's I/O-error tests do.

A first run counts how often the program makes each call of the table
(faulty_quombax, QUOMBAX_FAULT=count:...); the sweep then fails the n-th
call of each, for every n where a run makes few and for the first, second,
middle, last but one and last where it makes many, with each error that
call can give (short reads and writes included) and EINTR on every call;
then a file system that never stops failing: EINTR on each call from its
first and from its last call on, for ever, and on every call of the table
at once from the first call, the middle and the last but one of a run. It
checks what a run promises:
  - it ends by itself, in time, and not by a signal;
  - one EINTR changes nothing: the call is made again (a close is taken
    as done), status 0;
  - status 0 only with the exact reference file in place, of the mode the
    replaced file had (or whatever a file system that keeps no permissions
    gives: fchmod's EPERM, ENOSYS and EOPNOTSUPP), and no partial file;
  - any other status with one line that says why (no bare error number),
    the previous dagoma0.g untouched, or the new one whole when the line
    says the rename was made but not flushed, and no partial file; only
    where the failure never stops, a partial file that the run could not
    remove or tell to be its own, with a second line that says so.
A call added to the table is swept without a change here: the names come
from the count.

Usage: fault_sweep.py path/to/faulty_quombax
"""
import concurrent.futures
import errno
import hashlib
import os
import queue
import shutil
import subprocess
import sys
import tempfile



def reference(name):
    """A value of tests/support/reference.sh, the reference figures' one place."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "reference.sh")
    with open(path) as figures:
        for line in figures:
            key, equals, value = line.strip().partition("=")
            if equals and key == name:
                return value.strip('"')
    raise KeyError(name)


REFERENCE_SHA256 = reference("REFERENCE_SHA256")
OLDER = b"an older dagoma0.g\n"
OLDER_MODE = 0o640
RUN_SECONDS = 120

E = errno
# The errors each call can give besides EINTR, which every call gets: a
# signal, or a network or FUSE file system, may cut any of them short.
# Calls not named here get EIO.
ERRORS = {
    "openat": [E.EACCES, E.EMFILE, E.ENOSPC, E.EIO],
    "read": [E.EIO, "short"],
    "write": [E.ENOSPC, E.EIO, "short"],
    "close": [E.EIO],
    "fstat": [E.EIO, E.ENOMEM],
    "fstatat": [E.EIO, E.ENOMEM],
    "readlinkat": [E.EIO],
    "mkdirat": [E.EACCES, E.ENOSPC],
    "unlinkat": [E.EIO, E.EBUSY],
    "renameat": [E.EIO, E.EBUSY, E.EXDEV, E.ENOSPC],
    "fsync": [E.EIO, E.ENOSPC],
    "fdatasync": [E.EIO, E.ENOSPC],
    "fstatvfs": [E.EIO, E.ENOSYS],
    "fchmod": [E.EIO, E.EPERM, E.ENOSYS, E.EOPNOTSUPP],
    "fchown": [E.EPERM, E.EIO],
    "flock": [E.ENOLCK, E.EINVAL],
    "fcntl": [E.EINVAL],
    "mmap": [E.ENOMEM],
}


def answers(name):
    return ERRORS.get(name, [E.EIO]) + [E.EINTR]
# fchmod's answers of a file system that keeps no permissions.
NO_PERMISSIONS = {E.EPERM, E.ENOSYS, E.EOPNOTSUPP}


def nths(count):
    """The calls worth failing of a call made count times."""
    if count <= 8:
        return list(range(1, count + 1))
    return sorted({1, 2, count // 2, count - 1, count})


def for_ever_jobs(counts, few_only):
    """A file system that answers EINTR for ever: each call from its first
    and from its last call on; every call of the table at once ("any",
    counted together) from the first, the middle and the last but one.
    Each job: (name, count, "<n>+", EINTR)."""
    jobs = [(name, count, "%d+" % nth, E.EINTR)
            for name, count in counts.items() if count > 0 and not (few_only and count > 8)
            for nth in sorted({1, count})]
    total = sum(counts.values())
    jobs += [("any", total, "%d+" % nth, E.EINTR) for nth in sorted({1, total // 2, max(total - 1, 1)})]
    return jobs


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Scenario:
    """Where a run writes: what stands there before, and where its file ends up."""

    def __init__(self, name, final, plant, env, few_only, stale=None):
        self.name, self.final, self.plant, self.env, self.few_only = name, final, plant, env, few_only
        self.stale = stale  # the partial file a killed run left there, if any


def plant_previous(folder):
    write_previous(os.path.join(folder, "dagoma0.g"))


def plant_link_and_stale(folder):
    # the user's own link to a file in a folder below, and a partial file
    # that a killed run left beside that file
    os.mkdir(os.path.join(folder, "out"), 0o700)
    write_previous(os.path.join(folder, "out", "print.g"))
    with open(os.path.join(folder, "out", "print.g.part"), "wb") as f:
        f.write(STALE)
    os.symlink("out/print.g", os.path.join(folder, "dagoma0.g"))


STALE = b"G90\nG1 F200 X70.000 Y-64.000 Z10\nM1"


def write_previous(path):
    with open(path, "wb") as f:
        f.write(OLDER)
    os.chmod(path, OLDER_MODE)


def run(binary, work, scenario, fault):
    """One run in a fresh folder: (status, output)."""
    folder = os.path.join(work, "run")
    home = os.path.join(work, "home")
    for path in (folder, home):
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path, 0o700)
    scenario.plant(folder)
    env = dict(os.environ, QUOMBAX_FAULT=fault)
    env.update({key: value and value.replace("@HOME@", home) for key, value in scenario.env.items()})
    for key in [key for key, value in env.items() if value is None]:
        del env[key]
    try:
        done = subprocess.run([binary], cwd=folder, env=env, input=b"10\n210\n200\n",
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired:
        return None, b""
    return done.returncode, done.stdout


def check(work, scenario, status, output, call, answer, for_ever=False):
    """What is wrong with the outcome of one run, or None."""
    if status is None:
        return "no end within %d s" % RUN_SECONDS
    if status < 0:
        return "ended by signal %d" % -status
    final = os.path.join(work, "run", scenario.final)
    part = final + ".part"
    text = output.decode(errors="replace").strip()
    if os.path.lexists(part):
        with open(part, "rb") as f:
            left_as_found = status != 0 and scenario.stale is not None and f.read() == scenario.stale
        # a failure that never stops may keep the clean-up from removing
        # the run's partial file, or from telling it is the run's: told
        lines = text.splitlines()
        told = (for_ever and status != 0 and len(lines) == 2 and
                lines[1].startswith("Cannot remove %s.part: " % scenario.final) and len(lines[1]) > 40)
        if not left_as_found and not told:
            return "a partial file was left (status %d, %r)" % (status, text)
        if told:
            text = lines[0]
    if status == 0:
        if text:
            return "status 0, yet it printed %r" % text
        if sha256(final) != REFERENCE_SHA256:
            return "status 0 with another dagoma0.g"
        mode = os.stat(final).st_mode & 0o777
        if mode != OLDER_MODE and not (call == "fchmod" and answer in NO_PERMISSIONS):
            return "status 0 with mode %o, not %o" % (mode, OLDER_MODE)
        return None
    if answer == E.EINTR and not for_ever:
        return "status %d (%r) for one EINTR, which is made again" % (status, text)
    lines = text.splitlines()
    if len(lines) != 1 or "system error" in text or len(text) < 12:
        return "status %d with the message %r" % (status, text)
    with open(final, "rb") as f:
        head = f.read(len(OLDER) + 1)
    if head == OLDER:
        return None
    if text.startswith(("Cannot replace dagoma0.g", "Cannot close dagoma0.g")) and sha256(final) == REFERENCE_SHA256:
        return None  # renamed, then the folder's flush or the close failed: told, the new file whole
    return "status %d (%r) and dagoma0.g is neither the previous one nor the new one whole" % (status, text)


SCENARIOS = [
    # the calls of a whole run, each n that matters
    Scenario("a previous dagoma0.g", "dagoma0.g", plant_previous, {}, False),
    # the calls around a link, a stale partial file and instance locks in a
    # cache folder made anew; only the calls a run makes few of (the writes
    # are the first scenario's)
    Scenario("through the user's link, over a stale partial file, locks made in ~/.cache",
             "out/print.g", plant_link_and_stale,
             {"XDG_RUNTIME_DIR": None, "XDG_CACHE_HOME": None, "HOME": "@HOME@"}, True, STALE),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="quombax-faults-", dir=base)
    # a copy, so that a rebuild meanwhile changes nothing under the sweep
    binary = os.path.join(work, "faulty_quombax")
    shutil.copy2(sys.argv[1], binary)
    failures = 0
    runs = 0
    try:
        for scenario in SCENARIOS:
            counts_file = os.path.join(work, "counts")
            status, output = run(binary, work, scenario, "count:" + counts_file)
            problem = check(work, scenario, status, output, None, None)
            if problem:
                print("FAIL: %s, without a fault: %s" % (scenario.name, problem))
                failures += 1
                continue
            counts = {}
            with open(counts_file) as f:
                for line in f:
                    name, count = line.split()
                    counts[name] = int(count)
            print("== %s: %s" % (scenario.name, ", ".join("%s %d" % item for item in counts.items())))
            jobs = [(name, count, str(nth), answer) for name, count in counts.items()
                    if not (scenario.few_only and count > 8)
                    for nth in nths(count) for answer in answers(name)]
            jobs += for_ever_jobs(counts, scenario.few_only)
            # two runs at a time, each in a folder of its own (two
            # instances: the most a user may run at once)
            free = queue.Queue()
            for i in range(2):
                folder = os.path.join(work, "worker%d" % i)
                os.mkdir(folder)
                free.put(folder)

            def sweep(job, scenario=scenario):
                name, count, nth, answer = job
                folder = free.get()
                try:
                    status, output = run(binary, folder, scenario, "fail:%s:%s:%s" % (name, nth, answer))
                    return job, status, output, check(folder, scenario, status, output, name, answer,
                                                      nth.endswith("+"))
                finally:
                    free.put(folder)

            with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
                for (name, count, nth, answer), status, output, problem in pool.map(sweep, jobs):
                    runs += 1
                    shown = "short" if answer == "short" else errno.errorcode.get(answer, answer)
                    which = "from call %s of %d on, for ever" % (nth[:-1], count) if nth.endswith("+") \
                        else "call %s of %d" % (nth, count)
                    if problem:
                        failures += 1
                        print("FAIL: %s %s, %s: %s" % (name, which, shown, problem))
                    else:
                        print("ok: %s %s, %s: status %d %s" % (
                            name, which, shown, status, output.decode(errors="replace").strip().replace("\n", " / ")))
            for i in range(2):
                shutil.rmtree(os.path.join(work, "worker%d" % i), ignore_errors=True)
        print("%d runs, %d failure(s)" % (runs, failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
