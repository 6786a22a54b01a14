"""LZSS packing and unpacking with the exact bytes of the lzsspack command line."""

import sys
from typing import Literal

if sys.version_info >= (3, 12):
    from collections.abc import Buffer as _Buffer
else:
    from typing_extensions import Buffer as _Buffer

__version__: str

# By what they hold, or by the command word that packs them.
_Framing = Literal["bare", "input_size", "packed_length", "lzss", "encode1", "encode"]

class BadHeader(ValueError):
    """A framed file's header does not match its packed stream."""

class HeaderOverflowWarning(UserWarning):
    """A packed file's 2-byte header holds only the low 16 bits of its value."""

def pack(
    data: _Buffer,
    framing: _Framing = "bare",
    even: bool = False,
    threads: int = 1,
    best: bool = False,
) -> bytes:
    """Packs data into exactly the bytes of the lzsspack command for the framing,
    or with best=True into the shortest stream in that framing whose pairs
    reach back at most 4,078 bytes."""

def unpack(data: _Buffer, framing: _Framing = "bare") -> bytes:
    """Unpacks what pack gave with the same framing; BadHeader if the header lies."""

def in_place_margin(data: _Buffer, framing: _Framing = "bare") -> int:
    """The bytes beyond the unpacked length that unpacking data in place needs."""
