#!/usr/bin/env python3
"""Prints, for each line of a Lua or JSON file, one class letter per byte as pygments'
lexer sees it: c comment, s string, n number, k key (JSON Name.Tag), l constant (JSON
Keyword.Constant), b bracket, p punctuation, . anything else; the classes of each file end
with a NUL byte. Usage: lua|json FILE..."""
import re
import sys

from pygments.lexers import JsonLexer, LuaLexer
from pygments.token import Comment, Keyword, Name, Number, Punctuation, String


def letter(token, text):
    if token in Comment:
        return "c"
    if token in String:
        return "s"
    if token in Number:
        return "n"
    if token in Name.Tag:
        return "k"
    if token in Keyword.Constant:
        return "l"
    if token in Punctuation:
        return "b" if text in "{}[]" else "p"
    return "."


def classes(kind, path):
    with open(path, "rb") as f:
        source = f.read().decode("latin-1")
    if kind == "lua":
        # pygments 2.14 reads a long bracket right after "(" as two brackets and loses its
        # way for the rest of the file; a blank in the parenthesis' place (same columns,
        # same class) lets it see the long string that Lua sees.
        source = re.sub(r"\((?=\[=*\[)", " ", source)
    lexer = LuaLexer() if kind == "lua" else JsonLexer()
    lexer.stripnl = False
    lexer.ensurenl = False
    out = []
    for token, text in lexer.get_tokens(source):
        for ch in text:
            out.append("\n" if ch == "\n" else letter(token, ch))
    return "".join(out)


def main():
    kind = sys.argv[1]
    for path in sys.argv[2:]:
        sys.stdout.write(classes(kind, path) + "\0")


main()
