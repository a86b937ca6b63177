"""Reads a report's tables/*.csv with the csv module and compares them with
results.json cell by cell: the file set, the headers, and every value (numbers
exactly, as doubles). Prints each difference; exit status 1 when there is one.

usage: python3 csv_matches_json.py REPORT_FOLDER
"""
import csv
import json
import os
import sys


def main(out):
    with open(os.path.join(out, "results.json"), encoding="utf-8") as f:
        results = json.load(f)
    problems = []
    expected_files = set()
    for number, step in enumerate(results["steps"], start=1):
        kinds = {}
        for o in step["outputs"]:
            if o["kind"] == "table":
                kinds.setdefault(o["name"], []).append(o)
        for name, tables in kinds.items():
            file = "step%d-%s.csv" % (number, name)
            expected_files.add(file)
            problems += compare(os.path.join(out, "tables", file), tables)
    present = set(os.listdir(os.path.join(out, "tables"))) if os.path.isdir(os.path.join(out, "tables")) else set()
    if present != expected_files:
        problems.append("files: %s, expected %s" % (sorted(present), sorted(expected_files)))
    for p in problems:
        print(p)
    print("%d files compared" % len(expected_files))
    return 1 if problems else 0


def compare(path, tables):
    with open(path, encoding="utf-8", newline="") as f:
        lines = list(csv.reader(f))
    by_names = []
    keys = []
    for t in tables:
        for b in (t["by"] or {}):
            if b not in by_names:
                by_names.append(b)
        for c in t["columns"]:
            for k in [c["name"]] + ([c["formatted"]] if "formatted" in c else []):
                if k not in keys:
                    keys.append(k)
    header = [b + "_by" if b in keys else b for b in by_names] + keys
    problems = []
    if not lines or lines[0] != header:
        return ["%s: header %s, expected %s" % (path, lines[:1], header)]
    expected = []
    for t in tables:
        nonfinite = {(n["row"], n["column"]): n["value"] for n in t.get("nonfinite", [])}
        for i, row in enumerate(t["rows"], start=1):
            cells = [(t["by"] or {}).get(b) for b in by_names]
            for k in keys:
                v = row.get(k)
                if (i, k) in nonfinite:
                    v = float(nonfinite[(i, k)].replace("Infinity", "inf"))
                cells.append(v)
            expected.append(cells)
    if len(lines) - 1 != len(expected):
        return ["%s: %d rows, expected %d" % (path, len(lines) - 1, len(expected))]
    for r, (got, want) in enumerate(zip(lines[1:], expected), start=2):
        if len(got) != len(header):
            problems.append("%s line %d: %d fields, expected %d" % (path, r, len(got), len(header)))
            continue
        for name, g, w in zip(header, got, want):
            if not same(g, w):
                problems.append("%s line %d, %s: %r, expected %r" % (path, r, name, g, w))
    return problems


def same(field, value):
    if value is None:
        return field == ""
    if isinstance(value, bool):
        return False
    if isinstance(value, (int, float)):
        try:
            return float(field) == float(value) and (not isinstance(value, int) or field == str(value))
        except ValueError:
            return False
    return field == value


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
