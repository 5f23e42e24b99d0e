"""Checks a float-sim event log: one JSON object per line, each with its
event's keys, on a virtual time that never goes back.

usage: check_events.py EVENTS.jsonl   (prints the events' names in order)
"""
import json
import sys

KEYS = {
    "options": {"args", "version"},
    "power_up": {"card", "snapshot", "utc_unix"},
    "fault": {"fault", "from"},
    "clock_set": {"old", "new"},
    "state_entry": {"state"},
    "state_exit": {"state"},
    "log_record": {"record", "written", "fresult"},
    "gnss_request": {"line"},
    "gnss_reply": {"line"},
    "ctd_request": {"line"},
    "ctd_reply": {"line"},
    "ctd_cycle": set(),
    "ctd_sample": {"pressure_dbar"},
    "state_action": {"state", "action"},
    "gnss_time": {"line"},
    "gnss_position": {"line"},
    "card_error": {"message", "operation"},
    "error": {"message", "operation"},
    "until": {"condition", "met"},
    "monitor": {"command"},
    "paused": {"reason"},
    "end": {"status", "reason", "log", "records"},
}

last = 0.0
names = []
with open(sys.argv[1], encoding="utf-8") as f:
    for n, text in enumerate(f, 1):
        e = json.loads(text)
        if not isinstance(e, dict):
            sys.exit(f"line {n}: not an object")
        name = e.get("event")
        if name not in KEYS:
            sys.exit(f"line {n}: unknown event {name!r}")
        missing = KEYS[name] - set(e)
        if missing:
            sys.exit(f"line {n}: {name} lacks {sorted(missing)}")
        if not isinstance(e.get("t"), (int, float)) or e["t"] < last:
            sys.exit(f"line {n}: time {e.get('t')!r} after {last}")
        last = e["t"]
        names.append(name)
print(" ".join(names))
