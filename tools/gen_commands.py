#!/usr/bin/env python3
"""The command contract's two generated faces: the C++ table and the page's TypeScript types.

src/commands/contract.json lists every command the page can reach (name, frame, arguments in decoding order with
their kinds and, for texts that name files, the check they get before any work runs; the game write lock, the
events that may follow, the lead text for a failed task, whether the page may call it, whether its arguments carry
secrets), the input records those arguments use, and every event with its payload fields. For the page alone it
also gives the shape of answers: `views` are the records the page reads from answers (field lists as the events'
payloads, a key ending in "?" for a field that may be absent, "open" when the page reads only part of the record),
and a command's `returns` names its answer's type (a view with "?" when the answer may be null, a record the command
also takes as an argument, or `string{}` for an object of texts keyed by text). The C++ table does not use them.

    tools/gen_commands.py --cpp <out.h>             the C++ table (run by CMake at build time)
    tools/gen_commands.py --ts <out.ts>             frontend/src/generated/commands.ts (committed)
    tools/gen_commands.py --check-ts <file.ts>      exit 1 when the committed TS file is not what the contract gives

After changing contract.json run:  python3 tools/gen_commands.py --ts frontend/src/generated/commands.ts
The commands test runs --check-ts, so a stale TS file fails the build's tests, not the user.
"""

import argparse
import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CONTRACT = ROOT / "src" / "commands" / "contract.json"

SCALAR_KINDS = {
    # kind: (C++ ArgKind, TS type, optional)
    "string": ("String", "string", False),
    "string?": ("OptString", "string", True),
    "bool": ("Bool", "boolean", False),
    "bool?": ("OptBool", "boolean", True),
    "u32?": ("OptU32", "number", True),
    "u64": ("U64", "number", False),
    "u64?": ("OptU64", "number", True),
    "f32?": ("OptF32", "number", True),
    "f64": ("F64", "number", False),
    "i64": ("I64", "number", False),
    "i64?": ("OptI64", "number", True),
    "string[]": ("StringList", "string[]", False),
    "string[]?": ("OptStringList", "string[]", True),
}
FRAMES = {"S": "Sync", "A": "Async", "I": "Inline"}
# The check an argument or record field of text kind gets before any work runs.
CHECKS = {None: "None", "path": "Path", "absolute-path": "AbsolutePath", "mod-name": "ModName"}
TEXT_KINDS = {"string", "string?", "string[]", "string[]?"}
ANSWERS = {None: "Value", "null": "Null", "bytes": "Bytes"}
EVENT_TYPES = {"string": "string", "string?": "string | null", "bool": "boolean", "bool?": "boolean | null", "number": "number",
               "number?": "number | null", "json": "unknown", "json[]": "unknown[]", "string[]": "string[]"}
# Answer types beyond the views and records: an object of texts keyed by text.
ANSWER_TYPES = {**EVENT_TYPES, "string{}": "Record<string, string>"}
NAME = re.compile(r"^[a-z][a-z0-9_]*$")


class ContractError(Exception):
    pass


def parse_kind(kind, records):
    """(C++ ArgKind, record name or None, TS type, optional)"""
    if kind in SCALAR_KINDS:
        cpp, ts, optional = SCALAR_KINDS[kind]
        return cpp, None, ts, optional
    m = re.fullmatch(r"([A-Z][A-Za-z0-9]*)(\?|\[\])?", kind)
    if not m or m.group(1) not in records:
        raise ContractError(f"unknown kind {kind!r}")
    suffix = m.group(2)
    if suffix == "?":
        return "OptRecord", m.group(1), m.group(1), True
    if suffix == "[]":
        return "RecordList", m.group(1), m.group(1) + "[]", False
    return "Record", m.group(1), m.group(1), False


def arg_parts(arg):
    """(key, kind, check or None) of an argument written as [key, kind] or [key, kind, check]."""
    if len(arg) not in (2, 3):
        raise ContractError(f"argument {arg!r} is not [key, kind] or [key, kind, check]")
    return arg[0], arg[1], arg[2] if len(arg) == 3 else None


def check_check(where, kind, check):
    if check not in CHECKS:
        raise ContractError(f"{where}: unknown check {check!r}")
    if check is not None and kind not in TEXT_KINDS:
        raise ContractError(f"{where}: the check {check!r} needs a text kind, not {kind!r}")


def load(path=CONTRACT):
    contract = json.loads(Path(path).read_text(encoding="utf-8"))
    records = contract["records"]
    events = {e["name"]: e for e in contract["events"]}
    if len(events) != len(contract["events"]):
        raise ContractError("an event is declared twice")
    seen = set()
    for c in contract["commands"]:
        name = c["name"]
        if not NAME.match(name) or name in seen:
            raise ContractError(f"bad or repeated command name {name!r}")
        seen.add(name)
        if c["frame"] not in FRAMES:
            raise ContractError(f"{name}: unknown frame {c['frame']!r}")
        keys = [arg_parts(a)[0] for a in c["args"]]
        if len(set(keys)) != len(keys):
            raise ContractError(f"{name}: an argument key is repeated")
        for a in c["args"]:
            key, kind, check = arg_parts(a)
            parse_kind(kind, records)
            check_check(f"{name}.{key}", kind, check)
        lock = c.get("lock")
        if lock is not None:
            if c["frame"] != "A":
                raise ContractError(f"{name}: only asynchronous commands take the game write lock")
            head = lock.split(".")[0]
            if head not in keys:
                raise ContractError(f"{name}: lock key {lock!r} is not an argument")
        if c.get("answer") not in ANSWERS:
            raise ContractError(f"{name}: unknown answer {c.get('answer')!r}")
        for e in c.get("events", []):
            if e not in events:
                raise ContractError(f"{name}: undeclared event {e!r}")
    for rname, fields in records.items():
        keys = [f["key"] for f in fields]
        if len(set(keys)) != len(keys):
            raise ContractError(f"{rname}: a field key is repeated")
        for f in fields:
            parse_kind(f["kind"], records)
            check_check(f"{rname}.{f['key']}", f["kind"], f.get("check"))
    for e in contract["events"]:
        for field, t in e.get("payload") or []:
            if t not in EVENT_TYPES and t not in records:
                raise ContractError(f"event {e['name']}: unknown payload type {t!r}")
    views = contract.get("views", {})
    for vname, view in views.items():
        if vname in records:
            raise ContractError(f"view {vname}: the name of a record")
        for field, t in view["fields"]:
            view_type(t, views, f"view {vname}.{field}")
    for c in contract["commands"]:
        if "returns" in c:
            if c.get("answer") is not None:
                raise ContractError(f"{c['name']}: a command answered with {c['answer']} returns no value")
            view_type(c["returns"], answer_types(contract), f"{c['name']}: returns", ANSWER_TYPES)
    return contract


def answer_types(contract):
    """The named types an answer may have: the views and the records."""
    return {**contract["records"], **contract.get("views", {})}


def view_type(kind, views, where, scalars=EVENT_TYPES):
    """The TypeScript type of a view field or an answer: one of `scalars` or a view, `[]` for a list of them,
    `?` for a view or none."""
    if kind.endswith("?") and kind[:-1] in views:
        return f"{kind[:-1]} | null"
    base = kind[:-2] if kind.endswith("[]") and kind[:-2] in views else kind
    if base in views:
        return kind
    if kind in scalars:
        return scalars[kind]
    raise ContractError(f"{where}: unknown type {kind!r}")


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_default(field):
    """The default of a defaulted field, as the text the reader compares against ("" for none)."""
    if "default" not in field:
        return "Presence::Optional" if field["kind"].endswith("?") else "Presence::Required", '""'
    return "Presence::Defaulted", cpp_string(json.dumps(field["default"], ensure_ascii=False))


def gen_cpp(contract):
    records = contract["records"]
    out = ["// Generated from src/commands/contract.json by tools/gen_commands.py. Do not edit.",
           "#pragma once", "", '#include "commands/table.h"', "", "namespace korvel::commands::contract {", ""]
    for c in contract["commands"]:
        if c["args"]:
            rows = []
            for a in c["args"]:
                key, kind, check = arg_parts(a)
                cpp, rec, _, _ = parse_kind(kind, records)
                rows.append(f"{{ {cpp_string(key)}, ArgKind::{cpp}, {cpp_string(rec or '')}, ArgCheck::{CHECKS[check]} }}")
            out.append(f"inline constexpr ArgSpec kArgs_{c['name']}[] = {{ {', '.join(rows)} }};")
        if c.get("events"):
            evs = ", ".join(cpp_string(e) for e in c["events"])
            out.append(f"inline constexpr std::string_view kEvents_{c['name']}[] = {{ {evs} }};")
    out.append("")
    out.append("inline constexpr CommandSpec kCommands[] = {")
    for c in contract["commands"]:
        n = c["name"]
        args = f"kArgs_{n}" if c["args"] else "std::span<ArgSpec const> {}"
        events = f"kEvents_{n}" if c.get("events") else "std::span<std::string_view const> {}"
        lock = c.get("lock", "")
        out.append(
            f"    {{ {cpp_string(n)}, Frame::{FRAMES[c['frame']]}, {args}, {cpp_string(lock)}, "
            f"{cpp_string(c.get('lead', ''))}, {'true' if c.get('page', True) else 'false'}, "
            f"{'true' if c.get('secret', False) else 'false'}, Answer::{ANSWERS[c.get('answer')]}, {events} }},")
    out.append("};")
    out.append("")
    for rname, fields in records.items():
        rows = []
        for f in fields:
            cpp, rec, _, _ = parse_kind(f["kind"], records)
            presence, default = cpp_default(f)
            rows.append(f"{{ {cpp_string(f['key'])}, ArgKind::{cpp}, {cpp_string(rec or '')}, {presence}, {default}, "
                        f"{'true' if f.get('tail', 'default' in f) else 'false'}, ArgCheck::{CHECKS[f.get('check')]} }}")
        out.append(f"inline constexpr FieldSpec kFields_{rname}[] = {{")
        out += [f"    {r}," for r in rows]
        out.append("};")
    out.append("")
    out.append("inline constexpr RecordSpec kRecords[] = {")
    for rname in records:
        out.append(f"    {{ {cpp_string(rname)}, kFields_{rname} }},")
    out.append("};")
    out.append("")
    out.append("}")
    return "\n".join(out) + "\n"


def ts_field(key, kind, records, field=None):
    _, _, ts, optional = parse_kind(kind, records)
    if optional:
        return f"{key}?: {ts} | null;"
    if field is not None and "default" in field:
        return f"{key}?: {ts};"
    return f"{key}: {ts};"


def gen_ts(contract):
    records = contract["records"]
    out = ["// Generated from src/commands/contract.json by tools/gen_commands.py. Do not edit.",
           "// Regenerate: python3 tools/gen_commands.py --ts frontend/src/generated/commands.ts", ""]
    for rname, fields in records.items():
        out.append(f"export interface {rname} {{")
        out += ["  " + ts_field(f["key"], f["kind"], records, f) for f in fields]
        out.append("}")
        out.append("")
    out.append("/** The arguments of every command, keyed by command name, in decoding order. */")
    out.append("export interface CommandArgs {")
    for c in contract["commands"]:
        if not c["args"]:
            out.append(f"  {c['name']}: Record<string, never>;")
        else:
            fields = " ".join(ts_field(arg_parts(a)[0], arg_parts(a)[1], records) for a in c["args"])
            out.append(f"  {c['name']}: {{ {fields} }};")
    out.append("}")
    out.append("")
    out.append("export type CommandName = keyof CommandArgs;")
    out.append("")
    out.append("/** How each command is answered: a JSON value, always null, or raw bytes. */")
    out.append("export const commandAnswers = {")
    for c in contract["commands"]:
        out.append(f"  {c['name']}: {json.dumps(c.get('answer') or 'value')},")
    out.append("} as const satisfies Record<CommandName, 'value' | 'null' | 'bytes'>;")
    out.append("")
    out.append("export const commandNames = Object.keys(commandAnswers) as CommandName[];")
    out.append("")
    views = contract.get("views", {})
    for vname, view in views.items():
        out.append(f"export interface {vname} {{")
        for key, kind in view["fields"]:
            name = f"{key[:-1]}?" if key.endswith("?") else key
            out.append(f"  {name}: {view_type(kind, views, vname)};")
        if view.get("open"):
            out.append("  [key: string]: unknown;")
        out.append("}")
        out.append("")
    out.append("/** What each command's answer holds: its declared type, null, or the bytes of a file. */")
    out.append("export interface CommandAnswers {")
    for c in contract["commands"]:
        if "returns" in c:
            answer = view_type(c["returns"], answer_types(contract), c["name"], ANSWER_TYPES)
        else:
            # The bridge hands a bytes answer to the page as an ArrayBuffer.
            answer = {"null": "null", "bytes": "ArrayBuffer"}.get(c.get("answer"), "unknown")
        out.append(f"  {c['name']}: {answer};")
    out.append("}")
    out.append("")
    out.append("/** Commands the page may call (the others are refused before they reach the back end). */")
    out.append("export const pageCommands: readonly CommandName[] = [")
    out += [f"  {json.dumps(c['name'])}," for c in contract["commands"] if c.get("page", True)]
    out.append("];")
    out.append("")
    out.append("/** The payload of every event, keyed by event name. */")
    out.append("export interface EventPayloads {")
    for e in contract["events"]:
        name = json.dumps(e["name"])
        if e.get("text"):
            out.append(f"  {name}: string;")
        elif e.get("payload") is None:
            out.append(f"  {name}: null;")
        else:
            fields = " ".join(f"{k}: {EVENT_TYPES.get(t, t)};" for k, t in e["payload"])
            out.append(f"  {name}: {{ {fields} }};")
    out.append("}")
    out.append("")
    out.append("export type EventName = keyof EventPayloads;")
    out.append("")
    out.append("/** Events that may follow each command. */")
    out.append("export const commandEvents: Partial<Record<CommandName, readonly EventName[]>> = {")
    for c in contract["commands"]:
        if c.get("events"):
            out.append(f"  {c['name']}: [{', '.join(json.dumps(e) for e in c['events'])}],")
    out.append("};")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    path = Path(path)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--contract", default=str(CONTRACT))
    ap.add_argument("--cpp")
    ap.add_argument("--ts")
    ap.add_argument("--check-ts")
    a = ap.parse_args()
    try:
        contract = load(a.contract)
    except (ContractError, KeyError, ValueError) as e:
        print(f"contract.json: {e}", file=sys.stderr)
        return 2
    if a.cpp:
        write_if_changed(a.cpp, gen_cpp(contract))
    if a.ts:
        write_if_changed(a.ts, gen_ts(contract))
    if a.check_ts:
        path = Path(a.check_ts)
        if not path.exists() or path.read_text(encoding="utf-8") != gen_ts(contract):
            print(f"{path} is not what contract.json gives; run tools/gen_commands.py --ts {path}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
