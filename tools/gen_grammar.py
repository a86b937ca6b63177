#!/usr/bin/env python3
"""Builds the VELMORA parser tables from tools/grammar/velmora.grammar.

Reads the readable grammar (terminals, keywords, semantic actions, rules),
computes FIRST and FOLLOW sets, refuses a grammar that is not LL(1) (naming the
rule, the lookahead and the two productions), and writes

    velmora/syntax/grammar_tables.cpp   the tables as static arrays
    velmora/syntax/grammar_tables.h     their declarations and lengths
    velmora/syntax/grammar_names.h      the names of the option bits, the option
                                        slots and the actions, as enums

The tables, in the order the parser table block lists them:

    prdlst  productions back to back: a count n, then n entries, the right-hand
            side last symbol first; a negative entry -k is semantic action k
    prdndx  start of each production in prdlst
    lhstbl  left side of each production, as nonterminal code - first nonterminal
    prslst  the LL(1) prediction table packed by row displacement; lhstbl is the
            check vector: for nonterminal A and terminal t, i = prsndx[A-94] + t,
            e = prslst[i]; valid when 0 <= i < len, e != 0 and
            lhstbl[|e|-1] == A-94; e > 0 when t starts production |e|-1, e < 0
            when that production derives the empty string and t may follow A
    prsndx  row displacement of each nonterminal
    actmap  type of each action; argndx start of its argument list in argtbl
            (-1 for none); argtbl count-prefixed argument lists
    symtbl  the symbol names, each a length byte and its characters; symndx the
            offset of each name; symmap the terminal code of each name
    delcost cost of deleting each terminal; inscost cost of inserting each
            symbol (a nonterminal: its cheapest terminal string)
    insndx  start in instbl of each nonterminal's cheapest terminal string;
    instbl  count-prefixed terminal strings, index 0 the empty string

Usage: gen_grammar.py [--grammar FILE] [--out-dir DIR]
Standard library only. Exits with status 1 and a message naming the problem
when the grammar is malformed or not LL(1).
"""

import argparse
import os
import re
import sys

SOURCE_NAME = "tools/grammar/velmora.grammar"
GENERATOR_NAME = "tools/gen_grammar.py"


class GrammarError(Exception):
    pass


def fail(line, message):
    where = f"{SOURCE_NAME}:{line}: " if line else f"{SOURCE_NAME}: "
    raise GrammarError(where + message)


# ---------------------------------------------------------------------------
# Reading the grammar file

TOKEN_RE = re.compile(r'"([^"]*)"|(\S+)')


def tokenize_line(text):
    """Splits a line into tokens; '#' outside quotes starts a comment.
    Returns a list of (kind, value): kind 'q' for a quoted text, 'w' a word."""
    tokens = []
    i = 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
            continue
        if c == '#':
            break
        if c == '"':
            j = text.find('"', i + 1)
            if j < 0:
                raise ValueError("unterminated quoted symbol")
            tokens.append(('q', text[i + 1:j]))
            i = j + 1
            continue
        j = i
        while j < len(text) and not text[j].isspace() and text[j] not in '#"':
            j += 1
        word = text[i:j]
        # ';' and '|' stand alone even when written against a word
        for part in re.split(r'([;|])', word):
            if part:
                tokens.append(('w', part))
        i = j
    return tokens


class Terminal:
    def __init__(self, code, name, text, line):
        self.code = code
        self.name = name
        self.text = text
        self.line = line
        self.delete = None
        self.insert = None


class Action:
    def __init__(self, number, name, type_, args, line):
        self.number = number
        self.name = name
        self.type = type_
        self.args = args
        self.line = line
        self.used = False
        self.comment = ''


class Rule:
    def __init__(self, name, code, line):
        self.name = name
        self.code = code
        self.line = line
        self.alternatives = []   # lists of ('s', symbol code) / ('a', action number)


class Grammar:
    def __init__(self):
        self.terminals = []          # by code - 1
        self.terminal_by_name = {}
        self.terminal_by_text = {}
        self.never = None
        self.default_delete = None
        self.default_insert = None
        self.start_name = None
        self.action_count = None
        self.actions = {}            # number -> Action
        self.action_by_name = {}
        self.reserved = set()
        self.rules = {}              # name -> Rule
        self.rule_by_code = {}
        self.headers = {}
        self.bits = {}               # number -> Named
        self.slots = {}              # number -> Named
        self.named = {}              # name -> Named, bits and slots together


class Named:
    """An option bit or an option slot of the parse result, with its name and
    the comment written after it."""
    def __init__(self, kind, number, name, comment, line):
        self.kind = kind
        self.number = number
        self.name = name
        self.comment = comment
        self.line = line


def parse_int(value, line, what):
    try:
        return int(value)
    except ValueError:
        fail(line, f"{what} must be an integer, not {value!r}")


def read_grammar(path):
    g = Grammar()
    with open(path, encoding="utf-8") as f:
        lines = f.read().split('\n')

    pending_rule = None      # tokens of a rule being read, with its first line
    rule_line = 0
    raw_rules = []

    for number, text in enumerate(lines, start=1):
        try:
            tokens = tokenize_line(text)
        except ValueError as e:
            fail(number, str(e))
        if not tokens:
            continue
        if pending_rule is None and tokens[0] == ('w', tokens[0][1]) and \
                tokens[0][1].startswith('%') and tokens[0][1] != '%empty':
            read_directive(g, tokens, number, line_comment(text))
            continue
        if pending_rule is None:
            pending_rule = []
            rule_line = number
        for token in tokens:
            pending_rule.append((token, number))
            if token == ('w', ';'):
                raw_rules.append((rule_line, pending_rule))
                pending_rule = None
                rule_line = 0
        if pending_rule is not None and not pending_rule:
            pending_rule = None
    if pending_rule:
        fail(rule_line, "rule is not ended by ';'")

    check_terminals(g)
    # rule heads first, so that rules may use nonterminals defined later
    heads = []
    for line, tokens in raw_rules:
        heads.append(read_rule_head(g, line, tokens))
    for (line, tokens), (rule, body) in zip(raw_rules, heads):
        read_rule_body(g, rule, body)
    return g


def line_comment(text):
    """The comment of a line outside quotes, without the '#', or ''."""
    quoted = False
    for i, c in enumerate(text):
        if c == '"':
            quoted = not quoted
        elif c == '#' and not quoted:
            return text[i + 1:].strip()
    return ''


NAME_RE = re.compile(r'[a-z][a-z0-9_]*')


def read_named(g, kind, words, line, comment):
    """%bit N NAME or %slot N NAME."""
    if len(words) != 2:
        fail(line, f"%{kind} takes a number and a name")
    number = parse_int(words[0], line, f"{kind} number")
    name = words[1]
    if not 0 <= number <= 63:
        fail(line, f"{kind} number {number} is outside 0..63")
    if not NAME_RE.fullmatch(name):
        fail(line, f"{kind} name {name!r} must be lower case letters, digits and '_'")
    table = g.bits if kind == 'bit' else g.slots
    if number in table:
        fail(line, f"{kind} {number} is named twice (first on line {table[number].line})")
    if name in g.named:
        fail(line, f"the name {name} is given twice (first on line {g.named[name].line})")
    item = Named(kind, number, name, comment, line)
    table[number] = item
    g.named[name] = item


def action_argument(g, word, line):
    """An action argument: an integer, or the name of an option bit or slot."""
    if NAME_RE.fullmatch(word):
        item = g.named.get(word)
        if item is None:
            fail(line, f"action argument {word} names no %bit or %slot declared before it")
        return item.number
    return parse_int(word, line, "action argument")


def read_directive(g, tokens, line, comment=''):
    name = tokens[0][1]
    args = tokens[1:]
    words = [v for k, v in args]
    if name == '%never':
        if len(words) != 1:
            fail(line, "%never takes one number")
        g.never = parse_int(words[0], line, "%never")
    elif name == '%default':
        d = read_costs(g, words, line, allow_never=False)
        g.default_delete, g.default_insert = d
        if g.default_delete is None or g.default_insert is None:
            fail(line, "%default needs both delete and insert costs")
    elif name == '%terminal':
        read_terminal(g, args, line)
    elif name == '%keyword':
        if not words:
            fail(line, "%keyword needs at least one word")
        for k, word in args:
            if k != 'w':
                fail(line, "keywords are written without quotes")
            code = len(g.terminals) + 1
            add_terminal(g, code, word, word, line)
    elif name == '%start':
        if len(words) != 1:
            fail(line, "%start takes one rule name")
        g.start_name = words[0]
    elif name == '%action-count':
        if len(words) != 1:
            fail(line, "%action-count takes one number")
        g.action_count = parse_int(words[0], line, "%action-count")
    elif name == '%action':
        if len(words) < 3:
            fail(line, "%action needs a number, a name and a type")
        number = parse_int(words[0], line, "action number")
        aname = words[1]
        type_ = parse_int(words[2], line, "action type")
        arguments = [action_argument(g, w, line) for w in words[3:]]
        if g.action_count is None:
            fail(line, "%action-count must come before the actions")
        if not 1 <= number <= g.action_count:
            fail(line, f"action number {number} is outside 1..{g.action_count}")
        if number in g.actions:
            fail(line, f"action number {number} is declared twice "
                       f"(first on line {g.actions[number].line})")
        if aname in g.action_by_name:
            fail(line, f"action name {aname} is declared twice")
        if not 1 <= type_ <= 32767:
            fail(line, f"action type {type_} is not a positive 16-bit number")
        for a in arguments:
            if not -32768 <= a <= 32767:
                fail(line, f"action argument {a} does not fit 16 bits")
        if not NAME_RE.fullmatch(aname):
            fail(line, f"action name {aname!r} must be lower case letters, digits and '_'")
        act = Action(number, aname, type_, arguments, line)
        act.comment = comment
        g.actions[number] = act
        g.action_by_name[aname] = act
    elif name in ('%bit', '%slot'):
        read_named(g, name[1:], words, line, comment)
    elif name == '%reserved-nonterminals':
        for w in words:
            m = re.fullmatch(r'(\d+)(?:-(\d+))?', w)
            if not m:
                fail(line, f"bad nonterminal code or range {w!r}")
            low = int(m.group(1))
            high = int(m.group(2) or m.group(1))
            if high < low:
                fail(line, f"empty range {w}")
            g.reserved.update(range(low, high + 1))
    elif name == '%header':
        if len(words) != 2:
            fail(line, "%header takes a name and a value")
        if words[0] not in ('one', 'bits', 'token-classes'):
            fail(line, f"unknown header value {words[0]!r}")
        g.headers[words[0]] = parse_int(words[1], line, "header value")
    else:
        fail(line, f"unknown directive {name}")


def read_costs(g, words, line, allow_never=True):
    delete = insert = None
    i = 0
    while i < len(words):
        key = words[i]
        if key not in ('delete', 'insert') or i + 1 >= len(words):
            fail(line, f"expected 'delete N' or 'insert N', found {' '.join(words[i:])!r}")
        value = words[i + 1]
        if value == 'never':
            if not allow_never:
                fail(line, "'never' is not allowed here")
            if g.never is None:
                fail(line, "%never must come before a cost of 'never'")
            cost = g.never
        else:
            cost = parse_int(value, line, "cost")
        if not 0 <= cost <= 255:
            fail(line, f"cost {cost} does not fit a byte")
        if key == 'delete':
            delete = cost
        else:
            insert = cost
        i += 2
    return delete, insert


def read_terminal(g, args, line):
    if len(args) < 2 or args[0][0] != 'w':
        fail(line, "%terminal needs a code and a name")
    code = parse_int(args[0][1], line, "terminal code")
    rest = args[1:]
    kind, name = rest[0]
    text = name
    rest = rest[1:]
    if rest and (rest[0][0] == 'q' or rest[0][1] not in ('delete', 'insert')):
        text = rest[0][1]
        rest = rest[1:]
    if kind == 'q':
        # a punctuation terminal: its name and text are the quoted text
        name = text
    term = add_terminal(g, code, name, text, line)
    for k, v in rest:
        if k != 'w':
            fail(line, f"unexpected quoted text {v!r}")
    term.delete, term.insert = read_costs(g, [v for k, v in rest], line)


def add_terminal(g, code, name, text, line):
    if code != len(g.terminals) + 1:
        fail(line, f"terminal {name} has code {code}; the next code is {len(g.terminals) + 1}")
    if name in g.terminal_by_name:
        fail(line, f"terminal {name} is declared twice")
    if not text or len(text.encode('ascii', 'replace')) > 255:
        fail(line, f"terminal {name} needs a text of 1 to 255 characters")
    term = Terminal(code, name, text, line)
    g.terminals.append(term)
    g.terminal_by_name[name] = term
    g.terminal_by_text.setdefault(text, []).append(term)
    return term


def check_terminals(g):
    if not g.terminals:
        fail(0, "no terminals")
    if g.never is None:
        fail(0, "%never is missing")
    if g.default_delete is None:
        fail(0, "%default is missing")
    if g.action_count is None:
        fail(0, "%action-count is missing")
    if g.start_name is None:
        fail(0, "%start is missing")
    for key in ('one', 'bits', 'token-classes'):
        if key not in g.headers:
            fail(0, f"%header {key} is missing")
    for t in g.terminals:
        if t.delete is None:
            t.delete = g.default_delete
        if t.insert is None:
            t.insert = g.default_insert
        try:
            t.text.encode('ascii')
        except UnicodeEncodeError:
            fail(t.line, f"terminal {t.name}: keyword texts must be ASCII")


def read_rule_head(g, line, tokens):
    toks = [t for t, n in tokens]
    if len(toks) < 4 or toks[0][0] != 'w' or toks[1][0] != 'w' or toks[2] != ('w', '='):
        fail(line, "a rule is written NAME <CODE> = ALTERNATIVES ;")
    name = toks[0][1]
    m = re.fullmatch(r'<(\d+)>', toks[1][1])
    if not m:
        fail(line, f"rule {name}: expected <CODE>, found {toks[1][1]!r}")
    code = int(m.group(1))
    if not re.fullmatch(r'[a-z_][a-z0-9_]*', name):
        fail(line, f"rule name {name!r} must be lower case (upper case names are terminals)")
    if name in g.rules:
        fail(line, f"rule {name} is defined twice (first on line {g.rules[name].line})")
    if code in g.rule_by_code:
        fail(line, f"rule {name} has code {code}, already used by {g.rule_by_code[code].name}")
    if code <= len(g.terminals):
        fail(line, f"rule {name} has code {code}, which is a terminal's code")
    if code in g.reserved:
        fail(line, f"rule {name} has code {code}, which is declared reserved")
    rule = Rule(name, code, line)
    g.rules[name] = rule
    g.rule_by_code[code] = rule
    return rule, tokens[3:]


def read_rule_body(g, rule, tokens):
    alternatives = [[]]
    empties = [False]
    for (kind, value), line in tokens:
        if kind == 'w' and value == ';':
            break
        if kind == 'w' and value == '|':
            alternatives.append([])
            empties.append(False)
            continue
        if kind == 'w' and value == '%empty':
            empties[-1] = True
            continue
        if kind == 'w' and value.startswith('@'):
            act = g.action_by_name.get(value[1:])
            if act is None:
                fail(line, f"rule {rule.name}: unknown action {value}")
            act.used = True
            alternatives[-1].append(('a', act.number))
            continue
        if kind == 'q':
            terms = g.terminal_by_text.get(value, [])
            if len(terms) != 1:
                fail(line, f"rule {rule.name}: quoted symbol \"{value}\" names "
                           f"{'no' if not terms else 'more than one'} terminal")
            alternatives[-1].append(('s', terms[0].code))
            continue
        if value in g.terminal_by_name:
            alternatives[-1].append(('s', g.terminal_by_name[value].code))
        elif value in g.rules:
            alternatives[-1].append(('s', g.rules[value].code))
        else:
            fail(line, f"rule {rule.name}: unknown symbol {value!r}")
    for alt, empty in zip(alternatives, empties):
        symbols = [x for x in alt if x[0] == 's']
        if empty and symbols:
            fail(rule.line, f"rule {rule.name}: %empty in an alternative that has symbols")
        if not empty and not alt:
            fail(rule.line, f"rule {rule.name}: an empty alternative must be written %empty")
    rule.alternatives = alternatives


# ---------------------------------------------------------------------------
# Analysis

class Tables:
    pass


def analyse(g):
    nt = len(g.terminals)
    first_nt = nt + 1
    if g.start_name not in g.rules:
        fail(0, f"start symbol {g.start_name} has no rule")
    start = g.rules[g.start_name]
    if start.code != first_nt:
        fail(start.line, f"the start symbol must have the first nonterminal code {first_nt}")
    codes = set(g.rule_by_code) | g.reserved
    last_nt = max(codes)
    for code in range(first_nt, last_nt + 1):
        if code not in codes:
            fail(0, f"nonterminal code {code} has no rule and is not declared reserved")
    for code in g.reserved:
        if code < first_nt:
            fail(0, f"reserved nonterminal code {code} is a terminal's code")
    for act in g.actions.values():
        if not act.used:
            fail(act.line, f"action {act.name} ({act.number}) is declared but no rule uses it")

    rules = [g.rule_by_code[c] for c in sorted(g.rule_by_code)]

    def symbol_name(code):
        if code <= nt:
            t = g.terminals[code - 1]
            if re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*\$?', t.name) and \
                    (t.name == t.text or re.fullmatch(r'[A-Za-z_]\w*', t.text)):
                return t.name
            return f'"{t.text}"'
        return g.rule_by_code[code].name

    # productions, sorted by left side, alternatives in the order written
    productions = []     # (lhs code, items)
    for rule in rules:
        for alt in rule.alternatives:
            productions.append((rule.code, alt))

    def rhs_symbols(items):
        return [v for k, v in items if k == 's']

    # reachability
    reached = {start.code}
    work = [start.code]
    while work:
        a = work.pop()
        for sym in (s for lhs, items in productions if lhs == a for s in rhs_symbols(items)):
            if sym > nt and sym not in reached:
                reached.add(sym)
                work.append(sym)
    for rule in rules:
        if rule.code not in reached:
            fail(rule.line, f"rule {rule.name} cannot be reached from {g.start_name}")

    # nullable and FIRST
    nullable = set()
    first = {r.code: set() for r in rules}

    def first_of(seq):
        out = set()
        for s in seq:
            if s <= nt:
                out.add(s)
                return out, False
            out |= first[s]
            if s not in nullable:
                return out, False
        return out, True

    changed = True
    while changed:
        changed = False
        for lhs, items in productions:
            f, null = first_of(rhs_symbols(items))
            if not f <= first[lhs]:
                first[lhs] |= f
                changed = True
            if null and lhs not in nullable:
                nullable.add(lhs)
                changed = True

    # FOLLOW
    follow = {r.code: set() for r in rules}
    changed = True
    while changed:
        changed = False
        for lhs, items in productions:
            seq = rhs_symbols(items)
            for i, s in enumerate(seq):
                if s <= nt:
                    continue
                f, null = first_of(seq[i + 1:])
                add = set(f)
                if null:
                    add |= follow[lhs]
                if not add <= follow[s]:
                    follow[s] |= add
                    changed = True

    # prediction table, with the LL(1) check
    def production_text(p):
        lhs, items = productions[p]
        body = ' '.join(symbol_name(v) if k == 's' else '@' + g.actions[v].name
                        for k, v in items) or '%empty'
        return f"{g.rule_by_code[lhs].name} = {body}"

    table = {}   # (lhs, terminal) -> signed production number (1-based)
    for p, (lhs, items) in enumerate(productions):
        f, null = first_of(rhs_symbols(items))
        entries = [(t, p + 1) for t in sorted(f)]
        if null:
            entries += [(t, -(p + 1)) for t in sorted(follow[lhs]) if t not in f]
        for t, e in entries:
            key = (lhs, t)
            if key in table:
                other = abs(table[key]) - 1
                rule = g.rule_by_code[lhs]
                why_this = "FIRST" if e > 0 else "FOLLOW"
                why_other = "FIRST" if table[key] > 0 else "FOLLOW"
                fail(rule.line,
                     f"the grammar is not LL(1): rule {rule.name} <{lhs}>, lookahead "
                     f"{symbol_name(t)}: production {other + 1} ({production_text(other)}) "
                     f"by {why_other} and production {p + 1} ({production_text(p)}) by {why_this}")
            table[key] = e

    # productive symbols (derive some terminal string)
    productive = set()
    changed = True
    while changed:
        changed = False
        for lhs, items in productions:
            if lhs in productive:
                continue
            if all(s <= nt or s in productive for s in rhs_symbols(items)):
                productive.add(lhs)
                changed = True
    for rule in rules:
        if rule.code not in productive:
            fail(rule.line, f"rule {rule.name} derives no terminal string")

    t = Tables()
    t.g = g
    t.nt = nt
    t.first_nt = first_nt
    t.nonterminals = last_nt - first_nt + 1
    t.productions = productions
    t.symbol_name = symbol_name
    t.production_text = production_text
    t.table = table
    t.nullable = nullable
    build_production_list(t)
    build_prediction(t)
    build_actions(t)
    build_symbols(t)
    build_costs(t)
    return t


def build_production_list(t):
    t.prdlst = []
    t.prdndx = []
    t.lhstbl = []
    for lhs, items in t.productions:
        t.prdndx.append(len(t.prdlst))
        entries = [v if k == 's' else -v for k, v in reversed(items)]
        t.prdlst.append(len(entries))
        t.prdlst.extend(entries)
        t.lhstbl.append(lhs - t.first_nt)


def build_prediction(t):
    """Packs the rows by first fit, fullest rows first: each row gets the
    smallest displacement at which its entries land on free cells."""
    rows = {}
    for (lhs, term), e in t.table.items():
        rows.setdefault(lhs, {})[term] = e
    order = sorted(rows, key=lambda a: (-len(rows[a]), a))
    cells = {}
    t.prsndx = [0] * t.nonterminals
    for a in order:
        row = rows[a]
        low = min(row)
        d = -low
        while any((d + term) in cells for term in row):
            d += 1
        for term, e in row.items():
            cells[d + term] = e
        t.prsndx[a - t.first_nt] = d
    length = max(cells) + 1
    t.prslst = [cells.get(i, 0) for i in range(length)]
    t.prediction_entries = len(cells)
    # verify the packed table against the plain one
    for a in range(t.first_nt, t.first_nt + t.nonterminals):
        for term in range(1, t.nt + 1):
            want = t.table.get((a, term), 0)
            i = t.prsndx[a - t.first_nt] + term
            got = 0
            if 0 <= i < length and t.prslst[i] != 0 and \
                    t.lhstbl[abs(t.prslst[i]) - 1] == a - t.first_nt:
                got = t.prslst[i]
            if got != want:
                raise AssertionError(f"packing error at ({a}, {term})")
    for value in t.prslst + t.prsndx:
        if not -32768 <= value <= 32767:
            fail(0, "the prediction table does not fit 16 bits")


def build_actions(t):
    g = t.g
    t.actmap = []
    t.argndx = []
    t.argtbl = []
    lists = {}
    for k in range(1, g.action_count + 1):
        act = g.actions.get(k)
        if act is None:
            t.actmap.append(0)
            t.argndx.append(-1)
            continue
        t.actmap.append(act.type)
        if not act.args:
            t.argndx.append(-1)
            continue
        key = tuple(act.args)
        if key not in lists:
            lists[key] = len(t.argtbl)
            t.argtbl.append(len(key))
            t.argtbl.extend(key)
        t.argndx.append(lists[key])
    t.actions_used = len(g.actions)


def build_symbols(t):
    t.symtbl = []
    t.symndx = []
    t.symmap = []
    for term in t.g.terminals:
        t.symndx.append(len(t.symtbl))
        data = term.text.encode('ascii')
        t.symtbl.append(len(data))
        t.symtbl.extend(data)
        t.symmap.append(term.code)


def build_costs(t):
    """Least insertion cost of every nonterminal and a cheapest terminal string,
    by Knuth's generalization of Dijkstra's algorithm (Knuth 1977, "A
    generalization of Dijkstra's algorithm"): nonterminals are settled in
    increasing order of cost, each by the first production, in the order
    written, whose symbols are all settled and whose cost is least."""
    g = t.g
    never = g.never
    t.delcost = [term.delete for term in g.terminals]
    cost = {term.code: term.insert for term in g.terminals}
    string = {term.code: [term.code] for term in g.terminals}
    start = g.rules[g.start_name].code
    by_lhs = {}
    for lhs, items in t.productions:
        by_lhs.setdefault(lhs, []).append([v for k, v in items if k == 's'])
    unsettled = set(by_lhs)
    while unsettled:
        best = None
        for a in sorted(unsettled):
            for seq in by_lhs[a]:
                if all(s in cost for s in seq):
                    c = sum(cost[s] for s in seq)
                    if best is None or c < best[0]:
                        best = (c, a)
        if best is None:
            raise AssertionError("unproductive nonterminal left")
        c, a = best
        # the first production, in the order written, that reaches the least cost
        chosen = next(seq for seq in by_lhs[a]
                      if all(s in cost for s in seq) and sum(cost[s] for s in seq) == c)
        cost[a] = c
        string[a] = [x for s in chosen for x in string[s]]
        unsettled.discard(a)

    t.inscost = []
    t.insndx = []
    t.instbl = [0]          # index 0: the empty string
    offsets = {(): 0}
    for code in range(1, t.nt + t.nonterminals + 1):
        if code <= t.nt:
            t.inscost.append(cost[code])
            continue
        if code in g.reserved or code == start:
            t.inscost.append(never)
            t.insndx.append(0)
            continue
        c = cost[code]
        if c >= never:
            rule = g.rule_by_code[code]
            fail(rule.line, f"rule {rule.name}: its cheapest insertion costs {c}, "
                            f"not below the cost {never} that stands for never")
        t.inscost.append(c)
        key = tuple(string[code])
        if key not in offsets:
            offsets[key] = len(t.instbl)
            t.instbl.append(len(key))
            t.instbl.extend(key)
        t.insndx.append(offsets[key])
    t.insertion_string = string


# ---------------------------------------------------------------------------
# Output

HEADER_COMMENT = f"// Generated by {GENERATOR_NAME} from {SOURCE_NAME}. Do not edit."


def format_array(values, per_line=12, width=5):
    lines = []
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        lines.append("    " + " ".join(f"{v},".rjust(width + 1) for v in chunk))
    return "\n".join(lines)


def emit(t):
    g = t.g
    n_prod = len(t.productions)
    lengths = [
        ("prdlst", len(t.prdlst)), ("prdndx", n_prod), ("lhstbl", n_prod),
        ("prslst", len(t.prslst)), ("prsndx", t.nonterminals),
        ("actmap", g.action_count), ("argndx", g.action_count), ("argtbl", len(t.argtbl)),
        ("symtbl", len(t.symtbl)), ("symndx", t.nt), ("symmap", t.nt),
        ("delcost", t.nt), ("inscost", t.nt + t.nonterminals),
        ("insndx", t.nonterminals), ("instbl", len(t.instbl)),
    ]
    length_of = dict(lengths)
    types = {
        "prdlst": "int16_t", "prdndx": "int16_t", "lhstbl": "int16_t",
        "prslst": "int16_t", "prsndx": "int16_t", "actmap": "int16_t",
        "argndx": "int16_t", "argtbl": "int16_t", "symtbl": "uint8_t",
        "symndx": "int16_t", "symmap": "int16_t", "delcost": "uint8_t",
        "inscost": "uint8_t", "insndx": "int16_t", "instbl": "int16_t",
    }
    for name, length in lengths:
        if name not in ("symtbl", "delcost", "inscost"):
            values = getattr(t, name)
            for v in values:
                if not -32768 <= v <= 32767:
                    fail(0, f"{name} has a value {v} that does not fit 16 bits")

    def length_constant(name):
        return f"k{name[0].upper()}{name[1:]}Length"

    # header
    h = []
    h.append(HEADER_COMMENT)
    h.append("// The parser tables of the VELMORA statement language, handed to the host's")
    h.append("// parser in the parser table block (see sratg). The table formats are described")
    h.append("// at the top of the generator.")
    h.append("#pragma once")
    h.append("#include <cstdint>")
    h.append("")
    h.append('#include "abi/records.h"')
    h.append("")
    h.append(f"inline constexpr int kGrammarTerminals = {t.nt};")
    h.append(f"inline constexpr int kGrammarFirstNonterminal = {t.first_nt};")
    h.append(f"inline constexpr int kGrammarNonterminals = {t.nonterminals};")
    h.append(f"inline constexpr int kGrammarProductions = {n_prod};")
    h.append(f"inline constexpr int kGrammarActions = {g.action_count};")
    h.append(f"inline constexpr int kGrammarNever = {g.never};")
    h.append("")
    for name, length in lengths:
        h.append(f"inline constexpr int {length_constant(name)} = {length};")
    h.append("")
    for name, length in lengths:
        if name == "symtbl":
            h.append("// Writable: the host may translate the keyword texts in place (xsfixsym).")
            h.append(f"extern uint8_t symtbl[{length_constant(name)}];")
        else:
            h.append(f"extern const {types[name]} {name}[{length_constant(name)}];")
    h.append("")
    h.append("// The static header of the parser table block; sratg copies it and stores the")
    h.append("// fifteen table addresses and the routines.")
    h.append("extern const KivParserTables pc;")
    header_text = "\n".join(h) + "\n"

    c = []
    c.append(HEADER_COMMENT)
    c.append('#include "velmora/syntax/grammar_tables.h"')
    c.append("")
    c.append("// Symbols: terminals 1..%d, nonterminals %d..%d." % (
        t.nt, t.first_nt, t.first_nt + t.nonterminals - 1))
    c.append("// Nonterminals:")
    for code in range(t.first_nt, t.first_nt + t.nonterminals):
        if code in g.reserved:
            c.append(f"//   {code:3d}  (reserved)")
        else:
            c.append(f"//   {code:3d}  {g.rule_by_code[code].name}")
    c.append("")

    # prdlst with one production per line
    c.append("// prdlst: per production a count n and n entries, the right-hand side last")
    c.append("// symbol first; -k is semantic action k.")
    c.append(f"const int16_t prdlst[{length_constant('prdlst')}] = {{")
    for p, (lhs, items) in enumerate(t.productions):
        start = t.prdndx[p]
        n = t.prdlst[start]
        entries = t.prdlst[start:start + n + 1]
        c.append(f"    /* {p + 1:3d} @{start:4d} */ " + " ".join(f"{v}," for v in entries)
                 + f"  // {t.production_text(p)}")
    c.append("};")
    c.append("")
    c.append("// prdndx: start of each production in prdlst.")
    c.append(f"const int16_t prdndx[{length_constant('prdndx')}] = {{")
    c.append(format_array(t.prdndx))
    c.append("};")
    c.append("")
    c.append(f"// lhstbl: left side of each production, as nonterminal code - {t.first_nt}; also")
    c.append("// the check vector of prslst.")
    c.append(f"const int16_t lhstbl[{length_constant('lhstbl')}] = {{")
    c.append(format_array(t.lhstbl))
    c.append("};")
    c.append("")
    c.append(f"// prslst: the LL(1) prediction table packed by row displacement ({t.prediction_entries}")
    c.append(f"// entries). For nonterminal A and terminal t: i = prsndx[A - {t.first_nt}] + t; the")
    c.append("// entry e = prslst[i] applies when 0 <= i < length, e != 0 and")
    c.append(f"// lhstbl[|e| - 1] == A - {t.first_nt}: expand A by production |e| - 1 (0-based);")
    c.append("// e < 0 when that production derives the empty string and t follows A.")
    c.append(f"const int16_t prslst[{length_constant('prslst')}] = {{")
    c.append(format_array(t.prslst))
    c.append("};")
    c.append("")
    c.append("// prsndx: row displacement of each nonterminal in prslst.")
    c.append(f"const int16_t prsndx[{length_constant('prsndx')}] = {{")
    c.append(format_array(t.prsndx))
    c.append("};")
    c.append("")
    c.append("// actmap: type of each action (0: reserved, used by no production).")
    c.append(f"const int16_t actmap[{length_constant('actmap')}] = {{")
    c.append(format_array(t.actmap))
    c.append("};")
    c.append("")
    c.append("// argndx: start of each action's argument list in argtbl, -1 for none.")
    c.append(f"const int16_t argndx[{length_constant('argndx')}] = {{")
    c.append(format_array(t.argndx))
    c.append("};")
    c.append("")
    c.append("// argtbl: argument lists, each a count and that many arguments.")
    c.append(f"const int16_t argtbl[{length_constant('argtbl')}] = {{")
    c.append(format_array(t.argtbl))
    c.append("};")
    c.append("")
    c.append("// symtbl: the symbol names in code order, each a length byte and its characters.")
    c.append(f"uint8_t symtbl[{length_constant('symtbl')}] = {{")
    for term in g.terminals:
        data = term.text.encode('ascii')
        chars = " ".join(f"'{chr(b)}'," if chr(b) not in "\\'" else f"'\\{chr(b)}',"
                         for b in data)
        c.append(f"    /* {term.code:2d} */ {len(data)}, {chars}")
    c.append("};")
    c.append("")
    c.append("// symndx: offset of each name in symtbl.")
    c.append(f"const int16_t symndx[{length_constant('symndx')}] = {{")
    c.append(format_array(t.symndx))
    c.append("};")
    c.append("")
    c.append("// symmap: terminal code of each name.")
    c.append(f"const int16_t symmap[{length_constant('symmap')}] = {{")
    c.append(format_array(t.symmap))
    c.append("};")
    c.append("")
    c.append(f"// delcost: cost of deleting each terminal ({g.never}: never).")
    c.append(f"const uint8_t delcost[{length_constant('delcost')}] = {{")
    c.append(format_array(t.delcost))
    c.append("};")
    c.append("")
    c.append("// inscost: cost of inserting each symbol, by code - 1; a nonterminal's is that of")
    c.append("// its cheapest terminal string (0 when it derives the empty string).")
    c.append(f"const uint8_t inscost[{length_constant('inscost')}] = {{")
    c.append(format_array(t.inscost))
    c.append("};")
    c.append("")
    c.append("// insndx: start in instbl of each nonterminal's cheapest terminal string.")
    c.append(f"const int16_t insndx[{length_constant('insndx')}] = {{")
    c.append(format_array(t.insndx))
    c.append("};")
    c.append("")
    c.append("// instbl: count-prefixed terminal strings; index 0 is the empty string.")
    c.append(f"const int16_t instbl[{length_constant('instbl')}] = {{")
    i = 0
    while i < len(t.instbl):
        n = t.instbl[i]
        entries = t.instbl[i:i + n + 1]
        text = " ".join(t.symbol_name(s) for s in entries[1:]) or "(empty)"
        c.append(f"    /* {i:3d} */ " + " ".join(f"{v}," for v in entries) + f"  // {text}")
        i += n + 1
    c.append("};")
    c.append("")
    c.append("// The parser table block's static header; every other byte is zero.")
    c.append("static constexpr KivParserTables make_header() {")
    c.append("    KivParserTables h{};")
    c.append(f"    h.one = {g.headers['one']};")
    c.append(f"    h.first_nonterminal = {t.first_nt};")
    c.append(f"    h.terminals = {t.nt};")
    c.append(f"    h.prslst_length = {length_constant('prslst')};")
    c.append(f"    h.never_cost = {g.never};")
    c.append(f"    h.sixty_three = {g.headers['bits']};")
    c.append(f"    h.instbl_length = {length_constant('instbl')};")
    c.append(f"    h.token_classes = {g.headers['token-classes']};")
    c.append("    return h;")
    c.append("}")
    c.append("const KivParserTables pc = make_header();")
    source_text = "\n".join(c) + "\n"
    return header_text, source_text, lengths


def enum_name(prefix, name):
    return prefix + ''.join(part[:1].upper() + part[1:] for part in name.split('_'))


def emit_names(g):
    """The names of the option bits, option slots and actions, as enums."""
    def block(type_name, what, entries):
        out = [f"// {what}", f"enum {type_name} : int {{"]
        width = max(len(f"{n} = {v},") for n, v, c in entries)
        for n, v, c in entries:
            line = f"    {n} = {v},"
            if c:
                line = line.ljust(width + 6) + f"// {c}"
            out.append(line)
        out.append("};")
        return out

    h = [HEADER_COMMENT,
         "// The names of the grammar's option bits, option slots and semantic actions.",
         "// The host parser sets bit n of the parse result and fills slot s as the",
         "// actions say; the option setup reads them by these names.",
         "#pragma once",
         ""]
    h += block("GrammarBit", "Option bits of the parse result.",
               [(enum_name("kBit", b.name), b.number, b.comment)
                for b in sorted(g.bits.values(), key=lambda b: b.number)])
    h.append("")
    h += block("GrammarSlot", "Option slots of the parse result.",
               [(enum_name("kSlot", s.name), s.number, s.comment)
                for s in sorted(g.slots.values(), key=lambda s: s.number)])
    h.append("")
    h += block("GrammarAction", "Semantic actions, by number (actmap[k - 1] is the type of action k).",
               [(enum_name("kAction", a.name), a.number, a.comment)
                for a in sorted(g.actions.values(), key=lambda a: a.number)])
    return "\n".join(h) + "\n"


def summary(t, lengths):
    g = t.g
    used = sum(1 for c in g.rule_by_code)
    return (f"{t.nt} terminals, {t.nonterminals} nonterminal codes ({used} with rules, "
            f"{len(g.reserved)} reserved), {len(t.productions)} productions, "
            f"{g.action_count} actions ({t.actions_used} used), prslst {len(t.prslst)} "
            f"({t.prediction_entries} entries), instbl {len(t.instbl)}")


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--grammar", default=os.path.join(root, SOURCE_NAME))
    parser.add_argument("--out-dir", default=os.path.join(root, "velmora", "syntax"))
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args(argv)
    try:
        g = read_grammar(args.grammar)
        t = analyse(g)
        header_text, source_text, lengths = emit(t)
        names_text = emit_names(g)
    except GrammarError as e:
        print(f"gen_grammar.py: error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"gen_grammar.py: error: {e}", file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    for name, text in (("grammar_tables.h", header_text), ("grammar_tables.cpp", source_text),
                       ("grammar_names.h", names_text)):
        path = os.path.join(args.out_dir, name)
        with open(path, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
    if not args.quiet:
        print("gen_grammar.py: " + summary(t, lengths))
    return 0


if __name__ == "__main__":
    sys.exit(main())
