#!/usr/bin/env python3
"""Benchmarks (not tests) of how the cost grows: a yEnc post of N parts in one input, and a TAR
whose members sit at depth D (one folder member per level, a file at the bottom). Prints the
wall time of velbrin-decode (median of runs) and the time per part or per level; linear growth
shows as a flat last column.

usage: bench/scaling.py VELBRIN_DECODE [--runs 3] [--parts 1000,4000,16000,32000]
                                        [--depths 250,500,1000,2000] [--tar]
--tar also times GNU tar on the same archives.
"""
import argparse
import io
import os
import random
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "faults"))
from faults_test import yenc_parts  # noqa: E402


def remove(path):
    # Python's rmtree recurses once per level: too deep for these trees.
    subprocess.run(["rm", "-rf", path], check=True)


def timed(command, out, check=True):
    remove(out)
    os.makedirs(out)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if check and done.returncode not in (0, 3):
        raise SystemExit(f"{command[0]} failed: {done.returncode}")
    return time.perf_counter() - start if done.returncode == 0 else float("nan")


def deep_tar(path, depth):
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as archive:
        name = ""
        for level in range(depth):
            name += f"d{level % 10}/"
            info = tarfile.TarInfo(name.rstrip("/"))
            info.type = tarfile.DIRTYPE
            archive.addfile(info)
        info = tarfile.TarInfo(name + "leaf.txt")
        data = b"leaf\n"
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--parts", default="1000,4000,16000,32000")
    parser.add_argument("--depths", default="250,500,1000,2000")
    parser.add_argument("--tar", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="velbrin-scaling-")
    out = os.path.join(work, "out")
    try:
        print("| parts | input MB | seconds | ms per part |")
        print("|------:|---------:|--------:|------------:|")
        for n in map(int, args.parts.split(",")):
            data = random.Random(n).randbytes(n * 300)
            path = os.path.join(work, f"post{n}.txt")
            with open(path, "wb") as f:
                for text in yenc_parts("post.bin", data, n):
                    f.write(text + b"\r\n")
            runs = [timed([args.binary, "-q", "--no-fancy-mime", "-o", out, path], out) for _ in range(args.runs)]
            seconds = statistics.median(runs)
            print(f"| {n} | {os.path.getsize(path) / 1e6:.1f} | {seconds:.2f} | {seconds * 1000 / n:.3f} |")
        print()
        header = "| depth | seconds | ms per level |" + (" GNU tar seconds |" if args.tar else "")
        print(header)
        print("|------:|--------:|-------------:|" + ("----------------:|" if args.tar else ""))
        for depth in map(int, args.depths.split(",")):
            path = os.path.join(work, f"deep{depth}.tar")
            deep_tar(path, depth)
            runs = [timed([args.binary, "-q", "-o", out, path], out) for _ in range(args.runs)]
            seconds = statistics.median(runs)
            row = f"| {depth} | {seconds:.3f} | {seconds * 1000 / depth:.4f} |"
            if args.tar:
                gnu = statistics.median(timed(["tar", "-xf", path, "-C", out], out, check=False) for _ in range(args.runs))
                row += f" {gnu:.3f} |"
            print(row)
    finally:
        remove(work)


if __name__ == "__main__":
    main()
