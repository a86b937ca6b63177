#!/usr/bin/env python3
"""Builds the seed corpora fuzz/corpus/<target>/ from the examples and the
programs, statements and data the tests use. Run it again after adding tests;
seeds are named by a hash of their contents, so rerunning only adds."""
import ast
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
SEP = "\n%%\n"


def put(target, text):
    data = text.encode() if isinstance(text, str) else text
    d = CORPUS / target
    d.mkdir(parents=True, exist_ok=True)
    (d / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def literals(source):
    """The string literals of a C++ source, adjacent ones joined (no raw strings)."""
    out = []
    for m in re.finditer(r'((?:"(?:[^"\\\n]|\\.)*"\s*)+)', source):
        parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(1))
        try:
            out.append("".join(ast.literal_eval('"' + p + '"') for p in parts))
        except (ValueError, SyntaxError):
            pass
    return out


examples = ROOT / "examples"
csvs = {p.stem: p.read_text() for p in examples.glob("*.csv")}
schemas = {p.name[: -len(".schema.json")]: p.read_text() for p in examples.glob("*.schema.json")}

# Programs: the examples, with their data sets renamed a and b for the run target.
for prog in sorted(examples.glob("*.kiv")):
    text = prog.read_text()
    put("parser", text)
    names = re.findall(r"\b(?:data|refdata)=(\w+)", text)
    run = text
    parts = [run]
    for i, name in enumerate(names[:2]):
        run = re.sub(r"\b%s\b" % name, "ab"[i], run)
    parts = [run] + [csvs.get(n, "") for n in names[:2]]
    while len(parts) < 3:
        parts.append("")
    parts.append(schemas.get(names[0], "") if names else "")
    put("run", SEP.join(parts))
    # a small variant: the first rows only
    small = [run] + ["\n".join(csvs.get(n, "").splitlines()[:14]) + "\n" for n in names[:2]]
    put("run", SEP.join(small))

# The data files, with and without their schema.
for name, text in csvs.items():
    put("csv", text)
    if name in schemas:
        put("csv", text + SEP + schemas[name])

# Programs and statements from the tests.
tests = ROOT / "tests"
for src in sorted(tests.glob("cli/*.cpp")):
    for lit in literals(src.read_text()):
        low = lit.lower()
        if "proc " in low or "title" in low or "options" in low or "libname" in low:
            put("parser", lit)
            put("run", lit + SEP + csvs["mortality"] + SEP + csvs["us2000std"])
        elif "\n" in lit and "," in lit.split("\n")[0] and len(lit) < 4000:
            put("csv", lit)
for src in sorted(tests.glob("parser/*.cpp")):
    for lit in literals(src.read_text()):
        if re.match(r"\s*(proc\s+)?velmora\b", lit, re.I):
            put("parser", "proc " + lit + ";\nrun;\n" if not lit.lower().lstrip().startswith("proc") else lit + ";\nrun;\n")
for src in sorted(tests.glob("data/*.cpp")):
    for lit in literals(src.read_text()):
        if "\n" in lit and len(lit) < 4000:
            put("csv", lit)
