"""python -m lzsspack against the tool: each case runs both, each in a
folder of its own set up the same way, and they must give the same exit
status, standard output and error, and leave the same files behind (names,
kinds, permissions, contents and link targets). The module runs the tool's
own code: what this checks is that it gets there the same way (arguments,
standard streams, environment, signals)."""

import os
import random
import signal
import subprocess
import sys
import time

import pytest

import lzsspack

POSIX = os.name == "posix"
pytestmark = pytest.mark.skipif(not POSIX, reason="the cases use POSIX files and devices")

PACKERS = ["lzss", "lzssE", "encode1", "encode1E", "encode", "encodeE"]
UNPACKERS = ["unlzss", "unlzssE", "decode1", "decode"]


def prose(size, seed):
    rng = random.Random(seed)
    words = [b"the ", b"packer ", b"window ", b"of ", b"bytes ", b"and ", b"a ", b"match\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.9 else rng.randbytes(1)
    return bytes(out[:size])


TEXT = prose(5001, 1)
# Past 65535 bytes packed or not: both headers overflow.
NOISE = random.Random(2).randbytes(70001)
FILES = {
    "empty": b"",
    "ab": b"ab",
    "text": TEXT,
    "noise": NOISE,
    "stream": lzsspack.pack(TEXT),
    "framed1": lzsspack.pack(TEXT, "input_size", True),
    "framed": lzsspack.pack(TEXT, "packed_length", True),
    "old": b"what the output held before\n",
}


class Case:
    def __init__(self, name, args, setup=(), stdin=b"", stdout=None, env=None):
        self.name = name
        self.args = args
        # Steps on the folder, after FILES are written: ("dir", name),
        # ("link", name, target), ("hard", name, target), ("mode", name, bits),
        # ("trim", name, size).
        self.setup = setup
        # Bytes for a pipe. (Python itself will not start with a folder as
        # its standard input.)
        self.stdin = stdin
        # None: a pipe; (name, "append") or (name, "end"): that file,
        # opened for appending or positioned at its end.
        self.stdout = stdout
        self.env = env or {}


CASES = []
for word in PACKERS:
    for source in ("empty", "ab", "noise"):
        CASES.append(Case(f"{word} {source}", [word, source, "out"]))
for word in UNPACKERS:
    for source in ("empty", "ab", "stream", "framed1", "framed"):
        CASES.append(Case(f"{word} {source}", [word, source, "out"]))
CASES += [
    Case("no arguments", []),
    Case("one argument", ["lzss"]),
    Case("two arguments", ["lzss", "text"]),
    Case("four arguments", ["lzss", "text", "out", "x"]),
    Case("--help", ["--help"]),
    Case("--version", ["--version"]),
    Case("--help with more", ["--help", "x"]),
    Case("--version with more", ["--version", "x", "y"]),
    Case("-h", ["-h"]),
    Case("-V", ["-V"]),
    Case("-v", ["-v", "encode1E", "ab", "out"]),
    Case("--verbose, unpacking", ["--verbose", "decode", "framed", "out"]),
    Case("-v with an overflow", ["-v", "encode", "noise", "out"]),
    Case("-v to standard output", ["-v", "lzssE", "text", "-"]),
    Case("--", ["--", "lzss", "text", "out"]),
    Case("options, then --", ["-v", "--", "unlzssE", "stream", "out"]),
    Case("a word after --", ["--", "-v", "text", "out"]),
    Case("unknown option", ["--bogus", "lzss", "text", "old"]),
    Case("unknown option alone", ["-x"]),
    Case("unknown option after one", ["-v", "-q", "lzss", "text", "old"]),
    Case("an option as the word of three", ["-v", "text", "old"]),
    Case("options and too few arguments", ["-v", "lzss", "text"]),
    Case("--best", ["--best", "encode", "text", "out"]),
    Case("--best with an overflow", ["-v", "--best", "encode1E", "noise", "out"]),
    Case("--best to standard output", ["--best", "lzssE", "-", "-"], stdin=TEXT),
    Case("--best with an unpacking word", ["--best", "decode", "framed", "old"]),
    Case("missing input", ["lzss", "missing", "old"]),
    Case("missing input, unknown word", ["bogus", "missing", "old"]),
    Case("input is a folder", ["lzss", "dir", "out"], setup=[("dir", "dir")]),
    Case("unknown word", ["LZSS", "text", "old"]),
    Case("word with a blank", ["lzss ", "text", "old"]),
    Case("output in a missing folder", ["lzss", "text", "no/such/out"]),
    Case("output is a folder", ["lzss", "text", "dir"], setup=[("dir", "dir")]),
    Case("output is empty", ["lzss", "text", ""]),
    Case("output is the input", ["lzss", "text", "text"]),
    Case("output is the input by another path", ["decode", "framed", "./framed"]),
    Case("output is a hard link to the input", ["lzss", "text", "hard"],
         setup=[("hard", "hard", "text")]),
    Case("output is a link to the input", ["lzss", "text", "link"],
         setup=[("link", "link", "text")]),
    Case("output replaces a link, not its target", ["encode1", "text", "link"],
         setup=[("link", "link", "old")]),
    Case("output replaces a dangling link", ["lzss", "text", "link"],
         setup=[("link", "link", "nowhere")]),
    Case("output replaces a file, not its other name", ["lzssE", "ab", "old"],
         setup=[("hard", "keep", "old")]),
    Case("output takes the input's mode", ["lzss", "text", "old"],
         setup=[("mode", "text", 0o604), ("mode", "old", 0o640)]),
    Case("bad header keeps the output", ["decode1", "framed", "old"]),
    Case("bad header, too short", ["decode", "ab", "out"], setup=[("trim", "ab", 1)]),
    Case("standard input", ["encode1E", "-", "out"], stdin=TEXT),
    Case("standard input to standard output", ["lzssE", "-", "-"], stdin=TEXT),
    Case("standard output", ["lzss", "text", "-"]),
    Case("unpacking to standard output", ["unlzssE", "stream", "-"]),
    Case("bad header to standard output", ["decode", "framed1", "-"]),
    Case("header onto a pipe", ["encode1", "text", "-"]),
    Case("header onto a pipe by name", ["encode", "text", "/dev/stdout"]),
    Case("bare stream onto a pipe by name", ["lzss", "text", "/dev/stdout"]),
    Case("header after other output", ["encodeE", "ab", "-"], stdout=("old", "end")),
    Case("header onto an appending file", ["encode1", "ab", "-"], stdout=("old", "append")),
    Case("bare stream onto an appending file", ["lzss", "ab", "-"], stdout=("old", "append")),
    Case("standard output is the input", ["lzss", "text", "-"], stdout=("text", "append")),
    Case("full device", ["lzss", "text", "/dev/full"]),
    Case("full device, header", ["encode1", "text", "/dev/full"]),
    Case("full device, unpacking", ["unlzss", "stream", "/dev/full"]),
    Case("null device", ["unlzssE", "stream", "/dev/null"]),
    Case("header overflow to standard output", ["encode1", "noise", "/dev/stdout"],
         stdout=("old", "end")),
    Case("a name that is no UTF-8", [b"lzss", b"\xff\xfe", b"out"]),
    Case("a folder that is no UTF-8", [b"lzss", b"text", b"\xff/out"]),
    Case("a word that is no UTF-8", [b"lzss\xff", b"text", b"out"]),
]
for value in ("abc", "0", "00", "", "-1", "2x", "9" * 5000):
    CASES.append(Case(f"LZSSPACK_THREADS={value[:8]}", ["lzss", "text", "out"],
                      env={"LZSSPACK_THREADS": value}))
for value in ("1", "007", "99999999999999999999"):
    CASES.append(Case(f"LZSSPACK_THREADS={value[:8]} packs", ["encode", "noise", "out"],
                      env={"LZSSPACK_THREADS": value}))
CASES.append(Case("LZSSPACK_THREADS is not read for --version", ["--version"],
                  env={"LZSSPACK_THREADS": "x"}))


def prepare(folder, case):
    folder.mkdir()
    for name, data in FILES.items():
        (folder / name).write_bytes(data)
        (folder / name).chmod(0o644)
    for step in case.setup:
        kind, name = step[0], folder / step[1]
        if kind == "dir":
            name.mkdir()
        elif kind == "link":
            name.symlink_to(step[2])
        elif kind == "hard":
            os.link(folder / step[2], name)
        elif kind == "mode":
            name.chmod(step[2])
        elif kind == "trim":
            name.write_bytes(name.read_bytes()[: step[2]])


def snapshot(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            st = os.lstat(path)
            if os.path.islink(path):
                what = ("link", os.readlink(path))
            elif os.path.isdir(path):
                what = ("dir",)
            else:
                with open(path, "rb") as f:
                    what = ("file", f.read())
            found.append((os.path.relpath(path, folder), st.st_mode & 0o7777, what))
    return found


def outcome(command, folder, case):
    prepare(folder, case)
    env = {k: v for k, v in os.environ.items() if k != "LZSSPACK_THREADS"}
    env.update(case.env)
    stdout = subprocess.PIPE
    opened = []
    try:
        if case.stdout is not None:
            name, how = case.stdout
            flags = os.O_WRONLY | (os.O_APPEND if how == "append" else 0)
            stdout = os.open(folder / name, flags)
            os.lseek(stdout, 0, os.SEEK_END)
            opened.append(stdout)
        run = subprocess.run(
            command + case.args,
            cwd=folder,
            input=case.stdin,
            stdout=stdout,
            stderr=subprocess.PIPE,
            env=env,
            timeout=120,
        )
    finally:
        for fd in opened:
            os.close(fd)
    return run.returncode, run.stdout, run.stderr, snapshot(folder)


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_python_m_lzsspack_is_the_tool(tool, tmp_path, case):
    expected = outcome([str(tool)], tmp_path / "tool", case)
    got = outcome([sys.executable, "-m", "lzsspack"], tmp_path / "python", case)
    assert got[0] == expected[0], "exit status"
    assert got[1] == expected[1], "standard output"
    assert got[2] == expected[2], "standard error"
    assert got[3] == expected[3], "files"


def test_the_cases_cover_every_command_word():
    words = {case.args[0] for case in CASES if case.args and isinstance(case.args[0], str)}
    assert set(PACKERS + UNPACKERS) <= words


def sorted_numbers(size):
    """Decimal numbers in order: slow to pack, so a run can be caught."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"%012d\n" % n
        n += 1
    return bytes(out[:size])


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_signal_removes_the_temporary_file(tmp_path, sig):
    source = tmp_path / "in"
    source.write_bytes(sorted_numbers(3_000_000))
    target = tmp_path / "out"
    target.write_bytes(b"kept")
    env = dict(os.environ, LZSSPACK_THREADS="1")
    run = subprocess.Popen(
        [sys.executable, "-m", "lzsspack", "encode", "in", "out"],
        cwd=tmp_path,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        # As a shell starts a command, whatever this process inherited (a
        # job started with & ignores SIGINT, and so would the run).
        preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL),
    )
    deadline = time.monotonic() + 30
    while not list(tmp_path.glob(".lzsspack-*")) and run.poll() is None:
        assert time.monotonic() < deadline, "no temporary file appeared"
        time.sleep(0.005)
    run.send_signal(sig)
    stdout, stderr = run.communicate(timeout=120)
    assert run.returncode == -sig, (stdout, stderr)
    assert (stdout, stderr) == (b"", b"")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in", "out"]
    assert target.read_bytes() == b"kept"


def test_main_gives_the_signals_back(tmp_path):
    """In a process that goes on after it, main leaves the signals as it
    found them: a run whose output is in place would otherwise end the
    process with status 0 at the next SIGTERM. And it runs again."""
    (tmp_path / "in").write_bytes(TEXT)
    code = (
        "import os, signal, sys\n"
        "from lzsspack._lzsspack import main\n"
        "assert main(['lzsspack', 'lzss', 'missing', 'out']) == 1\n"
        "assert main(['lzsspack', 'lzss', 'in', 'out']) == 0\n"
        "assert main([b'lzsspack', b'-v', b'unlzss', b'out', b'back']) == 0\n"
        "os.kill(os.getpid(), signal.SIGTERM)\n"
        "sys.exit(3)\n"
    )
    run = subprocess.run(
        [sys.executable, "-c", code], cwd=tmp_path, capture_output=True, timeout=120
    )
    assert run.returncode == -signal.SIGTERM, run.stderr
    assert (tmp_path / "back").read_bytes() == TEXT
    missing, verbose = run.stderr.splitlines()
    assert missing == b'lzsspack: "missing": ' + os.strerror(2).encode()
    sizes = b'lzsspack: "out" -> "back": %d -> %d bytes' % (len(lzsspack.pack(TEXT)), len(TEXT))
    assert verbose.startswith(sizes)
    assert run.stdout.startswith(b'Can\'t open "missing"\n  Usage:\n')


def test_main_leaves_a_handler_it_found(tmp_path):
    """Python's own SIGINT handler is the caller's, as an ignored signal
    would be: main leaves it in place, and after a run that made a
    temporary file, Ctrl+C still raises KeyboardInterrupt."""
    (tmp_path / "in").write_bytes(TEXT)
    code = (
        "import os, signal, sys, time\n"
        "from lzsspack._lzsspack import main\n"
        "assert main(['lzsspack', 'lzss', 'in', 'out']) == 0\n"
        "try:\n"
        "    os.kill(os.getpid(), signal.SIGINT)\n"
        "    time.sleep(10)\n"
        "except KeyboardInterrupt:\n"
        "    sys.exit(5)\n"
        "sys.exit(3)\n"
    )
    run = subprocess.run(
        [sys.executable, "-c", code], cwd=tmp_path, capture_output=True, timeout=120
    )
    assert run.returncode == 5, run.stderr
    assert (tmp_path / "out").read_bytes() == lzsspack.pack(TEXT)
