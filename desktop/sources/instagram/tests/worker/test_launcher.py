"""The launcher as the desktop writes it into its private folder: it runs the
module beside it and keeps the module's compiled form, checked against the
module's text at every start."""

import importlib.util
import json
import os
import shutil
import stat

import pytest

from conftest import MODULE, SCRIPT

HASH_CHECKED = 3


@pytest.fixture
def base(tmp_path):
    folder = tmp_path / "instagram"
    folder.mkdir(mode=0o700)
    for source in (SCRIPT, MODULE):
        shutil.copyfile(source, folder / os.path.basename(source))
        os.chmod(folder / os.path.basename(source), 0o600)
    return folder


def compiled(base):
    return importlib.util.cache_from_source(str(base / "instagram_worker.py"))


def display_limit(venv, base, root):
    status, output = venv.run(root, "status", script=base / "worker.py")
    assert status == 0, output
    lines = output.splitlines()
    assert len(lines) == 1
    return json.loads(lines[0])["cache"]["displayLimit"]


def test_the_compiled_module_is_kept_private_and_hash_checked(venv, base, tmp_path):
    assert display_limit(venv, base, tmp_path / "root") == 10000
    cached = compiled(base)
    with open(cached, "rb") as stored:
        header = stored.read(8)
    assert header[:4] == importlib.util.MAGIC_NUMBER
    assert int.from_bytes(header[4:8], "little") == HASH_CHECKED
    assert stat.S_IMODE(os.stat(cached).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.dirname(cached)).st_mode) == 0o700
    kept = os.stat(cached).st_mtime_ns
    assert display_limit(venv, base, tmp_path / "root") == 10000
    assert os.stat(cached).st_mtime_ns == kept, "an unchanged module is not compiled again"


def test_a_rewritten_module_never_runs_from_its_older_compilation(venv, base, tmp_path):
    module = base / "instagram_worker.py"
    assert display_limit(venv, base, tmp_path / "root") == 10000
    before = os.stat(module)
    text = module.read_text(encoding="utf-8")
    assert "DISPLAY_LIMIT = 10_000\n" in text
    # The same size and the same file times: only the text tells them apart.
    module.write_text(text.replace("DISPLAY_LIMIT = 10_000\n", "DISPLAY_LIMIT = 10_001\n"), encoding="utf-8")
    os.utime(module, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert display_limit(venv, base, tmp_path / "root") == 10001


@pytest.mark.parametrize("cache", ["stale timestamp form", "unwritable folder"])
def test_the_worker_runs_whatever_the_cache_holds(venv, base, tmp_path, cache):
    cached = compiled(base)
    if cache == "unwritable folder":
        # A file where the cache folder belongs: nothing can be kept.
        (base / "__pycache__").write_bytes(b"")
    else:
        os.mkdir(os.path.dirname(cached), 0o700)
        with open(cached, "wb") as stored:
            stored.write(importlib.util.MAGIC_NUMBER + b"\x00" * 12 + b"not code")
    assert display_limit(venv, base, tmp_path / "root") == 10000
    if cache == "stale timestamp form":
        with open(cached, "rb") as stored:
            assert int.from_bytes(stored.read(8)[4:8], "little") == HASH_CHECKED
