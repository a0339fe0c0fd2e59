#!/usr/bin/env python3
"""Faults, races and concurrent runs against velbrin-decode, end to end.

usage: faults_test.py VELBRIN_DECODE CASE [--seconds N]

Cases:
  store-race  two processes store the parts of one yEnc post into one folder, in both orders and
              both given every part, many times: each round ends with the joined file byte-exact,
              or with a clear error and a store that a further run completes; a wrong file is
              never reported as extracted (exit 0).
  kill        a decode of a post in many parts is killed (SIGKILL) at several moments, during the
              parts, the join and the clean-up; a run with the parts that were not stored yet
              then gives the file byte-exact and leaves no store behind.
  swap        a second process swaps an output sub-folder for a link to an outside folder in a
              loop while a TAR and a MIME mail are decoded: the decoys outside stay untouched.
  sweep-yenc, sweep-uu, sweep-partial
              a run that stores the parts of a post (yEnc, UU mails, message/partial mails) and
              joins them is killed (SIGKILL, through strace) just before its first, second, third...
              call that changes a file, until a run is no longer killed; after each kill a run
              with the parts the index does not hold (or the last part again) ends with the files
              byte-exact, no store and nothing half-written left. Skipped (exit 77) without strace.
  csp         the page of an HTML mail holding a script and a remote picture declares the policy,
              and headless Chromium, opening it, neither runs the script nor requests the picture.
              Skipped (exit 77) when Chromium is not installed.
  navigation  the pages and documents of HTML mails holding a meta refresh, a base, prefetching
              links and a cookie, with and without fancy MIME, opened in headless Chromium beside
              a local server: no request reaches it. Skipped like csp.
Each case stays under a minute.
"""
import argparse
import base64
import binascii
import http.server
import io
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zlib

SKIP = 77


def yenc_encode(data):
    out = bytearray()
    column = 0
    for byte in data:
        value = (byte + 42) & 0xFF
        if value in (0, 10, 13, 61) or (column == 0 and value in (9, 32, 46)):
            out += b"=" + bytes([(value + 64) & 0xFF])
            column += 2
        else:
            out.append(value)
            column += 1
        if column >= 128:
            out += b"\r\n"
            column = 0
    return bytes(out)


def yenc_parts(name, data, count):
    """The parts of a multi-part yEnc post, as newsreaders post them."""
    size = len(data)
    step = (size + count - 1) // count
    parts = []
    for index in range(count):
        begin = index * step
        piece = data[begin:begin + step]
        end = begin + len(piece)
        text = (f"=ybegin part={index + 1} total={count} line=128 size={size} name={name}\r\n"
                f"=ypart begin={begin + 1} end={end}\r\n").encode()
        text += yenc_encode(piece) + b"\r\n"
        text += (f"=yend size={len(piece)} part={index + 1} pcrc32={zlib.crc32(piece):08x}"
                 f" crc32={zlib.crc32(data):08x}\r\n").encode()
        parts.append(text)
    return parts


def run(binary, out, inputs, **kwargs):
    return subprocess.run([binary, "-q", "--no-fancy-mime", "-o", out, "--", *inputs],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


def write_inputs(folder, parts):
    paths = []
    for index, text in enumerate(parts):
        path = os.path.join(folder, f"part{index + 1:05d}.yenc")
        with open(path, "wb") as f:
            f.write(text)
        paths.append(path)
    return paths


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


# ---------------------------------------------------------------------------------------------


def case_store_race(binary, seconds):
    rng = random.Random(21)
    work = tempfile.mkdtemp(prefix="velbrin-race-")
    rounds = 0
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            rounds += 1
            data = rng.randbytes(rng.randrange(20000, 60000))
            parts = yenc_parts("post.bin", data, 12)
            inputs = os.path.join(work, f"in{rounds}")
            out = os.path.join(work, f"out{rounds}")
            os.makedirs(inputs)
            os.makedirs(out)
            paths = write_inputs(inputs, parts)
            mode = rounds % 3
            if mode == 0:
                first, second = paths, list(reversed(paths))  # both orders, every part
            elif mode == 1:
                first, second = paths[0::2], paths[1::2]       # each half
            else:
                first, second = paths, paths                   # the same order, every part
            a = subprocess.Popen([binary, "-q", "--no-fancy-mime", "-o", out, "--", *first],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            b = subprocess.Popen([binary, "-q", "--no-fancy-mime", "-o", out, "--", *second],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            outputs = [a.communicate()[0], b.communicate()[0]]
            codes = [a.returncode, b.returncode]
            joined = [n for n in os.listdir(out) if not n.endswith(".parts")]
            for name in joined:
                if read(os.path.join(out, name)) != data:
                    # A wrong file may only stand with a warning or an error beside it.
                    if 0 in codes:
                        fail(f"round {rounds}: {name} differs and a run exited 0: {outputs}")
            if not any(read(os.path.join(out, n)) == data for n in joined):
                # No good file: whatever stopped it must have said so, and the store must complete.
                if codes == [0, 0]:
                    fail(f"round {rounds}: no joined file, both exited 0: {outputs}")
                again = run(binary, out, paths)
                if not any(read(os.path.join(out, n)) == data
                           for n in os.listdir(out) if not n.endswith(".parts")):
                    fail(f"round {rounds}: a further run did not complete the post: {again.stdout!r}")
            for code, text in zip(codes, outputs):
                if code not in (0, 1, 3):
                    fail(f"round {rounds}: exit {code}: {text!r}")
            shutil.rmtree(inputs)
            shutil.rmtree(out)
        print(f"store-race: {rounds} rounds")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------------------------------------


def stored_parts(out):
    """The parts recorded as stored in the index, and whether the post was joined."""
    store = os.path.join(out, "post.bin.parts")
    index = os.path.join(store, "index")
    if not os.path.exists(index):
        return set()
    lines = read(index).split(b"\r\n")
    return {i + 1 for i, line in enumerate(lines[2:]) if line == b"1"}


def case_kill(binary, seconds):
    rng = random.Random(9)
    work = tempfile.mkdtemp(prefix="velbrin-kill-")
    count = 2000
    data = rng.randbytes(count * 300)
    parts = yenc_parts("post.bin", data, count)
    inputs = os.path.join(work, "in")
    os.makedirs(inputs)
    paths = write_inputs(inputs, parts)
    # One input that holds every part: the join and the clean-up follow the last part at once.
    whole = os.path.join(work, "whole.txt")
    with open(whole, "wb") as f:
        for text in parts:
            f.write(text + b"\r\n")
    started = time.monotonic()
    probe = run(binary, os.path.join(work, "probe"), [whole])
    full = time.monotonic() - started
    if probe.returncode != 0 or read(os.path.join(work, "probe", "post.bin")) != data:
        fail(f"an undisturbed run failed: {probe.stdout!r}")
    shutil.rmtree(os.path.join(work, "probe"))
    deadline = time.monotonic() + seconds
    rounds = 0
    try:
        # Moments spread over the whole run, the last ones packed at its end (join, clean-up).
        moments = [full * f for f in (0.1, 0.3, 0.5, 0.7, 0.85, 0.92, 0.96, 0.98, 0.99, 1.0, 1.01, 1.03)]
        while time.monotonic() < deadline:
            for moment in moments:
                rounds += 1
                out = os.path.join(work, f"out{rounds}")
                os.makedirs(out)
                victim = subprocess.Popen([binary, "-q", "--no-fancy-mime", "-o", out, "--", whole],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(moment * rng.uniform(0.9, 1.1))
                victim.send_signal(signal.SIGKILL)
                victim.wait()
                # The parts the index does not hold come again; so does the last, in case it was
                # the one being stored (or joined) when the kill came.
                stored = stored_parts(out)
                joined = os.path.exists(os.path.join(out, "post.bin"))
                if joined:
                    # Killed while the store was removed: the last part once more finishes that.
                    store_left = os.path.exists(os.path.join(out, "post.bin.parts"))
                    again = [paths[-1]] if store_left else []
                else:
                    again = [p for i, p in enumerate(paths, 1) if i not in stored]
                    if paths[-1] not in again:
                        again.append(paths[-1])
                if again:
                    result = run(binary, out, again)
                    if result.returncode not in (0, 3):
                        fail(f"kill at {moment:.3f}s: the next run failed ({result.returncode}): "
                             f"{result.stdout[-2000:]!r}")
                names = sorted(os.listdir(out))
                if names != ["post.bin"]:
                    store = os.path.join(out, "post.bin.parts")
                    listing = sorted(os.listdir(store)) if os.path.isdir(store) else []
                    fail(f"kill at {moment:.3f}s: left {names[:10]}, store {listing[:10]}, joined before: "
                         f"{joined}, stored {len(stored)}, ran again {len(again)}")
                if read(os.path.join(out, "post.bin")) != data:
                    fail(f"kill at {moment:.3f}s: the joined file differs")
                shutil.rmtree(out)
                if time.monotonic() >= deadline:
                    break
        print(f"kill: {rounds} kills, an undisturbed run takes {full:.2f}s")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------------------------------------

# The calls by which a run changes what is on disk (openat also creates files). strace counts each
# call of the set on its own, so every call is swept in turn: the Nth of it kills the run before it
# is made.
SWEEP_CALLS = ["openat", "write", "pwrite64", "ftruncate", "fsync", "fdatasync", "fchmod", "mkdirat", "mkdir",
               "renameat", "renameat2", "rename", "linkat", "link", "unlinkat", "unlink", "rmdir"]


def uu_mails(name, data, count):
    """A UU file split over mails whose subjects count the parts, as posting tools write them."""
    lines = [binascii.b2a_uu(data[i:i + 45], backtick=True) for i in range(0, len(data), 45)]
    per = (len(lines) + count - 1) // count
    mails = []
    for index in range(count):
        body = f"begin 644 {name}\n".encode() if index == 0 else b""
        body += b"".join(lines[index * per:(index + 1) * per])
        if index == count - 1:
            body += b"`\nend\n"
        head = (f"From: poster@example.org\nSubject: {name} ({index + 1}/{count})\n"
                f"Message-ID: <uu{index + 1}@example.org>\n\n").encode()
        mails.append(head + body)
    return mails


def partial_mails(ident, name, data, count):
    """A message split into message/partial mails: the first fragment opens with the enclosed
    message's own header."""
    encoded = base64.encodebytes(data).replace(b"\n", b"\r\n")
    enclosed = (f"Subject: holiday pictures\r\nMIME-Version: 1.0\r\nMessage-ID: <whole@example.org>\r\n"
                f"Content-Type: application/octet-stream; name=\"{name}\"\r\n"
                f"Content-Transfer-Encoding: base64\r\n\r\n").encode() + encoded
    lines = enclosed.splitlines(keepends=True)
    per = (len(lines) + count - 1) // count
    mails = []
    for index in range(count):
        head = (f"From: poster@example.org\r\nTo: reader@example.org\r\nSubject: pictures, part {index + 1}\r\n"
                f"Date: Sun, 13 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                f"Content-Type: message/partial; id=\"{ident}\"; number={index + 1}; total={count}\r\n\r\n").encode()
        mails.append(head + b"".join(lines[index * per:(index + 1) * per]))
    return mails


def walk(out):
    """Every file and folder below out, as paths relative to it."""
    found = []
    for root, folders, files in os.walk(out):
        for name in folders + files:
            found.append(os.path.relpath(os.path.join(root, name), out))
    return found


def case_sweep(binary, seconds, kind):
    strace = shutil.which("strace")
    if not strace:
        print("SKIP: strace is not installed (scripts/setup.sh installs it)")
        return SKIP
    rng = random.Random(28)
    data = rng.randbytes(3000)
    if kind == "yenc":
        parts, name, store = yenc_parts("post.bin", data, 3), "post.bin", "post.bin.parts"
        published = ["post.bin"]
    elif kind == "uu":
        parts, name, store = uu_mails("file.bin", data, 3), "file.bin", "file.bin.parts"
        published = ["file.bin"]
    else:
        ident = "sweep.1@example.org"
        parts, name, store = partial_mails(ident, "picture.bin", data, 3), "picture.bin", ident + ".parts"
        published = [ident + ".mim"]
    stem, dot, extension = name.rpartition(".")
    work = tempfile.mkdtemp(prefix="velbrin-sweep-")
    inputs = os.path.join(work, "in")
    os.makedirs(inputs)
    paths = write_inputs(inputs, parts)
    # Out of order, so that the run stores a part, a part after it, then the first, and joins.
    order = [paths[1], paths[2], paths[0]]
    out = os.path.join(work, "out")
    command = [binary, "-q", "-o", out, "--", *order]
    # LeakSanitizer cannot run under ptrace: traced runs of a sanitizer build leave leaks unchecked.
    traced_env = dict(os.environ)
    traced_env["ASAN_OPTIONS"] = (traced_env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    try:
        # One undisturbed run, traced, names the calls that touch the output folder: those are swept.
        os.makedirs(out)
        trace = os.path.join(work, "trace")
        plain = subprocess.run([strace, "-f", "-qq", "-y", "-o", trace, "-e", "trace=" + ",".join(SWEEP_CALLS),
                                *command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=traced_env)
        if plain.returncode != 0 or not any(os.path.basename(f) == name and read(os.path.join(out, f)) == data
                                            for f in walk(out)):
            fail(f"{kind}: an undisturbed run failed ({plain.returncode}): {plain.stdout!r}")
        counts = {}
        points = []
        # While a joined message is decoded, its attachment is being written: a kill there leaves
        # that file cut short, and the next run, which decodes the message again, says so.
        decoding = False
        with open(trace, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                match = re.match(r"\d+\s+(\w+)\(", line)
                if not match:
                    continue
                call = match.group(1)
                counts[call] = counts.get(call, 0) + 1
                if call == "openat" and ".mim" in line and "O_RDONLY" in line:
                    decoding = True
                if out + "/" in line or out + ">" in line or f'"{out}"' in line:
                    points.append((call, counts[call], decoding))
                if call == "unlinkat" and ".mim" in line:
                    decoding = False
        if not points:
            fail(f"{kind}: the trace shows no call in the output folder")
        deadline = time.monotonic() + seconds
        kills = 0
        for call, n, decoding in points:
            if time.monotonic() > deadline:
                print(f"sweep-{kind}: stopped after {seconds:.0f}s, {kills} of {len(points)} kills made")
                return 0
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            killed = subprocess.run([strace, "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                                     "-e", f"inject={call}:signal=SIGKILL:when={n}", *command],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=traced_env)
            where = f"kill before {call} #{n}"
            if killed.returncode not in (-signal.SIGKILL, 128 + signal.SIGKILL):
                fail(f"{kind}, {where}: the run was not killed ({killed.returncode}): {killed.stdout!r}")
            kills += 1
            # The next run gets the parts the index does not hold and the last part again; once the
            # post was joined, only the last part, and only while its store is left.
            store_path = os.path.join(out, store)
            if any(os.path.exists(os.path.join(out, p)) for p in published) or \
                    any(os.path.basename(f) == name for f in walk(out)):
                again = [order[-1]] if os.path.exists(store_path) else []
            else:
                stored = set()
                index = os.path.join(store_path, "index")
                if os.path.isfile(index):
                    entries = read(index).split(b"\r\n")
                    stored = {paths[i] for i, entry in enumerate(entries[2:5]) if entry == b"1"}
                again = [p for p in order if p not in stored]
                if order[-1] not in again:
                    again.append(order[-1])
            result = None
            if again:
                result = subprocess.run([binary, "-q", "-o", out, "--", *again],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if result.returncode not in (0, 3):
                    fail(f"{kind}, {where}: the next run exited {result.returncode}: {result.stdout!r}")
            left = walk(out)
            stray = [f for f in left if f.endswith(".parts") or os.path.basename(f).startswith(".tmp.")
                     or f.endswith(".mim")]
            if stray:
                fail(f"{kind}, {where}: left {stray} after running {len(again)} parts again: {sorted(left)}")
            # The file and nothing beside it that could pass for it: no copy cut short, no second name.
            copies = [f for f in left if os.path.basename(f) == name or
                      (os.path.basename(f).startswith(stem + "-") and os.path.basename(f).endswith(dot + extension))]
            if not copies:
                fail(f"{kind}, {where}: no {name} in {sorted(left)} after running {len(again)} parts again")
            whole = [copy for copy in copies if read(os.path.join(out, copy)) == data]
            if not whole:
                fail(f"{kind}, {where}: no whole copy of {name}: {copies}")
            if len(copies) != 1:
                # Only a kill inside the decoding of the joined message leaves more than one: the
                # next run decodes it again and warns; what the stopped one wrote is never wrong,
                # at most cut short.
                if not decoding or result is None or result.returncode != 3 or \
                        any(not data.startswith(read(os.path.join(out, copy))) for copy in copies):
                    fail(f"{kind}, {where}: {name} more than once: {copies}")
        print(f"sweep-{kind}: {kills} kills, each finished by the next run")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------------------------------------


def swap_loop(folder, link_target, stop):
    """Swaps folder for a link to link_target and back, as fast as it can."""
    aside = folder + ".real"
    while not stop.is_set():
        try:
            os.rename(folder, aside)
            os.symlink(link_target, folder)
            os.unlink(folder)
            os.rename(aside, folder)
        except OSError:
            try:
                if os.path.islink(folder):
                    os.unlink(folder)
                if os.path.isdir(aside) and not os.path.exists(folder):
                    os.rename(aside, folder)
            except OSError:
                pass


def make_tar(path, files):
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as archive:
        for name, content in files:
            info = tarfile.TarInfo(name)
            info.size = len(content)
            info.mtime = 1_000_000_000
            archive.addfile(info, io.BytesIO(content))


def case_swap(binary, seconds):
    work = tempfile.mkdtemp(prefix="velbrin-swap-")
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    out = os.path.join(work, "out")
    decoys = {}
    # Every name a member or a part could have, present outside: any delete, rename, truncation
    # or time change through the link shows on one of them.
    names = [f"f{i}.txt" for i in range(40)] + ["picture", "picture.png", "note", "note.plain"]
    for name in names:
        decoys[name] = f"decoy {name}\n".encode()
    def plant():
        for name, content in decoys.items():
            path = os.path.join(outside, name)
            with open(path, "wb") as f:
                f.write(content)
            os.utime(path, (2_000_000_000, 2_000_000_000))
    plant()
    tar_path = os.path.join(work, "a.tar")
    make_tar(tar_path, [(f"sub/{name}", b"member " + name.encode() + b"\n") for name in names[:40]] * 3)
    mail_path = os.path.join(work, "mail.eml")
    boundary = "XyZ"
    body = [f"From: a@example.org\r\nSubject: swap\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: multipart/mixed; boundary={boundary}\r\n\r\n"]
    for i in range(30):
        body.append(f"--{boundary}\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                    f"Content-Disposition: attachment; filename=\"picture\"\r\n\r\niVBORw0KGgo=\r\n")
        body.append(f"--{boundary}\r\nContent-Type: text/x-note\r\n"
                    f"Content-Disposition: attachment; filename=\"note\"\r\n\r\nhello\r\n")
    body.append(f"--{boundary}--\r\n")
    with open(mail_path, "w") as f:
        f.write("".join(body))
    deadline = time.monotonic() + seconds
    runs = 0
    try:
        while time.monotonic() < deadline:
            runs += 1
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            # The TAR's folder, and the mail's page folder ("swap"), made first so that the
            # swapping can start at once.
            for folder in ("sub", "swap"):
                os.makedirs(os.path.join(out, folder))
            stop = threading.Event()
            swappers = [threading.Thread(target=swap_loop, args=(os.path.join(out, f), outside, stop))
                        for f in ("sub", "swap")]
            for thread in swappers:
                thread.start()
            subprocess.run([binary, "-q", "-o", out, "--", tar_path, mail_path],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            stop.set()
            for thread in swappers:
                thread.join()
            found = sorted(os.listdir(outside))
            if found != sorted(decoys):
                fail(f"run {runs}: the outside folder now holds {found}")
            for name, content in decoys.items():
                path = os.path.join(outside, name)
                if read(path) != content or int(os.stat(path).st_mtime) != 2_000_000_000:
                    fail(f"run {runs}: the decoy {name} was changed")
        print(f"swap: {runs} runs, decoys untouched")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------------------------------------


class Recorder(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        Recorder.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "image/gif")
        self.end_headers()
        self.wfile.write(b"GIF89a")

    def log_message(self, *args):
        pass


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def recording_server():
    """A local server that records every request it gets (Recorder), and its address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def case_csp(binary, seconds):
    browser = chromium()
    if not browser:
        print("SKIP: headless Chromium is not installed (scripts/setup.sh installs the chromium package)")
        return SKIP
    server, remote = recording_server()
    work = tempfile.mkdtemp(prefix="velbrin-csp-")
    try:
        html = (f"<html><body><p id=\"text\">Hello</p>"
                f"<img src=\"{remote}/pixel.gif?read=1\">"
                f"<script>document.getElementById('text').textContent='SCRIPT'+' RAN';"
                f"new Image().src='{remote}/script-ran';</script>"
                f"<img src=\"cid:pic@example\"></body></html>")
        gif = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="
        mail = ("From: sender@example.org\r\nSubject: news\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
                "--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n"
                "--B\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"pic.gif\"\r\n\r\n" + gif + "\r\n--B--\r\n")
        mail_path = os.path.join(work, "news.eml")
        with open(mail_path, "w") as f:
            f.write(mail)
        out = os.path.join(work, "out")
        result = subprocess.run([binary, "-q", "-o", out, "--", mail_path],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            fail(f"decoding the mail failed: {result.stdout!r}")
        pages = [os.path.join(root, n) for root, _, files in os.walk(out) for n in files if n == "index.htm"]
        if len(pages) != 1:
            fail(f"expected one page, found {pages}")
        page = read(pages[0]).decode("utf-8", "replace")
        head = page[:page.upper().find("</HEAD>")]
        if "Content-Security-Policy" not in head or "script-src 'none'" not in head:
            fail("the page's head declares no policy")
        profile = os.path.join(work, "profile")
        dom = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              f"--user-data-dir={profile}", "--virtual-time-budget=3000",
                              "--dump-dom", "file://" + pages[0]],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=max(seconds, 30))
        text = dom.stdout.decode("utf-8", "replace")
        if "Hello" not in text:
            fail(f"Chromium did not show the page: {text[:500]!r}")
        if "SCRIPT RAN" in text:
            fail("the mail's script ran")
        time.sleep(0.5)
        if Recorder.requests:
            fail(f"the page fetched remote content: {Recorder.requests}")
        if "pic.gif" not in text:
            fail("the attached picture is not shown")
        print("csp: policy declared; no script ran, nothing was fetched")
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def navigation_html(remote):
    """HTML that reaches the server without a click unless the page stops it."""
    return (f"<html><head><META HTTP-EQUIV='Refresh' CONTENT='1; URL={remote}/refresh'>"
            f"<base href=\"{remote}/base/\"><link rel=prefetch href=\"{remote}/prefetch\">"
            f"<link rel=preconnect href=\"{remote}\"><link rel=dns-prefetch href=\"{remote}\">"
            f"<link rel=prerender href=\"{remote}/prerender\"><link rel=preload as=image href=\"{remote}/preload\">"
            f"<meta http-equiv=\"Set-Cookie\" content=\"seen=1\"></head>"
            f"<body><p>Hello</p><img src=\"relative.gif\"><img src=\"cid:pic@example\"></body></html>")


def case_navigation(binary, seconds):
    browser = chromium()
    if not browser:
        print("SKIP: headless Chromium is not installed (scripts/setup.sh installs the chromium package)")
        return SKIP
    server, remote = recording_server()
    work = tempfile.mkdtemp(prefix="velbrin-navigation-")
    try:
        gif = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="
        # An HTML mail with its picture, and a mail whose HTML is shown in the page itself.
        related = ("From: sender@example.org\r\nSubject: related\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/related; boundary=R\r\n\r\n"
                   "--R\r\nContent-Type: text/html; name=root.html\r\n\r\n" + navigation_html(remote) + "\r\n"
                   "--R\r\nContent-Type: image/gif; name=pic.gif\r\nContent-ID: <pic@example>\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" + gif + "\r\n--R--\r\n")
        shown = ("From: sender@example.org\r\nSubject: shown\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/alternative; boundary=A\r\n\r\n"
                 "--A\r\nContent-Type: text/html\r\n\r\n" + navigation_html(remote) + "\r\n--A--\r\n")
        pages = []
        for name, mail in (("related", related), ("shown", shown)):
            mail_path = os.path.join(work, name + ".eml")
            with open(mail_path, "w") as f:
                f.write(mail)
            for mode in ([], ["--no-fancy-mime"]):
                out = os.path.join(work, "out-" + name + "".join(mode))
                result = subprocess.run([binary, "-q", *mode, "-o", out, "--", mail_path],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if result.returncode != 0:
                    fail(f"decoding {name} {mode} failed: {result.stdout!r}")
                pages += [os.path.join(root, n) for root, _, files in os.walk(out) for n in files
                          if n in ("index.htm", "root.html")]
        # The page of each mode, and the related mail's own document that the pages lead to.
        if len(pages) != 5:
            fail(f"expected five pages and documents, found {pages}")
        for page in pages:
            profile = os.path.join(work, "profile")
            shutil.rmtree(profile, ignore_errors=True)
            dom = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  f"--user-data-dir={profile}", "--virtual-time-budget=3000",
                                  "--dump-dom", "file://" + page],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=max(seconds, 30))
            text = dom.stdout.decode("utf-8", "replace")
            if "<body" not in text.lower():
                fail(f"Chromium did not show {page}: {text[:500]!r}")
        time.sleep(0.5)
        if Recorder.requests:
            fail(f"a page reached the network by itself: {Recorder.requests}")
        print(f"navigation: {len(pages)} pages opened, nothing reached the server")
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("case", choices=["store-race", "kill", "sweep-yenc", "sweep-uu", "sweep-partial", "swap",
                                         "csp", "navigation"])
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    cases = {"store-race": case_store_race, "kill": case_kill, "swap": case_swap, "csp": case_csp,
             "navigation": case_navigation,
             "sweep-yenc": lambda b, s: case_sweep(b, s, "yenc"), "sweep-uu": lambda b, s: case_sweep(b, s, "uu"),
             "sweep-partial": lambda b, s: case_sweep(b, s, "partial")}
    code = cases[args.case](os.path.abspath(args.binary), args.seconds)
    sys.exit(code or 0)


if __name__ == "__main__":
    main()
