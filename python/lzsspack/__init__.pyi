"""LZSS packing and unpacking with the exact bytes of the lzsspack command line."""

import array
import io
import mmap
import os
import sys
from types import TracebackType
from typing import IO, Any, Iterator, Literal, NamedTuple, Optional, Type, Union

if sys.version_info >= (3, 12):
    from collections.abc import Buffer as _Buffer
else:
    # Older typing_extensions have no Buffer (a type checker then takes
    # anything): the bytes-like objects themselves.
    _Buffer = Union[bytes, bytearray, memoryview, array.array[Any], mmap.mmap]

__version__: str

# By what they hold, or by the command word that packs them; an E word adds
# the pad byte.
_PackFraming = Literal[
    "bare",
    "input_size",
    "packed_length",
    "lzss",
    "lzssE",
    "encode1",
    "encode1E",
    "encode",
    "encodeE",
]
# By what they hold, by the command word that unpacks them (unlzssE pads
# the output), or by the plain packing word whose framing they share.
_UnpackFraming = Literal[
    "bare",
    "input_size",
    "packed_length",
    "lzss",
    "encode1",
    "encode",
    "unlzss",
    "unlzssE",
    "decode1",
    "decode",
]
_OnWrap = Literal["warn", "error", "ignore"]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class BadHeader(ValueError):
    """A framed file's header does not match its packed stream."""

class HeaderOverflowWarning(UserWarning):
    """A packed file's 2-byte header holds only the low 16 bits of its value."""

class StreamResult(NamedTuple):
    """What pack_file or unpack_file did."""

    input_size: int
    output_size: int
    header_value: Optional[int]
    header_wrapped: bool

def pack(
    data: _Buffer,
    framing: _PackFraming = "bare",
    even: bool = False,
    threads: int = 1,
    best: bool = False,
    *,
    on_wrap: _OnWrap = "warn",
) -> bytes:
    """Packs data into exactly the bytes of the lzsspack command for the framing,
    or with best=True into the shortest stream in that framing whose pairs
    reach back at most 4,078 bytes."""

def unpack(data: _Buffer, framing: _UnpackFraming = "bare", *, even: bool = False) -> bytes:
    """Unpacks what pack gave with the same framing; BadHeader if the header lies."""

def in_place_margin(
    data: _Buffer, framing: Union[_PackFraming, _UnpackFraming] = "bare"
) -> int:
    """The bytes beyond the unpacked length that unpacking data in place needs."""

def pack_file(
    src: Union[_Path, IO[bytes]],
    dst: Union[_Path, IO[bytes]],
    *,
    framing: _PackFraming = "bare",
    even: bool = False,
    best: bool = False,
    threads: int = 1,
    on_wrap: _OnWrap = "warn",
) -> StreamResult:
    """Packs a file into another in fixed memory, as pack does."""

def unpack_file(
    src: Union[_Path, IO[bytes]],
    dst: Union[_Path, IO[bytes]],
    *,
    framing: _UnpackFraming = "bare",
    even: bool = False,
) -> StreamResult:
    """Unpacks a file into another in fixed memory, as unpack does."""

class LzssFile(io.BufferedIOBase):
    """A file object that packs what is written to it, or unpacks what is read."""

    mode: str
    name: str
    result: Optional[StreamResult]
    def read(self, size: Optional[int] = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def peek(self, size: int = 0) -> bytes: ...
    def write(self, data: _Buffer) -> int: ...  # type: ignore[override]
    def __enter__(self) -> "LzssFile": ...
    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...
    def __iter__(self) -> Iterator[bytes]: ...

def open(
    file: Union[_Path, IO[bytes]],
    mode: Literal["r", "rb", "w", "wb", "x", "xb"] = "rb",
    *,
    framing: Union[_PackFraming, _UnpackFraming] = "bare",
    even: bool = False,
    best: bool = False,
    threads: int = 1,
    on_wrap: _OnWrap = "warn",
) -> LzssFile:
    """Opens a packed file as a binary file object, as gzip.open does."""
