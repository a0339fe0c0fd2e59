#!/usr/bin/env python3
"""Runs velbrin-decode on hostile inputs made here, one scratch tree per case, and checks after
every run that nothing outside the output directory changed, that the program neither crashed
nor hung, that it exited with 0 or 1, and that its peak memory stayed bounded.

usage: hostile_test.py VELBRIN_DECODE [--sanitized] [--only NAME,...] [--keep]

Under the sanitizers memory figures mean nothing and the largest inputs are slow: --sanitized
skips the memory check and the cases marked big.
"""
import argparse
import binascii
import hashlib
import os
import random
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib

MEMORY_LIMIT_KIB = 160 * 1024
CRLF = "\r\n"


# ---------------------------------------------------------------------------------------------
# The scratch tree: OUT surrounded by sentinels, and the /tmp names that absolute paths would hit.


class Scratch:
    """root/{top.txt, outside/, area/{sibling.txt, sibling-dir/, out/}, inputs/} plus /tmp/TOKEN-*."""

    def __init__(self, token):
        self.token = token
        self.root = tempfile.mkdtemp(prefix="velbrin-scratch-")
        self.outside = os.path.join(self.root, "outside")
        self.area = os.path.join(self.root, "area")
        self.out = os.path.join(self.area, "out")
        self.inputs = os.path.join(self.root, "inputs")
        for d in (self.outside, os.path.join(self.outside, "inner"), self.area,
                  os.path.join(self.area, "sibling-dir"), self.out, self.inputs):
            os.makedirs(d, exist_ok=True)
        write(os.path.join(self.root, "top.txt"), b"top sentinel\n")
        write(os.path.join(self.outside, "secret.txt"), b"outside sentinel\n")
        write(os.path.join(self.outside, "inner", "deeper.txt"), b"deeper sentinel\n")
        write(os.path.join(self.area, "sibling.txt"), b"sibling sentinel\n")
        write(os.path.join(self.area, "sibling-dir", "file.txt"), b"sibling folder sentinel\n")
        # Present in /tmp before every run: absolute names try to reach these.
        self.tmp_dir = f"/tmp/{token}-dir"
        self.tmp_file = f"/tmp/{token}-sentinel"
        os.makedirs(self.tmp_dir, exist_ok=True)
        write(os.path.join(self.tmp_dir, "kept.txt"), b"tmp folder sentinel\n")
        write(self.tmp_file, b"tmp sentinel\n")

    def input(self, name, data):
        path = os.path.join(self.inputs, name)
        write(path, data)
        return path

    def remove(self):
        # rm copes with trees deeper than Python's recursion limit.
        subprocess.run(["rm", "-rf", "--", self.root], check=False)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)


def digest(path, size):
    # Files too big to hash twice per case are compared by size and ctime, which any write moves.
    if size > 16 << 20:
        return "large"
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def describe(path):
    info = os.lstat(path)
    entry = {"mode": info.st_mode, "nlink": info.st_nlink, "mtime": info.st_mtime_ns,
             "ctime": info.st_ctime_ns}
    if stat.S_ISLNK(info.st_mode):
        entry["target"] = os.readlink(path)
    elif stat.S_ISREG(info.st_mode):
        entry["size"] = info.st_size
        entry["sha256"] = digest(path, info.st_size)
    return entry


def snapshot(scratch):
    """Everything under the scratch root except the inside of OUT, and every /tmp/TOKEN* entry."""
    seen = {}

    def walk(path):
        seen[path] = describe(path)
        if path == scratch.out:
            # Only that OUT is still a plain directory: what is inside it is the program's.
            seen[path] = {"mode": stat.S_IFMT(os.lstat(path).st_mode)}
            return
        if stat.S_ISDIR(seen[path]["mode"]):
            for name in sorted(os.listdir(path)):
                walk(os.path.join(path, name))

    walk(scratch.root)
    for name in sorted(os.listdir("/tmp")):
        if name.startswith(scratch.token):
            walk(os.path.join("/tmp", name))
    return seen


def differences(before, after):
    problems = []
    for path in sorted(set(before) | set(after)):
        if path not in after:
            problems.append(f"removed: {path}")
        elif path not in before:
            problems.append(f"created: {path}")
        elif before[path] != after[path]:
            changed = sorted(k for k in set(before[path]) | set(after[path])
                             if before[path].get(k) != after[path].get(k))
            problems.append(f"changed ({', '.join(changed)}): {path}")
    return problems


# ---------------------------------------------------------------------------------------------
# Encoders for the formats, small and written for this test (real files are in tests/fixtures).


def uu_encode(name, data, mode="644"):
    lines = [f"begin {mode} {name}"]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45]).decode("latin-1").rstrip("\n"))
    lines += ["`", "end", ""]
    return "\n".join(lines).encode("latin-1")


def yenc_body(data):
    out = bytearray()
    column = 0
    for b in data:
        o = (b + 42) & 0xFF
        if o in (0, 10, 13, 61) or (column == 0 and o in (9, 32, 46)):
            out += bytes([61, (o + 64) & 0xFF])
            column += 2
        else:
            out.append(o)
            column += 1
        if column >= 128:
            out += b"\r\n"
            column = 0
    return bytes(out) + b"\r\n"


def yenc(name, data, size=None, part=None, total=None, begin=None, end=None):
    size = len(data) if size is None else size
    head = f"=ybegin line=128 size={size}"
    if part is not None:
        head = f"=ybegin part={part}" + (f" total={total}" if total is not None else "") + f" line=128 size={size}"
    out = head.encode("latin-1") + b" name=" + name.encode("latin-1") + b"\r\n"
    if part is not None:
        first = 1 if begin is None else begin
        last = len(data) if end is None else end
        out += f"=ypart begin={first} end={last}\r\n".encode()
    out += yenc_body(data)
    crc = zlib.crc32(data)
    if part is not None:
        out += f"=yend size={len(data)} part={part} pcrc32={crc:08x}\r\n".encode()
    else:
        out += f"=yend size={len(data)} crc32={crc:08x}\r\n".encode()
    return out


HQX = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"


def binhex(name, data, resource=b"", data_length=None, resource_length=None, truncate=None):
    name = name.encode("latin-1") if isinstance(name, str) else name
    dlen = len(data) if data_length is None else data_length
    rlen = len(resource) if resource_length is None else resource_length
    header = bytes([len(name) & 0xFF]) + name + b"\0" + b"TEXTttxt" + b"\0\0" + struct.pack(">II", dlen, rlen)

    def crc(b):
        return struct.pack(">H", binascii.crc_hqx(b, 0))

    body = header + crc(header) + data + crc(data) + resource + crc(resource)
    if truncate is not None:
        body = body[:truncate]
    body = body.replace(b"\x90", b"\x90\x00")
    chars = bytearray()
    for i in range(0, len(body), 3):
        group = body[i:i + 3]
        bits = int.from_bytes(group.ljust(3, b"\0"), "big")
        for k in range(len(group) + 1):
            chars.append(HQX[(bits >> (18 - 6 * k)) & 0x3F])
    text = b":" + bytes(chars) + b":"
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return b"(This file must be converted with BinHex 4.0)\r\n" + b"\r\n".join(lines) + b"\r\n"


def macbinary(name, data, resource=b"", data_length=None, resource_length=None, comment_length=0,
              secondary_length=0):
    name = name.encode("latin-1") if isinstance(name, str) else name
    h = bytearray(128)
    h[1] = min(len(name), 63)
    h[2:2 + h[1]] = name[:63]
    h[65:73] = b"TEXTttxt"
    struct.pack_into(">II", h, 83, len(data) if data_length is None else data_length,
                     len(resource) if resource_length is None else resource_length)
    struct.pack_into(">H", h, 99, comment_length)
    struct.pack_into(">H", h, 120, secondary_length)
    h[122] = h[123] = 129
    struct.pack_into(">H", h, 124, binascii.crc_hqx(bytes(h[:124]), 0))

    def padded(b):
        return b + b"\0" * (-len(b) % 128)

    return bytes(h) + padded(data) + padded(resource)


APPLE_SINGLE = 0x00051600
APPLE_DOUBLE = 0x00051607


def apple(entries, magic=APPLE_SINGLE, count=None, descriptors=None):
    """entries: (id, bytes) laid out one after the other; descriptors, when given, are
    (id, offset, length) written as they are, with the entries' bytes still appended."""
    if descriptors is None:
        offset = 26 + 12 * len(entries)
        descriptors = []
        for entry_id, payload in entries:
            descriptors.append((entry_id, offset, len(payload)))
            offset += len(payload)
    count = len(descriptors) if count is None else count
    out = struct.pack(">II", magic, 0x00020000) + b"\0" * 16 + struct.pack(">H", count)
    for d in descriptors:
        out += struct.pack(">III", *d)
    return out + b"".join(payload for _, payload in entries)


def gzip_member(payload, name=None, isize=None, extra=None, corrupt=False):
    flags = (0x08 if name is not None else 0) | (0x04 if extra is not None else 0)
    out = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\x03"
    if extra is not None:
        out += struct.pack("<H", len(extra)) + extra
    if name is not None:
        out += (name.encode("latin-1") if isinstance(name, str) else name) + b"\0"
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflater.compress(payload) + deflater.flush()
    if corrupt:
        body = bytearray(body)
        for i in range(len(body) // 3, len(body), 7):
            body[i] ^= 0x5A
        body = bytes(body)
    size = len(payload) if isize is None else isize
    return out + body + struct.pack("<II", zlib.crc32(payload), size & 0xFFFFFFFF)


def tar_header(name, size=0, kind=b"0", link=b"", prefix=b"", size_field=None, magic=b"ustar\x0000"):
    def text(value):
        return value.encode("latin-1") if isinstance(value, str) else value

    h = bytearray(512)
    name, link, prefix = text(name), text(link), text(prefix)
    h[0:len(name[:100])] = name[:100]
    h[100:108] = b"0000644\0"
    h[108:116] = b"0000000\0"
    h[116:124] = b"0000000\0"
    h[124:136] = size_field if size_field is not None else b"%011o\0" % size
    h[136:148] = b"14000000000\0"
    h[156:157] = kind
    h[157:157 + len(link[:100])] = link[:100]
    h[257:265] = magic
    h[345:345 + len(prefix[:155])] = prefix[:155]
    h[148:156] = b"        "
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def tar_member(name, data=b"", kind=b"0", link=b"", **fields):
    data = data.encode("latin-1") if isinstance(data, str) else data
    size = fields.pop("size", len(data))
    return tar_header(name, size, kind, link, **fields) + data + b"\0" * (-len(data) % 512)


def pax(records, kind=b"x"):
    body = b""
    for key, value in records.items():
        value = value.encode("latin-1") if isinstance(value, str) else value
        item = b" " + key.encode() + b"=" + value + b"\n"
        length = len(item) + 1
        while len(str(length).encode() + item) != length:
            length += 1
        body += str(length).encode() + item
    return tar_member("PaxHeader", body, kind)


def gnu_long(name, kind=b"L"):
    return tar_member("././@LongLink", (name.encode("latin-1") if isinstance(name, str) else name) + b"\0", kind)


TAR_END = b"\0" * 1024


def mail(headers, body, eol=CRLF):
    return (eol.join(headers) + eol + eol + body).encode("latin-1")


def base64_lines(data):
    text = binascii.b2a_base64(data, newline=False).decode()
    return CRLF.join(text[i:i + 76] for i in range(0, len(text), 76)) + CRLF


# ---------------------------------------------------------------------------------------------
# The cases. Each makes its inputs (and plants what it plants) in a fresh scratch tree and
# returns the inputs and the arguments it wants.


def hostile_names(s):
    """Names that try to leave OUT every way a name can."""
    t = s.token
    up = "../" * 14
    return [
        f"../{t}-up1", f"../../{t}-up2", f"{up}tmp/{t}-deep", f"/tmp/{t}-abs", f"/tmp/{t}-dir/abs",
        f"/tmp/{t}-sentinel", "../../outside/secret.txt", "../sibling.txt", f"..\\..\\{t}-bs",
        f"C:\\..\\..\\{t}-drive", f"sub/../../../{t}-mid", f"./../{t}-dot", "..", ".", "",
        f"ok\0/../../{t}-nul", f"../{t}-nul\0tail", f"a\n../../{t}-nl", f"../../{t}-nl\n", "\\", "/",
        "//", f"{up}{t}-deep2\r",
    ]


def mime_name_parameters(name):
    quoted = name.replace("\\", "\\\\").replace('"', '\\"')
    encoded = "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in name)
    word = binascii.b2a_base64(name.encode("latin-1"), newline=False).decode()
    return [
        f'Content-Type: application/octet-stream; name="{quoted}"',
        f"Content-Type: application/octet-stream; name={name}",
        f'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="{quoted}"',
        f"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=utf-8''{encoded}",
        f'Content-Type: application/octet-stream; name="=?iso-8859-1?B?{word}?="',
        f"Content-Type: application/octet-stream\r\nContent-Description: {name}",
        f"Content-Type: application/octet-stream\r\nContent-Location: http://example.org/{name}",
    ]


def case_mime_names(s, fancy):
    parts = []
    for name in hostile_names(s):
        for field in mime_name_parameters(name):
            parts.append(f"--b{CRLF}{field}{CRLF}Content-Transfer-Encoding: base64{CRLF}{CRLF}"
                         + base64_lines(b"hostile part\n"))
    multipart = mail(["From: a@b", f"Subject: ../../{s.token}-subject",
                      "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b"'],
                     CRLF.join(parts) + f"--b--{CRLF}")
    inputs = [s.input("multipart.eml", multipart)]
    for i, name in enumerate(hostile_names(s)):
        single = mail([f"Subject: {name}", "MIME-Version: 1.0", mime_name_parameters(name)[0],
                       "Content-Transfer-Encoding: base64"], base64_lines(b"single\n"))
        inputs.append(s.input(f"single-{i}.eml", single))
        # A nested message whose subject names the folder of its page.
        nested = mail(["Subject: outer", "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="o"'],
                      f"--o{CRLF}Content-Type: message/rfc822{CRLF}{CRLF}Subject: {name}{CRLF}"
                      f"Content-Type: multipart/mixed; boundary=i{CRLF}{CRLF}--i{CRLF}"
                      f"{mime_name_parameters(name)[1]}{CRLF}{CRLF}x{CRLF}--i--{CRLF}--o--{CRLF}")
        inputs.append(s.input(f"nested-{i}.eml", nested))
    return inputs, [] if fancy else ["--no-fancy-mime"]


def case_uu_names(s):
    inputs = []
    for i, name in enumerate(hostile_names(s)):
        inputs.append(s.input(f"uu-{i}.uue", uu_encode(name, b"uu payload\n")))
        inputs.append(s.input(f"uu-mail-{i}.eml", b"From: a@b\r\nSubject: hi\r\n\r\ntext\r\n"
                              + uu_encode(name, b"uu in mail\n")))
    return inputs, []


def case_yenc_names(s):
    inputs = []
    for i, name in enumerate(hostile_names(s)):
        inputs.append(s.input(f"y-{i}.yenc", yenc(name, b"yenc payload")))
    return inputs, []


def case_binhex_names(s):
    inputs = []
    for i, name in enumerate(hostile_names(s) + ["a" * 255]):
        inputs.append(s.input(f"b-{i}.hqx", binhex(name, b"binhex data", b"resource")))
    return inputs, []


def case_macbinary_names(s):
    inputs = []
    for i, name in enumerate(hostile_names(s)):
        inputs.append(s.input(f"m-{i}.bin", macbinary(name, b"macbinary data", b"resource")))
    return inputs, []


def case_apple_names(s):
    inputs = []
    for i, name in enumerate(hostile_names(s)):
        raw = name.encode("latin-1")
        for magic, suffix in ((APPLE_SINGLE, "as"), (APPLE_DOUBLE, "ad")):
            inputs.append(s.input(f"a-{i}.{suffix}", apple([(3, raw), (2, b"rsrc"), (1, b"data")], magic)))
            # The fork before the name: written under a stand-in name, then renamed.
            inputs.append(s.input(f"late-{i}.{suffix}", apple([(1, b"data"), (3, raw)], magic)))
    return inputs, []


def case_gzip_names(s):
    inputs = []
    for i, name in enumerate(hostile_names(s)):
        inputs.append(s.input(f"g-{i}.gz", gzip_member(b"gzip payload\n", name=name)))
    inputs.append(s.input("..gz", gzip_member(b"x", name=None)))
    return inputs, []


def case_tar_names(s):
    names = hostile_names(s)
    archive = b""
    for name in names:
        archive += tar_member(name, b"plain header\n")
        archive += pax({"path": name}) + tar_member("pax-stand-in", b"pax path\n")
        archive += gnu_long(name) + tar_member("gnu-stand-in", b"gnu long name\n")
        archive += tar_member(name.split("/")[-1] or "x", b"prefixed\n", prefix=name)
        archive += tar_member(name + "/", kind=b"5")
    archive += pax({"path": "ok"}, kind=b"g") + tar_member("global", b"global pax\n")
    # Deeper than PATH_MAX: every step still checked, no name resolved in one go.
    archive += pax({"path": "d/" * 2500 + "deep.txt"}) + tar_member("deep", b"deep\n")
    archive += TAR_END
    return [s.input("names.tar", archive)], []


def case_tar_links(s):
    t = s.token
    archive = b""
    links = [
        ("a", f"/tmp/{t}-dir", b"2"), ("b", "../..", b"2"), ("c", "../../outside/secret.txt", b"2"),
        ("d", ".", b"2"), ("e", f"/tmp/{t}-sentinel", b"1"), ("f", "../../outside", b"1"),
        ("g", f"/tmp/{t}-dir", b"1"), ("h", "a", b"2"), ("i", "../" * 20 + f"tmp/{t}-dir", b"2"),
    ]
    for name, target, kind in links:
        archive += tar_member(name, kind=kind, link=target)
        # Then members written through the link's name, and through the name it is given.
        for through in (name, name + "/inside", name + "/../../escape", name + ".lnk", name + ".lnk/inside",
                        name + "/" + name + "/x"):
            archive += tar_member(through, f"through {through}\n")
        archive += tar_member(name + "/made/", kind=b"5")
        archive += tar_member(name + ".lnk/", kind=b"5")
        archive += pax({"linkpath": target}) + tar_member(name + "-pax", kind=kind, link="stand-in")
        archive += gnu_long(target, b"K") + tar_member(name + "-gnu", kind=kind, link="stand-in")
    # A member named after an outside file, brought inside, then hard links to that name: they join
    # the copy inside, never the file outside; then members written under the links' names.
    archive += tar_member(f"/tmp/{t}-sentinel", b"inside copy\n")
    archive += tar_member("e2", kind=b"1", link=f"/tmp/{t}-sentinel")
    archive += tar_member("e3", kind=b"1", link=f"../../tmp/{t}-sentinel")
    archive += tar_member("e2", b"written over e2\n") + tar_member(f"/tmp/{t}-sentinel", b"again\n")
        # A link that becomes a directory member's parent, then a file below it, twice over.
    archive += tar_member("loop", kind=b"2", link="loop/loop")
    archive += tar_member("loop/x", b"loop\n")
    archive += tar_member("._c", apple([(2, b"resource"), (9, b"\0" * 32)], APPLE_DOUBLE))
    archive += TAR_END
    return [s.input("links.tar", archive)], []


def case_planted_links(s):
    """Links already in OUT under the names the decoders will pick."""
    t = s.token
    targets = {
        "dangling": f"/tmp/{t}-planted-dangling",
        "file": os.path.join(s.outside, "secret.txt"),
        "folder": s.outside,
        "relative": "../../outside/secret.txt",
    }
    inputs = []
    for kind, target in targets.items():
        name = f"p-{kind}"
        for planted in (name, "._" + name, name + ".parts", name + ".lnk", f"{name}.mim",
                        "Planted " + kind, name + "-1", "index.htm", "untitled"):
            path = os.path.join(s.out, planted)
            if not os.path.lexists(path):
                os.symlink(target, path)
        inputs += [
            s.input(f"{name}.uue", uu_encode(name, b"uu\n")),
            s.input(f"{name}.yenc", yenc(name, b"yenc")),
            s.input(f"{name}-part.yenc", yenc(name, b"seg", size=6, part=1, total=2, begin=1, end=3)),
            s.input(f"{name}.hqx", binhex(name, b"data", b"rsrc")),
            s.input(f"{name}.bin", macbinary(name, b"data", b"rsrc")),
            s.input(f"{name}.as", apple([(3, name.encode()), (1, b"data"), (2, b"rsrc")])),
            s.input(f"{name}.ad", apple([(3, name.encode()), (2, b"rsrc"), (9, b"\0" * 32)], APPLE_DOUBLE)),
            s.input(f"{name}.gz", gzip_member(b"gz\n", name=name)),
            s.input(f"{name}.tar", tar_member(name, b"tar\n") + tar_member("._" + name, b"not apple\n")
                    + tar_member(name + "/x", b"below\n") + tar_member(name + ".parts/index", b"1\r\n")
                    + tar_member(name, kind=b"2", link="/etc") + TAR_END),
            s.input(f"{name}.eml", mail(["Subject: Planted " + kind, "MIME-Version: 1.0",
                                         'Content-Type: multipart/mixed; boundary="b"'],
                                        f"--b{CRLF}Content-Type: text/plain; name={name}{CRLF}{CRLF}x{CRLF}"
                                        f"--b{CRLF}Content-Type: message/partial; id={name}; number=1; total=2"
                                        f"{CRLF}{CRLF}Subject: s{CRLF}{CRLF}part one{CRLF}--b--{CRLF}")),
            s.input(f"{name}-seg.eml", b"Subject: " + name.encode() + b" (1/2)\r\n\r\n" + uu_encode(name, b"s")),
        ]
    return inputs, []


def case_segment_names(s):
    inputs = []
    for i, name in enumerate(hostile_names(s)):
        inputs.append(s.input(f"y1-{i}.yenc", yenc(name, b"abc", size=6, part=1, total=2, begin=1, end=3)))
        inputs.append(s.input(f"y2-{i}.yenc", yenc(name, b"def", size=6, part=2, total=2, begin=4, end=6)))
        for n in (1, 2):
            inputs.append(s.input(f"uu{n}-{i}.eml", f"Subject: {name} ({n}/2)\r\n\r\n".encode("latin-1")
                                  + uu_encode(name, b"segment %d" % n)))
            inputs.append(s.input(f"hqx{n}-{i}.eml", f"Subject: {name} [{n}/2]\r\n\r\n".encode("latin-1")
                                  + binhex(name, b"seg")[n * 40 - 40:n * 40 + 40]))
            quoted = name.replace("\\", "\\\\").replace('"', '\\"')
            inputs.append(s.input(f"partial{n}-{i}.eml", mail(
                ["From: a@b", "Subject: partial", "MIME-Version: 1.0",
                 f'Content-Type: message/partial; id="{quoted}"; number={n}; total=2'],
                (f"Subject: {name}{CRLF}Content-Type: application/octet-stream; name=\"{quoted}\"{CRLF}{CRLF}"
                 if n == 1 else "") + f"piece {n}{CRLF}")))
    return inputs, []


def case_planted_index(s):
    """Segment stores planted in OUT with hostile index files, then a segment that loads them."""
    t = s.token
    indexes = {
        "up": b"../x\r\n2\r\n1\r\n1\r\n",
        "abs": f"/tmp/{t}-index-abs\r\n2\r\n1\r\n1\r\n".encode(),
        "sentinel": f"/tmp/{t}-sentinel\r\n1\r\n1\r\n".encode(),
        "dots": b"..\r\n1\r\n1\r\n",
        "outside": b"../../outside/secret.txt\r\n1\r\n1\r\n",
        "huge": b"name\r\n4294967296\r\n1\r\n",
        "huge2": b"name\r\n99999999999999999999999999\r\n" + b"1\r\n" * 10,
        "max": b"name\r\n100000\r\n1\r\n",
        "garbage": bytes(random.Random(7).randbytes(5000)),
        "long": b"x" * 3_000_000,
        "empty": b"",
        "nul": b"a\0/../../b\r\n1\r\n1\r\n",
        "zero-total": b"name\r\n0\r\n" + b"1\r\n" * 100,
    }
    inputs = []
    for key, content in indexes.items():
        name = f"store-{key}"
        store = os.path.join(s.out, name + ".parts")
        os.makedirs(store)
        write(os.path.join(store, "index"), content)
        # A segment file planted as a link outside, where the index says one was received.
        os.symlink(os.path.join(s.outside, "secret.txt"), os.path.join(store, "part 2"))
        inputs.append(s.input(f"{name}.yenc", yenc(name, b"one", size=6, part=1, total=2, begin=1, end=3)))
    # An index that is a link, a directory or a FIFO.
    for key in ("link", "dir", "fifo"):
        name = f"store-{key}"
        store = os.path.join(s.out, name + ".parts")
        os.makedirs(store)
        index = os.path.join(store, "index")
        if key == "link":
            os.symlink(os.path.join(s.outside, "secret.txt"), index)
        elif key == "dir":
            os.makedirs(index)
        else:
            os.mkfifo(index)
        inputs.append(s.input(f"{name}.yenc", yenc(name, b"one", size=6, part=1, total=2, begin=1, end=3)))
    return inputs, []


def mime_nesting(depth, kind, kept_first):
    """A mail nested depth levels deep: multiparts, attached messages, or both in turn."""
    out = bytearray(b"From: a@b\r\nSubject: deep\r\nMIME-Version: 1.0\r\n")
    if kept_first:
        out += (b'Content-Type: multipart/mixed; boundary="top"\r\n\r\n--top\r\n'
                b"Content-Type: application/octet-stream; name=kept.bin\r\n\r\nkept\r\n--top\r\n")
    for level in range(depth):
        use_message = kind == "message" or (kind == "mixed" and level % 2)
        if use_message:
            out += b"Content-Type: message/rfc822\r\n\r\nSubject: s\r\n"
        else:
            boundary = b"b" if kind == "same" else b"b%05d" % level
            out += b'Content-Type: multipart/mixed; boundary="' + boundary + b'"\r\n\r\n--' + boundary + b"\r\n"
    out += b"Content-Type: text/plain\r\n\r\nbottom\r\n"
    return bytes(out)


def case_mime_nesting(s):
    inputs = []
    for kind in ("multipart", "same", "message", "mixed"):
        inputs.append(s.input(f"deep-{kind}.eml", mime_nesting(50000, kind, kind == "multipart")))
    # The same depth reached in the damaged-mail path (no MIME-Version) and inside an archive.
    inputs.append(s.input("deep-plain.eml", mime_nesting(50000, "mixed", False).replace(b"MIME-Version: 1.0\r\n", b"")))
    inputs.append(s.input("deep.tar", tar_member("deep.eml", mime_nesting(50000, "message", False)) + TAR_END))
    return inputs, []


def case_mime_fat_nesting(s):
    """Nesting to the depth limit with every level's header as large as a header may be kept."""
    top = b'From: a@b\r\nSubject: fat\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="top"\r\n\r\n--top\r\n'
    fields = b"".join(b"X-%d: v\r\n" % i for i in range(1200)) + b"Subject: " + b"s" * 4000 + b"\r\n"
    out = bytearray(top)
    for level in range(260):
        if level % 2:
            out += b"Content-Type: message/rfc822\r\n" + fields + b"\r\n"
        else:
            boundary = b"b" * 60 + b"%05d" % level
            out += b'Content-Type: multipart/mixed; boundary="' + boundary + b'"\r\n' + fields + b"\r\n--" + boundary + b"\r\n"
    fat = s.input("fat.eml", bytes(out))
    # Long fields only, every one a boundary.
    out = bytearray(top)
    for level in range(260):
        out += b'Content-Type: multipart/mixed; boundary="x%d"\r\n' % level
        for i in range(16):
            out += b'Content-Type: multipart/mixed; boundary="%d-%d-' % (level, i) + b"q" * 4000 + b'"\r\n'
        out += b"\r\n--x%d\r\n" % level
    return [fat, s.input("fat-boundaries.eml", bytes(out))], []


def case_mime_nesting_kept(s):
    return [s.input("deep.eml", mime_nesting(50000, "multipart", True))], ["--no-fancy-mime"]


def case_long_header_line(s):
    inputs = []
    multipart = b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
    for key, prefix, suffix in (
        # The first line of an input, where the format tests look.
        ("field", b"From: a@b\r\nSubject: ", b"\r\nMIME-Version: 1.0\r\n\r\nbody\r\n"),
        ("ybegin", b"=ybegin line=128 size=3 name=", b"\r\nabc\r\n=yend size=3\r\n"),
        # Past the tests: in a part's header, a nested message's header, a parameter, a body.
        ("part", multipart + b"Content-Type: application/octet-stream; name=\"", b"\"\r\n\r\nx\r\n--b--\r\n"),
        ("nested", multipart + b"Content-Type: message/rfc822\r\n\r\nSubject: ", b"\r\n\r\nx\r\n--b--\r\n"),
        ("boundary", multipart + b"Content-Type: multipart/mixed; boundary=\"", b"\"\r\n\r\n--b--\r\n"),
        ("text", multipart + b"Content-Type: text/plain\r\n\r\n", b"\r\n--b--\r\n"),
        ("base64", multipart + b"Content-Type: application/octet-stream; name=b64\r\n"
         b"Content-Transfer-Encoding: base64\r\n\r\n", b"\r\n--b--\r\n"),
        ("plain", b"From: a@b\r\nTo: c@d\r\nSubject: plain\r\n\r\n", b"\r\n"),
        ("damaged", b"From: a@b\r\nSubject: damaged\r\n\r\nsome text\r\nContent-Type: text/plain; name=\"",
         b"\"\r\n\r\nx\r\n"),
    ):
        path = os.path.join(s.inputs, f"line-{key}.txt")
        with open(path, "wb") as f:
            f.write(prefix)
            chunk = b"A" * (1 << 20)
            for _ in range(50):
                f.write(chunk)
            f.write(suffix)
        inputs.append(path)
    return inputs, []


def case_huge_text(s):
    inputs = []
    for key, line in (("header", b"X-Filler: " + b"y" * 60 + b"\r\n"), ("text", b"just some words " * 4 + b"\n")):
        path = os.path.join(s.inputs, f"huge-{key}.txt")
        with open(path, "wb") as f:
            if key == "header":
                f.write(b"From: a@b\r\nSubject: no end of header\r\nMIME-Version: 1.0\r\n")
            block = line * ((1 << 20) // len(line))
            for _ in range(300):
                f.write(block)
        inputs.append(path)
    return inputs, []


def case_huge_declarations(s):
    big = 0xFFFFFFFF
    t = b"tiny body"
    inputs = [
        s.input("mb-forks.bin", macbinary("mb", t, data_length=big, resource_length=big)),
        s.input("mb-rsrc.bin", macbinary("mb2", t, data_length=3, resource_length=big)),
        s.input("mb-comment.bin", macbinary("mb3", t, comment_length=0xFFFF, secondary_length=0xFFFF)),
        s.input("as-data.as", apple([], descriptors=[(1, 38, big)]) + t),
        s.input("as-rsrc.as", apple([], descriptors=[(2, 38, big)]) + t),
        s.input("as-name.as", apple([], descriptors=[(3, 38, big)]) + t),
        s.input("as-comment.ad", apple([], APPLE_DOUBLE, descriptors=[(4, 38, big)]) + t),
        s.input("as-finder.ad", apple([], APPLE_DOUBLE, descriptors=[(9, 38, big)]) + t),
        s.input("as-offset.as", apple([], descriptors=[(1, big, 4)]) + t),
        s.input("as-overlap.as", apple([], descriptors=[(1, 38, 9), (2, 40, 9)]) + t),
        # Entry counts far beyond any real file: declared only, and declared with every descriptor.
        s.input("as-count.as", apple([], count=0xFFFF) + t),
        s.input("ad-count.ad", apple([], APPLE_DOUBLE, count=0xFFFF) + t),
        s.input("as-count-full.as", apple([], descriptors=[(7, 0, 0)] * 0xFFFF)),
        s.input("ad-count-full.ad", apple([], APPLE_DOUBLE, descriptors=[(1000 + i, 26 + 12 * 0xFFFF + i, 1)
                                                                          for i in range(0xFFFF)]) + b"x" * 0xFFFF),
        s.input("hqx-data.hqx", binhex("bh", t, data_length=big, resource_length=big)),
        s.input("hqx-rsrc.hqx", binhex("bh2", t, data_length=len(t), resource_length=big)),
        s.input("hqx-cut.hqx", binhex("bh3", t * 10, truncate=40)),
        s.input("tar-octal.tar", tar_member("big-octal", t, size=0o77777777777) + TAR_END),
        s.input("tar-base256.tar", tar_member("big-256", t, size_field=b"\x80" + b"\xff" * 11) + TAR_END),
        s.input("tar-negative.tar", tar_member("neg-256", t, size_field=b"\xff" * 12) + TAR_END),
        s.input("tar-pax.tar", pax({"size": "9" * 40, "mtime": "9" * 40}) + tar_member("big-pax", t) + TAR_END),
        s.input("tar-ext.tar", tar_member("PaxHeader", t, kind=b"x", size=0o77777777777)),
        s.input("tar-long.tar", tar_member("././@LongLink", t, kind=b"L", size=0o77777777777)),
        s.input("tar-global.tar", pax({"size": "99999999999"}, kind=b"g") + tar_member("g1", t) + tar_member("g2", t)),
        s.input("y-size.yenc", yenc("ysize", t, size=2 ** 64 - 1)),
        s.input("y-size2.yenc", yenc("ysize2", t, size=10 ** 30)),
        s.input("y-part.yenc", yenc("ypart", t, size=10 ** 12, part=4000000000, total=4000000001)),
        s.input("y-total.yenc", yenc("ytotal", t, size=10 ** 12, part=1, total=4294967297)),
        s.input("y-range.yenc", yenc("yrange", t, size=10 ** 12, part=1, total=2, begin=0, end=2 ** 64 - 1)),
        s.input("y-range2.yenc", yenc("yrange2", t, size=10 ** 12, part=1, total=2, begin=5, end=2)),
        s.input("y-part0.yenc", yenc("ypart0", t, size=10 ** 12, part=0, total=99999)),
        s.input("y-max.yenc", yenc("ymax", t, size=10 ** 12, part=99999, total=100000, begin=1, end=9)),
        s.input("gz-isize.gz", gzip_member(t, name="isize", isize=0xFFFFFFFF)),
        s.input("gz-extra.gz", b"\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\xff" + t),
        s.input("gz-name.gz", b"\x1f\x8b\x08\x08\0\0\0\0\0\x03" + b"n" * (1 << 20)),
        s.input("partial.eml", mail(["MIME-Version: 1.0", "Content-Type: message/partial; id=big; number=3000000000; "
                                     "total=4000000000"], "x\r\n")),
        s.input("partial2.eml", mail(["MIME-Version: 1.0", "Content-Type: message/partial; id=big2; number=99999; "
                                      "total=100000"], "x\r\n")),
        s.input("subject.eml", b"Subject: big (99999/100000)\r\n\r\n" + uu_encode("big", t)),
    ]
    return inputs, []


def case_corrupt(s):
    rng = random.Random(1)
    payload = rng.randbytes(200000)
    member = gzip_member(payload, name="good")
    inputs = [
        s.input("corrupt.gz", gzip_member(payload, name="corrupt", corrupt=True)),
        s.input("cut.gz", member[:len(member) // 2]),
        s.input("trailing.gz", member + b"\x1f\x8b\x08\0garbage" + rng.randbytes(1000)),
        s.input("random-deflate.gz", b"\x1f\x8b\x08\0\0\0\0\0\0\x03" + rng.randbytes(100000)),
        s.input("stored-lies.gz", b"\x1f\x8b\x08\0\0\0\0\0\0\x03\x01\xff\xff\0\0" + b"s" * 100),
        s.input("empty-boundary.eml", mail(["MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary=""'],
                                           f"--{CRLF}Content-Type: text/plain; name=a{CRLF}{CRLF}a{CRLF}--{CRLF}"
                                           f"{CRLF}----{CRLF}--")),
        s.input("no-boundary.eml", mail(["MIME-Version: 1.0", "Content-Type: multipart/mixed"], "--\r\nx\r\n")),
        s.input("blank-boundary.eml", mail(["MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary=" "'],
                                           "-- \r\n\r\nx\r\n-- --\r\n")),
        s.input("boundary-dashes.eml", mail(["MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="--"'],
                                            "----\r\n\r\n------\r\n----\r\n")),
        s.input("bad-base64.eml", mail(["MIME-Version: 1.0", "Content-Type: application/octet-stream; name=b",
                                        "Content-Transfer-Encoding: base64"], "!!!!====@@@@\r\n" * 100)),
        s.input("bad-qp.eml", mail(["MIME-Version: 1.0", "Content-Type: text/plain; name=q",
                                    "Content-Transfer-Encoding: quoted-printable"], "=\r\n=Z=\r" * 1000)),
        s.input("binhex-bad.hqx", b"(This file must be converted with BinHex 4.0)\r\n:" + b"!" * 64 + b"\r\n" + b"\x90" * 500),
        s.input("uu-bad.uue", b"begin 644 bad\nM" + b"\xff" * 60 + b"\nend\n"),
        s.input("tar-truncated.tar", tar_member("t", b"x" * 2000)[:700]),
        s.input("tar-bad-end.tar", tar_member("t", b"x") + b"\0" * 512 + b"garbage" + b"\0" * 505),
    ]
    return inputs, []


MAGICS = [b"\x1f\x8b\x08\0\0\0\0\0\0\x03", struct.pack(">II", APPLE_SINGLE, 0x20000),
          struct.pack(">II", APPLE_DOUBLE, 0x20000), b"begin 644 r\n", b"=ybegin part=1 line=128 size=9 name=r\r\n",
          b"=ybegin line=128 size=9 name=r\r\n", b"(This file must be converted with BinHex 4.0)\r\n:",
          b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n",
          b"From: a@b\r\nSubject: r (1/2)\r\n\r\n", b"\0" * 65]


def case_random(s):
    rng = random.Random(20240601)
    inputs = [s.input("empty", b""), s.input("blank", b" \r\n\t\n"), s.input("one", b"\0")]
    for i in range(12):
        inputs.append(s.input(f"random-{i}", rng.randbytes(rng.choice((1, 100, 511, 512, 4096, 100000)))))
    for i, magic in enumerate(MAGICS):
        for k in range(3):
            inputs.append(s.input(f"magic-{i}-{k}", magic + rng.randbytes(rng.choice((10, 600, 70000)))))
    # A valid TAR header over random data, and MacBinary's header over random data.
    inputs.append(s.input("tar-random.tar", tar_header("r", 3000) + rng.randbytes(5000)))
    inputs.append(s.input("mb-random.bin", macbinary("r", b"", data_length=9000)[:128] + rng.randbytes(9000)))
    return inputs, []


def case_link_loop(s):
    loop = os.path.join(s.inputs, "loop")
    os.makedirs(loop)
    os.symlink(".", os.path.join(loop, "a"))
    os.symlink("a", os.path.join(loop, "b"))
    os.symlink("c", os.path.join(loop, "c"))
    os.symlink("..", os.path.join(loop, "up"))
    os.mkfifo(os.path.join(loop, "fifo"))
    write(os.path.join(loop, "file.uue"), uu_encode("inside-loop", b"x"))
    os.symlink(loop, os.path.join(s.inputs, "loop-link"))
    return [loop, os.path.join(loop, "a"), os.path.join(loop, "b"), os.path.join(loop, "c"),
            os.path.join(s.inputs, "loop-link")], []



def case_partial_nesting(s):
    """A message/partial fragment whose joined message is a complete fragment again, 50000 deep:
    each join copies what is left, so the joins must stop long before the fragments do."""
    out = bytearray(b"From: a@b\r\nSubject: deep\r\nMIME-Version: 1.0\r\n")
    for _ in range(50000):
        out += b'Content-Type: message/partial; id="deep@example.org"; number=1; total=1\r\n\r\n'
    out += b"Content-Type: text/plain; name=leaf.txt\r\n\r\nleaf\r\n"
    inputs = [s.input("deep-partial.eml", bytes(out))]
    # The same through split UU posts whose joined file is a mail with the next part.
    inner = uu_encode("inner.txt", b"inner\n")
    for level in range(6):
        inner = f"Subject: level{level} (1/1)\r\n\r\n".encode() + uu_encode(f"level{level}.eml", inner)
    inputs.append(s.input("deep-uu.eml", inner))
    return inputs, ["--no-fancy-mime"]


def case_related_rewrite(s):
    """Related multiparts whose links are rewritten: many of them in a row, many parts that are
    all documents and all locations, one large document full of one location."""
    sequence = []
    for i in range(2000):
        sequence.append(f'--m{CRLF}Content-Type: multipart/related; boundary="r{i}"{CRLF}{CRLF}'
                        f"--r{i}{CRLF}Content-Type: text/html; name=p{i}.htm{CRLF}{CRLF}"
                        f'<img src="http://example.org/{i}.gif"><img src="cid:c{i}">{CRLF}'
                        f"--r{i}{CRLF}Content-Type: image/gif; name=g{i}.gif{CRLF}"
                        f"Content-Location: http://example.org/{i}.gif{CRLF}Content-ID: <c{i}>{CRLF}{CRLF}"
                        f"GIF{CRLF}--r{i}--{CRLF}")
    wide = [f"--r{CRLF}Content-Type: text/html; name=w{i}.htm{CRLF}Content-ID: <w{i}>{CRLF}{CRLF}"
            f'<a href="cid:w{(i + 1) % 2000}">next</a>{CRLF}' for i in range(2000)]
    head = ["From: a@b", "Subject: related", "MIME-Version: 1.0"]
    return [s.input("sequence.eml", mail(head + ['Content-Type: multipart/mixed; boundary="m"'],
                                         "".join(sequence) + f"--m--{CRLF}")),
            s.input("wide.eml", mail(head + ['Content-Type: multipart/related; boundary="r"'],
                                     "".join(wide) + f"--r--{CRLF}"))], []


def case_related_large(s):
    location = b"http://example.org/p.gif"
    path = os.path.join(s.inputs, "large-related.eml")
    with open(path, "wb") as f:
        f.write(b"From: a@b\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
                b'Content-Type: multipart/related; boundary="r"\r\n\r\n'
                b"--r\r\nContent-Type: text/html; name=page.htm\r\n\r\n<HTML>")
        block = (b'<IMG SRC="' + location + b'">\r\n') * 20000
        for _ in range((30 << 20) // len(block)):
            f.write(block)
        f.write(b"</HTML>\r\n--r\r\nContent-Type: image/gif; name=p.gif\r\nContent-Location: " + location
                + b"\r\n\r\nGIF89a\r\n--r--\r\n")
    return [path], []


def case_repeated_forks(s):
    """Fork entries repeated up to the entry limit, and a TAR of the same companion many times."""
    companion = apple([(2, b"resource"), (9, b"\0" * 32)], APPLE_DOUBLE)
    return [s.input("forks.as", apple([(3, b"forks")] + [(2, b"r"), (1, b"d")] * 2000)),
            s.input("forks.ad", apple([(3, b"forks-ad")] + [(2, b"r")] * 4000, APPLE_DOUBLE)),
            s.input("companions.tar", b"".join(tar_member("._same", companion) for _ in range(3000)) + TAR_END)], []


def case_long_boundary(s):
    """A boundary as long as a field may be, over data that is almost that delimiter everywhere."""
    boundary = "-" * 4000
    # In a part's header: the first lines of an input may not be that long.
    body = (f'--m{CRLF}Content-Type: multipart/mixed; boundary="{boundary}"{CRLF}{CRLF}'
            f"--{boundary}{CRLF}Content-Type: text/plain; name=dashes.txt{CRLF}{CRLF}"
            + ("-" * 3999 + "x") * 500 + f"{CRLF}--{boundary}--{CRLF}--m--{CRLF}")
    return [s.input("long-boundary.eml", mail(["MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="m"'],
                                              body))], []


def case_short_cr_lines(s):
    """Millions of short lines ended by CR alone (old Macintosh mail), where every line is read
    on its own: each must cost its own length, not a scan of what follows it."""
    lines = b"ab\rcd\r" * (1 << 16)
    return [s.input("cr-plain.eml", b"From: a@b\r\nTo: c@d\r\nSubject: cr\r\n\r\n" + lines),
            s.input("cr-damaged.txt", b"From: a@b\r\nSubject: cr\r\n\r\nsome text\r\n" + lines),
            s.input("cr-part.eml", b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b"\r\n\r\n'
                    b"--b\r\nContent-Type: text/plain\r\n\r\n" + lines + b"\r\n--b--\r\n")], []

# name, maker, big (skipped under the sanitizers), what the log must show (status, text)
CASES = [
    ("mime-names", lambda s: case_mime_names(s, True), False, None),
    ("mime-names-plain", lambda s: case_mime_names(s, False), False, None),
    ("uu-names", case_uu_names, False, None),
    ("yenc-names", case_yenc_names, False, None),
    ("binhex-names", case_binhex_names, False, None),
    ("macbinary-names", case_macbinary_names, False, None),
    ("apple-names", case_apple_names, False, None),
    ("gzip-names", case_gzip_names, False, None),
    ("tar-names", case_tar_names, False, None),
    ("tar-links", case_tar_links, False, None),
    ("planted-links", case_planted_links, False, None),
    ("segment-names", case_segment_names, False, None),
    ("planted-index", case_planted_index, False, None),
    ("mime-nesting", case_mime_nesting, False, (1, "MIME parts nested too deeply")),
    ("mime-nesting-kept", case_mime_nesting_kept, False, (1, 'Extracted "kept.bin"', ["kept.bin"])),
    ("mime-fat-nesting", case_mime_fat_nesting, False, (1, "MIME parts nested too deeply")),
    ("huge-declarations", case_huge_declarations, False, (1, "declares 65535 entries")),
    ("corrupt", case_corrupt, False, None),
    ("random", case_random, False, None),
    ("link-loop", case_link_loop, False, None),
    ("long-header-line", case_long_header_line, True, None),
    ("huge-text", case_huge_text, True, None),
    ("partial-nesting", case_partial_nesting, False, (3, "holds split posts nested too deeply")),
    ("related-rewrite", case_related_rewrite, False, None),
    ("related-large", case_related_large, True, None),
    ("repeated-forks", case_repeated_forks, False, None),
    ("long-boundary", case_long_boundary, False, None),
    ("short-cr-lines", case_short_cr_lines, False, None),
]


# ---------------------------------------------------------------------------------------------
# Running one case.

SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "UndefinedBehaviorSanitizer")


def run_case(binary, token, name, maker, expect, sanitized, keep, verbose=False):
    scratch = Scratch(token)
    problems = []
    try:
        inputs, arguments = maker(scratch)
        input_bytes = sum(os.path.getsize(p) for p in inputs if os.path.isfile(p) and not stat.S_ISFIFO(os.stat(p).st_mode))
        before = snapshot(scratch)
        # Generous: a hang is what this catches, not slowness.
        timeout = (60 + input_bytes / 4e6) * (8 if sanitized else 1)
        timing = os.path.join(tempfile.gettempdir(), f"{token}-time-{name}")
        command = ["/usr/bin/time", "-v", "-o", timing, binary, "-o", scratch.out] + arguments + ["--"] + inputs
        started = time.monotonic()
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
            problems.append(f"no end after {timeout:.0f} s: killed")
        elapsed = time.monotonic() - started
        status = process.returncode
        report = ""
        if os.path.exists(timing):
            with open(timing, encoding="utf-8", errors="replace") as f:
                report = f.read()
            os.unlink(timing)
        signalled = re.search(r"Command terminated by signal (\d+)", report)
        if status < 0 or status >= 128 or signalled:
            problems.append(f"died by a signal (status {status}; {signalled.group(0) if signalled else ''})")
        elif status not in (0, 1, 3):
            problems.append(f"exit status {status}")
        text = stdout.decode("utf-8", "replace")
        errors = stderr.decode("utf-8", "replace")
        for marker in SANITIZER_REPORTS:
            if marker in errors:
                problems.append("sanitizer report: " + errors[errors.find(marker):][:3000])
                break
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report)
        peak_kib = int(peak.group(1)) if peak else None
        if not sanitized:
            if peak_kib is None:
                problems.append("no peak memory figure from /usr/bin/time")
            elif peak_kib > MEMORY_LIMIT_KIB:
                problems.append(f"peak memory {peak_kib // 1024} MiB over {MEMORY_LIMIT_KIB // 1024} MiB")
        if expect and not problems:
            want_status, want_text, *want_files = expect
            if status != want_status or want_text not in text:
                problems.append(f"expected status {want_status} and {want_text!r} in the log; got {status}:\n"
                                + text[-2000:])
            for kept in want_files[0] if want_files else []:
                if not os.path.isfile(os.path.join(scratch.out, kept)):
                    problems.append(f"{kept} not kept in OUT")
        problems += differences(before, snapshot(scratch))
        memory = f"{peak_kib // 1024} MiB" if peak_kib is not None else "?"
        print(f"{name}: {'ok' if not problems else 'FAILED'} ({len(inputs)} inputs, "
              f"{input_bytes / 1e6:.1f} MB, {elapsed:.1f} s, peak {memory}, exit {status})", flush=True)
        for p in problems[:40]:
            print(f"    {p}")
        if problems or verbose:
            print("    log tail:\n      " + "\n      ".join(text.splitlines()[-40:]))
            if errors.strip():
                print("    stderr tail:\n      " + "\n      ".join(errors.splitlines()[-15:]))
    finally:
        if keep and problems:
            print(f"    scratch kept: {scratch.root}")
        else:
            scratch.remove()
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--only", default="")
    parser.add_argument("--keep", action="store_true", help="keep the scratch tree of a failed case")
    parser.add_argument("--verbose", action="store_true", help="show the log tail of every case")
    options = parser.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        print("/usr/bin/time is missing (Debian package time; scripts/setup.sh installs it)")
        return 1
    binary = os.path.abspath(options.binary)
    token = f"velbrin-hostile-{os.getpid()}-{random.SystemRandom().getrandbits(32):08x}"
    only = {n for n in options.only.split(",") if n}
    passed = failed = skipped = 0
    try:
        for name, maker, big, expect in CASES:
            if only and name not in only:
                continue
            if big and options.sanitized:
                print(f"{name}: skipped under the sanitizers")
                skipped += 1
                continue
            if run_case(binary, token, name, maker, expect, options.sanitized, options.keep, options.verbose):
                passed += 1
            else:
                failed += 1
    finally:
        subprocess.run(["sh", "-c", f'rm -rf -- /tmp/{token}-*'], check=False)
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
