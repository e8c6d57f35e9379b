"""Makes a real virtual environment with the stand-in Instagram client.

``python3 make_venv.py FOLDER`` runs ``/usr/bin/python3 -m venv FOLDER`` and
installs the stand-in with ``pip install --no-index`` from a wheel built here
(nothing is fetched), together with a start-up module that records sleeps.
The scenario and the logs live in the installed package's folder; ``client_dir``
names it.
"""

import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "instagrapi"
VERSION = "0.0.0"
SOURCES = ("instagrapi/__init__.py", "instagrapi/exceptions.py", "ostrel_test_site.py")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "{},sha256={},{}".format(name, digest, len(data))


def build_wheel(folder):
    info = "{}-{}.dist-info".format(NAME, VERSION)
    files = {}
    for source in SOURCES:
        with open(os.path.join(HERE, source), "rb") as handle:
            files[source] = handle.read()
    files["ostrel_test_site.pth"] = b"import ostrel_test_site\n"
    files[info + "/METADATA"] = "Metadata-Version: 2.1\nName: {}\nVersion: {}\n".format(NAME, VERSION).encode()
    files[info + "/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: ostrel-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = [_record_line(name, data) for name, data in files.items()] + [info + "/RECORD,,"]
    files[info + "/RECORD"] = ("\n".join(record) + "\n").encode()
    path = os.path.join(folder, "{}-{}-py3-none-any.whl".format(NAME, VERSION))
    with zipfile.ZipFile(path, "w") as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    return path


def make(venv):
    subprocess.run(["/usr/bin/python3", "-m", "venv", venv], check=True)
    with tempfile.TemporaryDirectory() as folder:
        wheel = build_wheel(folder)
        subprocess.run([os.path.join(venv, "bin", "python"), "-m", "pip", "install", "-q", "--no-index",
                        "--disable-pip-version-check", wheel], check=True,
                       env={"PATH": "/usr/bin:/bin", "PIP_NO_INPUT": "1", "PIP_CONFIG_FILE": os.devnull})
    return client_dir(venv)


def client_dir(venv):
    python = os.path.join(venv, "bin", "python")
    found = subprocess.run([python, "-c", "import instagrapi, os; print(os.path.dirname(instagrapi.__file__))"], cwd="/",
                           check=True, capture_output=True, text=True)
    return found.stdout.strip()


if __name__ == "__main__":
    print(make(sys.argv[1]))
