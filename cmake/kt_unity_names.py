#!/usr/bin/env python3
"""Prints, for each given source, the names that would clash with another source of its batch
and that the line-start reading of cmake/KtUnityBatches.cmake misses.

Called by cmake/KtUnityBatches.cmake. The source is read with comments, strings and preprocessor
lines blanked and its braces followed, so the names are found at any indentation:
- everything an anonymous namespace declares (functions, variables, types, aliases, enums and
  their enumerators), also inside a named namespace around it;
- the enumerators of every enum at namespace scope that is not an `enum class` (they live in
  the enclosing namespace, whatever their spelling);
- the names of `static` functions and variables at namespace scope.
Members of classes and the enumerators of a class's own enums stay inside the class: not listed.

usage: kt_unity_names.py <source>...   prints one line a source: "<index> <name>;<name>..."
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kt_gl_suites import blank  # noqa: E402  (same blanking of comments and strings)

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\S")
IDENT = re.compile(r"[A-Za-z_]\w*$")
NOT_NAMES = {
    "const", "constexpr", "override", "final", "noexcept", "volatile", "mutable", "inline",
    "static", "extern", "unsigned", "signed", "int", "long", "short", "char", "bool", "float",
    "double", "void", "auto", "operator", "thread_local", "typename", "template",
}
CLASS_KEYS = {"class", "struct", "union"}


def strip_template(tokens):
    """The tokens without a leading `template <...>`."""
    while tokens and tokens[0] == "template" and len(tokens) > 1 and tokens[1] == "<":
        depth, i = 0, 1
        while i < len(tokens):
            if tokens[i] == "<":
                depth += 1
            elif tokens[i] == ">":
                depth -= 1
                if depth == 0:
                    break
            i += 1
        tokens = tokens[i + 1:]
    return tokens


def declared_name(tokens):
    """The name a namespace-scope declaration declares, or None (a qualified member
    definition, an operator, a macro invocation, a declaration this reading does not know)."""
    tokens = strip_template(tokens)
    if not tokens or tokens[0] in ("using", "typedef", "friend", "static_assert"):
        if len(tokens) >= 3 and tokens[0] == "using" and tokens[2] == "=":
            return tokens[1]
        if tokens and tokens[0] == "typedef" and "(" not in tokens:
            words = [t for t in tokens if IDENT.match(t)]
            return words[-1] if words else None
        return None
    if "operator" in tokens:
        return None
    prefix, angle = [], 0
    for token in tokens:
        if token == "<":
            angle += 1
        elif token == ">":
            angle = max(0, angle - 1)
        elif angle == 0 and token in ("(", "=", "[", "{", ";", ":", ","):
            break
        prefix.append(token)
    if len(prefix) < 2 or not IDENT.match(prefix[-1]) or prefix[-1] in NOT_NAMES:
        return None
    if prefix[-2] in ("::", "~", "."):
        return None
    return prefix[-1]


def enumerators(body):
    """The names an enum body declares (its entries' first words)."""
    names, depth, start = [], 0, True
    for token in body:
        if token in "([{":
            depth += 1
        elif token in ")]}":
            depth -= 1
        elif token == "," and depth == 0:
            start = True
            continue
        if start and IDENT.match(token):
            names.append(token)
        start = False
    return names


def names_of(text):
    tokens = TOKEN.findall(blank(text))
    names = []
    # Open braces: "ns", "anon" (namespaces), "class" (a type's body), "other" (a function
    # body or an initialiser), each with whether its statement goes on after the brace closes
    # (a declarator after a type's body, the rest of an initialiser).
    stack = []
    inner = [0]  # entries of the stack that are no namespace (counted, not searched a token)
    statement = []
    i, n = 0, len(tokens)

    def namespace_scope():
        return inner[0] == 0

    def push(kind, goes_on):
        stack.append((kind, goes_on))
        if kind not in ("ns", "anon"):
            inner[0] += 1

    def keep(name, is_static=False):
        if name and (is_static or any(kind == "anon" for kind, _ in stack)):
            names.append(name)

    while i < n:
        token = tokens[i]
        if token == "}":
            if stack:
                kind, goes_on = stack.pop()
                if kind not in ("ns", "anon"):
                    inner[0] -= 1
                statement = ["}"] if goes_on and namespace_scope() else []
            i += 1
            continue
        if not namespace_scope():
            # Inside a class or a body: only the braces are followed.
            if token == "{":
                push("other", False)
            i += 1
            continue
        if token == ";":
            if statement[:1] == ["}"]:
                # struct {...} name; or the end of an initialiser
                words = [t for t in statement[1:] if IDENT.match(t)]
                keep(words[0] if words else None)
            elif statement:
                keep(declared_name(statement), "static" in statement)
            statement = []
            i += 1
            continue
        if token != "{":
            statement.append(token)
            i += 1
            continue
        # An opening brace at namespace scope.
        head = strip_template(statement)
        if head[:1] == ["inline"]:
            head = head[1:]
        if head[:1] == ["namespace"]:
            push("ns" if len(head) > 1 and IDENT.match(head[1]) else "anon", False)
            statement = []
        elif head == ["extern"]:  # extern "C" { ... }
            push(stack[-1][0] if stack else "ns", False)
            statement = []
        elif "enum" in head and "(" not in head and "=" not in head:
            at = head.index("enum")
            scoped = at + 1 < len(head) and head[at + 1] in CLASS_KEYS
            rest = head[at + 2:] if scoped else head[at + 1:]
            if rest and IDENT.match(rest[0]):
                keep(rest[0])
            depth, j = 1, i + 1
            while j < n and depth:
                depth += {"{": 1, "}": -1}.get(tokens[j], 0)
                j += 1
            if not scoped:
                # An unscoped enum's entries live in the namespace around it.
                for name in enumerators(tokens[i + 1:j - 1]):
                    keep(name, True)
            statement = ["}"]
            i = j
            continue
        elif any(t in CLASS_KEYS for t in head) and "(" not in head and "=" not in head:
            at = next(k for k, t in enumerate(head) if t in CLASS_KEYS)
            words = [t for t in head[at + 1:] if IDENT.match(t) and t not in NOT_NAMES]
            if words:
                keep(words[0])
            push("class", True)
            statement = []
        else:
            # A function body or a brace initialiser: the name stands before it.
            goes_on = "=" in statement
            if statement[:1] != ["}"]:
                keep(declared_name(statement), "static" in statement)
            push("other", goes_on)
            statement = []
        i += 1
    return names


def main():
    for index, path in enumerate(sys.argv[1:]):
        with open(path, encoding="utf-8", errors="replace") as source:
            found = names_of(source.read())
        print(index, ";".join(dict.fromkeys(found)))


if __name__ == "__main__":
    main()
