#!/usr/bin/env python3
"""Names the library sources that the kt_tests targets of one build folder link.

usage: link_closure.py [--jobs N] <build folder> <reference build folder>

A static library's archive waits for all its objects, but the linker takes only the members
that define a symbol still missing. The tsan and fuzz flavours link a few test binaries or
fuzz targets against libraries of ~300 objects, so most of their compile time went to objects
no program took. This script compiles the targets' own objects in <build folder>, then, as
the linker does, adds every library member that defines a symbol still undefined, compiles
those, and repeats with their own symbols until nothing is missing. Which member defines a
symbol comes from the reference build (the asan flavour, built before, same sources); a
member's own references always come from this folder's objects, so the answer is this
flavour's. It prints CMake commands that set each linked library's SOURCES to the members
taken (the top CMakeLists.txt includes them when KT_LINK_CLOSURE names the file).

Without a reference object for every member of a library the library stays whole.
"""
import os
import re
import subprocess
import sys

GLOBAL_DEFINED = set('ABCDGIRSTVWiu')  # nm letters of a global definition (not w/v/U)


def ninja(folder, *args, capture=True):
    # The build's own lines go to stderr: stdout is the CMake file this script writes.
    result = subprocess.run(['ninja', '-C', folder] + list(args), text=True,
                            stdout=subprocess.PIPE if capture else sys.stderr)
    if result.returncode != 0:
        sys.exit(f'link_closure: ninja {" ".join(args[:3])} failed in {folder}')
    return result.stdout


def parse_build_ninja(folder):
    """archive -> (target, [member objects]), object -> source."""
    archives, sources = {}, {}
    target = None
    with open(os.path.join(folder, 'build.ninja')) as f:
        for line in f:
            m = re.match(r'# Link build statements for STATIC_LIBRARY target (\S+)$', line)
            if m:
                target = m.group(1)
                continue
            if not line.startswith('build '):
                continue
            head, _, rest = line.partition(': ')
            out = head[len('build '):]
            parts = rest.split(' || ')[0].split(' | ')[0].split()
            if not parts:
                continue
            rule, inputs = parts[0], parts[1:]
            if out.endswith('.a') and 'STATIC_LIBRARY_LINKER' in rule and target:
                archives[out] = (target, [i for i in inputs if i.endswith('.o')])
                target = None
            elif out.endswith('.o') and '_COMPILER__' in rule and inputs:
                sources[out] = inputs[0]
    return archives, sources


def link_lines(folder):
    """(entry objects, archives) of every program kt_tests links."""
    programs = []
    for line in ninja(folder, '-t', 'commands', 'kt_tests').splitlines():
        tokens = line.split()
        if ' -c ' in line or ' -o ' not in line or 'ar' in (os.path.basename(t) for t in tokens):
            continue
        objects = [t for t in tokens if t.endswith('.o')]
        libs = [t for t in tokens if t.endswith('.a') and not os.path.isabs(t)]
        if objects:
            programs.append((objects, libs))
    return programs


def symbols(paths):
    """path -> (defined, undefined) global symbols, from nm."""
    table = {}
    paths = list(paths)
    for start in range(0, len(paths), 200):
        chunk = paths[start:start + 200]
        out = subprocess.run(['nm', '-A', '--no-sort'] + chunk, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        for path in chunk:
            table[path] = (set(), set())
        for line in out.splitlines():
            name, sep, rest = line.partition(':')
            if not sep or name not in table:
                continue
            fields = rest.split()
            if len(fields) < 2:
                continue
            kind, symbol = fields[-2], fields[-1]
            if kind == 'U':
                table[name][1].add(symbol)
            elif kind in GLOBAL_DEFINED:
                table[name][0].add(symbol)
    return table


def main():
    args = sys.argv[1:]
    jobs = '4'
    if len(args) >= 2 and args[0] == '--jobs':
        jobs, args = args[1], args[2:]
    if len(args) != 2:
        sys.exit(__doc__)
    folder, reference = (os.path.abspath(a) for a in args)
    archives, sources = parse_build_ninja(folder)
    programs = link_lines(folder)

    # A library is cut only when the reference holds every member's symbols; the members of
    # one kept whole compile here first and answer for themselves.
    whole = {a for a, (_, objects) in archives.items()
             if not all(os.path.exists(os.path.join(reference, o)) for o in objects)}
    whole_objects = sorted(o for a in whole for o in archives[a][1])
    if whole_objects:
        ninja(folder, '-j', jobs, *whole_objects, capture=False)
    members = {}  # member object -> (archive, object file that names its symbols first)
    for archive, (_, objects) in archives.items():
        for o in objects:
            members[o] = (archive, os.path.join(folder if archive in whole else reference, o))
    first = symbols(path for _, path in members.values())
    definer = {}  # symbol -> members defining it, in archive order
    for o, (_, path) in members.items():
        for symbol in first[path][0]:
            definer.setdefault(symbol, []).append(o)

    entries = sorted({o for objects, _ in programs for o in objects})
    ninja(folder, '-j', jobs, *entries, capture=False)
    taken = set()
    while True:
        built = symbols(os.path.join(folder, o)
                        for o in entries + sorted(taken) + whole_objects)
        wanted = set()
        for objects, libs in programs:
            libs = set(libs)
            defined, undefined = set(), set()
            pulled = set()
            for o in objects:
                d, u = built[os.path.join(folder, o)]
                defined |= d
                undefined |= u
            queue = list(undefined - defined)
            while queue:
                symbol = queue.pop()
                if symbol in defined:
                    continue
                for o in definer.get(symbol, ()):
                    if members[o][0] in libs and o not in pulled:
                        pulled.add(o)
                        # A member not yet compiled here answers with the reference's symbols
                        # until the next round compiles it.
                        key = os.path.join(folder, o)
                        d, u = built.get(key) or first[members[o][1]]
                        defined |= d
                        queue.extend(u - defined)
                        break
            wanted |= pulled
        new = wanted - taken
        taken |= wanted
        if not new:
            break
        ninja(folder, '-j', jobs, *sorted(new), capture=False)

    print('# Written by scripts/link_closure.py: the library members that kt_tests links.')
    linked = {a for _, libs in programs for a in libs}
    for archive, (target, objects) in sorted(archives.items()):
        if archive in whole or archive not in linked:
            continue
        kept = [o for o in objects if o in taken] or objects[:1]
        if len(kept) == len(objects):
            continue
        files = ';'.join(sources[o] for o in kept)
        print(f'set_property(TARGET {target} PROPERTY SOURCES "{files}")')
    print(f'link_closure: {len(taken)} library objects of {len(members)} are linked',
          file=sys.stderr)


if __name__ == '__main__':
    main()
