#!/usr/bin/env python3
"""Re-verifies an agent activity log with hashlib alone: every line has
twelve TAB-separated fields, its prev is the hash of the line before (64
zeros for the first), and its hash is SHA-256 of prev followed by the first
ten fields joined by TAB. Prints the number of lines and the outcomes seen."""
import hashlib
import sys


def main(path):
    head = "0" * 64
    outcomes = []
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        print("unterminated last line")
        return 1
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        parts = raw.decode("utf-8").split("\t")
        if len(parts) != 12:
            print(f"line {number}: {len(parts)} fields")
            return 1
        if parts[10] != head:
            print(f"line {number}: prev does not match")
            return 1
        digest = hashlib.sha256((head + "\t".join(parts[:10])).encode("utf-8")).hexdigest()
        if parts[11] != digest:
            print(f"line {number}: hash does not match")
            return 1
        head = digest
        outcomes.append(parts[7])
    print(len(outcomes), " ".join(sorted(set(outcomes))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
