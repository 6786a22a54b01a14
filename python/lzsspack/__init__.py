"""LZSS packing and unpacking with the exact bytes of the lzsspack command line.

pack(data, framing='bare', even=False, threads=1, best=False) and
unpack(data, framing='bare') work in memory (best=True packs the shortest
stream with pairs up to 4,078 bytes back instead of the command's bytes);
``python -m lzsspack COMMAND INPUT
OUTPUT`` runs the command line itself.
"""

from ._lzsspack import BadHeader, HeaderOverflowWarning, __version__, in_place_margin, pack, unpack

__all__ = ["BadHeader", "HeaderOverflowWarning", "__version__", "in_place_margin", "pack", "unpack"]
