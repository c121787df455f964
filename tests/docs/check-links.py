#!/usr/bin/env python3
"""Every relative link and image in the project's Markdown files must point somewhere.

    check-links.py ROOT          check the Markdown files of the project in ROOT
    check-links.py --self-test   check a made-up tree whose broken links are known

A link's file must exist in the project (in a git checkout: be committed or about to be,
not something ignored such as a build's output), and a `#anchor` into a Markdown file
must name one of its headings, as GitHub spells them (lower case, punctuation dropped,
spaces as hyphens, a repeated heading numbered -1, -2 ...), or an HTML id or name in it.
Links in code blocks, code spans and HTML comments are not links. Web links (http, https,
mailto and other schemes) are counted but not followed: the check runs without a network.
Anchors into files that are not Markdown (a source line on a forge) cannot be checked
soundly and are counted apart.
"""

import html
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
from urllib.parse import unquote

MARKDOWN = (".md", ".markdown")

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
NOT_A_PARAGRAPH = re.compile(r"^ {0,3}([-*+>|]|\d+[.)]|#)")
# [text](target "title") and ![alt](target): text may hold one level of brackets
INLINE = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)"
                    r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[((?:[^\[\]\\]|\\.)+)\]:\s*(<[^>]*>|\S+)")
HTML_LINK = re.compile(r"<(?:a|img|source|link)\b[^>]*?\b(?:href|src)\s*=\s*([\"'])(.*?)\1", re.I)
HTML_ID = re.compile(r"<[a-z][^>]*?\b(?:id|name)\s*=\s*([\"'])(.*?)\1", re.I)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def code_spans(line):
    """The line cut into (is_code, text) pieces at its code spans."""
    pieces, i = [], 0
    for m in re.finditer(r"(`+)(.+?)(?<!`)\1(?!`)", line):
        pieces.append((False, line[i:m.start()]))
        pieces.append((True, m.group(2).strip() if m.group(2).strip() else m.group(2)))
        i = m.end()
    pieces.append((False, line[i:]))
    return pieces


def without_code(line):
    return "".join("code" if is_code else text for is_code, text in code_spans(line))


def heading_text(raw):
    """What a heading renders as: markup gone, code spans' text kept as written."""
    out = []
    for is_code, text in code_spans(raw):
        if not is_code:
            text = re.sub(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\](?:\([^)]*\)|\[[^\]]*\])", r"\1", text)
            text = re.sub(r"<[^>]+>", "", text)
            text = re.sub(r"(?<![\w\\])(\*{1,3}|_{1,3})(?=\S)(.+?)(?<=\S)\1(?!\w)", r"\2", text)
            text = re.sub(r"\\([!-/:-@\[-`{-~])", r"\1", text)
            text = html.unescape(text)
        out.append(text)
    return "".join(out).strip()


def slug(text):
    """GitHub's anchor for a heading's text."""
    kept = [c for c in text.lower()
            if c in " -" or unicodedata.category(c)[0] in "LMN" or unicodedata.category(c) == "Pc"]
    return "".join(kept).replace(" ", "-")


class Page:
    """A Markdown file's links (line, target) and anchors."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # comments out, lines kept
        text = re.sub(r"<!--.*?-->", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
        self.links, self.anchors = [], set()
        seen = {}

        def add_heading(raw):
            s = original = slug(heading_text(raw))
            while s in seen:
                seen[original] += 1
                s = "%s-%d" % (original, seen[original])
            seen[s] = 0
            self.anchors.add(s)

        fence, previous = None, ""
        for number, line in enumerate(text.split("\n"), 1):
            m = FENCE.match(line)
            if fence:
                if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) \
                        and not line.strip().strip(fence[0]):
                    fence = None
                previous = ""
                continue
            if m and not (m.group(1)[0] == "`" and "`" in line[m.end():]):
                fence, previous = m.group(1), ""
                continue
            heading = ATX.match(line)
            if heading:
                add_heading(heading.group(2) or "")
            elif SETEXT.match(line) and previous.strip() and not NOT_A_PARAGRAPH.match(previous):
                add_heading(previous.strip())
            plain = without_code(line)
            for m in INLINE.finditer(plain):
                self.links.append((number, m.group(3)))
            m = REFERENCE.match(plain)
            if m:
                self.links.append((number, m.group(2)))
            for m in HTML_LINK.finditer(plain):
                self.links.append((number, html.unescape(m.group(2))))
            for m in HTML_ID.finditer(plain):
                self.anchors.add(m.group(2))
            previous = line if not heading else ""


def project_files(root):
    """The project's files, relative to root: git's view of it (committed, or new and not
    ignored) in a checkout, else every file outside hidden and build folders."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             capture_output=True, check=True).stdout
        return {f for f in out.decode("utf-8").split("\0") if f and os.path.isfile(os.path.join(root, f))}
    except (OSError, subprocess.CalledProcessError):
        files = set()
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
            files.update(os.path.relpath(os.path.join(folder, n), root) for n in names)
        return files


def check(root):
    """(problems, figures): problems as 'file:line: target: why'."""
    root = os.path.realpath(root)
    files = project_files(root)
    folders = {os.path.dirname(f) for f in files}
    for f in list(folders):
        while f:
            f = os.path.dirname(f)
            folders.add(f)
    pages, problems = {}, []
    figures = dict(files=0, links=0, anchors=0, web=0, unchecked_anchors=0)

    def page(rel):
        if rel not in pages:
            pages[rel] = Page(os.path.join(root, rel))
        return pages[rel]

    for rel in sorted(f for f in files if f.lower().endswith(MARKDOWN)):
        figures["files"] += 1
        for number, target in page(rel).links:
            where = "%s:%d: %s" % (rel, number, target)
            target = target[1:-1] if target.startswith("<") and target.endswith(">") else target
            if SCHEME.match(target) or target.startswith("//"):
                figures["web"] += 1
                continue
            figures["links"] += 1
            path, _, anchor = target.partition("#")
            path = unquote(path.split("?", 1)[0])
            if not path:
                linked = rel
            else:
                base = root if path.startswith("/") else os.path.join(root, os.path.dirname(rel))
                full = os.path.normpath(os.path.join(base, path.lstrip("/")))
                if full != root and not full.startswith(root + os.sep):
                    problems.append(where + ": leaves the project")
                    continue
                linked = os.path.relpath(full, root)
                if linked == ".":
                    linked = ""
                if linked not in files and linked not in folders:
                    problems.append(where + ": no such file in the project")
                    continue
            if not anchor:
                continue
            if linked not in files or not linked.lower().endswith(MARKDOWN):
                figures["unchecked_anchors"] += 1
                continue
            figures["anchors"] += 1
            if unquote(anchor) not in page(linked).anchors:
                problems.append(where + ": no heading or id '%s' in %s" % (unquote(anchor), linked))
    return problems, figures


# --- the self-test: a tree whose every link is known to be good or broken -------------

OTHER_PAGE = """# Other page

## Second section

## Second section

### `morvane-render`

## Harmony — in a key: C♯ & *more*

## The build's settings

Setext heading
--------------

<a id="by-hand"></a>
"""

# (what it is, the line in the page under test, whether it is broken)
CASES = [
    ("another page", "[b](other.md)", False),
    ("a heading of another page", "[b](other.md#second-section)", False),
    ("a repeated heading, numbered", "[b](other.md#second-section-1)", False),
    ("a heading's code span", "[b](other.md#morvane-render)", False),
    ("punctuation and symbols dropped", "[b](other.md#harmony--in-a-key-c--more)", False),
    ("an apostrophe dropped", "[b](other.md#the-builds-settings)", False),
    ("a setext heading", "[b](other.md#setext-heading)", False),
    ("an HTML id", "[b](other.md#by-hand)", False),
    ("this page's own heading", "[b](#page-under-test)", False),
    ("an image", "![pic](pic.png)", False),
    ("an image with a title", '![pic](pic.png "a title")', False),
    ("a folder", "[d](sub/)", False),
    ("a file in a folder", "[d](sub/notes.txt)", False),
    ("a name with a space, encoded", "[s](with%20space.txt)", False),
    ("a name with a space, in angle brackets", "[s](<with space.txt>)", False),
    ("from the project's root", "[r](/other.md)", False),
    ("a code span in the text", "[`other`](other.md)", False),
    ("a reference definition", "[ref]: other.md", False),
    ("an HTML image", '<img src="pic.png" alt="pic">', False),
    ("a web link, not followed", "[w](https://example.invalid/nowhere)", False),
    ("a mail link, not followed", "[m](mailto:nobody@example.invalid)", False),
    ("a source line: not checkable", "[c](sub/notes.txt#L3)", False),
    ("inside a code span: no link", "`[x](missing-in-code.md)`", False),
    ("inside a comment: no link", "<!-- [x](missing-in-comment.md) -->", False),
    ("a missing page", "[x](missing.md)", True),
    ("a missing image", "![x](missing.png)", True),
    ("a heading another page does not have", "[x](other.md#no-such-heading)", True),
    ("a heading this page does not have", "[x](#nowhere)", True),
    ("a repeated heading numbered once too often", "[x](other.md#second-section-2)", True),
    ("a heading spelled with its case", "[x](other.md#Second-Section)", True),
    ("a missing file in a folder", "[x](sub/gone.txt)", True),
    ("a missing reference definition's target", "[gone]: gone.md", True),
    ("a missing HTML image", '<img src="gone.png">', True),
    ("out of the project", "[x](../outside.md)", True),
    ("a second link on a line", "[ok](other.md) and [x](missing-too.md)", True),
]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "sub"))
        for name, text in [("other.md", OTHER_PAGE), ("pic.png", ""), ("sub/notes.txt", "1\n2\n3\n"),
                           ("with space.txt", "")]:
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        lines = ["# Page under test", "", "```sh", "cat [x](missing-in-fence.md)", "```", ""]
        first = len(lines) + 1
        lines += [line for _, line, _ in CASES]
        with open(os.path.join(root, "page.md"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        problems, _ = check(root)
    reported = {}
    for p in problems:
        m = re.match(r"page\.md:(\d+): ", p)
        line = int(m.group(1)) if m else 0
        reported.setdefault(line, []).append(p)
    failures = []
    for i, (what, line, broken) in enumerate(CASES):
        number = first + i
        if broken != (number in reported):
            failures.append("%s (%s): %s" % (what, line, "not caught" if broken else
                                               "reported: " + "; ".join(reported[number])))
    failures += ["reported outside the cases: " + p for n in reported if not first <= n < first + len(CASES)
                 for p in reported[n]]
    for f in failures:
        print("self-test: " + f, file=sys.stderr)
    if failures:
        return 1
    print("self-test: %d cases, %d broken links caught, none reported wrongly"
          % (len(CASES), sum(broken for _, _, broken in CASES)))
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    problems, figures = check(argv[1])
    for p in problems:
        print(p, file=sys.stderr)
    print("%(files)d Markdown files: %(links)d relative links and images followed (%(anchors)d to a heading), "
          "%(web)d web links not followed, %(unchecked_anchors)d anchors into other files not checked" % figures)
    if problems:
        print("%d link(s) point nowhere" % len(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
