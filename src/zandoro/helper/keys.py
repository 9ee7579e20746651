"""The short keys the kernel makes of what a client sends it: a notebook's path, a
cell's id, a cell's text.  A key is the BLAKE2s digest of a prefix that says what is
keyed and the text, in hexadecimal; the page makes the same keys of cell ids and texts
(frontend/src/cellkeys.ts), so that an export cell's first line can name cells by them."""

import hashlib


def short_key(prefix, text, size):
    """The BLAKE2s digest (``size`` bytes, in hexadecimal) of ``prefix + text``.  A text
    the client sent may hold lone surrogates (a file name that is no UTF-8): they are
    hashed as they are."""
    return hashlib.blake2s((prefix + text).encode("utf-8", "surrogatepass"), digest_size=size).hexdigest()
