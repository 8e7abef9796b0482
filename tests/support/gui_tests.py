"""The command line and the run of a GUI test file: the real program on one private X display.

    test_file.py --program build/release/kelvane --artifacts DIR

Exits 77 (skipped) only when a tool for the display is missing outside CI; on CI that fails.
"""

import argparse
import os
import sys
import unittest

from kelvane_app import KelvaneApp, Unavailable
from virtual_display import VirtualDisplay


def run_gui_tests(cases, configure):
    """Runs the test classes `cases` (each one's methods in name order) on one display.
    configure(options, display) hands the file its options (program, artifacts) and the display."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)

    loader = unittest.TestLoader()
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(case) for case in cases])
    try:
        with VirtualDisplay() as display:
            KelvaneApp.check_tools()
            configure(options, display)
            result = unittest.TextTestRunner(verbosity=2).run(suite)
    except Unavailable as missing:
        if os.environ.get("CI"):
            sys.exit(f"cannot run the GUI test on CI: {missing}")
        print(f"SKIPPED: {missing}")
        sys.exit(77)
    print(f"screenshots: {options.artifacts}")
    sys.exit(0 if result.wasSuccessful() else 1)
