#!/usr/bin/env python3
"""Parses documents of `rostercheck check --json` with a strict JSON parser
and holds them to the schema of docs/json.md: every field of the document
is documented there, every documented field appears, types and values as
the tables say.

  check_json.py DOCS_JSON_MD FILE...   (exit 0 when all hold)
"""
import json
import re
import sys

TABLES = {"The document": "document", "A file": "file", "A row": "row", "A hint": "hint", "A failure": "failure",
          "A path": "path", "The summary": "summary", "Faulty rows": "faulty_rows"}
STRICT = ("birth_date", "province", "gender", "id_across", "mobile_across")


def documented(md):
    fields, current = {}, None
    for line in open(md, encoding="utf-8"):
        m = re.match(r"### (.+?) /", line)
        if m:
            current = TABLES.get(m.group(1))
            if current:
                fields[current] = []
            continue
        m = re.match(r"\| `(\w+)` \|", line)
        if current and m:
            fields[current].append(m.group(1))
    return fields


def strict(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in " + repr(keys))
    return dict(pairs)


def fail(msg):
    raise AssertionError(msg)


def check(doc, fields, seen):
    def keys(obj, kind, optional=()):
        if not isinstance(obj, dict):
            fail(kind + " is not an object")
        seen[kind].update(obj)
        want = [k for k in fields[kind] if k not in optional or k in obj]
        if list(obj) != want:
            fail("%s has the fields %s, documented %s" % (kind, list(obj), want))

    keys(doc, "document")
    for f in doc["files"]:
        keys(f, "file", optional=("message", "path_bytes"))
        if f["status"] not in ("checked", "too_many_rows"):
            fail("status " + f["status"])
        for k in ("last_row", "max_row"):
            if not isinstance(f[k], int):
                fail(k + " is no integer")
        if (f["status"] == "too_many_rows") != ("message" in f):
            fail("a message belongs to a rejected file only")
        if f["status"] == "too_many_rows" and (f["rows"] or f["last_row"] <= f["max_row"] % (1 << 32)):
            fail("a rejected file lists no row and lies beyond its limit")
        last = 0
        for r in f["rows"]:
            keys(r, "row", optional=("strict", "hints"))
            if not isinstance(r["row"], int) or r["row"] <= last or r["row"] > f["last_row"] + 1:
                fail("row numbers from 1 in sheet order, within last_row + 1")
            last = r["row"]
            order = [x for x in ("mobile", "id", "name") if x in r["faults"]]
            strict_faults = r.get("strict", [])
            if r["faults"] != order:
                fail("faults %s not in the order mobile, id, name" % r["faults"])
            if strict_faults != [x for x in STRICT if x in strict_faults]:
                fail("strict %s not in the documented order" % strict_faults)
            if not r["faults"] and not strict_faults:
                fail("a row is listed for a fault")
            for h in r.get("hints", []):
                keys(h, "hint")
                if h["field"] not in ("mobile", "id", "name") or not isinstance(h["strict"], bool) \
                        or not isinstance(h["text"], str) or not h["text"]:
                    fail("hint %r" % h)
                if h["strict"] and not strict_faults:
                    fail("a stricter check's hint belongs to a row with a stricter fault")
            for k in ("mobile", "id"):
                if r[k].endswith("(重复)") and k not in r["faults"]:
                    fail("a repeat is a fault")
    for x in doc["failures"]:
        keys(x, "failure", optional=("path_bytes",))
    for x in doc["skipped"]:
        keys(x, "path", optional=("path_bytes",))
    s = doc["summary"]
    keys(s, "summary")
    keys(s["faulty_rows"], "faulty_rows")
    for x in s["not_reached"]:
        keys(x, "path", optional=("path_bytes",))
    checked = [f for f in doc["files"] if f["status"] == "checked"]
    if (s["checked"], s["with_faults"], s["rejected"], s["unreadable"], s["skipped"]) != (
            len(checked), len([f for f in checked if f["rows"]]), len(doc["files"]) - len(checked),
            len(doc["failures"]), len(doc["skipped"])):
        fail("summary counts do not match the document")
    rows = [r for f in checked for r in f["rows"]]
    if s["faulty_rows"]["name"] != len([r for r in rows if "name" in r["faults"]]):
        fail("faulty name rows miscounted")
    if s["faulty_rows"]["repeat"] != len([r for r in rows if r["id"].endswith("(重复)") or r["mobile"].endswith("(重复)")]):
        fail("repeated rows miscounted")
    if doc["failed"] is not None:
        keys(doc["failed"], "failure", optional=("path_bytes",))
        if not doc["failures"] or doc["failures"][0] != doc["failed"]:
            fail("failed is the first of failures")
    elif doc["failures"]:
        fail("failures without failed")
    rejected = any(f["status"] == "too_many_rows" for f in doc["files"])
    faulty = any(f["rows"] for f in doc["files"])
    incomplete = bool(doc["failures"]) or bool(s["not_reached"]) or not doc["files"]
    if doc["errors"] != (rejected or faulty or incomplete):
        fail("errors is true exactly when a row is faulty, a file rejected, unread or not reached, or none checked")
    if doc["message"] is not None:
        expected = ("没有校验任何工作簿。" if not doc["files"] else "发现错误！请改正后重新校验。" if rejected or faulty
                    else "有工作簿无法读取，没有全部校验。" if doc["failures"] else "恭喜您！所有数据校验完成正确！")
        if doc["message"] != expected:
            fail("closing message " + doc["message"])
    elif not doc["failed"]:
        fail("no closing message only when a failure ended the run")


def main():
    fields = documented(sys.argv[1])
    if sorted(fields) != sorted(TABLES.values()):
        print("docs/json.md lacks a table: found " + str(sorted(fields)))
        return 1
    seen = {k: set() for k in fields}
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            raw = f.read()
        try:
            text = raw.decode("utf-8")  # strict: no bad bytes
            doc = json.loads(text, object_pairs_hook=strict,
                             parse_constant=lambda c: fail("not JSON: " + c))
            check(doc, fields, seen)
        except (ValueError, AssertionError, KeyError, TypeError) as e:
            print("%s: %s" % (path, e))
            return 1
    for kind, names in fields.items():
        unseen = set(names) - seen[kind]
        if unseen:
            print("documented but never written: %s %s" % (kind, sorted(unseen)))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
