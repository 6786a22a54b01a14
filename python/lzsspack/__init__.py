"""LZSS packing and unpacking with the exact bytes of the lzsspack command line.

pack(data, framing='bare', even=False, threads=1, best=False) and
unpack(data, framing='bare') work in memory (best=True packs the shortest
stream with pairs up to 4,078 bytes back instead of the command's bytes);
pack_file and unpack_file stream between paths and binary file objects,
and open() gives a file object that packs or unpacks, both in fixed memory
whatever the size; in_place_margin tells what unpacking in place needs;
``python -m lzsspack COMMAND INPUT OUTPUT`` runs the command line itself.
"""

from ._lzsspack import BadHeader, HeaderOverflowWarning, __version__, in_place_margin, pack, unpack
from ._stream import LzssFile, StreamResult, open, pack_file, unpack_file

__all__ = [
    "BadHeader",
    "HeaderOverflowWarning",
    "LzssFile",
    "StreamResult",
    "__version__",
    "in_place_margin",
    "open",
    "pack",
    "pack_file",
    "unpack",
    "unpack_file",
]
