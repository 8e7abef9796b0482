#!/usr/bin/env python3
"""Build tool: the manual page kelvane(1) and the bash completion, both made from the program's
own help, so that neither can say something the program does not.

    make_cli_docs.py man PROGRAM OUTPUT.1
    make_cli_docs.py completion PROGRAM OUTPUT

The commands come from `kelvane --help`, each command's text and options from `kelvane COMMAND
--help`, the sound-file formats from the error `render --format` gives for a name it does not
know, and the instrument codes from the song `kelvane song` prints.
"""
import json
import re
import subprocess
import sys


def run(program, *args, check=True):
    done = subprocess.run([program, *args], capture_output=True, text=True, timeout=60)
    if check and done.returncode != 0:
        sys.exit(f"make_cli_docs: {program} {' '.join(args)} failed ({done.returncode}): {done.stderr}")
    return done


# The alternate voices (`kelvane render --help`, "alt"), which a song names only by instrument.
ALTERNATE_VOICES = ["LC", "MC", "HC", "CL", "MA"]


class Option:
    def __init__(self, names, value, text):
        self.names = names  # ["-o", "--output"]
        self.value = value  # "FILE", "16|24|32", or "" for a flag
        self.text = text


def parse_options(lines):
    """Options listed as `  --name VALUE   what it does`, continued on lines indented further."""
    options = []
    for line in lines:
        match = re.match(r"^  (-[^ ,]+(?:,-[^ ,]+)*)((?: [^ -][^ ]*)?)(?: Excludes:(?: --?\S+)+)?(?:\s{2,}(.*))?$", line)
        if match:
            names = match.group(1).split(",")
            options.append(Option(names, match.group(2).strip(), (match.group(3) or "").strip()))
        elif options and line.startswith("   ") and line.strip():
            options[-1].text = (options[-1].text + " " + line.strip()).strip()
    return options


class Command:
    def __init__(self, name, summary, text, options):
        self.name, self.summary, self.text, self.options = name, summary, text, options


def read_program(program):
    top = run(program, "--help").stdout.splitlines()
    commands = []
    window_lines, section = [], None
    for line in top:
        usage = re.match(r"^(?:usage:)?\s+\S+ (\S+) \.\.\.\s+(.*)$", line)
        if usage:
            commands.append((usage.group(1), usage.group(2)))
        elif line.startswith("usage:"):
            section = "usage"
        elif line.strip() == "options:":
            section = "options"
        elif section == "options":
            window_lines.append(line)
    # "usage: kelvane [OPTIONS] [SONG]   what it does"
    usage = re.match(r"^usage: \S+ (.*?)\s{2,}(.*)$", top[0])
    window = Command("", usage.group(2), "", parse_options(window_lines))
    window.arguments = usage.group(1)
    window.commands = []
    for name, summary in commands:
        lines = run(program, name, "--help").stdout.splitlines()
        cut = next(i for i, line in enumerate(lines) if line.startswith("Usage:"))
        start = next(i for i, line in enumerate(lines) if line.startswith("Options:"))
        options = [o for o in parse_options(lines[start + 1:]) if "--help" not in o.names]
        window.commands.append(Command(name, summary, "\n".join(lines[:cut]).rstrip(), options))
    window.version = run(program, "--version").stdout.strip()
    refused = run(program, "render", "--demo", "--format", "?", "-o", "-", check=False).stderr
    formats = re.search(r"the formats are: (.*)", refused)
    window.formats = formats.group(1).split() if formats else ["wav", "flac", "ogg"]
    song = json.loads(run(program, "song").stdout)
    # The tracks, and the alternate voices the song's switches name.
    window.voices = [code for code in song["patterns"][0] if code != "AC"] + ALTERNATE_VOICES
    return window


# --- the manual page ----------------------------------------------------------------------------

def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + line) if line.startswith((".", "'")) else line for line in text.split("\n"))


def roff_text_block(text):
    """Prose lines are filled into paragraphs; indented lines (tables, examples) kept as they are."""
    out, prose, kept = [], [], []

    def flush():
        if prose:
            out.append(".PP\n" + roff(" ".join(prose)))
            prose.clear()
        if kept:
            out.append(".PP\n.nf\n" + roff("\n".join(kept)) + "\n.fi")
            kept.clear()

    for line in text.split("\n"):
        if not line.strip():
            flush()
        elif line.startswith(" "):
            if prose:
                flush()
            kept.append(line)
        else:
            if kept:
                flush()
            prose.append(line.strip())
    flush()
    return "\n".join(out)


def roff_options(options):
    out = []
    for option in options:
        names = ", ".join(f"\\fB{roff(n)}\\fR" for n in option.names)
        value = f" \\fI{roff(option.value)}\\fR" if option.value else ""
        out.append(f".TP\n{names}{value}\n{roff(option.text)}")
    return "\n".join(out)


def manual(program):
    app = read_program(program)
    version = app.version.split()[-1]
    parts = [
        f'.TH KELVANE 1 "" "KELVANE {version}" "User Commands"',
        ".SH NAME",
        "kelvane \\- synthesised drum machine",
        ".SH SYNOPSIS",
        ".B kelvane",
        re.sub(r"\[(\w+)\]", r"[\\fI\1\\fR]", app.arguments),
    ]
    for command in app.commands:
        parts += [".br", f".B kelvane {command.name}", "[\\fIOPTIONS\\fR]"]
    parts += [
        ".SH DESCRIPTION",
        roff(f"kelvane with no command: {app.summary}. The commands:"),
    ]
    for command in app.commands:
        parts += [f".TP\n\\fBkelvane {command.name}\\fR\n{roff(command.summary)}"]
    parts += [".SH OPTIONS", roff_options(app.options)]
    for command in app.commands:
        parts += [f".SH \"KELVANE {command.name.upper()}\"", roff_text_block(command.text), ".SS Options",
                  roff_options(command.options)]
    parts += [
        ".SH FILES",
        ".TP\n\\fI/usr/share/kelvane/songs/\\fR\nthe demonstration song and example songs",
        ".TP\n\\fI$XDG_DATA_HOME/kelvane/\\fR\n"
        + roff("the window's recovery files (by default ~/.local/share/kelvane/)"),
    ]
    return "\n".join(parts) + "\n"


# --- bash completion ------------------------------------------------------------------------------

def completion(program):
    app = read_program(program)
    extensions = "|".join(app.formats)
    cases = []
    for command in app.commands:
        flags = " ".join(n for o in command.options for n in o.names)
        values = []
        for option in command.options:
            pattern = "|".join(option.names)
            what = (option.value + " " + option.text).lower()
            if "|" in option.value:
                words = option.value.replace("|", " ")
                values.append(f'      {pattern}) COMPREPLY=($(compgen -W "{words}" -- "$cur")); return ;;')
            elif option.value == "DIR" or "folder" in what:
                values.append(f'      {pattern}) COMPREPLY=($(compgen -d -- "$cur")); return ;;')
            elif "--format" in option.names:
                values.append(f'      {pattern}) COMPREPLY=($(compgen -W "$formats" -- "$cur")); return ;;')
            elif "voice" in what or "instrument code" in what:
                values.append(f'      {pattern}) COMPREPLY=($(compgen -W "$voices" -- "$cur")); return ;;')
            elif option.value in ("FILE", "TEXT") and ("json" in what or "song" in what or "note list" in what):
                values.append(f"      {pattern}) _filedir json; return ;;")
            elif option.value in ("FILE", "TEXT"):
                values.append(f"      {pattern}) _filedir '@({extensions})'; return ;;")
            elif option.value:
                values.append(f"      {pattern}) return ;;")
        cases.append(
            f"    {command.name})\n"
            f'      case "$prev" in\n' + "\n".join(values) + "\n      esac\n"
            f'      COMPREPLY=($(compgen -W "{flags}" -- "$cur")) ;;'
        )
    commands = " ".join(c.name for c in app.commands)
    window_flags = " ".join(n for o in app.options for n in o.names)
    return f"""# bash completion for kelvane (made from its own --help)
_kelvane() {{
  local cur prev words cword
  _init_completion || return
  local formats="{' '.join(app.formats)}"
  local voices="{' '.join(app.voices)}"
  local command=""
  local i
  for ((i = 1; i < cword; i++)); do
    case "${{words[i]}}" in
      {'|'.join(c.name for c in app.commands)}) command=${{words[i]}}; break ;;
    esac
  done
  case "$command" in
    "")
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "{window_flags}" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "{commands}" -- "$cur"))
        _filedir json
      fi ;;
{chr(10).join(cases)}
  esac
}} &&
  complete -F _kelvane kelvane
"""


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("man", "completion"):
        sys.exit("usage: make_cli_docs.py man|completion PROGRAM OUTPUT")
    kind, program, output = sys.argv[1:]
    text = manual(program) if kind == "man" else completion(program)
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
