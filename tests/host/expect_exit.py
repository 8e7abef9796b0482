"""Runs a command and checks its exit status and what it wrote to standard error.

    expect_exit.py STATUS STDERR_REGEX -- COMMAND [ARGS...]
"""

import re
import subprocess
import sys

status, pattern = int(sys.argv[1]), sys.argv[2]
command = sys.argv[sys.argv.index("--") + 1:]
done = subprocess.run(command, capture_output=True, text=True, timeout=60)
print(f"status {done.returncode}, stderr: {done.stderr!r}")
if done.returncode != status:
    sys.exit(f"expected status {status}")
if not re.search(pattern, done.stderr):
    sys.exit(f"standard error does not match {pattern!r}")
