"""The offline commands load neither the window's libraries nor the sound device's.

    libraries_loaded_test.py PROGRAM WORKDIR
"""

import os
import re
import subprocess
import sys

program, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
FORBIDDEN = re.compile(r"gtk|gdk|webkit|javascriptcore|rtaudio|pulse|asound|jack", re.I)
failures = []
for args in (["--version"], ["--help"], ["render", "--demo", "--seconds", "0.1", "-o", os.path.join(workdir, "x.wav")],
             ["song", "--demo"]):
    run = subprocess.run([program, *args], env={**os.environ, "LD_DEBUG": "files"}, capture_output=True, text=True)
    loaded = sorted(set(re.findall(r"file=(\S+?);? ", run.stderr)))
    bad = [lib for lib in loaded if FORBIDDEN.search(lib)]
    print(f"kelvane {' '.join(args)}: status {run.returncode}, {len(loaded)} shared objects")
    if run.returncode != 0 or bad or len(loaded) > 30:
        failures.append(f"{args}: status {run.returncode}, loaded {loaded}")
print("\n".join(failures) or "ok")
sys.exit(1 if failures else 0)
