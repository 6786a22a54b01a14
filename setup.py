"""Builds the lzsspack Python package from the codec's own sources.

    pip install --no-build-isolation .

The package is python/lzsspack (pack, unpack, pack_file, unpack_file, open
and `python -m lzsspack`) over the extension lzsspack._lzsspack
(python/lzsspack.cpp, and python/streaming.cpp for the streaming calls),
which holds the codec and the tool's own command line (src/cli, but for its
main: `python -m lzsspack` calls the same code, and path outputs go through
its file layer). The version and the export marks come from the same templates CMake
fills in, so the package reports the project's version. MANIFEST.in names
what a source distribution needs.
"""

import glob
import os
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as cmake:
        found = re.search(r"project\(\s*lzsspack\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", cmake.read())
    if found is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return found.groups()


VERSION = project_version()
# Relative to this folder, where pip runs the build.
CODEC_SOURCES = sorted(glob.glob("src/lzss/**/*.cpp", recursive=True))
if not CODEC_SOURCES:
    raise RuntimeError("run from the source tree: no codec sources under src/lzss here")
# The command line without main.cpp, whose only work is the tool's entry (on
# Windows, UTF-8 arguments from the wide command line: Python gives them so
# already), and with the file layer of this system only.
OTHER_SYSTEM = "_posix.cpp" if sys.platform == "win32" else "_windows.cpp"
CLI_SOURCES = sorted(
    path
    for path in glob.glob("src/cli/*.cpp")
    if path.replace(os.sep, "/") != "src/cli/main.cpp" and not path.endswith(OTHER_SYSTEM)
)


class BuildCodec(build_ext):
    """Writes lzss/version.h and lzss/export.h as CMake would for a static
    library, then compiles as C++20."""

    def build_extensions(self):
        include = os.path.join(self.build_temp, "generated")
        os.makedirs(os.path.join(include, "lzss"), exist_ok=True)
        values = {
            "PROJECT_VERSION": ".".join(VERSION),
            "PROJECT_VERSION_MAJOR": VERSION[0],
            "PROJECT_VERSION_MINOR": VERSION[1],
            "PROJECT_VERSION_PATCH": VERSION[2],
            "LZSS_SHARED_LIBRARY": "0",
        }
        for name in ("version.h", "export.h"):
            with open(os.path.join(HERE, "include", "lzss", name + ".in"), encoding="utf-8") as f:
                text = re.sub(r"@(\w+)@", lambda m: values[m.group(1)], f.read())
            with open(os.path.join(include, "lzss", name), "w", encoding="utf-8") as f:
                f.write(text)

        if self.compiler.compiler_type == "msvc":
            flags = ["/std:c++20", "/O2", "/EHsc"]
        else:
            # Hidden visibility: the module exports its init function alone.
            flags = ["-std=c++20", "-O3", "-Wall", "-Wextra", "-fvisibility=hidden"]
        for extension in self.extensions:
            extension.include_dirs.insert(0, include)
            extension.extra_compile_args = flags + extension.extra_compile_args
        super().build_extensions()


setup(
    name="lzsspack",
    version=".".join(VERSION),
    description="LZSS packing and unpacking with the exact bytes of the lzsspack command line",
    license="MIT",
    python_requires=">=3.9",
    packages=["lzsspack"],
    package_dir={"": "python"},
    # The type stub and its marker go with the package.
    package_data={"lzsspack": ["__init__.pyi", "py.typed"]},
    ext_modules=[
        Extension(
            "lzsspack._lzsspack",
            sources=["python/lzsspack.cpp", "python/streaming.cpp"] + CODEC_SOURCES + CLI_SOURCES,
            include_dirs=["include", "src/lzss", "src/cli"],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildCodec},
    # Away from CMake's usual build folder.
    options={"build": {"build_base": "build-python"}},
)
