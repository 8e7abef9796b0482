#!/usr/bin/env python3
"""Measures renders asked for from the page (kelvane.renderSong), in the real program under its own Xvfb.

    bench/kelvane_render.py --program build/release/kelvane [--runs 5] [--long-seconds 600] [--whole]

Prints:
- 60 s of the demonstration song (the song the program starts with) through kelvane.renderSong:
  the whole call, and its two parts, timed in the page as kelvane.js does them: from posting the
  request to its reply (the native side reads the song, renders on a worker and answers), and from
  the reply to the finished list (the samples cross as bytes from the asset scheme and are written
  into a plain list as they arrive). For reference, the crossing alone (the same bytes fetched whole,
  not converted), the conversion alone (a Float32Array of that length into a list) and the render
  alone (the program's render command, the same song and length, into /dev/null);
- one call of --long-seconds (10 minutes by default), each in a fresh program: its time and the
  peak resident memory (VmHWM) of the program and of its web process, before and after the call.
  --whole also renders the longest render into memory, 2^27 frames (46.6 minutes).

Medians over --runs, after one call to warm up.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))

from kelvane_app import KelvaneApp, web_process_of  # noqa: E402
from webdriver import wait_until  # noqa: E402

RATE = 48000

# One measured call: the request/reply part and the crossing part, each as kelvane.js does it.
PARTS = """
const done = arguments[arguments.length - 1];
const seconds = arguments[0];
(async () => {
  const post = (m) => window.webkit.messageHandlers.kelvane.postMessage(m);
  const song = (await post({kind: 'state'})).song;
  const out = {};
  let t = performance.now();
  await kelvane.renderSong(song, seconds);
  out.total = performance.now() - t;

  t = performance.now();
  const reply = await post({kind: 'renderSong', song: JSON.stringify(song), duration: seconds});
  out.reply = performance.now() - t;
  t = performance.now();
  const samples = new Array(reply.frames);
  let next = fetch(`${reply.url}/0`);
  for (let part = 0; part < reply.parts; part += 1) {
    const response = await next;
    if (part + 1 < reply.parts) next = fetch(`${reply.url}/${part + 1}`);
    const reader = response.body.getReader();
    let at = part * reply.framesPerPart, carried = new Uint8Array(0);
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      let bytes = value;
      if (carried.length > 0 || bytes.byteOffset % 4 !== 0) {
        bytes = new Uint8Array(carried.length + value.length); bytes.set(carried); bytes.set(value, carried.length);
      }
      const whole = bytes.length >> 2;
      const floats = new Float32Array(bytes.buffer, bytes.byteOffset, whole);
      for (let i = 0; i < whole; i += 1) samples[at + i] = floats[i];
      at += whole;
      carried = bytes.slice(whole * 4);
    }
  }
  out.crossAndConvert = performance.now() - t;

  const again = await post({kind: 'renderSong', song: JSON.stringify(song), duration: seconds});
  t = performance.now();
  const parts = await Promise.all(Array.from({length: again.parts}, (_, i) =>
      fetch(`${again.url}/${i}`).then((r) => r.arrayBuffer())));
  out.crossOnly = performance.now() - t;
  const floats = new Float32Array(again.frames);
  parts.forEach((bytes, i) => floats.set(new Float32Array(bytes), i * again.framesPerPart));
  t = performance.now();
  const list = new Array(floats.length);
  for (let i = 0; i < floats.length; i += 1) list[i] = floats[i];
  out.convertOnly = performance.now() - t;
  return out;
})().then(done, (e) => done({error: e.message}));
"""

# Started and left running; its result is polled (a long call outlasts a WebDriver script's time).
ONE_CALL = """
const seconds = arguments[0];
window.benchResult = null;
(async () => {
  const song = (await window.webkit.messageHandlers.kelvane.postMessage({kind: 'state'})).song;
  const t = performance.now();
  const samples = await kelvane.renderSong(song, seconds);
  return {ms: performance.now() - t, frames: samples.length};
})().then((r) => { window.benchResult = r; }, (e) => { window.benchResult = {error: e.message}; });
"""


def memory(pid):
    """(peak, now) resident memory of a process in MiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0]) / 1024
    return values["VmHWM"], values["VmRSS"]




def ready(app):
    wait_until(lambda: app.session.execute("return typeof kelvane === 'object'"), timeout=30, what="kelvane")
    return app.session


def sixty_seconds(program, runs):
    with KelvaneApp(program) as app:
        session = ready(app)
        results = []
        for run in range(runs + 1):
            result = session.execute_async(PARTS, 60)
            if "error" in result:
                sys.exit(f"the render failed: {result['error']}")
            if run:
                results.append(result)
    median = {key: statistics.median(r[key] for r in results) for key in results[0]}
    started = time.perf_counter()
    subprocess.run([program, "render", "--demo", "--seconds", "60", "--format", "f32", "-o", "/dev/null"], check=True)
    command = (time.perf_counter() - started) * 1000
    print(f"60 s of the demonstration song through kelvane.renderSong (median of {runs}):")
    print(f"  whole call                      {median['total']:7.0f} ms")
    print(f"  request to reply (render)       {median['reply']:7.0f} ms")
    print(f"  reply to list (cross+convert)   {median['crossAndConvert']:7.0f} ms   "
          f"{median['crossAndConvert'] / median['reply']:.2f} x the request to reply")
    print(f"  for reference: crossing alone   {median['crossOnly']:7.0f} ms   (bytes fetched whole)")
    print(f"                 converting alone {median['convertOnly']:7.0f} ms   (2 880 000 floats into a list)")
    print(f"                 render command   {command:7.0f} ms   (a process of its own, start-up included)")


def one_call(program, seconds):
    with KelvaneApp(program) as app:
        session = ready(app)
        web = web_process_of(app.process.pid)
        program_before, web_before = memory(app.process.pid)[0], memory(web)[0]
        session.execute(ONE_CALL, seconds)
        result = wait_until(lambda: session.execute("return window.benchResult"), timeout=600,
                            interval=0.5, what="the long render")
        if "error" in result:
            print(f"{seconds:.1f} s in one call: failed: {result['error']}")
            return
        program_peak, web_peak = memory(app.process.pid)[0], memory(web)[0]
        alive = app.process.poll() is None
    frames = result["frames"]
    print(f"{seconds / 60:.1f} minutes ({frames} frames, {frames * 4 / 2**20:.0f} MiB of samples) in one call: "
          f"{result['ms'] / 1000:.1f} s{'' if alive else '; the program ended!'}")
    print(f"  peak resident memory: program {program_before:.0f} -> {program_peak:.0f} MiB, "
          f"web process {web_before:.0f} -> {web_peak:.0f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--long-seconds", type=float, default=600)
    parser.add_argument("--whole", action="store_true", help="also the longest render, 2^27 frames")
    options = parser.parse_args()
    sixty_seconds(options.program, options.runs)
    one_call(options.program, options.long_seconds)
    if options.whole:
        one_call(options.program, 2**27 / RATE)


if __name__ == "__main__":
    main()
