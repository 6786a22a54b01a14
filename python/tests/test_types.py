"""The type stub under Debian's mypy: what the module takes type-checks,
what it refuses does not (text for bytes, a word of the other direction,
an unknown on_wrap), also where typing_extensions has no Buffer."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

import lzsspack

GOOD = """
    import array, io, mmap
    import lzsspack

    def use(m: mmap.mmap) -> None:
        lzsspack.pack(b"x")
        lzsspack.pack(bytearray(b"x"), "encode1E", True, 0, False, on_wrap="error")
        lzsspack.pack(memoryview(b"x"), framing="lzssE")
        lzsspack.pack(array.array("B", b"x"))
        lzsspack.pack(m, "input_size")
        back: bytes = lzsspack.unpack(b"x", "unlzssE", even=True)
        result: lzsspack.StreamResult = lzsspack.pack_file("a", io.BytesIO(), framing="encode")
        size: int = result.input_size + lzsspack.unpack_file(io.BytesIO(), "b").output_size
        value: "int | None" = result.header_value
        with lzsspack.open("a", "rb", framing="decode1") as f:
            data: bytes = f.read() + f.read1(5) + f.peek()
            for line in f:
                data += line
        with lzsspack.open(io.BytesIO(), "wb", framing="encode1", on_wrap="ignore") as g:
            g.write(data)
            g.write(memoryview(data))
        done: "lzsspack.StreamResult | None" = g.result
"""

# Each line on its own must fail.
BAD = [
    'lzsspack.pack("text")',
    'lzsspack.unpack("text")',
    'lzsspack.pack(b"x", "decode1")',
    'lzsspack.unpack(b"x", "encode1E")',
    'lzsspack.pack(b"x", on_wrap="loud")',
    'lzsspack.pack(b"x", "bare", False, 1, False, "warn")',
    'lzsspack.unpack(b"x", "bare", True)',
    'lzsspack.pack_file(3, "b")',
    'lzsspack.pack_file("a", "b", "encode")',
    'lzsspack.open("a", "rt")',
    'lzsspack.open("a").write("text")',
]


def mypy(tmp_path, name, text=None, path=None):
    pytest.importorskip("mypy", reason="Debian's mypy (python3-mypy) checks the stub")
    if path is None:
        path = tmp_path / f"{name}.py"
        path.write_text(textwrap.dedent(text), encoding="utf-8")
    # As installed: the package and its stub, where the source tree is not.
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--cache-dir", str(tmp_path / "cache"), "--python-version", "3.11", str(path)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_the_stub_itself_type_checks(tmp_path):
    stub = pathlib.Path(lzsspack.__file__).resolve().parent / "__init__.pyi"
    run = mypy(tmp_path, "stub", path=stub)
    assert run.returncode == 0, run.stdout


def test_what_the_module_takes_type_checks(tmp_path):
    run = mypy(tmp_path, "good", GOOD)
    assert run.returncode == 0, run.stdout


def test_what_the_module_refuses_does_not(tmp_path):
    text = "import lzsspack\n" + "".join(f"def case{i}() -> None:\n    {line}\n"
                                          for i, line in enumerate(BAD))
    run = mypy(tmp_path, "bad", text)
    failing = {int(line.split(":")[1]) for line in run.stdout.splitlines() if ": error:" in line}
    # The call of case i is on line 3 + 2 * i.
    assert failing == {3 + 2 * i for i in range(len(BAD))}, run.stdout
