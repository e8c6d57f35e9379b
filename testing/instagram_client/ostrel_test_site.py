"""Installed into the stand-in virtual environment only (started by a .pth
file, since Debian's own sitecustomize comes first on the path): sleeps are
recorded (in sleeps.log beside the stand-in client) instead of slept, and the
random source starts from a fixed seed, so a test sees every wait the guard
asks for without waiting for it."""

import json
import os
import random
import time

_LOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "instagrapi", "sleeps.log")


def _record_sleep(seconds):
    with open(_LOG, "a", encoding="utf-8") as log:
        log.write(json.dumps(seconds) + "\n")


random.seed(47)
time.sleep = _record_sleep
