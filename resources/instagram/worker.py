#!/usr/bin/env python3
"""Starts Ostrel's Instagram worker, which lives beside this launcher as the
module ``instagram_worker``, so that the interpreter keeps the module's
compiled form between runs instead of compiling it at every start.

The compiled form is kept hash-checked: each start compares it with the
module's text on disk, so a rewritten module is never run from an older
compilation whatever its file times say. It lives in the ``__pycache__``
folder beside the module, made private like everything the worker writes.
When that folder cannot be written the module is compiled in memory."""

import os
import sys

os.umask(0o077)

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = "instagram_worker"
HASH_CHECKED = b"\x03\x00\x00\x00"


def keep_compiled(source):
    """Makes the hash-checked compiled form of `source` when the cached one
    is missing or of another kind; the import system refreshes it from then
    on whenever the text changes."""
    import importlib.util

    cached = importlib.util.cache_from_source(source)
    try:
        with open(cached, "rb") as stored:
            if stored.read(8) == importlib.util.MAGIC_NUMBER + HASH_CHECKED:
                return
    except OSError:
        pass
    import py_compile

    try:
        py_compile.compile(source, cfile=cached, doraise=True,
                           invalidation_mode=py_compile.PycInvalidationMode.CHECKED_HASH)
    except (OSError, py_compile.PyCompileError):
        pass


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    keep_compiled(os.path.join(HERE, MODULE + ".py"))
    import instagram_worker

    sys.exit(instagram_worker.run())
