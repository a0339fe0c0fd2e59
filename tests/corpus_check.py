#!/usr/bin/env python3
"""Decodes every case of a corpus manifest with velbrin-decode and checks the outputs' bytes."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def written(out):
    return sorted(os.path.relpath(os.path.join(d, f), out) for d, _, files in os.walk(out) for f in files)


def check_case(binary, root, case, default_mode):
    problems = []
    with tempfile.TemporaryDirectory(prefix="velbrin-corpus-") as out:
        # As users run it, with no flag: names and folders differ (a page per mail), payloads not.
        mime = [] if default_mode else ["--fancy-mime" if case.get("fancy_mime") else "--no-fancy-mime"]
        for name in case["inputs"]:
            run = subprocess.run([binary, "-q", *mime, "-o", out, os.path.join(root, case["id"], name)],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                problems.append(f"{name}: exit {run.returncode}: {run.stderr.strip()}")
        if default_mode:
            sums = {sha256(os.path.join(out, f)) for f in written(out)}
            for expect in case["expect"]:
                if not expect.get("optional") and expect["sha256"] not in sums:
                    problems.append(f"payload of {expect['name']!r} not found; written: {written(out)}")
            return problems
        for expect in case["expect"]:
            if expect.get("optional"):
                continue
            names = [expect["name"]] + expect.get("alt_names", [])
            found = [n for n in names if os.path.isfile(os.path.join(out, n))]
            if not found:
                listing = sorted(os.path.relpath(os.path.join(d, f), out)
                                 for d, _, files in os.walk(out) for f in files)
                problems.append(f"missing {expect['name']!r}; written: {listing}")
                continue
            path = os.path.join(out, found[0])
            if sha256(path) != expect["sha256"]:
                problems.append(f"{found[0]!r}: wrong bytes ({os.path.getsize(path)} bytes, "
                                f"expected {expect['size']})")
    return problems


def main():
    default_mode = "--mode=default" in sys.argv
    binary, manifest = [a for a in sys.argv[1:] if a != "--mode=default"][:2]
    root = os.path.dirname(os.path.abspath(manifest))
    with open(manifest, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    failed = 0
    for case in cases:
        if case.get("optional"):
            continue
        problems = check_case(binary, root, case, default_mode)
        status = "ok" if not problems else "FAILED"
        print(f"{case['id']}: {status}")
        for p in problems:
            print(f"    {p}")
        failed += bool(problems)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
