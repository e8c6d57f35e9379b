"""Fixtures of the worker script's tests: the script as a module, and a real
virtual environment holding the stand-in Instagram client, in which the
script runs as the desktop runs it."""

import json
import os
import subprocess
import sys
import types

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", ".."))
SCRIPT = os.path.join(SOURCE, "resources", "instagram", "worker.py")
MODULE = os.path.join(SOURCE, "resources", "instagram", "instagram_worker.py")
sys.path.insert(0, os.path.join(SOURCE, "testing", "instagram_client"))

import make_venv  # noqa: E402


def load_script():
    module = types.ModuleType("ostrel_worker")
    module.__file__ = MODULE
    sys.modules["ostrel_worker"] = module
    with open(MODULE, encoding="utf-8") as source:
        exec(compile(source.read(), MODULE, "exec"), module.__dict__)
    return module


@pytest.fixture
def worker():
    return load_script()


class Venv:
    def __init__(self, folder):
        self.folder = folder
        self.client = make_venv.make(folder)
        self.python = os.path.join(folder, "bin", "python")

    def scenario(self, **fields):
        with open(os.path.join(self.client, "scenario.json"), "w", encoding="utf-8") as out:
            json.dump(fields, out)
        for name in ("requests.log", "sleeps.log"):
            try:
                os.unlink(os.path.join(self.client, name))
            except FileNotFoundError:
                pass

    def _lines(self, name):
        try:
            with open(os.path.join(self.client, name), encoding="utf-8") as log:
                return [json.loads(line) for line in log]
        except FileNotFoundError:
            return []

    def requests(self):
        return [entry["endpoint"] for entry in self._lines("requests.log")]

    def sleeps(self):
        return self._lines("sleeps.log")

    def run(self, root, action, *options, stdin=None, script=SCRIPT):
        argv = [self.python, str(script), "--root", str(root), "--action", action, *options]
        if stdin is not None:
            argv.append("--session-stdin")
        done = subprocess.run(argv, input=stdin, capture_output=True, timeout=60,
                              env={"PATH": "/usr/bin:/bin", "PYTHONUNBUFFERED": "1"}, cwd="/")
        return done.returncode, done.stdout.decode()


@pytest.fixture(scope="session")
def venv(tmp_path_factory):
    return Venv(str(tmp_path_factory.mktemp("instagram-venv") / "venv"))


def session_line(settings, send=None):
    line = {"sessionSettings": settings}
    if send is not None:
        line["sendDm"] = send
    return (json.dumps(line) + "\n").encode()


@pytest.fixture(autouse=True)
def _clean_scenario(request):
    # The stand-in's scenario and logs are shared by the whole session: each
    # test that used them leaves them empty for the next.
    yield
    if "venv" in request.fixturenames:
        request.getfixturevalue("venv").scenario()
