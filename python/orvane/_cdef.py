"""Declarations for cffi from a C header, taken from the header itself.

The public header is written for C compilers: include guards, conditional
blocks for Windows and C++, export macros. cffi's parser takes plain
declarations and integer constants, so the header is reduced to those:

- comments are removed and continued lines joined;
- the body of the outermost include guard is kept, every other conditional
  block (the export macro, ``extern "C"``, ``stdbool.h``) is left out;
- ``#define NAME <integer>`` is kept (cffi exposes it as a constant), every
  other directive is left out;
- the export macros (``ORVANE_API``, ``ORVANE_HOST_API``) are removed.
"""
import re

_EXPORT_MACROS = ("ORVANE_API", "ORVANE_HOST_API")
_INTEGER_DEFINE = re.compile(r"#\s*define\s+([A-Za-z_]\w*)\s+(-?\d+)[uUlL]*\s*$")


def _strip_comments(text):
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise ValueError("header: unterminated comment")
            out.append("\n" * text.count("\n", i, end))
            i = end + 2
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text[i] == '"':
            end = i + 1
            while end < n and text[end] != '"':
                end += 2 if text[end] == "\\" else 1
            out.append(text[i:end + 1])
            i = end + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def cdef_from_header(text):
    """The declarations of a C header as cffi's ``cdef`` takes them."""
    text = _strip_comments(text).replace("\\\n", " ")
    kept = []
    # One entry per open conditional: whether its body is kept.
    stack = []
    guard_open = False
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("#"):
            directive = stripped[1:].strip()
            word = directive.split(None, 1)[0] if directive else ""
            if word in ("if", "ifdef", "ifndef"):
                is_guard = (not stack and not guard_open and word == "ifndef"
                            and re.fullmatch(r"ifndef\s+\w+_H", directive) is not None)
                guard_open = guard_open or is_guard
                stack.append(is_guard)
            elif word in ("elif", "else"):
                if not stack:
                    raise ValueError("header: #%s without #if" % word)
                stack[-1] = False
            elif word == "endif":
                if not stack:
                    raise ValueError("header: #endif without #if")
                stack.pop()
            elif word == "define" and all(stack):
                match = _INTEGER_DEFINE.match(stripped)
                if match:
                    kept.append("#define %s %s" % match.groups())
            continue
        if all(stack):
            kept.append(line)
    if stack:
        raise ValueError("header: #if without #endif")
    result = "\n".join(kept)
    for macro in _EXPORT_MACROS:
        result = re.sub(r"\b%s\b" % macro, "", result)
    # Blank lines left by the removed parts.
    return re.sub(r"\n\s*\n+", "\n", result).strip() + "\n"


def exported_names(text):
    """The function names a header exports with one of the export macros."""
    text = _strip_comments(text)
    names = []
    for macro in _EXPORT_MACROS:
        for match in re.finditer(r"^\s*%s\b[^;(]*?\b([A-Za-z_]\w*)\s*\(" % macro, text, re.M):
            names.append(match.group(1))
    return names
