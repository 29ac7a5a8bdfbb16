"""Shared pieces of the plot tests: the command under test, the colour scales
written out independently of the C++ code, a PNG reader, and headless Chromium.

Every script is run as  SCRIPT --work DIR -- COMMAND...  where COMMAND is the
plot command, "hapdis-scan plot".
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data", "plot")


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True, help="directory for the files the test writes")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- then the plot command")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no plot command after --")
    os.makedirs(args.work, exist_ok=True)
    return args.work, command


def run(command, *args, stdin=None):
    """Runs the plot command; returns (exit status, stdout bytes, stderr text)."""
    done = subprocess.run(list(command) + list(args), input=stdin, capture_output=True, timeout=300)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def make_tables(work, kind, *args):
    path = os.path.join(work, args[-1] if args else kind)
    subprocess.run([sys.executable, os.path.join(HERE, "make_tables.py"), kind] + list(args[:-1]) + [path],
                   check=True)
    return path


def read_table(path):
    """Header and rows of a TSV table, as the tests' own reading of the fixture."""
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\r\n") for line in f if line.strip()]
    header = lines[0].split("\t")
    return header, [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def loci_in_order(rows):
    loci = []
    for row in rows:
        for name in (row["locus1"], row["locus2"]):
            if name not in loci:
                loci.append(name)
    return loci


# The colour scales, copied by hand from ColorBrewer's YlOrRd (9 classes) and
# RdBu (11 classes, blue for negative), and the grey of undefined values.
SEQUENTIAL = ["#ffffcc", "#ffeda0", "#fed976", "#feb24c", "#fd8d3c", "#fc4e2a", "#e31a1c", "#bd0026", "#800026"]
DIVERGING = ["#053061", "#2166ac", "#4393c3", "#92c5de", "#d1e5f0", "#f7f7f7", "#fddbc7", "#f4a582", "#d6604d",
             "#b2182b", "#67001f"]
MISSING = (0xb0, 0xb0, 0xb0)
ABSENT = (0xe0, 0xe0, 0xe0)  # allele pairs never seen together


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


def expected_colour(value, lo, hi, stops):
    """Linear in sRGB between evenly spaced stops over [lo, hi], clamped."""
    if value is None:
        return MISSING
    t = min(1.0, max(0.0, (value - lo) / (hi - lo)))
    position = t * (len(stops) - 1)
    below = min(int(position), len(stops) - 2)
    f = position - below
    a, b = rgb(stops[below]), rgb(stops[below + 1])
    return tuple(a[i] + f * (b[i] - a[i]) for i in range(3))


def close(actual, expected, tolerance=3):
    return all(abs(actual[i] - expected[i]) <= tolerance for i in range(3))


class Png:
    """An 8-bit RGB or RGBA PNG, decoded with zlib."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError(path + " is not a PNG")
        pos, idat = 8, b""
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour_type not in (2, 6) or interlace != 0:
                    raise ValueError("unsupported PNG: depth %d, colour type %d" % (depth, colour_type))
                self.channels = 3 if colour_type == 2 else 4
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        raw = zlib.decompress(idat)
        stride = self.width * self.channels
        self.rows = []
        previous = bytearray(stride)
        p = 0
        for _ in range(self.height):
            kind = raw[p]
            line = bytearray(raw[p + 1:p + 1 + stride])
            p += 1 + stride
            n = self.channels
            for i in range(stride):
                left = line[i - n] if i >= n else 0
                up = previous[i]
                upper_left = previous[i - n] if i >= n else 0
                if kind == 1:
                    line[i] = (line[i] + left) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + up) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (left + up) // 2) & 0xFF
                elif kind == 4:
                    estimate = left + up - upper_left
                    pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - upper_left)
                    predictor = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
                    line[i] = (line[i] + predictor) & 0xFF
            self.rows.append(bytes(line))
            previous = line

    def pixel(self, x, y):
        x, y = int(x), int(y)
        i = x * self.channels
        return tuple(self.rows[y][i:i + 3])

    def dark_pixels(self, x0, y0, x1, y1, threshold=110):
        """Pixels of the box darker than the threshold in every channel (text ink)."""
        count = 0
        for y in range(max(0, int(y0)), min(self.height, int(y1))):
            row = self.rows[y]
            for x in range(max(0, int(x0)), min(self.width, int(x1))):
                i = x * self.channels
                if row[i] < threshold and row[i + 1] < threshold and row[i + 2] < threshold:
                    count += 1
        return count

    def distinct_colours(self):
        seen = set()
        for row in self.rows[::4]:
            for i in range(0, len(row), self.channels * 4):
                seen.add(row[i:i + 3])
        return len(seen)


def chromium_binary():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium(work, *args):
    """Runs headless Chromium with a new empty profile; returns its standard output."""
    binary = chromium_binary()
    if binary is None:
        raise RuntimeError("headless Chromium is needed: apt-get install chromium")
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--hide-scrollbars",
             "--force-device-scale-factor=1"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    try:
        done = subprocess.run([binary] + flags + list(args), capture_output=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if done.returncode != 0:
        raise RuntimeError("chromium failed (%d): %s" % (done.returncode, done.stderr.decode()[-2000:]))
    return done.stdout.decode("utf-8", "replace")


def screenshot(work, url, png_path, width, height):
    if os.path.exists(png_path):
        os.remove(png_path)
    chromium(work, "--screenshot=" + png_path, "--window-size=%d,%d" % (width, height), url)
    return Png(png_path)
