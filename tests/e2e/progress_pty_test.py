#!/usr/bin/env python3
"""The status line on a terminal, against the built binary under a
pseudo-terminal: it appears, it is redrawn at most ten times a second, and
once the run is over the screen holds exactly what a redirected run writes.
Never drawn when standard error is not a terminal or TERM is dumb; plain
text without escapes under NO_COLOR.

    progress_pty_test.py <korvantile>
    progress_pty_test.py <korvantile.exe> <wine64>

With wine64, the Windows build runs on Wine's console, which the terminal
drives; it draws no escapes of its own there.
"""
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios

COLUMNS = 100
STATUS = re.compile(rb"files \d+/\d+, findings \d+")
ITEMS = 120                               # and one broken file; 30 on Wine's slow console


def tga(width, height):
    # Uncompressed 24-bit, a pattern that resamples to something non-trivial.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    row = bytes((x * 7 + (x >> 3) * 13) & 0xFF for x in range(width * 3))
    return header + b"".join(row[y % 7:] + row[: y % 7] for y in range(height))


def make_tree(root):
    walls = os.path.join(root, "in", "walls")
    os.makedirs(walls)
    # Bad ones print their lines; good ones print nothing, and only the
    # status line says they were examined.
    bad = tga(300, 200)
    good = tga(256, 256)
    for i in range(ITEMS // 2):
        with open(os.path.join(walls, "wall%02d.tga" % i), "wb") as f:
            f.write(bad)
        with open(os.path.join(walls, "good%02d.tga" % i), "wb") as f:
            f.write(good)
    with open(os.path.join(walls, "broken.tga"), "wb") as f:
        f.write(bad[:100])                # a processing error on standard error
    with open(os.path.join(root, "in", "sky.png"), "wb") as f:
        f.write(b"\x89PNG")              # found by the walk, before the line starts


def fresh_output(outdir):
    """An output tree holding only what a killed run left: a temporary file
    of the tool's naming, marked and old, which the walk removes and reports
    before the status line starts."""
    shutil.rmtree(outdir, ignore_errors=True)
    walls = os.path.join(outdir, "walls")
    os.makedirs(walls)
    stale = os.path.join(walls, ".korvantile-0badc0de")
    with open(stale, "wb") as f:
        f.write(b"left by a killed run")
    try:
        os.setxattr(stale, "user.korvantile.temporary", b"1")
    except (OSError, AttributeError):
        pass                              # no attributes here: name, lock and age decide
    os.utime(stale, (1000000000, 1000000000))


def run_on_pty(command, env, stderr=None):
    """Runs `command` with standard output, and standard error unless
    another file is given, on a new terminal; returns everything the
    terminal received, the wall time and the exit code."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, COLUMNS, 0, 0))
    started = time.monotonic()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=stderr if stderr else slave, env=env)
    os.close(slave)
    received = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            proc.kill()
            raise SystemExit("FAILED: no output for 60 s")
        try:
            chunk = os.read(master, 65536)
        except OSError:               # EIO: the last writer is gone
            break
        if not chunk:
            break
        received += chunk
    proc.wait()
    os.close(master)
    return received, time.monotonic() - started, proc.returncode



def plain(received):
    """`received` without escapes; Wine's console moves right over blanks."""
    received = re.sub(rb"\x1b\[([0-9]*)C", lambda m: b" " * int(m.group(1) or b"1"), received)
    return re.sub(rb"\x1b\[\??[0-9;]*[A-Za-z]", b"", received)


def screen(received):
    """What a terminal shows after `received`: lines of text, with carriage
    returns, erase-to-end and SGR escapes applied, trailing blanks dropped."""
    lines = [[]]
    col = 0
    i = 0
    while i < len(received):
        b = received[i]
        if b == 0x1B:
            # The tool writes only SGR; Wine's console also hides and shows
            # the cursor, erases to the end of the line and moves right.
            m = re.compile(rb"\x1b\[(\??)([0-9;]*)([A-Za-z])").match(received, i)
            if not m:
                raise SystemExit("FAILED: an escape the test does not know: %r" % received[i:i + 8])
            private, number, final = m.groups()
            if final == b"K" and not private:
                del lines[-1][col:]
            elif final == b"C" and not private:
                col += int(number or b"1")
            elif not (final == b"m" and not private) and not (private and final in b"hl"):
                raise SystemExit("FAILED: an escape the test does not know: %r" % m.group(0))
            i = m.end()
            continue
        if b == 0x0D:
            col = 0
        elif b == 0x0A:
            lines.append([])
            col = 0
        else:
            line = lines[-1]
            while len(line) < col:
                line.append(0x20)
            if col < len(line):
                line[col] = b
            else:
                line.append(b)
            col += 1
        i += 1
    text = [bytes(line).rstrip(b" ") for line in lines]
    while text and not text[-1]:
        text.pop()
    return text


WINE_MESSAGE = re.compile(rb"^[0-9a-f]{4}:(fixme|err|warn):")


def without_duration(lines):
    # Wine's own messages are not the tool's, and not always silenced.
    return [l for l in lines if not l.startswith(b"Duration: ") and not WINE_MESSAGE.match(l)]


SKIPPED = 77                              # CTest's SKIP_RETURN_CODE for this test


def terminal_available():
    """Whether a pseudo-terminal can be opened here (a chroot or a minimal
    container may have no /dev/pts); the reason when it cannot."""
    try:
        master, slave = os.openpty()
    except OSError as e:
        return str(e)
    os.close(master)
    os.close(slave)
    return None


def main():
    global ITEMS
    why = terminal_available()
    if why:
        print("SKIPPED: no pseudo-terminal can be opened (%s)" % why)
        return SKIPPED
    windows = len(sys.argv) > 2
    if windows:
        ITEMS = 30
    exe = [sys.argv[2], sys.argv[1]] if windows else [sys.argv[1]]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAILED: " + what)

    scratch = tempfile.mkdtemp(prefix="korvantile-pty-")
    try:
        make_tree(scratch)
        indir = os.path.join(scratch, "in")
        outdir = os.path.join(scratch, "out")
        if windows:
            tool_path = lambda p: "Z:" + p.replace("/", "\\")
        else:
            tool_path = lambda p: p
        command = exe + ["--indir=" + tool_path(indir), "--outdir=" + tool_path(outdir)]
        base = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
        base["KORVANTILE_JOBS"] = "1"   # the longest run: the most redraws to count

        # The reference: both streams redirected into one file.
        fresh_output(outdir)
        with open(os.path.join(scratch, "redirected.txt"), "wb") as f:
            subprocess.run(command, stdout=f, stderr=subprocess.STDOUT, env=base, check=False)
        with open(os.path.join(scratch, "redirected.txt"), "rb") as f:
            redirected = f.read()
        check(not STATUS.search(redirected), "a redirected run shows the status line")
        check(b"Removed a stale temporary file: " in redirected,
              "the stale temporary file is not reported")
        fresh_output(outdir)

        received, seconds, code = run_on_pty(command, dict(base, TERM="xterm"))
        check(code == 0, "the run on a terminal exits with %d" % code)
        text = plain(received)
        draws = len(STATUS.findall(text))
        check(draws >= 1, "no status line on a terminal")
        check(b"files 0/%d, findings 1," % (ITEMS + 1) in text,
              "the first status line does not count the files and the walk's finding")
        # Good files count as examined and print nothing: some line shows
        # more files done than findings.
        counts = [(int(a), int(b)) for a, b in re.findall(rb"files (\d+)/\d+, findings (\d+)", text)]
        check(draws < 3 or any(done > found for done, found in counts),
              "the status line does not count good files: %r" % counts)
        # At most ten redraws a second, and one at the start.
        check(draws <= 1 + int(seconds * 10) + 1,
              "%d redraws in %.2f s" % (draws, seconds))
        if not windows:
            check(b"\x1b[2m" in received, "the status line is not drawn dim")
        check(max(len(l) for l in re.findall(rb"files [^\r\n]*", text)) < COLUMNS,
              "the status line is as wide as the terminal")
        shown = without_duration(screen(received))
        expected = without_duration(screen(redirected))
        check(shown == expected, "the final screen differs from the redirected output:\n"
              + "\n".join(l.decode(errors="replace") for l in shown))

        # Workers finishing items on several threads while lines go out.
        fresh_output(outdir)
        received, _, _ = run_on_pty(command, dict(base, TERM="xterm", KORVANTILE_JOBS="8"))
        check(STATUS.search(plain(received)) is not None, "no status line with 8 workers")
        check(without_duration(screen(received)) == expected,
              "the final screen with 8 workers differs from the redirected output")

        fresh_output(outdir)
        received, _, _ = run_on_pty(command, dict(base, TERM="xterm", NO_COLOR="1"))
        check(STATUS.search(plain(received)) is not None, "no status line under NO_COLOR")
        check(b"\x1b[2m" not in received, "drawn dim under NO_COLOR")
        if not windows:
            check(b"\x1b" not in received, "an escape sequence under NO_COLOR")
        check(without_duration(screen(received)) == expected, "NO_COLOR's final screen differs")

        fresh_output(outdir)
        received, _, _ = run_on_pty(command, dict(base, TERM="dumb"))
        check(not STATUS.search(plain(received)), "a status line with TERM=dumb")
        check(without_duration(screen(received)) == expected, "TERM=dumb's screen differs")

        fresh_output(outdir)
        with open(os.path.join(scratch, "stderr.txt"), "wb") as f:
            received, _, _ = run_on_pty(command, dict(base, TERM="xterm"), stderr=f)
        with open(os.path.join(scratch, "stderr.txt"), "rb") as f:
            check(not STATUS.search(plain(received + f.read())),
                  "a status line when standard error is not a terminal")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("progress on a terminal: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
