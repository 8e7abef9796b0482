#!/usr/bin/env python3
"""The Debian package, built by the very command README's Install section gives, unpacked with
dpkg-deb -x and checked as a user's system would use it: the files it holds, the program run
from there (its version, a render of the demonstration song, a companion program found), the
manual page, the desktop entry, the AppStream metainfo, the MIME type, and lintian.

    package_test.py SOURCE_DIR WORK_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys

SOURCE, WORK = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)


def install_section():
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    match = re.search(r"^## Install\n(.*?)(?=^## )", text, re.S | re.M)
    if not match:
        sys.exit("README.md has no Install section")
    return [line.strip() for line in match.group(1).splitlines() if line.startswith("    ")]


# --- README's commands: the package is built by the one it states, and lands where it says ------
commands = install_section()
build = [c for c in commands if "--target package" in c]
install = [c for c in commands if re.search(r"apt(-get)? install \./\S+\.deb", c)]
remove = [c for c in commands if re.search(r"apt(-get)? (remove|purge) kelvane", c)]
check(len(build) == 1 and len(install) == 1 and remove, "README's Install section builds, installs and removes")
if failures:
    sys.exit(1)
built = run(build[0], shell=True, cwd=SOURCE)
check(built.returncode == 0, f"`{build[0]}` builds the package: {built.stdout[-2000:]}{built.stderr[-2000:]}")
named = re.search(r"install (\./\S+\.deb)", install[0]).group(1)
debs = glob.glob(os.path.join(SOURCE, named.replace("…", "*").replace("<version>", "*").replace("<arch>", "*")))
check(len(debs) == 1, f"README's {named} names the one package built: {debs}")
if failures:
    sys.exit(1)
deb = debs[0]
check(re.fullmatch(r"kelvane_\d+\.\d+\.\d+_[a-z0-9]+\.deb", os.path.basename(deb)) is not None,
      f"the file is named kelvane_<version>_<arch>.deb: {os.path.basename(deb)}")
print(f"package: {os.path.basename(deb)}, {os.path.getsize(deb)} bytes")

# --- What it holds ----------------------------------------------------------------------------------
root = os.path.join(WORK, "root")
shutil.rmtree(root, ignore_errors=True)
os.makedirs(root)
check(run(["dpkg-deb", "-x", deb, root]).returncode == 0, "dpkg-deb -x unpacks it")
listing = {os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root) for f in files}
expected = {
    "usr/bin/kelvane",
    "usr/libexec/kelvane/kelvane-window",
    "usr/libexec/kelvane/kelvane-play",
    "usr/share/applications/com.kelvane.app.desktop",
    "usr/share/metainfo/com.kelvane.app.metainfo.xml",
    "usr/share/mime/packages/kelvane.xml",
    "usr/share/icons/hicolor/scalable/apps/com.kelvane.app.svg",
    "usr/share/man/man1/kelvane.1.gz",
    "usr/share/bash-completion/completions/kelvane",
    "usr/share/kelvane/songs/demo.kelvane.json",
    "usr/share/doc/kelvane/copyright",
    "usr/share/doc/kelvane/changelog.gz",
} | {f"usr/share/icons/hicolor/{s}x{s}/apps/com.kelvane.app.png" for s in (16, 22, 24, 32, 48, 64, 128, 256, 512)}
check(expected <= listing, f"it holds every file expected; missing: {sorted(expected - listing)}")
outside = sorted(f for f in listing if not f.startswith(("usr/bin/", "usr/libexec/kelvane/", "usr/share/")))
check(not outside, f"nothing outside /usr/bin, /usr/libexec/kelvane and /usr/share: {outside}")
control = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
print(f"Depends: {control.strip()}")
check("libwebkit2gtk-4.1-0" in control and "libsndfile1" in control, "Depends names the libraries it links")

# --- The program from there --------------------------------------------------------------------------
program = os.path.join(root, "usr/bin/kelvane")
version = run([program, "--version"])
check(version.returncode == 0 and re.fullmatch(r"KELVANE \d+\.\d+\.\d+\n", version.stdout) is not None,
      f"kelvane --version: {version.stdout!r} {version.stderr!r}")
wav = os.path.join(WORK, "demo.wav")
rendered = run([program, "render", "--demo", "-o", wav])
check(rendered.returncode == 0, f"kelvane render --demo: {rendered.stderr}")
if rendered.returncode == 0:
    with open(wav, "rb") as f:
        check(f.read(4) == b"RIFF" and os.path.getsize(wav) > 48000 * 4, "the demo renders to a WAV file of 2 s")
for song in sorted(glob.glob(os.path.join(root, "usr/share/kelvane/songs/*.json"))):
    played = run([program, "render", "--song", song, "-o", os.path.join(WORK, "song.wav")])
    check(played.returncode == 0 and "warning" not in played.stderr,
          f"{os.path.basename(song)} renders without a warning: {played.stderr.strip()}")
companion = run([program, "play", "--help"])
check(companion.returncode == 0 and "--capture" in companion.stdout, "kelvane finds kelvane-play in libexec")
window = run([program], env={k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")})
check(window.returncode == 101 and "no display" in window.stderr, f"kelvane finds kelvane-window: {window.stderr}")

# --- Manual page, desktop entry, metainfo, MIME type, lintian ---------------------------------------
manual = os.path.join(root, "usr/share/man/man1/kelvane.1.gz")
shown = run(["man", "--warnings", "-l", manual], env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
check(shown.returncode == 0 and not shown.stderr.strip(), f"man -l renders it without warnings: {shown.stderr}")
page = re.sub(".\b", "", shown.stdout).replace("\u2212", "-").replace("\u2010", "-")  # bold and hyphens as text
for command in ("render", "play", "song"):
    check(f"KELVANE {command.upper()}" in page, f"the manual has a section for kelvane {command}")
for option in ("--stems", "--normalize", "--capture", "--demo", "--dev-server"):
    check(option in page, f"the manual lists {option}")
desktop = os.path.join(root, "usr/share/applications/com.kelvane.app.desktop")
validated = run(["desktop-file-validate", desktop])
check(validated.returncode == 0 and not validated.stdout.strip(), f"desktop-file-validate: {validated.stdout}")
entry = open(desktop, encoding="utf-8").read()
check("Exec=kelvane %f" in entry and "MimeType=application/x-kelvane-song;" in entry,
      "the desktop entry opens a song file and names its MIME type")
metainfo = run(["appstreamcli", "validate", "--no-net", "--pedantic",
                os.path.join(root, "usr/share/metainfo/com.kelvane.app.metainfo.xml")])
print(metainfo.stdout.strip())
check(metainfo.returncode == 0, "appstreamcli validate --pedantic")
mime = os.path.join(WORK, "mime")
shutil.rmtree(mime, ignore_errors=True)
shutil.copytree(os.path.join(root, "usr/share/mime"), mime)
check(run(["update-mime-database", mime]).returncode == 0, "update-mime-database reads the MIME type")
globs = open(os.path.join(mime, "globs2"), encoding="utf-8").read()
check("application/x-kelvane-song:*.kelvane.json" in globs, "the MIME type's glob is *.kelvane.json")
completion = os.path.join(root, "usr/share/bash-completion/completions/kelvane")
for line, offered in [("kelvane ", {"render", "play", "song"}), ("kelvane render --st", {"--stems"}),
                      ("kelvane render --bits ", {"16", "24", "32"}), ("kelvane render --format fl", {"flac"}),
                      ("kelvane play --ca", {"--capture"}), ("kelvane --", {"--version", "--help"})]:
    got = set(run(["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "complete.sh"), completion, line],
                  cwd=WORK).stdout.split())
    check(offered <= got, f"bash completes {line!r} with {sorted(offered)}: {sorted(got)}")
linted = run(["lintian", "--pedantic", "--display-info", deb])
print(linted.stdout.strip())
tags = [line for line in linted.stdout.splitlines() if re.match(r"^[EWIPXO]: ", line)]
errors = [line for line in tags if line.startswith("E: ")]
check(not errors, f"lintian finds no errors: {errors}")
print("lintian: " + ", ".join(f"{sum(t.startswith(k) for t in tags)} {k[0]}" for k in ("E:", "W:", "I:", "P:")))

sys.exit(1 if failures else 0)
