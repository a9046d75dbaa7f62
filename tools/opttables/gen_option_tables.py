#!/usr/bin/env python3
"""Generates the client's option tables from src/options/option_table.def.

Usage: gen_option_tables.py <option_table.def> <output directory>

Writes, into the output directory:
  option_ids.h      one constant per option id, and the table counts
  option_values.h   struct optValues: one member per value place
  option_tables.inc the name table, the descriptor table and the keyword
                    tables (included by src/options/opt_tables.cpp)

The data file is checked strictly: a malformed row, an id outside 1..998, an
id used twice (other than by names that are declared to share it), a shared
place that names no option, or an unknown key stops the build.
"""

import os
import shlex
import sys

TYPES = {
    # name: (code, C++ member type, scalar width or None)
    'byte': (0, 'uint8_t', 1),
    'i16': (1, 'int16_t', 2),
    'u16': (2, 'uint16_t', 2),
    'i32': (3, 'int32_t', 4),
    'u32': (4, 'uint32_t', 4),
    'u64': (5, 'uint64_t', 8),
    'bool': (6, 'int32_t', 4),
    'fstr': (7, 'qsChar', None),
    'astr': (8, 'qsChar*', 0),
    'date': (9, 'uint8_t', 7),
    'list': (10, 'optListNode*', None),
    'block': (11, 'uint8_t', None),
    'kw': (12, 'int32_t', 4),
    'none': (0, None, None),
    'iectx': (10, 'ieListSet*', None),
}

PARSE = {
    'whole': 0, 'yesno': 1, 'flag': 2, 'word': 3, 'text': 4, 'int': 5,
    'range': 6, 'prog': 7, 'dir': 8, 'ie': 9, 'sized': 10, 'handler': 11,
    'keyword': 12, 'reset': 13,
}

FLAGS = {'-': 0, 'srv': 1, 'cmd': 2, 'nosrv': 0x10000}

KEYS = {'type', 'size', 'parse', 'min', 'max', 'mod', 'default', 'defstr',
        'handler', 'kw', 'place', 'src', 'cls', 'plat', 'prescan', 'secret'}

END_ID = 999


class DefError(Exception):
    pass


def num(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise DefError(f'{where}: not a number: {text!r}')


def ident(name):
    return name.replace('.', '_').replace('-', '_')


def parse_file(path):
    names, wordlists, keywords = [], {}, {}
    section = None
    current = None
    with open(path, encoding='utf-8') as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip('\n')
            where = f'{path}:{lineno}'
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            if line.startswith('%'):
                parts = line.split()
                if parts[0] == '%end':
                    section, current = None, None
                elif parts[0] == '%names':
                    section = 'names'
                elif parts[0] in ('%wordlist', '%keywords') and len(parts) == 2:
                    section = parts[0][1:]
                    current = parts[1]
                    target = wordlists if section == 'wordlist' else keywords
                    if current in target:
                        raise DefError(f'{where}: {current} defined twice')
                    target[current] = []
                else:
                    raise DefError(f'{where}: bad directive {line!r}')
                continue
            if section == 'names':
                names.append(parse_name_row(line, where))
            elif section == 'wordlist':
                word, minimum = shlex.split(line)
                wordlists[current].append((word, num(minimum, where)))
            elif section == 'keywords':
                fields = shlex.split(line)
                if len(fields) != 3:
                    raise DefError(f'{where}: keyword row needs 3 fields')
                word, minimum, value = fields
                if minimum == '*':
                    if word not in wordlists:
                        raise DefError(f'{where}: unknown word list {word}')
                    for w, m in wordlists[word]:
                        keywords[current].append((w, m, num(value, where)))
                else:
                    keywords[current].append(
                        (word, num(minimum, where), num(value, where)))
            else:
                raise DefError(f'{where}: text outside a section')
    return names, keywords


def parse_name_row(line, where):
    fields = shlex.split(line, posix=False)
    if len(fields) < 4:
        raise DefError(f'{where}: a name row needs NAME MINABBREV ID FLAGS')
    name, minimum, oid, flags = fields[:4]
    if name != name.upper():
        raise DefError(f'{where}: name {name} is not upper-case')
    if flags not in FLAGS:
        raise DefError(f'{where}: unknown flags {flags}')
    row = {'name': name, 'min': num(minimum, where), 'id': num(oid, where),
           'flags': FLAGS[flags], 'cmd': flags == 'cmd', 'where': where,
           'd': None}
    if row['min'] < 1:
        raise DefError(f'{where}: minimum abbreviation out of range')
    if not 1 <= row['id'] <= 998:
        raise DefError(f'{where}: option id {row["id"]} outside 1..998')
    if row['cmd']:
        if len(fields) > 4:
            raise DefError(f'{where}: a command-line operand has no descriptor')
        return row
    d = {}
    for kv in fields[4:]:
        if '=' not in kv:
            raise DefError(f'{where}: field {kv!r} is not key=value')
        k, v = kv.split('=', 1)
        if k not in KEYS:
            raise DefError(f'{where}: unknown key {k}')
        if k in d:
            raise DefError(f'{where}: key {k} given twice')
        if k == 'defstr':
            if len(v) < 2 or v[0] != '"' or v[-1] != '"':
                raise DefError(f'{where}: defstr must be quoted')
            v = v[1:-1]
        d[k] = v
    if 'type' not in d or d['type'] not in TYPES:
        raise DefError(f'{where}: missing or unknown type')
    if 'parse' not in d or d['parse'] not in PARSE:
        raise DefError(f'{where}: missing or unknown parse kind')
    row['d'] = d
    return row


def check(names, keywords):
    by_id = {}
    for r in names:
        by_id.setdefault(r['id'], []).append(r)
    for oid, rows in by_id.items():
        if len(rows) > 1 and not all(r['cmd'] for r in rows):
            raise DefError(f'id {oid} used by {[r["name"] for r in rows]}')
    seen = set()
    for r in names:
        if r['name'] in seen:
            raise DefError(f'{r["where"]}: name {r["name"]} listed twice')
        seen.add(r['name'])
    opts = {r['name']: r for r in names if not r['cmd']}
    for r in opts.values():
        d = r['d']
        if 'place' in d:
            owner = opts.get(d['place'])
            if owner is None or 'place' in owner['d']:
                raise DefError(f'{r["where"]}: place {d["place"]} is no owner')
            if owner['d']['type'] != d['type']:
                raise DefError(f'{r["where"]}: shared place of another type')
        if 'kw' in d and d['kw'] not in keywords:
            raise DefError(f'{r["where"]}: unknown keyword table {d["kw"]}')
        if d['type'] in ('fstr', 'block') and num(d.get('size', '0'),
                                                   r['where']) <= 0:
            raise DefError(f'{r["where"]}: {d["type"]} needs a size')


def c_string(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append('\\' + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            raise DefError(f'non-ASCII text {text!r}')
    return '"' + ''.join(out) + '"'


def halves(value):
    value &= (1 << 64) - 1
    return value & 0xFFFFFFFF, value >> 32


def gen_ids(names):
    out = ['// Generated from src/options/option_table.def; do not edit.',
           '#pragma once', '', '#include <cstdint>', '',
           'enum : uint16_t {']
    done = set()
    for r in names:
        c = 'OPT_ID_' + ident(r['name'])
        if c in done:
            continue
        done.add(c)
        out.append(f'  {c} = {r["id"]},')
    out.append(f'  OPT_ID_END = {END_ID},  // end marker; also "no such option"')
    out.append('};')
    nd = sum(1 for r in names if not r['cmd'])
    nc = sum(1 for r in names if r['cmd'])
    ns = sum(1 for r in names if r['flags'] & 0xFFFF == 1)
    out += ['',
            f'constexpr int OPT_NAME_ROWS = {len(names)};      // without the end row',
            f'constexpr int OPT_DESCRIPTOR_ROWS = {nd};  // without the end row',
            f'constexpr int OPT_CMDLINE_ROWS = {nc};',
            f'constexpr int OPT_SERVER_OVERRIDE_ROWS = {ns};', '']
    return '\n'.join(out)


def gen_values(names):
    out = ['// Generated from src/options/option_table.def; do not edit.',
           '// One member per value place of the option block; options that',
           '// share a place share a member. Included by options/opt_struct.h.',
           '#pragma once', '']
    out.append('struct optValues {')
    for r in names:
        if r['cmd']:
            continue
        d = r['d']
        if 'place' in d or d['type'] == 'none':
            continue
        ctype = TYPES[d['type']][1]
        m = ident(r['name']).lower()
        t = d['type']
        if t == 'fstr':
            out.append(f'  {ctype} {m}[{num(d["size"], r["where"])}];')
        elif t == 'date':
            out.append(f'  uint8_t {m}[7];')
        elif t == 'block':
            size = num(d['size'], r['where'])
            if size % 4 == 0:
                out.append(f'  uint32_t {m}[{size // 4}];')
            else:
                out.append(f'  uint8_t {m}[{size}];')
        else:
            out.append(f'  {ctype} {m};')
    out.append('};')
    out.append('')
    return '\n'.join(out)


def gen_tables(names, keywords):
    out = ['// Generated from src/options/option_table.def; do not edit.',
           '// Included by src/options/opt_tables.cpp.', '']
    used = sorted({r['d']['kw'] for r in names if not r['cmd'] and 'kw' in r['d']})
    for k in used:
        out.append(f'static const optKeyword kw_{ident(k)}[] = {{')
        for w, m, v in keywords[k]:
            out.append(f'  {{{c_string(w)}, {m}, {v}}},')
        out.append('  {nullptr, 0, 0},')
        out.append('};')
        out.append('')
    defstrs = {}
    for r in names:
        if not r['cmd'] and 'defstr' in r['d']:
            n = f'def_{ident(r["name"])}'
            defstrs[r['name']] = n
            out.append(f'static const qsChar {n}[] = u{c_string(r["d"]["defstr"])};')
    out.append('')
    out.append('const optNameEntry optNameTable[] = {')
    for r in names:
        out.append(f'  {{{c_string(r["name"])}, {r["min"]}, {r["id"]}, '
                   f'0x{r["flags"]:X}}},')
    out.append(f'  {{"ZZZLASTENTRY", 12, {END_ID}, 0}},')
    out.append('};')
    out.append('')
    out.append('const optDescriptor optDescrTable[] = {')
    for r in names:
        if r['cmd']:
            continue
        d, w = r['d'], r['where']
        t = d['type']
        code, _, width = TYPES[t]
        owner = d.get('place', r['name'])
        if t == 'none':
            place = 'OPT_NO_PLACE'
        else:
            place = f'OPT_PLACE({ident(owner).lower()})'
        if t in ('fstr', 'block'):
            size = num(d['size'], w)
        elif t == 'astr':
            size = num(d.get('size', '0'), w)
        else:
            size = width or 0
        mn = halves(num(d.get('min', '0'), w))
        mx = halves(num(d.get('max', '0'), w))
        df = halves(num(d.get('default', '0'), w))
        handler = d.get('handler', 'optParseValue')
        kw = f'kw_{ident(d["kw"])}' if 'kw' in d else 'nullptr'
        ds = defstrs.get(r['name'], 'nullptr')
        out.append(
            f'  {{{r["id"]}, {place}, {code}, {size}, '
            f'{d.get("plat", "0xFFFFFFFF")}, {d.get("cls", "0xFFFF")}, '
            f'{d.get("src", "0x03")}, {PARSE[d["parse"]]}, '
            f'{mn[0]}u, {mn[1]}u, {mx[0]}u, {mx[1]}u, {d.get("mod", "1")}, '
            f'{handler}, {d.get("prescan", "0")}, {kw}, {df[0]}u, {df[1]}u, '
            f'{ds}, {d.get("secret", "0")}}},  // {r["name"]}')
    out.append(f'  {{{END_ID}, OPT_NO_PLACE, 0, 0, 0xFFFFFFFF, 0xFFFF, 0, 14, '
               f'0, 0, 0, 0, 0, optParseValue, 0, nullptr, 0, 0, nullptr, 0}},')
    out.append('};')
    out.append('')
    return '\n'.join(out)


def write_file(path, text):
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if '--help' in argv[1:]:
        sys.stdout.write(__doc__)
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        names, keywords = parse_file(argv[1])
        check(names, keywords)
        outdir = argv[2]
        os.makedirs(outdir, exist_ok=True)
        write_file(os.path.join(outdir, 'option_ids.h'), gen_ids(names))
        write_file(os.path.join(outdir, 'option_values.h'),
                         gen_values(names))
        write_file(os.path.join(outdir, 'option_tables.inc'),
                         gen_tables(names, keywords))
    except (DefError, OSError) as e:
        sys.stderr.write(f'gen_option_tables: {e}\n')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
