"""Where the command line is: LZSSPACK names the built tool, else the
usual CMake build folder of this source tree."""

import os
import pathlib

import pytest


@pytest.fixture(scope="session")
def tool():
    named = os.environ.get("LZSSPACK")
    if named:
        # The tests run the tool from folders of their own.
        path = pathlib.Path(named).resolve()
        if not path.is_file():
            pytest.fail(f"LZSSPACK={named} is no file")
        return path
    path = pathlib.Path(__file__).resolve().parents[2] / "build" / "lzsspack"
    if not path.is_file():
        pytest.skip("no lzsspack: build it, or set LZSSPACK to its path")
    return path
