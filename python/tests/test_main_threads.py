"""lzsspack._lzsspack.main from several threads: the command line's file
layer keeps one temporary file per process, which a signal removes, so runs
(and path outputs of pack_file) take turns; a signal during them leaves no
temporary file."""

import io
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import lzsspack
from lzsspack._lzsspack import main

pytestmark = pytest.mark.skipif(os.name != "posix", reason="POSIX signals")


def sorted_numbers(size):
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"%012d\n" % n
        n += 1
    return bytes(out[:size])


TWO_RUNS = textwrap.dedent("""
    import sys, threading
    import lzsspack
    from lzsspack._lzsspack import main

    statuses = []
    def run(i):
        statuses.append(main(["lzsspack", "encode", "in", f"out{i}"]))
    def pack(i):
        lzsspack.pack_file("in", f"packed{i}", framing="encode", on_wrap="ignore")
    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    threads += [threading.Thread(target=pack, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sys.exit(sum(statuses))
""")


def temporaries(folder):
    return [p.name for p in folder.iterdir() if p.name.startswith(".lzsspack-")]


@pytest.mark.parametrize("attempt", range(3))
def test_a_signal_during_runs_on_two_threads_leaves_no_temporary_file(tmp_path, attempt):
    (tmp_path / "in").write_bytes(sorted_numbers(6_000_000))
    run = subprocess.Popen([sys.executable, "-c", TWO_RUNS], cwd=tmp_path,
                           env=dict(os.environ, LZSSPACK_THREADS="1"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not temporaries(tmp_path) and run.poll() is None:
        assert time.monotonic() < deadline, "no temporary file appeared"
        time.sleep(0.002)
    # Long enough for a second run to have made its own, were it let.
    time.sleep(0.05)
    run.send_signal(signal.SIGTERM)
    stdout, stderr = run.communicate(timeout=120)
    assert run.returncode == -signal.SIGTERM, stderr
    assert temporaries(tmp_path) == []
    # What is there is complete.
    expected = lzsspack.pack((tmp_path / "in").read_bytes(), "encode", on_wrap="ignore")
    for p in tmp_path.iterdir():
        if p.name != "in":
            assert p.read_bytes() == expected, p.name


def test_runs_on_several_threads_take_turns(tmp_path):
    data = sorted_numbers(2_000_000)
    (tmp_path / "in").write_bytes(data)
    run = subprocess.run([sys.executable, "-c", TWO_RUNS], cwd=tmp_path, capture_output=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    expected = lzsspack.pack(data, "encode", on_wrap="ignore")
    for name in ("out0", "out1", "packed0", "packed1"):
        assert (tmp_path / name).read_bytes() == expected, name
    assert temporaries(tmp_path) == []


def test_a_run_inside_a_path_output_of_its_own_thread_is_refused(tmp_path):
    # Waiting would never end: the thread itself holds the turn.
    (tmp_path / "in").write_bytes(b"abc")

    class Reader(io.RawIOBase):
        def readable(self):
            return True

        def read(self, size=-1):
            main(["lzsspack", "lzss", str(tmp_path / "in"), str(tmp_path / "inner")])
            return b""

    with pytest.raises(RuntimeError, match="one path at a time"):
        lzsspack.pack_file(Reader(), tmp_path / "out")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in"]
