#!/usr/bin/env python3
"""Prints the GoogleTest suites of the given test sources that make no GL context or window.

Called by cmake/KtGLTestVariants.cmake: the GL variants of a test binary run every suite but
these. A source is cut into its top-level pieces (tests, fixtures, helper functions and
classes, variables, macros; namespaces are looked through), and so is every header of tests/
it includes, however deep. A piece is GL when its text names one of the GL markers, or names
a GL piece (a test whose fixture, helper or base class makes a context is GL). A function
that a GL header declares without its body (its body lives in a support source we do not
read) is taken as GL. A suite is GL when any of its tests is; the rest are printed.

With --with-sources, the free functions of the source beside an included header (same name,
.cpp) are read as pieces too: used for the pixel markers, where a helper that reads the frame
back is declared in a header of tests/ and defined in a support source. Class members defined
there are not (they would make every user of the class look marked).

usage: kt_gl_suites.py [--with-sources] <markers regex> <tests folder> <source>...
"""
import os
import re
import sys

TEST_MACRO = re.compile(r"\b(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)")
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')
WORD = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "static_assert",
    "operator", "template", "typename", "const", "constexpr", "static", "inline", "void",
    "int", "bool", "auto", "char", "unsigned", "signed", "long", "short", "float", "double",
    "struct", "class", "union", "enum", "namespace", "using", "typedef", "extern", "public",
    "private", "protected", "virtual", "override", "final", "explicit", "friend", "std",
    "size_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int32_t", "int64_t", "kttest",
    "testing", "main",
}


# The characters where blanking may start or a line's start changes; the text between two of
# them is copied as it stands (the scan is per character only where it must be).
_BLANK_NEXT = re.compile(r"[#\n\"'/R]")
_STRING_BODY = {'"': re.compile(r'(?:[^"\\]|\\[\s\S])*'), "'": re.compile(r"(?:[^'\\]|\\[\s\S])*")}
_NOT_NEWLINE = re.compile(r"[^\n]")


def blank(text):
    """The text with comments, string and character literals and preprocessor lines replaced
    by spaces (newlines kept), so braces and semicolons can be counted; offsets stay."""
    out = []
    done = 0  # text[done:i] is kept as it stands
    i, n = 0, len(text)
    line_start = True
    while True:
        found = _BLANK_NEXT.search(text, i)
        if not found:
            break
        if line_start and found.start() > i and not text[i:found.start()].isspace():
            line_start = False
        i = found.start()
        c = text[i]
        if line_start and c == "#":
            j = text.find("\n", i)
            while j != -1 and text[j - 1] == "\\":
                j = text.find("\n", j + 1)
            j = n if j == -1 else j
        else:
            if c == "\n":
                line_start = True
                i += 1
                continue
            line_start = False
            if text.startswith("//", i):
                j = text.find("\n", i)
                j = n if j == -1 else j
            elif text.startswith("/*", i):
                j = text.find("*/", i + 2)
                j = n if j == -1 else j + 2
            elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
                open_paren = text.find("(", i + 2)
                delim = text[i + 2:open_paren]
                j = text.find(")" + delim + '"', open_paren)
                j = n if j == -1 else j + len(delim) + 2
            elif c in "\"'":
                if c == "'" and i > 0 and text[i - 1].isalnum():
                    i += 1  # a digit separator (1'000)
                    continue
                end = _STRING_BODY[c].match(text, i + 1).end()
                j = end + 1 if end < n and text[end] == c else n
            else:
                i += 1
                continue
        out.append(text[done:i])
        out.append(_NOT_NEWLINE.sub(" ", text[i:j]))
        done = i = j
    out.append(text[done:])
    return "".join(out)


def macros(text):
    """(name, text) of each #define, with its continuation lines."""
    found = []
    for match in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)((?:.*\\\n)*.*)", text, re.M):
        found.append((match.group(1), match.group(0)))
    return found


def pieces(text):
    """(names, is_test_suite, text, declared_only) of each top-level piece of a source."""
    plain = blank(text)
    result = []
    stack = []  # True for a namespace's (or extern "C"'s) brace, False for a body's
    until_semicolon = False
    start = 0
    i, n = 0, len(plain)

    def head_is_namespace(head):
        return re.search(r'\b(namespace\b[\w:\s]*|extern\s*)$', head.rstrip()) is not None

    def close(end, declared_only):
        piece_plain = plain[start:end]
        if piece_plain.strip():
            result.append(describe(piece_plain, text[start:end], declared_only))

    structure = re.compile(r"[{};]")  # the only characters that end or open a piece
    while i < n:
        found = structure.search(plain, i)
        if not found:
            break
        i = found.start()
        c = plain[i]
        depth_bodies = sum(1 for s in stack if not s)
        if c == "{":
            if depth_bodies == 0 and head_is_namespace(plain[start:i]):
                stack.append(True)
                start = i + 1
            else:
                if depth_bodies == 0:
                    # A type's or a variable's body ends at the ';' after it, a function's
                    # or a test's at its '}'.
                    head = plain[start:i]
                    while True:  # default arguments are no initialiser
                        shorter = re.sub(r"\([^()]*\)", "", head)
                        if shorter == head:
                            break
                        head = shorter
                    until_semicolon = re.search(r"\b(class|struct|union|enum)\b|=", head) is not None
                stack.append(False)
        elif c == "}":
            if not stack:
                i += 1
                continue
            was_namespace = stack.pop()
            if was_namespace:
                close(i, False)
                start = i + 1
            elif all(stack):
                # A body ended at namespace level: a function's or a test's ends here, a
                # class's or a variable's at the ';' that follows.
                j = i + 1
                while j < n and plain[j].isspace():
                    j += 1
                if j < n and plain[j] == ";":
                    close(j + 1, False)
                    start = j + 1
                    i = j
                elif not until_semicolon:
                    close(i + 1, False)
                    start = i + 1
        elif c == ";" and all(stack):
            close(i + 1, True)
            start = i + 1
        i += 1
    close(n, False)
    return result


def describe(piece_plain, piece_text, ended_by_semicolon):
    test = TEST_MACRO.match(piece_plain.lstrip())
    if test:
        return ([test.group(2)], True, piece_text, False)
    head = piece_plain.split("{", 1)[0]
    names = []
    kind = re.search(r"\b(class|struct|union|enum(?:\s+class)?)\s+(?:\w+\s+)*?(\w+)\s*(?:final\s*)?(?::[^:]|\{|$)", head)
    if kind:
        names.append(kind.group(2))
    alias = re.search(r"\busing\s+(\w+)\s*=", head)
    if alias:
        names.append(alias.group(1))
    declared_only = False
    call = re.search(r"([\w:~]+)\s*\(", head)
    if not names and call:
        qualified = call.group(1).split("::")
        # Class::Member belongs to the class.
        names.append(qualified[-2] if len(qualified) > 1 and qualified[-2] else qualified[-1])
        declared_only = ended_by_semicolon and "=" not in head.split("(", 1)[0]
    if not names:
        variable = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=|\{|;|$)", head.strip())
        if variable:
            names.append(variable.group(1))
    names = [name for name in names if name not in KEYWORDS]
    return (names, False, piece_text, declared_only)


def headers_of(source, by_name, seen):
    try:
        with open(source, encoding="utf-8", errors="replace") as handle:
            text = handle.read()
    except OSError:
        return
    for include in INCLUDE.findall(text):
        name = os.path.basename(include)
        if name in by_name and name not in seen:
            seen.add(name)
            headers_of(by_name[name], by_name, seen)


def main():
    args = sys.argv[1:]
    with_sources = args[:1] == ["--with-sources"]
    if with_sources:
        args = args[1:]
    markers = re.compile(args[0])
    tests_dir = args[1]
    by_name = {}
    for folder, _, files in os.walk(tests_dir):
        for file_name in files:
            if file_name.endswith(".h"):
                by_name.setdefault(file_name, os.path.join(folder, file_name))
    # GL headers as a whole: the header names a marker, or includes a GL header.
    header_text = {}
    for name, path in by_name.items():
        with open(path, encoding="utf-8", errors="replace") as handle:
            header_text[name] = handle.read()
    gl_headers = {name for name, text in header_text.items() if markers.search(text)}
    source_pieces = {}  # header name -> free-function pieces of the source beside it
    if with_sources:
        for name, path in by_name.items():
            source = os.path.splitext(path)[0] + ".cpp"
            if os.path.exists(source):
                with open(source, encoding="utf-8", errors="replace") as handle:
                    found = pieces(handle.read())
                source_pieces[name] = [
                    (names, piece) for names, is_suite, piece, _ in found
                    if not is_suite and "::" not in blank(piece).split("(", 1)[0]]
    changed = True
    while changed:
        changed = False
        for name, text in header_text.items():
            if name in gl_headers:
                continue
            if any(os.path.basename(i) in gl_headers for i in INCLUDE.findall(text)):
                gl_headers.add(name)
                changed = True

    header_pieces = {}
    gl_suites, all_suites = set(), []
    for source in args[2:]:
        with open(source, encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        included = set()
        headers_of(source, by_name, included)
        entities = []  # (names, is_suite, text)
        for name in sorted(included):
            if name not in header_pieces:
                header_pieces[name] = pieces(header_text[name])
            for names, _, piece, declared_only in header_pieces[name]:
                gl = declared_only and name in gl_headers
                entities.append((names, False, piece, gl))
            for macro, piece in macros(header_text[name]):
                entities.append(([macro], False, piece, False))
            for names, piece in source_pieces.get(name, []):
                entities.append((names, False, piece, False))
        for names, is_suite, piece, _ in pieces(text):
            entities.append((names, is_suite, piece, False))
        for macro, piece in macros(text):
            entities.append(([macro], False, piece, False))
        gl_names = set()
        gl_entity = [forced or bool(markers.search(piece)) for _, _, piece, forced in entities]
        words = [set(WORD.findall(piece)) for _, _, piece, _ in entities]
        changed = True
        while changed:
            changed = False
            for index, (names, _, _, _) in enumerate(entities):
                if gl_entity[index]:
                    if not set(names) <= gl_names:
                        gl_names.update(names)
                        changed = True
                elif words[index] & gl_names:
                    gl_entity[index] = True
                    gl_names.update(names)
                    changed = True
        for index, (names, is_suite, _, _) in enumerate(entities):
            if is_suite:
                all_suites.extend(names)
                if gl_entity[index]:
                    gl_suites.update(names)
    free = []
    for suite in all_suites:
        if suite not in gl_suites and suite not in free:
            free.append(suite)
    print(";".join(free))
    # The tests of the GL suites (a parameterised or typed test counted once).
    print(sum(1 for suite in all_suites if suite in gl_suites))


if __name__ == "__main__":
    main()
