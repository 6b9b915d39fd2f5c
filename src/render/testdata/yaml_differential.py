#!/usr/bin/env python3
"""The YAML form of awkward values, loaded by PyYAML, must give the data of
their JSON. Run with the path of render_forms."""
import json
import re
import subprocess
import sys

import yaml

STRINGS = [
    "", " ", "plain", "two  spaces", " lead", "trail ", "a: b", "- x", "#c", "x #c",
    "yes", "No", "ON", "off", "True", "FALSE", "null", "Null", "~", "NULL",
    "1", "-1", "1e5", "0x1f", "1_000", "12:30", "2001-12-14", ".inf", ".NaN", "=", "<<",
    "quote \" and \\ back", "single ' quote", "new\nline", "tab\there", "cr\rhere",
    "esc \x1b[31m", "bell \x07", "nul \x00", "del \x7f", "c1 \x80 \x9b \x9f", "nel \x85 here",
    "nbsp \xa0", "ls \u2028 ps \u2029", "bom \ufeff", "noncharacters \ufffe \uffff", "replacement \ufffd",
    "emoji \U0001F600", "last plane \U0010FFFD", "<tag> & amp", "%percent", "@at", "`tick", "!bang", "&anchor",
    "*alias", "|pipe", ">fold", "[list]", "{map}", "?q", "a,b", "path/to.file@v1+x", "_under",
]


def cases():
    for s in STRINGS:
        yield {"value": s}
        yield {s: "key"}
        yield [s]
    yield {"nested": {"true": {"~": [1, 2.5, -0.5e3, 1e5, 12345678901234567890]}, "list": [[], {}, [[1]]]}}
    yield {"dup": 1, "rows": [{"a": None, "b": True}, {"a": "x"}]}
    yield [[["deep"]], {"a": {"b": {}}}]
    yield "a root string"
    yield 7
    yield None


NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?")


def same(j, y):
    if isinstance(j, bool) or j is None:
        return j is y
    if isinstance(j, (int, float)):
        if isinstance(y, str):
            # A number literal is written as it is: a YAML 1.1 reader such
            # as PyYAML loads "1e5" as a string, YAML 1.2 readers as a number.
            return NUMBER.fullmatch(y) is not None and float(y) == float(j)
        return not isinstance(y, bool) and isinstance(y, (int, float)) and float(y) == float(j)
    if isinstance(j, str):
        return isinstance(y, str) and y == j
    if isinstance(j, list):
        return isinstance(y, list) and len(y) == len(j) and all(same(a, b) for a, b in zip(j, y))
    if isinstance(j, dict):
        return isinstance(y, dict) and list(y.keys()) == list(j.keys()) and all(same(j[k], y[k]) for k in j)
    return False


def main():
    tool = sys.argv[1]
    failures = 0
    for case in cases():
        body = json.dumps(case, ensure_ascii=False)
        # The writer's own number text, not Python's, is what YAML gets.
        body = body.replace("-500.0", "-0.5e3").replace("100000.0", "1e5")
        out = subprocess.run([tool, "yaml"], input=body.encode(), capture_output=True)
        if out.returncode != 0:
            print(f"FAIL {body!r}: exit {out.returncode}: {out.stderr!r}")
            failures += 1
            continue
        text = out.stdout.decode("utf-8")
        try:
            loaded = yaml.safe_load(text)
        except yaml.YAMLError as e:
            print(f"FAIL {body!r}: PyYAML refused {text!r}: {e}")
            failures += 1
            continue
        want = json.loads(body)
        if not same(want, loaded):
            print(f"FAIL {body!r}: YAML {text!r} loads as {loaded!r}")
            failures += 1
    if failures:
        sys.exit(1)
    print("all YAML documents load as their JSON")


if __name__ == "__main__":
    main()
