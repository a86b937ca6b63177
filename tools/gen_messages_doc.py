#!/usr/bin/env python3
"""Writes docs/messages.md from the message list and the advice beside it.

Reads every KIV_MESSAGE of abi/messages.def (set, number, name, severity,
parameters, text) and the "what to do" entries of docs/messages-what-to-do.txt,
keyed by message name, and writes one entry per message: its number, severity,
text (parameters shown as <name>) and what to do.

Usage: gen_messages_doc.py [--root DIR] [--check]
  --check  write nothing; exit 1 when a message has no advice, advice names no
           message, or docs/messages.md is not what this script writes.
Standard library only.
"""

import argparse
import os
import re
import sys

MESSAGES = "abi/messages.def"
ADVICE = "docs/messages-what-to-do.txt"
OUTPUT = "docs/messages.md"

MESSAGE_RE = re.compile(
    r'^KIV_MESSAGE\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*\(([^)]*)\)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)\s*$')

SET_TITLES = {
    129: "Host set-up",
    210: "Graphics",
    908: "The procedure",
}


def read_messages(path):
    messages = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.startswith("KIV_MESSAGE("):
                continue
            m = MESSAGE_RE.match(line.strip())
            if not m:
                raise SystemExit(f"{path}:{number}: a KIV_MESSAGE line this script cannot read")
            params = [p.split()[-1] for p in m.group(5).split(",") if p.strip()]
            messages.append({
                "set": int(m.group(1)), "number": int(m.group(2)), "name": m.group(3),
                "severity": m.group(4), "params": params, "text": m.group(6).replace('\\"', '"'),
            })
    return messages


def read_advice(path):
    advice = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                current = None if not line.strip() else current
                continue
            if line[0] in " \t":
                if current is None:
                    raise SystemExit(f"{path}:{number}: a continuation line without an entry")
                advice[current] += " " + line.strip()
                continue
            name, sep, text = line.partition(":")
            if not sep or not re.fullmatch(r"\w+", name):
                raise SystemExit(f"{path}:{number}: expected \"name: text\"")
            if name in advice:
                raise SystemExit(f"{path}:{number}: {name} is given twice")
            advice[name] = text.strip()
            current = name
    return advice


def shown_text(message):
    def param(m):
        i = int(m.group(1)) - 1
        return "<" + message["params"][i] + ">" if 0 <= i < len(message["params"]) else m.group(0)
    return re.sub(r"%(\d+)", param, message["text"])


def render(messages, advice):
    out = [
        "# Messages",
        "",
        "<!-- Written by tools/gen_messages_doc.py from abi/messages.def and",
        "     docs/messages-what-to-do.txt; edit those, then run the script. -->",
        "",
        "Every message the procedure can write to the log, by number. A message",
        "shows as `SEVERITY: text` in the log (standard error and `log.txt`), under",
        "the BY line of its group in the listing and report.html, and in",
        "results.json under the step's `messages` with its `set`, `number`,",
        "`severity`, `text` and `where`. A message issued while a row is read",
        "names the file, the line and the BY group first:",
        "",
        "```",
        "ERROR: towns.csv line 8 (BY year=2023): The TOTAL= variable of the POPULATION statement has a value that is zero or negative.",
        "```",
        "",
        "Severity: a **Note** informs (the step's exit code is unchanged); a",
        "**Warning** says that something asked for was left out or changed (exit",
        "code 4 at least, kiv's exit status 1); an **Error** ends the step or its",
        "BY group (kiv's exit status 2). In the texts below, `<name>` stands for",
        "a value filled in when the message is issued.",
        "",
        "Errors in the program's text (an unknown statement or option, a",
        "misspelled keyword) and in the data (a file that cannot be read, a text",
        "where a number is needed) are reported by kiv with the file, line and",
        "column; they are not listed here.",
        "",
    ]
    current_set = None
    for m in messages:
        if m["set"] != current_set:
            current_set = m["set"]
            out += [f"## {SET_TITLES.get(current_set, f'Set {current_set}')}", ""]
        out += [
            f"### {m['set']}-{m['number']} {m['name']}",
            "",
            f"**{m['severity']}**: `{shown_text(m)}`",
            "",
            f"What to do: {advice.get(m['name'], '')}",
            "",
        ]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    messages = read_messages(os.path.join(args.root, MESSAGES))
    advice = read_advice(os.path.join(args.root, ADVICE))
    names = {m["name"] for m in messages}
    problems = [f"{ADVICE}: no entry for message {m['name']} ({m['set']}-{m['number']})"
                for m in messages if not advice.get(m["name"])]
    problems += [f"{ADVICE}: {name} is not a message of {MESSAGES}" for name in advice if name not in names]
    text = render(messages, advice)
    target = os.path.join(args.root, OUTPUT)
    if args.check:
        try:
            with open(target, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            problems.append(f"{OUTPUT} is out of date: run tools/gen_messages_doc.py")
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    if problems:
        for p in problems:
            print(p, file=sys.stderr)
        return 1
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
