#!/usr/bin/env python3
"""Ostrel's Instagram worker: one action for one account folder per run.

The desktop runs this script inside its private virtual environment, once per
operation, and reads back exactly one JSON line. The Instagram session comes
only on standard input (``--session-stdin``) and a refreshed one goes back only
on a successful reply, under ``sessionSettings``. A failure is reported by the
class name of its exception alone: exception texts may hold private data and
never leave the process. Every Instagram request passes one guard that keeps
an account-wide pause, an hourly and daily budget and a spacing between
requests, all kept in the account's cache database.
"""

# What only some actions use (the sign-in prompt, the session fingerprint,
# the sign-in hand-over file, the client's logging) is imported where it is
# used: every run pays for the imports at the top.
import argparse
import io
import json
import math
import os
import random
import re
import sqlite3
import sys
import time

# ---------------------------------------------------------------------------
# Constants

SESSION_FIELD = "sessionSettings"
SESSION_LIMIT = 2_000_000
SEND_FIELD = "sendDm"
SEND_LIMIT = 65_536
OWNER_CHECK_INTERVAL = 6 * 3600

REQUEST_BUDGET_HOUR = 60
REQUEST_BUDGET_DAY = 400
AUTOMATIC_RESERVE_HOUR = 20
AUTOMATIC_RESERVE_DAY = 100
REQUEST_GAP = (10, 20)
RUN_REQUEST_GAP = (3, 8)
THROTTLE_PAUSE = 86_400
THROTTLE_PAUSE_MAX = 8 * 86_400
THROTTLE_MEMORY = 14 * 86_400
BACKOFF_WORDS = ("challenge", "login", "twofactor", "two_factor", "ratelimit",
                 "pleasewait", "feedback", "throttl", "forbidden")
REQUEST_TIMES_KEPT = 450
REQUEST_FUTURE_SLACK = 300
PAUSE_LEVEL_MAX = 10

DISPLAY_LIMIT = 10_000
# The keys of a saved profile that the views read from a snapshot, the
# largest reply there is; the others (`private`, `verified`, `checkedAt`)
# stay in the cache for the reads that use them.
SNAPSHOT_PROFILE_KEYS = ("id", "username", "name", "avatar", "followers", "following", "addedAt")
UPDATES_LIMIT = 300
CHANGES_LIMIT = 500

USERNAME = re.compile(r"[A-Za-z0-9._]{1,30}")
# Fixed labels: changing one only costs one more owner check.
FINGERPRINT_LABEL = b"ostrel.instagram.owner-check.v1"
UNGUARDED = "_ostrel_unguarded_"
PRIMITIVES = ("private_request", "public_request")

ACTIONS = (
    "login", "import_preview", "status", "verify", "followers", "following",
    "updates", "inbox_enable", "inbox_disable", "inbox", "thread", "likes",
    "comments", "context", "avatars", "profile_context", "interactions",
    "profile_thread", "scan_status", "inbox_activity", "relationship_export",
    "dm_archive", "send_dm", "profile_people", "profile_people_saved",
    "profile_people_export",
)

# ---------------------------------------------------------------------------
# Errors


class InstagramPaused(Exception):
    """Every Instagram request waits out the account-wide pause."""


class BudgetExhausted(Exception):
    """The hourly or daily request budget is used up for now."""


class ActionUnavailable(Exception):
    """This worker does not serve the action yet."""


class SendRefused(Exception):
    """A reviewed send refused before any send request; args[0] is the code."""


class SecondSendRequest(Exception):
    """The send step tried a second request, which is never sent."""


class OtherInstagramAccount(Exception):
    """The session signs in another Instagram account than the cache's own."""


# ---------------------------------------------------------------------------
# Cache database

SCHEMA = """
CREATE TABLE IF NOT EXISTS profiles (id TEXT PRIMARY KEY, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS observed_engagement (post TEXT, kind TEXT, item TEXT, person TEXT,
  PRIMARY KEY (post, kind, item));
CREATE TABLE IF NOT EXISTS relationship_state (person TEXT PRIMARY KEY, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS engagement_details (post TEXT, kind TEXT, item TEXT, person TEXT,
  data TEXT NOT NULL, observed REAL NOT NULL, PRIMARY KEY (post, kind, item));
CREATE TABLE IF NOT EXISTS updates (id TEXT PRIMARY KEY, account TEXT NOT NULL, kind TEXT NOT NULL,
  expires REAL, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS edges (kind TEXT, person TEXT, generation INTEGER, PRIMARY KEY (kind, person));
CREATE TABLE IF NOT EXISTS scans (kind TEXT PRIMARY KEY, cursor TEXT, generation INTEGER NOT NULL,
  complete INTEGER NOT NULL, fetched REAL);
CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS edge_observations (kind TEXT NOT NULL, person TEXT NOT NULL,
  generation INTEGER NOT NULL, prior INTEGER, PRIMARY KEY (kind, person, generation));
CREATE TABLE IF NOT EXISTS scan_history (kind TEXT NOT NULL, generation INTEGER NOT NULL,
  completed REAL NOT NULL, count INTEGER NOT NULL, PRIMARY KEY (kind, generation));
CREATE TABLE IF NOT EXISTS relationship_comparisons (kind TEXT NOT NULL, from_generation INTEGER NOT NULL,
  to_generation INTEGER NOT NULL, compared REAL NOT NULL, lost INTEGER NOT NULL, gained INTEGER,
  status TEXT NOT NULL, PRIMARY KEY (kind, to_generation));
CREATE TABLE IF NOT EXISTS relationship_changes (kind TEXT NOT NULL, person TEXT NOT NULL,
  from_generation INTEGER NOT NULL, to_generation INTEGER NOT NULL, detected REAL NOT NULL,
  PRIMARY KEY (kind, person, to_generation));
CREATE TABLE IF NOT EXISTS profile_people (person TEXT NOT NULL, kind TEXT NOT NULL, position INTEGER NOT NULL,
  member TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (person, kind, member));
"""


# Kept when the folder changes account: the request guard's pauses and budget
# follow this computer's use of Instagram, not one account.
GUARD_KEYS = ("ig-pause-until", "ig-pause-code", "ig-pause-level", "ig-requests", "ig-last-request")
ACCOUNT_TABLES = ("profiles", "observed_engagement", "relationship_state", "engagement_details", "updates",
                  "edges", "scans", "edge_observations", "scan_history", "relationship_comparisons",
                  "relationship_changes", "profile_people")


def rebind_account(db, account):
    # A new connection of another account: nothing read for the previous one
    # may be shown, compared or sent as this one's.
    with db:
        for table in ACCOUNT_TABLES:
            db.execute("DELETE FROM " + table)
        db.execute("DELETE FROM metadata WHERE key NOT IN ({})".format(", ".join("?" * len(GUARD_KEYS))),
                   GUARD_KEYS)
        put_profile(db, account)
        meta_set(db, "ownerId", str(account.pk))
        meta_set(db, "username", account.username)


def connect(root):
    os.makedirs(root, mode=0o700, exist_ok=True)
    os.chmod(root, 0o700)
    path = os.path.join(root, "cache.sqlite")
    db = sqlite3.connect(path, timeout=5)
    os.chmod(path, 0o600)
    db.executescript(SCHEMA)
    return db


def meta_get(db, key):
    row = db.execute("SELECT value FROM metadata WHERE key = ?", (key,)).fetchone()
    return row[0] if row else None


def meta_set(db, key, value):
    db.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)", (key, str(value)))


def meta_delete(db, key):
    db.execute("DELETE FROM metadata WHERE key = ?", (key,))


def meta_time(db, key):
    value = meta_get(db, key)
    if value is None:
        return None
    try:
        number = float(value)
    except ValueError:
        return None
    return number if math.isfinite(number) else None


def flag(value):
    return value if isinstance(value, bool) else None


def _count(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def profile(person):
    full_name = getattr(person, "full_name", None)
    username = str(getattr(person, "username", ""))
    avatar = getattr(person, "profile_pic_url", None)
    return {
        "id": str(getattr(person, "pk")),
        "username": username,
        "name": full_name if full_name else username,
        "avatar": str(avatar) if avatar else None,
        "followers": _count(getattr(person, "follower_count", None)),
        "following": _count(getattr(person, "following_count", None)),
        "private": flag(getattr(person, "is_private", None)),
        "verified": flag(getattr(person, "is_verified", None)),
        "checkedAt": time.time(),
    }


def put_profile(db, person):
    record = profile(person)
    row = db.execute("SELECT data FROM profiles WHERE id = ?", (record["id"],)).fetchone()
    stored = None
    if row:
        try:
            stored = json.loads(row[0])
        except ValueError:
            stored = None
    if not isinstance(stored, dict):
        stored = None
    record["addedAt"] = time.time() if stored is None else stored.get("addedAt")
    if stored is not None:
        for key in ("followers", "following", "private", "verified"):
            if record[key] is None:
                record[key] = stored.get(key)
    db.execute("INSERT OR REPLACE INTO profiles (id, data) VALUES (?, ?)", (record["id"], json.dumps(record)))
    return record


def _loads(text, default=None):
    try:
        return json.loads(text)
    except (TypeError, ValueError):
        return default


def relationship_changes(db, limit=CHANGES_LIMIT):
    comparisons = {}
    for kind, from_generation, to_generation, compared, lost, gained, status in db.execute(
            "SELECT kind, from_generation, to_generation, compared, lost, gained, status "
            "FROM relationship_comparisons ORDER BY to_generation"):
        completed = {}
        for generation in (from_generation, to_generation):
            row = db.execute("SELECT completed FROM scan_history WHERE kind = ? AND generation = ?",
                             (kind, generation)).fetchone()
            completed[generation] = row[0] if row else None
        comparisons[kind] = {
            "fromGeneration": from_generation, "toGeneration": to_generation, "comparedAt": compared,
            "lost": lost, "gained": gained, "gainedTracked": gained is not None, "status": status,
            "fromCompletedAt": completed[from_generation], "toCompletedAt": completed[to_generation],
        }
    newest = {kind: generation for kind, generation in db.execute(
        "SELECT kind, MAX(generation) FROM scan_history GROUP BY kind")}
    items = []
    for kind, person, from_generation, to_generation, detected in db.execute(
            "SELECT kind, person, from_generation, to_generation, detected FROM relationship_changes "
            "ORDER BY detected DESC, kind, person LIMIT ?", (limit,)):
        stored = db.execute("SELECT data FROM profiles WHERE id = ?", (person,)).fetchone()
        record = _loads(stored[0], {}) if stored else {}
        if not isinstance(record, dict):
            record = {}
        listing = "followers" if kind.startswith("follower_") else "following"
        edge = db.execute("SELECT generation FROM edges WHERE kind = ? AND person = ?",
                          (listing, person)).fetchone()
        items.append({
            "kind": kind, "person": person, "username": record.get("username"), "name": record.get("name"),
            "avatar": record.get("avatar"), "detectedAt": detected, "fromGeneration": from_generation,
            "toGeneration": to_generation,
            "currentlyListed": bool(edge and listing in newest and edge[0] is not None
                                    and edge[0] >= newest[listing]),
        })
    return {"comparisons": comparisons, "items": items, "limit": limit}


def snapshot(db):
    now = time.time()
    reads = {}
    for key, value in db.execute("SELECT key, value FROM metadata WHERE key LIKE 'read:%' ORDER BY key"):
        reads[key[len("read:"):]] = _loads(value)
    observed = dict(db.execute("SELECT person, COUNT(*) FROM observed_engagement GROUP BY person"))
    states = {person: _loads(data) for person, data in db.execute("SELECT person, data FROM relationship_state")}
    profiles = []
    for person, data in db.execute("SELECT id, data FROM profiles ORDER BY id LIMIT ?", (DISPLAY_LIMIT,)):
        stored = _loads(data, {})
        record = {key: stored[key] for key in SNAPSHOT_PROFILE_KEYS if key in stored} if isinstance(stored, dict) else {}
        record["observedInteractions"] = observed.get(person)
        record["relationship"] = states.get(person)
        profiles.append(record)
    scans = {}
    relationships = {"followers": [], "following": []}
    for kind, cursor, generation, complete, fetched in db.execute(
            "SELECT kind, cursor, generation, complete, fetched FROM scans"):
        count = db.execute("SELECT COUNT(*) FROM edges WHERE kind = ? AND generation = ?",
                           (kind, generation)).fetchone()[0]
        scans[kind] = {"count": count, "complete": bool(complete), "fetchedAt": fetched, "hasMore": bool(cursor)}
        if kind in relationships:
            relationships[kind] = [row[0] for row in db.execute(
                "SELECT person FROM edges WHERE kind = ? AND generation = ? ORDER BY person LIMIT ?",
                (kind, generation, DISPLAY_LIMIT))]
    updates = []
    for (data,) in db.execute("SELECT data FROM updates WHERE expires IS NULL OR expires > ?", (now,)):
        record = _loads(data)
        if isinstance(record, dict):
            updates.append(record)
    updates.sort(key=lambda item: str(item.get("publishedAt") or ""), reverse=True)
    return {
        "reads": reads,
        "owner": meta_get(db, "username"),
        "ownerId": meta_get(db, "ownerId"),
        "profiles": profiles,
        "relationships": relationships,
        "scans": scans,
        "updates": updates[:UPDATES_LIMIT],
        "relationshipChanges": relationship_changes(db),
        "displayLimit": DISPLAY_LIMIT,
    }


# ---------------------------------------------------------------------------
# Request guard


def _class_names(error):
    return " ".join(kind.__name__ for kind in type(error).__mro__).lower()


def is_throttle(error):
    names = _class_names(error)
    return any(word in names for word in BACKOFF_WORDS)


def is_held(error):
    return isinstance(error, (InstagramPaused, BudgetExhausted))


def _now(now):
    return time.time() if now is None else now


def instagram_pause(db, now=None):
    now = _now(now)
    until = meta_time(db, "ig-pause-until")
    if not until or until <= now:
        return None
    return until, meta_get(db, "ig-pause-code")


def record_throttle(db, error, now=None, escalate=False):
    now = _now(now)
    previous = meta_time(db, "ig-pause-until")
    if previous is not None and previous > now and not escalate:
        return previous
    try:
        level = int(meta_get(db, "ig-pause-level"))
    except (TypeError, ValueError):
        level = -1
    if previous is not None and (previous > now or now - previous < THROTTLE_MEMORY):
        level = min(level + 1, PAUSE_LEVEL_MAX)
    else:
        level = 0
    until = now + min(THROTTLE_PAUSE * 2 ** max(level, 0), THROTTLE_PAUSE_MAX)
    with db:
        meta_set(db, "ig-pause-until", repr(float(until)))
        meta_set(db, "ig-pause-code", type(error).__name__)
        meta_set(db, "ig-pause-level", level)
    return until


def _request_times(db, now):
    times = _loads(meta_get(db, "ig-requests"))
    if not isinstance(times, list):
        return []
    kept = [t for t in times
            if isinstance(t, (int, float)) and not isinstance(t, bool) and math.isfinite(t)
            and now - 86_400 < t <= now + REQUEST_FUTURE_SLACK]
    return sorted(kept)


def _caps(automatic):
    if automatic:
        return (REQUEST_BUDGET_HOUR - AUTOMATIC_RESERVE_HOUR, REQUEST_BUDGET_DAY - AUTOMATIC_RESERVE_DAY)
    return (REQUEST_BUDGET_HOUR, REQUEST_BUDGET_DAY)


def budget_retry(db, automatic=False, need=1, now=None):
    now = _now(now)
    times = _request_times(db, now)
    hour_cap, day_cap = _caps(automatic)
    wait = None
    for window, cap in ((3_600, hour_cap), (86_400, day_cap)):
        recent = [t for t in times if t > now - window]
        over = len(recent) + need - cap
        if over > 0:
            ends = recent[over - 1] + window if over <= len(recent) else now + window
            wait = ends if wait is None else max(wait, ends)
    return wait


def check_requests(db, automatic=False, need=1, now=None, override=False):
    if not override and instagram_pause(db, now) is not None:
        raise InstagramPaused()
    if budget_retry(db, automatic, need, now) is not None:
        raise BudgetExhausted()


def budget_usage(db, now=None):
    now = _now(now)
    times = _request_times(db, now)
    hour_cap, day_cap = _caps(True)
    return {
        "hour": len([t for t in times if t > now - 3_600]), "hourCap": REQUEST_BUDGET_HOUR,
        "day": len(times), "dayCap": REQUEST_BUDGET_DAY,
        "automaticHourCap": hour_cap, "automaticDayCap": day_cap,
    }


def _note_request(db, now):
    times = _request_times(db, now)[-REQUEST_TIMES_KEPT:] + [now]
    with db:
        meta_set(db, "ig-requests", json.dumps(times))
        meta_set(db, "ig-last-request", repr(float(now)))


def guard(db, client, automatic=False, pause=None, override=False):
    check_requests(db, automatic, override=override)
    sleep = pause or time.sleep
    run = {"first": True}

    def metered(primitive):
        def send(*args, **kwargs):
            check_requests(db, automatic, override=override)
            gap = random.uniform(*(REQUEST_GAP if run["first"] else RUN_REQUEST_GAP))
            last = meta_time(db, "ig-last-request")
            if last:
                wait = min(last + gap - time.time(), gap)
                if wait > 0:
                    sleep(wait)
            run["first"] = False
            _note_request(db, time.time())
            try:
                return primitive(*args, **kwargs)
            except Exception as error:
                if is_throttle(error):
                    record_throttle(db, error, escalate=override)
                raise
        return send

    for name in PRIMITIVES:
        original = getattr(client, UNGUARDED + name, None)
        if original is None:
            original = getattr(client, name, None)
            if not callable(original):
                continue
            setattr(client, UNGUARDED + name, original)
        if callable(original):
            setattr(client, name, metered(original))
    return client


def guarded_client(db, root, automatic=False, load=None, pause=None, override=False):
    check_requests(db, automatic, override=override)
    client = (load or load_client)()
    return guard(db, client, automatic, pause, override)


# ---------------------------------------------------------------------------
# Session


class _Session:
    settings = None
    original = None
    client = None


class _SendInput:
    value = None


_session = _Session()
_send_input = _SendInput()


def _sorted_text(value):
    return json.dumps(value, sort_keys=True)


def set_session_settings(settings):
    if isinstance(settings, dict) and isinstance(settings.get("authorization_data"), dict):
        _session.settings = settings
        _session.original = _sorted_text(settings)
    else:
        _session.settings = None
        _session.original = None
    _session.client = None


def read_session_input(stream=None):
    stream = stream or sys.stdin.buffer
    line = stream.readline(SESSION_LIMIT + SEND_LIMIT + 64)
    set_session_settings(None)
    _send_input.value = None
    if not line or len(line) > SESSION_LIMIT + SEND_LIMIT + 32 or not line.endswith(b"\n"):
        return
    try:
        value = json.loads(line)
    except ValueError:
        return
    if not isinstance(value, dict):
        return
    set_session_settings(value.get(SESSION_FIELD))
    if isinstance(value.get(SEND_FIELD), dict):
        _send_input.value = value[SEND_FIELD]


def refreshed_session_settings():
    client = _session.client
    if client is None or not callable(getattr(client, "get_settings", None)):
        return None
    try:
        settings = client.get_settings()
        if not isinstance(settings, dict) or not isinstance(settings.get("authorization_data"), dict):
            return None
        if _sorted_text(settings) == _session.original:
            return None
    except Exception:
        return None
    return settings


def with_refreshed_session(output):
    settings = refreshed_session_settings()
    if settings is None:
        return output
    try:
        value = json.loads(output)
    except ValueError:
        return output
    if not isinstance(value, dict) or "error" in value:
        return output
    value[SESSION_FIELD] = settings
    return dumps(value) + "\n"


def _client_class():
    import logging

    # The client and its libraries log request details; nothing of them
    # may leave the process.
    logging.disable(logging.CRITICAL)
    from instagrapi import Client
    return Client


def load_client():
    if _session.settings is None:
        raise ValueError("Private session required")
    client = _client_class()()
    client.set_settings(_session.settings)
    _session.client = client
    return client


def _session_fingerprint(settings):
    authorization = settings.get("authorization_data") if isinstance(settings, dict) else None
    if not isinstance(authorization, dict) or not authorization:
        return None
    import hashlib

    digest = hashlib.sha256(FINGERPRINT_LABEL + b"\0" + json.dumps(authorization, sort_keys=True).encode("utf-8"))
    return digest.hexdigest()[:32]


class _CachedOwner:
    def __init__(self, owner_id, username, record):
        self.pk = owner_id
        self.username = username
        self.full_name = record.get("name")
        self.profile_pic_url = record.get("avatar")
        self.follower_count = record.get("followers")
        self.following_count = record.get("following")
        self.is_private = record.get("private")
        self.is_verified = record.get("verified")


def verify_owner(db, client, refresh_profile=False, use_cached=True, new_connection=False):
    fingerprint = _session_fingerprint(_session.settings) if use_cached else None
    owner_id = meta_get(db, "ownerId")
    username = meta_get(db, "username")
    if fingerprint and not refresh_profile and owner_id and username:
        verified = meta_get(db, "owner-verified") or ""
        mark, _, at = verified.rpartition("@")
        try:
            checked = float(at)
        except ValueError:
            checked = None
        now = time.time()
        if mark == fingerprint and checked is not None and 0 <= now - checked < OWNER_CHECK_INTERVAL:
            row = db.execute("SELECT data FROM profiles WHERE id = ?", (owner_id,)).fetchone()
            record = _loads(row[0]) if row else None
            if isinstance(record, dict):
                return _CachedOwner(owner_id, username, record)
    account = client.account_info()
    if owner_id and owner_id != str(account.pk):
        if not new_connection:
            raise OtherInstagramAccount()
        rebind_account(db, account)
    person = account
    if refresh_profile:
        person = client.user_info(str(account.pk))
        if str(person.pk) != str(account.pk):
            raise ValueError("Unexpected Instagram profile")
    with db:
        put_profile(db, person)
        meta_set(db, "ownerId", str(account.pk))
        meta_set(db, "username", account.username)
        if use_cached and fingerprint:
            meta_set(db, "owner-verified", fingerprint + "@" + str(time.time()))
    return person


# ---------------------------------------------------------------------------
# Interactive sign-in (run in a terminal window, never by the desktop)


def _two_factor_class():
    from instagrapi.exceptions import TwoFactorRequired
    return TwoFactorRequired


def login_interactive(root, username, ask=None):
    if ask is None:
        import getpass

        ask = getpass.getpass
    if not USERNAME.fullmatch(username or ""):
        raise ValueError("Invalid username")
    handover = os.path.join(root, "session.json")
    if os.path.lexists(handover):
        raise ValueError("An Instagram session is already connected")
    db = connect(root)
    password = None
    try:
        client = _client_class()()
        password = ask("Instagram password for {}: ".format(username))
        try:
            client.login(username, password)
        except _two_factor_class():
            code = ask("Instagram two-factor code: ")
            try:
                client.login(username, password, verification_code=code)
            finally:
                code = None
        account = client.account_info()
        if str(account.username).lower() != username.lower():
            raise ValueError("Unexpected Instagram account")
        owner_id = meta_get(db, "ownerId")
        if owner_id and owner_id != str(account.pk):
            # Signing in here is the owner connecting this account anew.
            rebind_account(db, account)
        with db:
            put_profile(db, account)
            meta_set(db, "ownerId", str(account.pk))
            meta_set(db, "username", account.username)
        _publish_session(root, client.get_settings())
        print("Instagram is connected. Return to Ostrel and check the connection.")
    finally:
        password = None
        db.close()


def _publish_session(root, settings):
    import tempfile

    descriptor, temporary = tempfile.mkstemp(prefix=".instagram-sign-in-", dir=root)
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as out:
            json.dump(settings, out)
            out.flush()
            os.fsync(out.fileno())
        # A link fails when session.json appeared meanwhile: a connection
        # finished elsewhere is never overwritten.
        os.link(temporary, os.path.join(root, "session.json"))
    finally:
        os.unlink(temporary)


# ---------------------------------------------------------------------------
# Agent context: saved data only, never a request

CONTEXT_PEOPLE = 40
CONTEXT_UPDATES = 12
CONTEXT_EXAMINED = 100
CONTEXT_CAPTION = 1_000
CONTEXT_COVERAGE = ("Saved data only, not a live or complete Instagram snapshot. Hidden/unverified like totals are "
                    "unknown. Expired Stories are excluded. Inbox, credentials and media pixels are excluded.")


def _cut(value, limit):
    return value[:limit] if isinstance(value, str) else None


def _bounded(value, most):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return value if 0 <= value <= most else None


def _context_person(record):
    followers = record.get("followers")
    following = record.get("following")
    return {
        "id": _cut(record.get("id"), 80), "username": _cut(record.get("username"), 30),
        "name": _cut(record.get("name"), 300),
        "followers": followers if isinstance(followers, int) and _bounded(followers, 10 ** 12) is not None else None,
        "following": following if isinstance(following, int) and _bounded(following, 10 ** 12) is not None else None,
        "checkedAt": _bounded(record.get("checkedAt"), 32_503_680_000),
    }


def _visibility(hidden):
    return "hidden" if hidden is True else "visible" if hidden is False else "unverified"


def agent_context(db, handle):
    if handle and not USERNAME.fullmatch(handle):
        raise ValueError("Invalid context focus")
    now = time.time()
    owner_id = meta_get(db, "ownerId")
    row = db.execute("SELECT data FROM profiles WHERE id = ?", (owner_id,)).fetchone() if owner_id else None
    owner = _loads(row[0]) if row else None
    account = _context_person(owner) if isinstance(owner, dict) else {"id": owner_id,
                                                                      "username": meta_get(db, "username")}
    current = {kind: generation for kind, generation in db.execute("SELECT kind, generation FROM scans")}
    focus = handle.lower()
    records = []
    for person, data in db.execute("SELECT id, data FROM profiles ORDER BY id"):
        record = _loads(data)
        if isinstance(record, dict):
            records.append(record)
    records.sort(key=lambda record: 0 if focus and str(record.get("username", "")).lower() == focus else 1)
    people = []
    for record in records[:CONTEXT_PEOPLE]:
        person = _context_person(record)
        person["relationships"] = [kind for kind in ("followers", "following") if kind in current and db.execute(
            "SELECT 1 FROM edges WHERE kind = ? AND person = ? AND generation = ?",
            (kind, str(record.get("id")), current[kind])).fetchone()]
        people.append(person)
    scans = {}
    for kind, complete, fetched, returned in db.execute(
            "SELECT s.kind, s.complete, s.fetched, COUNT(e.person) FROM scans s LEFT JOIN edges e "
            "ON e.kind = s.kind AND e.generation = s.generation GROUP BY s.kind"):
        scans[kind] = {"returned": returned, "complete": bool(complete), "checkedAt": fetched}
    updates = []
    for (data,) in db.execute("SELECT data FROM updates WHERE expires IS NULL OR expires > ?", (now,)):
        record = _loads(data)
        if isinstance(record, dict) and (not focus or str(record.get("author", "")).lower() == focus):
            updates.append(record)
    updates.sort(key=lambda record: str(record.get("publishedAt") or ""), reverse=True)
    posts, stories = [], []
    for record in updates[:CONTEXT_EXAMINED]:
        caption = record.get("caption") if isinstance(record.get("caption"), str) else ""
        base = {"id": record.get("id"), "kind": record.get("kind"), "author": record.get("author"),
                "publishedAt": record.get("publishedAt"), "expiresAt": record.get("expiresAt"),
                "caption": caption[:CONTEXT_CAPTION]}
        if record.get("kind") == "story" and len(stories) < CONTEXT_UPDATES:
            stories.append(dict(base, hasVideo=bool(record.get("videoUrl"))))
        elif record.get("kind") == "post" and len(posts) < CONTEXT_UPDATES:
            hidden = record.get("likesHidden")
            posts.append(dict(base, expiresAt=None, likeCount=record.get("likes") if hidden is False else None,
                              likeCountVisibility=_visibility(hidden), commentCount=record.get("comments"),
                              checkedAt=record.get("engagementCheckedAt")))
    return {
        "schemaVersion": 1, "source": "local_instagram_cache", "status": "saved", "capturedAt": now,
        "focusedHandle": handle or None,
        "timestampUnits": {"capturedAt": "unix_seconds", "account.checkedAt": "unix_seconds",
                           "people.items.checkedAt": "unix_seconds", "posts.items.checkedAt": "unix_seconds",
                           "plans.items.scheduledAt": "unix_milliseconds"},
        "account": account,
        "people": {"items": people, "limit": CONTEXT_PEOPLE, "scans": scans},
        "posts": {"items": posts, "limit": CONTEXT_UPDATES},
        "stories": {"items": stories, "limit": CONTEXT_UPDATES},
        "coverage": CONTEXT_COVERAGE,
    }


# ---------------------------------------------------------------------------
# Saved avatars (read only: never a cache, a client or a request)

AVATAR_IDS = 100
AVATAR_LINK = 8_192
ACCOUNT_ID = re.compile(r"[0-9]{1,80}")


def cached_avatars(root, handle):
    ids = [part for part in handle.split(",")] if handle else []
    if len(ids) > AVATAR_IDS or not all(ACCOUNT_ID.fullmatch(part) for part in ids):
        raise ValueError("Invalid avatar identifiers")
    path = os.path.join(root, "cache.sqlite")
    if not ids or not os.path.isfile(path):
        return {}
    from urllib.parse import quote
    db = sqlite3.connect("file:{}?mode=ro".format(quote(path)), uri=True)
    try:
        avatars = {}
        for person in ids:
            row = db.execute("SELECT data FROM profiles WHERE id = ?", (person,)).fetchone()
            record = _loads(row[0]) if row else None
            link = record.get("avatar") if isinstance(record, dict) else None
            if isinstance(link, str) and len(link) <= AVATAR_LINK:
                avatars[person] = link
        return avatars
    finally:
        db.close()


# ---------------------------------------------------------------------------
# Reviewed direct-message send: at most one request for the message

SEND_KEYS = ("client_request_id", "expected_owner_pk", "recipient_pk", "text", "thread_id")
SEND_TEXT_BYTES = 8_000
SEND_GAP_CAP = 5
SEND_TRANSPORTS = ("requests", "curl", "utls")
THREAD_ID = re.compile(r"[0-9]{1,100}")
REQUEST_ID = re.compile(r"[0-9a-f-]{36}")
CODE = re.compile(r"[A-Za-z0-9_]+")


def send_request(value):
    if not isinstance(value, dict) or sorted(value) != sorted(SEND_KEYS):
        return None
    if not all(isinstance(value[key], str) for key in SEND_KEYS):
        return None
    text = value["text"]
    if (not THREAD_ID.fullmatch(value["thread_id"]) or not ACCOUNT_ID.fullmatch(value["recipient_pk"])
            or not ACCOUNT_ID.fullmatch(value["expected_owner_pk"])
            or value["recipient_pk"] == value["expected_owner_pk"]
            or not REQUEST_ID.fullmatch(value["client_request_id"])):
        return None
    if not text.strip() or "\0" in text or len(text.encode("utf-8", "surrogatepass")) > SEND_TEXT_BYTES:
        return None
    return value


def direct_thread_ok(answer, thread_id, owner, recipient):
    thread = answer.get("thread") if isinstance(answer, dict) else None
    if not isinstance(thread, dict) or str(thread.get("thread_id")) != thread_id:
        return False
    if thread.get("is_group") is not False or thread.get("shh_mode_enabled"):
        return False
    if any(thread.get(key) for key in ("pending", "is_pending", "is_spam", "is_creator_subscriber_thread")):
        return False
    if thread.get("thread_type", "private") != "private":
        return False
    if "viewer_id" in thread and str(thread["viewer_id"]) != owner:
        return False
    users = thread.get("users")
    return (isinstance(users, list) and len(users) == 1 and isinstance(users[0], dict)
            and str(users[0].get("pk")) == recipient)


def _no_transport_retries(client):
    transport = getattr(client, "transport", "requests")
    if transport not in SEND_TRANSPORTS:
        return False
    session = getattr(client, "private", None)
    if session is None:
        return True
    if transport == "requests":
        try:
            from requests.adapters import HTTPAdapter
        except ImportError:
            return False
        for prefix in ("https://", "http://"):
            session.mount(prefix, HTTPAdapter(max_retries=0))
    adapters = getattr(session, "adapters", None)
    if not adapters:
        return False
    for adapter in adapters.values():
        retries = getattr(adapter, "max_retries", None)
        if getattr(retries, "total", None) != 0:
            return False
    return True


def _refusal(code):
    code = str(code)[:80]
    return code if CODE.fullmatch(code) else "Refused"


def send_dm(db, root, value):
    request = send_request(value)
    if request is None:
        return {"state": "not_started", "code": "InvalidRequest"}
    step = {"begun": False, "sent": False}
    try:
        if not inbox_enabled(db):
            raise SendRefused("InboxDisabled")
        if meta_get(db, "ownerId") != request["expected_owner_pk"]:
            raise SendRefused("AccountMismatch")
        if dm_activity_pause(db) is not None:
            raise InstagramPaused()
        check_requests(db, automatic=False)

        def load():
            client = load_client()
            raw = getattr(client, "_send_private_request", None)
            if not callable(raw) or not callable(getattr(client, "direct_send", None)):
                raise SendRefused("UnsupportedClient")
            if not _no_transport_retries(client):
                raise SendRefused("UnsupportedTransport")

            def one_shot(endpoint, data=None, params=None, login=False, with_signature=True, headers=None,
                         extra_sig=None, domain=None):
                # Straight to the client's own sender, once: none of its
                # retries may repeat a send. That sender sends only the
                # headers it is given, so the session's authorisation, which
                # the client's own road adds, is added here.
                if step["begun"]:
                    if step["sent"]:
                        raise SecondSendRequest()
                    step["sent"] = True
                headers = dict(headers or {})
                authorization = getattr(client, "authorization", "")
                if authorization and "authorization" not in {str(name).lower() for name in headers}:
                    headers["Authorization"] = authorization
                raw(endpoint, data=data, params=params, login=login, with_signature=with_signature,
                    headers=headers, extra_sig=extra_sig, domain=domain)
                return getattr(client, "last_json", None)

            setattr(client, UNGUARDED + "private_request", one_shot)
            return client

        client = guarded_client(db, root, automatic=False, load=load,
                                pause=lambda seconds: time.sleep(min(seconds, SEND_GAP_CAP)))
        owner = verify_owner(db, client, refresh_profile=False, use_cached=True)
        if str(owner.pk) != request["expected_owner_pk"]:
            raise SendRefused("AccountMismatch")
        answer = client.private_request("direct_v2/threads/{}/".format(request["thread_id"]),
                                        params={"visual_message_return_type": "unseen", "direction": "older",
                                                "limit": "1"})
        if not direct_thread_ok(answer, request["thread_id"], request["expected_owner_pk"],
                                request["recipient_pk"]):
            raise SendRefused("ThreadRefused")
    except SendRefused as refusal:
        return {"state": "not_started", "code": _refusal(refusal.args[0] if refusal.args else "Refused")}
    except Exception as error:
        return {"state": "not_started", "code": _refusal(type(error).__name__)}
    step["begun"] = True
    try:
        sent = client.direct_send(request["text"], thread_ids=[int(request["thread_id"])])
    except Exception:
        return {"state": "unknown"}
    if not step["sent"]:
        return {"state": "unknown"}
    message_id = str(getattr(sent, "id", "") or "")
    return {"state": "submitted", "messageId": message_id if THREAD_ID.fullmatch(message_id) else None}


# ---------------------------------------------------------------------------
# Relationship scans: the owner's followers and following, a few pages at a
# time, as numbered generations. A partial pass never implies an unfollow.

RELATIONSHIP_KINDS = ("followers", "following")
CHANGE_KINDS = {"followers": ("follower_lost", "follower_gained"),
                "following": ("following_lost", "following_gained")}
TRICKLE_PAGES = 3
TRICKLE_STEP = 2 * 3600
RESCAN_INTERVAL = 7 * 86_400
FORCED_RESCAN_INTERVAL = 86_400
DELTA_INTERVAL = 86_400
FORCED_DELTA_INTERVAL = 3600
DELTA_PAGES = 2
PAGE_SIZE = 50
FAULT_WAIT = 1800
TRICKLE_KEPT = 4
DELTA_CURSOR_LIMIT = 2048
COUNT_LIMIT = 10 ** 12


def _kind(kind):
    if kind not in RELATIONSHIP_KINDS:
        raise ValueError("Invalid relationship kind")
    return kind


def _scan_row(db, kind):
    row = db.execute("SELECT cursor, generation, complete, fetched FROM scans WHERE kind = ?", (kind,)).fetchone()
    if row is None:
        return None
    return {"cursor": row[0] or "", "generation": row[1], "complete": bool(row[2]), "fetched": row[3]}


def _edge_generation(db, kind, person):
    row = db.execute("SELECT generation FROM edges WHERE kind = ? AND person = ?", (kind, person)).fetchone()
    return row[0] if row else None


def commit_page(db, kind, people, cursor, generation):
    _kind(kind)
    now = time.time()
    with db:
        for person in people:
            record = put_profile(db, person)
            prior = _edge_generation(db, kind, record["id"])
            db.execute("INSERT OR IGNORE INTO edge_observations (kind, person, generation, prior) VALUES (?, ?, ?, ?)",
                       (kind, record["id"], generation, prior))
            db.execute("INSERT OR REPLACE INTO edges (kind, person, generation) VALUES (?, ?, ?)",
                       (kind, record["id"], generation))
        db.execute("INSERT OR REPLACE INTO scans (kind, cursor, generation, complete, fetched) VALUES (?, ?, ?, ?, ?)",
                   (kind, cursor or None, generation, 0 if cursor else 1, now))
        if not cursor:
            record_relationship_changes(db, kind, generation, now)


def record_relationship_changes(db, kind, generation, now=None):
    now = _now(now)
    count = db.execute("SELECT COUNT(*) FROM edges WHERE kind = ? AND generation = ?", (kind, generation)).fetchone()[0]
    db.execute("INSERT OR IGNORE INTO scan_history (kind, generation, completed, count) VALUES (?, ?, ?, ?)",
               (kind, generation, now, count))
    baseline = generation - 1
    if baseline < 1 or db.execute("SELECT 1 FROM relationship_comparisons WHERE kind = ? AND to_generation = ?",
                                  (kind, generation)).fetchone():
        return
    lost = [row[0] for row in db.execute(
        "SELECT person FROM edges WHERE kind = ? AND generation = ? ORDER BY person", (kind, baseline))]
    observed = db.execute("SELECT COUNT(*) FROM edge_observations WHERE kind = ? AND generation = ?",
                          (kind, generation)).fetchone()[0]
    gained = None
    if observed == count:
        gained = [row[0] for row in db.execute(
            "SELECT person FROM edge_observations WHERE kind = ? AND generation = ? "
            "AND (prior IS NULL OR prior < ?) ORDER BY person", (kind, generation, baseline))]
    row = db.execute("SELECT count FROM scan_history WHERE kind = ? AND generation = ?", (kind, baseline)).fetchone()
    if row is not None:
        previous = row[0]
    else:
        kept = db.execute("SELECT COUNT(*) FROM edge_observations WHERE kind = ? AND generation = ? AND prior = ?",
                          (kind, generation, baseline)).fetchone()[0]
        previous = len(lost) + kept
    suspect = previous > 0 and (count == 0 or (previous >= 10 and 2 * len(lost) > previous))
    before = db.execute("SELECT status FROM relationship_comparisons WHERE kind = ? AND to_generation = ?",
                        (kind, baseline)).fetchone()
    status = "suspect" if suspect else ("rebaselined" if before and before[0] == "suspect" else "ok")
    db.execute("INSERT INTO relationship_comparisons (kind, from_generation, to_generation, compared, lost, gained, "
               "status) VALUES (?, ?, ?, ?, ?, ?, ?)",
               (kind, baseline, generation, now, len(lost), None if gained is None else len(gained), status))
    if status != "ok":
        return
    lost_kind, gained_kind = CHANGE_KINDS[kind]
    for change, people in ((lost_kind, lost), (gained_kind, gained or [])):
        for person in people:
            db.execute("INSERT OR IGNORE INTO relationship_changes (kind, person, from_generation, to_generation, "
                       "detected) VALUES (?, ?, ?, ?, ?)", (change, person, baseline, generation, now))


# ---------------------------------------------------------------------------
# Exports for the cloud relationship sync: bounded pages of what complete
# passes saved, from the cache alone.

EXPORT_PAGE = 500
EXPORT_LIMIT = 20000
EXPORT_COMPARISONS = 20
COUNT_LIMIT = 10 ** 12
PROFILE_PEOPLE_MAX = 2000
PROFILE_PEOPLE_KINDS = ("followers", "following")


def _export_count(value):
    return value if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= COUNT_LIMIT else None


def _profile_record(db, person):
    row = db.execute("SELECT data FROM profiles WHERE id = ?", (person,)).fetchone()
    record = _loads(row[0]) if row else None
    return record if isinstance(record, dict) else {}


def export_person(person, record):
    username = record.get("username")
    name = record.get("name")
    return {
        "accountId": person,
        "username": username if isinstance(username, str) and USERNAME.fullmatch(username) else None,
        "fullName": name[:300] if isinstance(name, str) else "",
        "isPrivate": flag(record.get("private")),
        "isVerified": flag(record.get("verified")),
        "followerCount": _export_count(record.get("followers")),
        "followingCount": _export_count(record.get("following")),
    }


def _complete_generations(db, kind):
    return db.execute("SELECT generation, completed FROM scan_history WHERE kind = ? ORDER BY generation DESC",
                      (kind,)).fetchall()


def _export_summary(db):
    lists = {}
    for kind in RELATIONSHIP_KINDS:
        history = _complete_generations(db, kind)
        if not history:
            continue
        (generation, completed), previous = history[0], history[1] if len(history) > 1 else (None, None)
        lists[kind] = {"generation": generation, "completedAt": completed,
                       "previousGeneration": previous[0], "previousCompletedAt": previous[1]}
    comparisons = [
        {"kind": kind, "fromGeneration": from_generation, "toGeneration": to_generation, "comparedAt": compared}
        for kind, from_generation, to_generation, compared in db.execute(
            "SELECT kind, from_generation, to_generation, compared FROM relationship_comparisons "
            "WHERE status = 'ok' ORDER BY to_generation DESC, kind LIMIT ?", (EXPORT_COMPARISONS,))]
    return {"ownerId": meta_get(db, "ownerId"), "owner": meta_get(db, "username"), "lists": lists,
            "comparisons": comparisons}


def _generation_members(db, kind, generation):
    """The people of a complete generation, while they can still be told:
    the current pass's generation, or the one before a pass that started
    since (those seen again carry it as their prior)."""
    scan = _scan_row(db, kind)
    if scan is None or generation < 1:
        return None
    # Any complete generation whose first sightings add up to its count.
    history = db.execute("SELECT count FROM scan_history WHERE kind = ? AND generation = ?",
                         (kind, generation)).fetchone()
    if history is not None:
        seen = [row[0] for row in db.execute(
            "SELECT person FROM edge_observations WHERE kind = ? AND generation = ? ORDER BY person",
            (kind, generation))]
        if len(seen) == history[0]:
            return sorted(seen)
    if scan["generation"] == generation and scan["complete"]:
        rows = db.execute("SELECT person FROM edges WHERE kind = ? AND generation = ?", (kind, generation))
    elif scan["generation"] == generation + 1:
        rows = db.execute("SELECT person FROM edges WHERE kind = ? AND generation = ? UNION "
                          "SELECT person FROM edge_observations WHERE kind = ? AND generation = ? AND prior = ?",
                          (kind, generation, kind, generation + 1, generation))
    else:
        return None
    return sorted(row[0] for row in rows)


def _export_numbers(cursor, count):
    parts = cursor.split(":")
    if len(parts) != count or not all(part.isdigit() for part in parts[-2:]):
        raise ValueError("Invalid export cursor")
    return parts


def _export_people(db, kind, cursor):
    generation, offset = (int(part) for part in _export_numbers(cursor, 2))
    members = _generation_members(db, kind, generation)
    if members is None:
        return {"available": False}
    people = []
    for person in members:
        exported = export_person(person, _profile_record(db, person))
        if exported["username"] is not None:
            people.append(exported)
            if len(people) == EXPORT_LIMIT:
                break
    history = db.execute("SELECT completed FROM scan_history WHERE kind = ? AND generation = ?",
                         (kind, generation)).fetchone()
    latest = _complete_generations(db, kind)
    completed = history[0] if history else (latest[0][1] if latest else None)
    return {"available": True, "kind": kind, "generation": generation, "total": len(people), "offset": offset,
            "completedAt": completed, "people": people[offset:offset + EXPORT_PAGE]}


def _export_changes(db, cursor):
    parts = _export_numbers(cursor, 3)
    kind, to_generation, offset = _kind(parts[0]), int(parts[1]), int(parts[2])
    rows = db.execute("SELECT kind, person, from_generation, to_generation, detected FROM relationship_changes "
                      "WHERE kind IN (?, ?) AND to_generation = ? ORDER BY kind, person",
                      (*CHANGE_KINDS[kind], to_generation)).fetchall()
    changes = []
    for change, person, from_generation, to, detected in rows[offset:offset + EXPORT_PAGE]:
        exported = export_person(person, _profile_record(db, person))
        changes.append({"change": change, "fromGeneration": from_generation, "toGeneration": to,
                        "detectedAt": detected, "accountId": person, "username": exported["username"],
                        "fullName": exported["fullName"]})
    return {"kind": kind, "toGeneration": to_generation, "total": len(rows), "offset": offset, "changes": changes}


def relationship_export(db, part="", cursor=""):
    if part == "":
        return _export_summary(db)
    if part in RELATIONSHIP_KINDS:
        return _export_people(db, part, cursor)
    if part == "changes":
        return _export_changes(db, cursor)
    raise ValueError("Invalid export")


def relationship_retry(db, kind, now=None):
    now = _now(now)
    candidates = []
    until = meta_time(db, "people-retry:" + kind)
    if until is not None and until > now:
        candidates.append((until, meta_get(db, "people-retry-code:" + kind)))
    pause = instagram_pause(db, now)
    if pause is not None:
        candidates.append(pause)
    return max(candidates, key=lambda item: item[0]) if candidates else None


def record_relationship_failure(db, kind, error, override=False):
    if is_held(error):
        return
    if is_throttle(error):
        record_throttle(db, error, escalate=override)
        return
    now = time.time()
    current = relationship_retry(db, kind, now)
    until = now + FAULT_WAIT
    if current is not None and current[0] >= until:
        return
    with db:
        meta_set(db, "people-retry:" + kind, repr(float(until)))
        meta_set(db, "people-retry-code:" + kind, type(error).__name__)


def clear_relationship_failures(db, override=False):
    now = time.time()
    with db:
        for kind in RELATIONSHIP_KINDS:
            meta_delete(db, "people-retry:" + kind)
            meta_delete(db, "people-retry-code:" + kind)
        if override and instagram_pause(db, now) is not None:
            meta_set(db, "ig-pause-until", repr(float(now)))


def _trickle_times(db, kind):
    times = _loads(meta_get(db, "trickle:" + kind))
    if not isinstance(times, list):
        return []
    return [t for t in times if isinstance(t, (int, float)) and not isinstance(t, bool) and math.isfinite(t)]


def trickle_next(db, kind, now=None):
    now = _now(now)
    recent = sorted(t for t in _trickle_times(db, kind) if now - TRICKLE_STEP < t <= now + REQUEST_FUTURE_SLACK)
    if len(recent) < TRICKLE_PAGES:
        return None
    return recent[-TRICKLE_PAGES] + TRICKLE_STEP


def record_trickle_attempt(db, kind, now=None):
    now = _now(now)
    times = _trickle_times(db, kind)[-(TRICKLE_KEPT - 1):] + [now]
    with db:
        meta_set(db, "trickle:" + kind, json.dumps(times))


def _delta_state(db, kind):
    value = _loads(meta_get(db, "delta-cursor:" + kind))
    if not isinstance(value, dict):
        return None
    cursor, pages = value.get("cursor"), value.get("pages")
    if (not isinstance(cursor, str) or not 1 <= len(cursor) <= DELTA_CURSOR_LIMIT
            or not isinstance(pages, int) or isinstance(pages, bool)):
        return None
    return {"cursor": cursor, "pages": pages}


def relationship_plan(db, kind, automatic, now=None, override=False):
    now = _now(now)
    row = _scan_row(db, kind)
    hold = None
    if row is None:
        mode, at = "rescan", now
    elif not row["complete"]:
        mode, at = "continue", now
    else:
        completed = row["fetched"] or 0
        rescan_at = completed + (RESCAN_INTERVAL if automatic else FORCED_RESCAN_INTERVAL)
        if _delta_state(db, kind) is not None:
            delta_at = now
        else:
            last = meta_time(db, "delta:" + kind)
            delta_at = (completed if last is None else last) + (DELTA_INTERVAL if automatic else FORCED_DELTA_INTERVAL)
        if rescan_at <= now:
            mode, at = "rescan", now
        elif delta_at <= rescan_at:
            mode, at = "delta", delta_at
        else:
            mode, at = "rescan", rescan_at
        if at > now:
            hold = "fresh"
    holders = []
    if not override:
        retry = relationship_retry(db, kind, now)
        holders.append(("paused", retry[0] if retry else None))
    holders.append(("trickle", trickle_next(db, kind, now)))
    holders.append(("budget", budget_retry(db, automatic, 1, now)))
    for name, until in holders:
        if until is not None and until > at and until > now:
            at, hold = until, name
    return {"mode": mode, "at": max(at, now) if hold else now, "hold": hold}


def relationship_skip(plan):
    if plan["hold"] is None:
        return None
    result = {"relationshipSkipped": True, "reason": plan["hold"], "nextPageAt": plan["at"]}
    if plan["hold"] in ("paused", "budget"):
        result["retryAt"] = plan["at"]
    return result


def _list_page(client, kind, owner_id, cursor):
    read = client.user_followers_v1_chunk if kind == "followers" else client.user_following_v1_chunk
    people, next_cursor = read(owner_id, max_amount=PAGE_SIZE, max_id=cursor)
    next_cursor = next_cursor or ""
    if next_cursor and next_cursor == cursor:
        raise ValueError("Cursor did not advance")
    return list(people or []), next_cursor


def read_delta(db, client, kind, owner_id, row):
    state = _delta_state(db, kind) or {"cursor": "", "pages": 0}
    people, next_cursor = _list_page(client, kind, owner_id, state["cursor"])
    current = row["generation"]
    now = time.time()
    lost_kind, gained_kind = CHANGE_KINDS[kind]
    added = 0
    with db:
        comparison = db.execute("SELECT gained FROM relationship_comparisons WHERE kind = ? AND to_generation = ? "
                                "AND status = 'ok'", (kind, current)).fetchone()
        for person in people:
            record = put_profile(db, person)
            old = _edge_generation(db, kind, record["id"])
            if old == current:
                continue
            added += 1
            db.execute("INSERT OR IGNORE INTO edge_observations (kind, person, generation, prior) VALUES (?, ?, ?, ?)",
                       (kind, record["id"], current, old))
            db.execute("INSERT OR REPLACE INTO edges (kind, person, generation) VALUES (?, ?, ?)",
                       (kind, record["id"], current))
            if comparison is not None and (old is None or old < current - 1):
                db.execute("INSERT OR IGNORE INTO relationship_changes (kind, person, from_generation, to_generation, "
                           "detected) VALUES (?, ?, ?, ?, ?)", (gained_kind, record["id"], current - 1, current, now))
                db.execute("UPDATE relationship_comparisons SET gained = gained + 1 WHERE kind = ? AND "
                           "to_generation = ? AND gained IS NOT NULL", (kind, current))
        db.execute("UPDATE scan_history SET count = count + ? WHERE kind = ? AND generation = ?",
                   (added, kind, current))
        if added and next_cursor and state["pages"] + 1 < DELTA_PAGES:
            meta_set(db, "delta-cursor:" + kind, json.dumps({"cursor": next_cursor, "pages": state["pages"] + 1}))
        else:
            meta_delete(db, "delta-cursor:" + kind)
            meta_set(db, "delta:" + kind, repr(float(now)))
    return {"relationshipPageLoaded": True, "mode": "delta", "added": added}


def read_relationships(db, client, kind, owner_id, automatic, override):
    plan = relationship_plan(db, kind, automatic, override=override)
    held = relationship_skip(plan)
    if held is not None:
        return held
    record_trickle_attempt(db, kind)
    try:
        row = _scan_row(db, kind)
        if plan["mode"] == "delta":
            result = read_delta(db, client, kind, owner_id, row)
        else:
            if plan["mode"] == "continue":
                cursor, generation = row["cursor"], row["generation"]
            else:
                with db:
                    meta_delete(db, "delta-cursor:" + kind)
                cursor, generation = "", (row["generation"] + 1 if row else 1)
            people, next_cursor = _list_page(client, kind, owner_id, cursor)
            commit_page(db, kind, people, next_cursor, generation)
            result = {"relationshipPageLoaded": True, "mode": plan["mode"]}
    except Exception as error:
        record_relationship_failure(db, kind, error, override)
        raise
    clear_relationship_failures(db, override)
    return result


def _held_fallback(db, kind, automatic, override, error):
    held = relationship_skip(relationship_plan(db, kind, automatic, override=override))
    if held is not None:
        return held
    return {"relationshipSkipped": True,
            "reason": "budget" if isinstance(error, BudgetExhausted) else "paused"}


def scan_relationship_page(db, root, kind, automatic=False, override=False, load=None):
    _kind(kind)
    held = relationship_skip(relationship_plan(db, kind, automatic, override=override))
    if held is not None:
        return held
    try:
        try:
            client = guarded_client(db, root, automatic=automatic, load=load, override=override)
            owner = verify_owner(db, client, refresh_profile=False, use_cached=True)
        except Exception as error:
            record_relationship_failure(db, kind, error, override)
            raise
        return read_relationships(db, client, kind, str(owner.pk), automatic, override)
    except (InstagramPaused, BudgetExhausted) as error:
        return _held_fallback(db, kind, automatic, override, error)


def _last_completed(db, kind, row):
    value = db.execute("SELECT MAX(completed) FROM scan_history WHERE kind = ? AND generation <= ?",
                       (kind, row["generation"])).fetchone()[0]
    if value is None and row["complete"]:
        return row["fetched"]
    return value


def scan_status(db, now=None):
    now = _now(now)
    owner = None
    owner_id = meta_get(db, "ownerId")
    if owner_id:
        stored = db.execute("SELECT data FROM profiles WHERE id = ?", (owner_id,)).fetchone()
        owner = _loads(stored[0]) if stored else None
    if not isinstance(owner, dict):
        owner = {}
    kinds = {}
    latest = None
    for kind in RELATIONSHIP_KINDS:
        row = _scan_row(db, kind)
        retry = relationship_retry(db, kind, now)
        plan = relationship_plan(db, kind, True, now)
        expected = owner.get(kind)
        if not (isinstance(expected, int) and not isinstance(expected, bool) and 0 <= expected <= COUNT_LIMIT):
            expected = None
        kinds[kind] = {
            "started": row is not None,
            "complete": bool(row and row["complete"]),
            "generation": row["generation"] if row else 0,
            "count": db.execute("SELECT COUNT(*) FROM edges WHERE kind = ? AND generation = ?",
                                (kind, row["generation"])).fetchone()[0] if row else 0,
            "fetchedAt": row["fetched"] if row else None,
            "lastCompletedAt": _last_completed(db, kind, row) if row else None,
            "expected": expected,
            "retryAt": retry[0] if retry else None,
            "retryCode": retry[1] if retry else None,
            "nextPageAt": plan["at"],
            "nextMode": plan["mode"],
            "hold": plan["hold"],
            "deltaCheckedAt": meta_time(db, "delta:" + kind),
        }
        if retry is not None and (latest is None or (retry[0], str(retry[1])) > (latest[0], str(latest[1]))):
            latest = retry
    return {
        "kinds": kinds,
        "retryAt": latest[0] if latest else None,
        "retryCode": latest[1] if latest else None,
        "throttled": instagram_pause(db, now) is not None,
        "budget": budget_usage(db, now),
    }


# ---------------------------------------------------------------------------
# Direct-message activity: per one-to-one conversation of the last 30 days,
# who the other person is and when and by whom the newest message was sent.
# Never message text, previews, media or counts.

DM_ACTIVITY_PAGES = 3
DM_ACTIVITY_PAGE_THREADS = 20
DM_ACTIVITY_WINDOW = 30 * 86_400
DM_ACTIVITY_INTERVAL = 6 * 3600
DM_ACTIVITY_FORCE_COOLDOWN = 600
DM_ACTIVITY_SYSTEM_ITEMS = ("action_log", "placeholder", "expired_placeholder", "video_call_event")
DM_ACTIVITY_ROWS = 200
DM_ACTIVITY_FAULT_WAIT = 1800
DM_CURSOR_LIMIT = 2048
ITEM_FUTURE_SLACK = 300


def _metadata_time(db, key):
    return meta_time(db, key)


def dm_activity_pause(db, now=None):
    now = _now(now)
    candidates = []
    retry = _metadata_time(db, "dm-activity-retry")
    if retry is not None and retry > now:
        candidates.append(retry)
    pause = instagram_pause(db, now)
    if pause is not None:
        candidates.append(pause[0])
    lists = [relationship_retry(db, kind, now) for kind in RELATIONSHIP_KINDS]
    if all(entry is not None for entry in lists):
        candidates.append(min(entry[0] for entry in lists))
    return max(candidates) if candidates else None


def record_dm_activity_failure(db, error):
    if is_held(error):
        return
    now = time.time()
    until = record_throttle(db, error) if is_throttle(error) else now + DM_ACTIVITY_FAULT_WAIT
    current = _metadata_time(db, "dm-activity-retry")
    with db:
        if current is None or current < until:
            meta_set(db, "dm-activity-retry", repr(float(until)))
        meta_set(db, "dm-activity-retry-code", type(error).__name__)


def _seconds(value):
    if value is None or isinstance(value, bool):
        return None
    stamp = getattr(value, "timestamp", None)
    if callable(stamp):
        try:
            value = stamp()
        except (OverflowError, OSError, ValueError):
            return None
    if not isinstance(value, (int, float)) or not math.isfinite(value):
        return None
    return value


def _activity_row(thread, owner_id, now=None):
    now = _now(now)
    if getattr(thread, "is_group", True) is not False or getattr(thread, "shh_mode_enabled", False):
        return None
    users = [user for user in (getattr(thread, "users", None) or []) if str(getattr(user, "pk", "")) != owner_id]
    if len(users) != 1:
        return None
    other = users[0]
    other_pk, thread_id = str(getattr(other, "pk", "")), str(getattr(thread, "id", ""))
    username = getattr(other, "username", None)
    if (not ACCOUNT_ID.fullmatch(other_pk) or other_pk == owner_id or not THREAD_ID.fullmatch(thread_id)
            or not isinstance(username, str) or not USERNAME.fullmatch(username)):
        return None
    items = getattr(thread, "messages", None) or []
    if not items:
        return None
    item = items[0]
    if getattr(item, "is_shh_mode", False) or getattr(item, "item_type", None) in DM_ACTIVITY_SYSTEM_ITEMS:
        return None
    sender = str(getattr(item, "user_id", ""))
    if sender == owner_id:
        last_sender = "owner"
    elif sender == other_pk:
        last_sender = "other"
    else:
        return None
    at = _seconds(getattr(item, "timestamp", None))
    if at is None:
        return None
    at = int(at)
    if at <= 0 or at > now + ITEM_FUTURE_SLACK:
        return None
    return {"thread_id": thread_id, "other_pk": other_pk, "other_username": username,
            "last_activity_at": min(at, int(now)), "last_sender": last_sender}


def _activity_skip(reason, retry_at=None, with_retry=True):
    result = {"activitySkipped": True, "reason": reason}
    if with_retry:
        result["retryAt"] = retry_at
    return result


def inbox_activity(db, root, automatic=True, forced=False, load=None, pause=None):
    now = time.time()
    if not inbox_enabled(db):
        return _activity_skip("inbox_disabled", with_retry=False)
    paused_until = dm_activity_pause(db, now)
    if paused_until is not None:
        return _activity_skip("paused", paused_until)
    checked = _metadata_time(db, "dm-activity-checked")
    if checked is not None:
        age = now - checked
        if forced and 0 <= age <= DM_ACTIVITY_FORCE_COOLDOWN:
            return _activity_skip("cooldown", checked + DM_ACTIVITY_FORCE_COOLDOWN)
        if automatic and not forced and 0 <= age <= DM_ACTIVITY_INTERVAL:
            return _activity_skip("fresh", checked + DM_ACTIVITY_INTERVAL)
    metered = automatic and not forced
    sleep = pause or time.sleep
    try:
        client = guarded_client(db, root, automatic=metered, load=load)
        owner_id = str(verify_owner(db, client, refresh_profile=False, use_cached=True).pk)
        rows, seen, ambiguous = [], set(), set()
        partial = False
        cursor = None
        for page in range(DM_ACTIVITY_PAGES):
            if page:
                sleep(2 + (os.getpid() + page) % 3)
            if cursor is None:
                threads, next_cursor = client.direct_threads_chunk(thread_message_limit=1)
            else:
                threads, next_cursor = client.direct_threads_chunk(thread_message_limit=1, cursor=cursor)
            oldest = None
            for thread in list(threads or [])[:DM_ACTIVITY_PAGE_THREADS]:
                at = _seconds(getattr(thread, "last_activity_at", None))
                if at is not None:
                    oldest = at if oldest is None else min(oldest, at)
                row = _activity_row(thread, owner_id, now)
                if row is None or row["last_activity_at"] < now - DM_ACTIVITY_WINDOW:
                    continue
                if row["other_pk"] in seen:
                    ambiguous.add(row["other_pk"])
                    continue
                seen.add(row["other_pk"])
                rows.append(row)
            if (not isinstance(next_cursor, str) or not next_cursor or next_cursor == cursor
                    or len(next_cursor) > DM_CURSOR_LIMIT
                    or (oldest is not None and oldest < now - DM_ACTIVITY_WINDOW)):
                break
            if page == DM_ACTIVITY_PAGES - 1:
                partial = True
            cursor = next_cursor
    except (InstagramPaused, BudgetExhausted) as error:
        if isinstance(error, BudgetExhausted):
            return _activity_skip("budget", budget_retry(db, metered))
        return _activity_skip("paused", dm_activity_pause(db))
    except Exception as error:
        record_dm_activity_failure(db, error)
        raise
    with db:
        meta_delete(db, "dm-activity-retry")
        meta_delete(db, "dm-activity-retry-code")
        meta_set(db, "dm-activity-checked", repr(float(now)))
    rows.sort(key=lambda row: row["last_activity_at"], reverse=True)
    activity = {"checkedAt": int(now), "partial": partial or len(rows) > DM_ACTIVITY_ROWS,
                "threads": rows[:DM_ACTIVITY_ROWS]}
    if ambiguous:
        activity["ambiguous"] = sorted(ambiguous)[:DM_ACTIVITY_ROWS]
    return {"activity": activity}


# ---------------------------------------------------------------------------
# Direct-message reading: the first inbox page and the newest page of one
# conversation, every item projected into text plus at most one media
# descriptor. Nothing is marked seen, nothing is downloaded, and nothing of
# a message reaches the cache database.

DM_PAGE_LIMIT = 20
DM_TEXT_LIMIT = 2000
DM_CAPTION_LIMIT = 1000
DM_SUMMARY_LIMIT = 500
DM_TITLE_LIMIT = 300
DM_PARTICIPANTS = 30
DM_CANDIDATES = 50
DM_CAROUSEL = 10
DM_MEDIA_URL_LIMIT = 4096
DM_LINK_LIMIT = 2048
DM_DURATION_MAX = 3_600_000
MEDIA_HOST_SUFFIXES = (".cdninstagram.com", ".fbcdn.net")
INSTAGRAM_HOSTS = ("instagram.com", "www.instagram.com")
SHARE_CODE = re.compile(r"[A-Za-z0-9_-]{1,80}")
LINK_ADDRESS = re.compile(r"https?://[^\s/@:]")
DEFAULT_TITLE = "Instagram conversation"
XMA_KINDS = ("xma_media_share", "xma_clip", "generic_xma", "xma_link", "xma")


def _dm_field(value, key):
    if value is None:
        return None
    if isinstance(value, dict):
        return value.get(key)
    return getattr(value, key, None)


def _dm_text(value, limit):
    return value[:limit] if isinstance(value, str) else ""


def _dm_media_url(value):
    if value is None:
        return None
    text = str(value)
    if not text or len(text) > DM_MEDIA_URL_LIMIT:
        return None
    from urllib.parse import urlsplit
    try:
        parts = urlsplit(text)
        if parts.scheme != "https" or parts.username is not None or parts.password is not None:
            return None
        netloc = parts.netloc.rsplit("@", 1)[-1]
        if ":" in netloc.rsplit("]", 1)[-1]:
            return None
        host = (parts.hostname or "").lower()
    except ValueError:
        return None
    return text if any(host.endswith(suffix) for suffix in MEDIA_HOST_SUFFIXES) else None


def _dm_instagram_link(value):
    if not isinstance(value, str) or len(value) > DM_LINK_LIMIT:
        return None
    from urllib.parse import urlsplit
    try:
        parts = urlsplit(value)
        if (parts.scheme != "https" or parts.username is not None or parts.password is not None
                or ":" in parts.netloc or (parts.hostname or "").lower() not in INSTAGRAM_HOSTS):
            return None
    except ValueError:
        return None
    segments = parts.path.split("/")[1:]
    if segments and segments[-1] == "":
        segments = segments[:-1]
    if len(segments) != 2 or segments[0] not in ("p", "reel", "reels", "tv") or not SHARE_CODE.fullmatch(segments[1]):
        return None
    kind = "reel" if segments[0] in ("reel", "reels") else "p"
    return "https://www.instagram.com/{}/{}/".format(kind, segments[1])


def _plain_int(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else 0


def _dm_best(candidates):
    if not isinstance(candidates, list):
        return None
    kept = [entry for entry in candidates if _dm_field(entry, "url")][:DM_CANDIDATES]
    best, area = None, -1
    for entry in kept:
        size = _plain_int(_dm_field(entry, "width")) * _plain_int(_dm_field(entry, "height"))
        if size > area:
            best, area = entry, size
    return None if best is None else _dm_media_url(_dm_field(best, "url"))


def _dm_image(media, depth=0):
    if media is None:
        return None
    address = _dm_media_url(_dm_field(media, "thumbnail_url"))
    if address:
        return address
    address = _dm_best(_dm_field(_dm_field(media, "image_versions2"), "candidates"))
    if address or depth:
        return address
    parts = _dm_field(media, "resources") or _dm_field(media, "carousel_media") or []
    if not isinstance(parts, list):
        return None
    for part in parts[:DM_CAROUSEL]:
        address = _dm_image(part, depth + 1)
        if address:
            return address
    return None


def _dm_visual(media):
    if media is None:
        return None
    video = _dm_media_url(_dm_field(media, "video_url")) or _dm_best(_dm_field(media, "video_versions"))
    if video or _dm_field(media, "media_type") == 2:
        return {"kind": "video", "posterUrl": _dm_image(media), "videoUrl": video}
    image = _dm_image(media)
    return {"kind": "photo", "imageUrl": image} if image else None


def _valid_username(value):
    return value if isinstance(value, str) and USERNAME.fullmatch(value) else None


def _dm_share(media, hint):
    if media is None:
        return None
    reel = hint == "reel" or _dm_field(media, "product_type") == "clips"
    code = _dm_field(media, "code")
    caption = _dm_field(media, "caption_text")
    if caption is None:
        caption = _dm_field(_dm_field(media, "caption"), "text")
    return {"kind": "share", "shareType": "reel" if reel else "post",
            "imageUrl": _dm_image(media),
            "author": _valid_username(_dm_field(_dm_field(media, "user"), "username")),
            "caption": _dm_text(caption, DM_CAPTION_LIMIT),
            "sourceUrl": ("https://www.instagram.com/{}/{}/".format("reel" if reel else "p", code)
                          if isinstance(code, str) and SHARE_CODE.fullmatch(code) else None)}


def _dm_xma(item):
    candidates = []
    share = _dm_field(item, "xma_share")
    if share is not None:
        candidates.append(share)
    for key in ("xma_clip", "xma_media_share", "generic_xma"):
        value = _dm_field(item, key)
        if isinstance(value, list) and value:
            candidates.append(value[0])
    if not candidates:
        return None
    first = candidates[0]
    target = _dm_field(first, "video_url") or _dm_field(first, "target_url")
    source = _dm_instagram_link(target)
    title = _dm_field(first, "title") or _dm_field(first, "title_text")
    return {"kind": "share", "shareType": "reel" if source and "/reel/" in source else "post",
            "imageUrl": _dm_media_url(_dm_field(first, "preview_url")),
            "author": _valid_username(_dm_field(first, "header_title_text")),
            "caption": _dm_text(title, DM_CAPTION_LIMIT), "sourceUrl": source}


def _dm_link(link):
    address = _dm_field(_dm_field(link, "link_context"), "link_url")
    context = _dm_field(link, "link_context") or {}
    if (not isinstance(address, str) or len(address) > DM_LINK_LIMIT or not LINK_ADDRESS.match(address)
            or any(ord(c) < 33 for c in address)):
        return None
    return {"kind": "link", "url": address, "title": _dm_text(_dm_field(context, "link_title"), DM_TITLE_LIMIT),
            "summary": _dm_text(_dm_field(context, "link_summary"), DM_SUMMARY_LIMIT),
            "imageUrl": _dm_media_url(_dm_field(context, "link_image_url"))}


def _notice(label):
    return {"kind": "notice", "label": label}


def _dm_disappearing(item, thread_vanish):
    kind = _dm_field(item, "item_type") or ""
    visual = _dm_field(item, "visual_media")
    mode = _dm_field(visual, "view_mode")
    if not (thread_vanish or _dm_field(item, "is_shh_mode") or kind == "expired_placeholder"
            or (visual is not None and mode != "permanent") or (kind == "raven_media" and visual is None)):
        return None
    media = _dm_field(visual, "media")
    if _dm_field(media, "media_type") == 2:
        label = "Disappearing video"
    elif media is not None or kind == "raven_media":
        label = "Disappearing photo"
    else:
        label = "Disappearing message"
    return {"kind": "disappearing", "label": label}


def _dm_voice(item):
    holder = _dm_field(item, "voice_media")
    source = _dm_field(holder, "media") if holder is not None else _dm_field(item, "media")
    audio = _dm_field(source, "audio")
    duration = _dm_field(audio, "duration")
    return {"kind": "voice",
            "audioUrl": _dm_media_url(_dm_field(source, "audio_url")) or _dm_media_url(_dm_field(audio, "audio_src")),
            "durationMs": duration if isinstance(duration, int) and not isinstance(duration, bool)
            and 1 <= duration <= DM_DURATION_MAX else None}


def dm_item(item, thread_vanish=False):
    gone = _dm_disappearing(item, thread_vanish)
    if gone is not None:
        return {"text": "", "media": gone}
    kind = _dm_field(item, "item_type") or ""
    visual = _dm_field(item, "visual_media")
    text, media = "", None
    if kind == "text":
        text = _dm_text(_dm_field(item, "text"), DM_TEXT_LIMIT)
    elif visual is not None:
        media = _dm_visual(_dm_field(visual, "media"))
    elif kind == "media":
        media = _dm_visual(_dm_field(item, "media"))
    elif kind == "voice_media":
        media = _dm_voice(item)
    elif kind == "media_share" and _dm_field(item, "media_share") is not None:
        media = _dm_share(_dm_field(item, "media_share"), "post")
    elif kind == "clip" and _dm_field(item, "clip") is not None:
        clip = _dm_field(item, "clip")
        inner = clip.get("clip") if isinstance(clip, dict) and "clip" in clip else clip
        media = _dm_share(inner, "reel")
    elif kind == "felix_share" and isinstance(_dm_field(item, "felix_share"), dict):
        media = _dm_share(_dm_field(item, "felix_share").get("video"), "post")
    elif kind in XMA_KINDS:
        media = _dm_xma(item)
    elif kind == "link":
        link = _dm_field(item, "link")
        text = _dm_text(_dm_field(link, "text"), DM_TEXT_LIMIT)
        media = _dm_link(link)
    elif kind == "animated_media":
        images = _dm_field(_dm_field(_dm_field(item, "animated_media"), "images"), "fixed_height")
        address = _dm_media_url(_dm_field(images, "webp")) or _dm_media_url(_dm_field(images, "url"))
        media = {"kind": "gif", "imageUrl": address} if address else _notice("GIF or sticker")
    elif kind == "story_share":
        media = _notice("Shared a Story")
    elif kind == "reel_share":
        text = _dm_text(_dm_field(_dm_field(item, "reel_share"), "text"), DM_TEXT_LIMIT)
        media = _notice("Replied to a Story")
    elif kind == "like":
        media = _notice("Sent a like")
    if media is None and not text:
        media = _notice("Unsupported message")
    return {"text": text, "media": media}


def _published_at(value):
    import datetime
    if isinstance(value, datetime.datetime):
        moment = value if value.tzinfo else value.replace(tzinfo=datetime.timezone.utc)
    else:
        seconds = _seconds(value)
        if seconds is None:
            return None
        try:
            moment = datetime.datetime.fromtimestamp(seconds, tz=datetime.timezone.utc)
        except (OverflowError, OSError, ValueError):
            return None
    return moment.astimezone(datetime.timezone.utc).isoformat()


def thread_summary(thread, now=None):
    now = _now(now)
    users = list(getattr(thread, "users", None) or [])[:DM_PARTICIPANTS]
    participants = [profile(user) for user in users]
    at = _seconds(getattr(thread, "last_activity_at", None))
    last_at = int(at) if at is not None and 0 < int(at) <= now + ITEM_FUTURE_SLACK else None
    items = getattr(thread, "messages", None) or []
    from_them = None
    if items:
        sender = _dm_field(items[0], "user_id")
        if sender is not None and str(sender) != "":
            from_them = str(sender) in {record["id"] for record in participants}
    title = getattr(thread, "thread_title", None) or getattr(thread, "title", None)
    return {"id": str(getattr(thread, "id", "")),
            "title": title[:DM_TITLE_LIMIT] if isinstance(title, str) and title else DEFAULT_TITLE,
            "participants": participants, "lastAt": last_at, "lastFromThem": from_them,
            "disappearing": bool(getattr(thread, "shh_mode_enabled", False))}


def dm_message(item, thread_vanish):
    projected = dm_item(item, thread_vanish)
    media = projected["media"]
    sender = _dm_field(item, "user_id")
    return {"id": str(_dm_field(item, "id") or _dm_field(item, "item_id") or ""),
            "senderId": "" if sender is None else str(sender),
            "publishedAt": _published_at(_dm_field(item, "timestamp")),
            "text": projected["text"], "media": media,
            "unsupported": not projected["text"] and media is not None
            and media.get("kind") in ("notice", "disappearing")}


def read_inbox(db, client, thread_id=""):
    if not inbox_enabled(db):
        raise ValueError("Enable the Instagram inbox first")
    if not thread_id:
        threads, _ = client.direct_threads_chunk(thread_message_limit=1)
        return {"threads": [thread_summary(thread) for thread in list(threads or [])[:DM_PAGE_LIMIT]]}
    if not THREAD_ID.fullmatch(thread_id):
        raise ValueError("Invalid thread identifier")
    thread = client.direct_thread(int(thread_id), amount=DM_PAGE_LIMIT)
    summary = thread_summary(thread)
    vanish = summary["disappearing"]
    summary["messages"] = [dm_message(item, vanish)
                           for item in list(getattr(thread, "messages", None) or [])[:DM_PAGE_LIMIT]]
    return {"thread": summary}


# ---------------------------------------------------------------------------
# Posts, Stories, engagement, profile context and the profile conversation

UPDATES_PER_READ = 6
ENGAGEMENT_PAGE = 50
AUTO_INTERACTIONS_INTERVAL = 600
INTERACTION_FAULT_WAIT = 1_800
ENGAGEMENT_FRESH = 86_400
HISTORY_PAGE = 100
OWNER_POSTS_CONSIDERED = 300
HISTORY_OFFSET_MAX = 1_000_000
CURSOR_LIMIT = 2_048
COUNT_MAX = 10 ** 12
STORY_SECONDS = 86_400
INSTAGRAM_WEB = "https://www.instagram.com"
STOPPING_ERRORS = ("loginrequired", "clientloginrequired", "challengerequired", "challengeerror",
                   "pleasewaitfewminutes", "clientthrottlederror", "ratelimiterror", "feedbackrequired")
POST_ID = re.compile(r"post:([0-9]{1,80})")
DIGITS_80 = re.compile(r"[0-9]{1,80}")
DM_EXPIRING_KEYS = ("ephemeral", "disappear", "vanish", "view_once", "viewonce", "expir", "replay", "shh")


def _stops_read(error):
    if is_held(error) or is_throttle(error):
        return True
    names = _class_names(error).split()
    return any(name in STOPPING_ERRORS for name in names)


def _cursor_ok(value):
    return isinstance(value, str) and len(value) <= CURSOR_LIMIT and not any(
        ord(c) < 32 or ord(c) == 127 for c in value)


def _bounded_count(value):
    return value if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= COUNT_MAX else None


def _iso(seconds):
    import datetime
    return datetime.datetime.fromtimestamp(seconds, tz=datetime.timezone.utc).isoformat()


def saved_profile(db, handle):
    row = db.execute("SELECT data FROM profiles WHERE lower(json_extract(data, '$.username')) = lower(?) "
                     "ORDER BY id LIMIT 1", (handle,)).fetchone()
    record = _loads(row[0]) if row else None
    return record if isinstance(record, dict) else None


def _author(media, person):
    user = getattr(media, "user", None)
    account = getattr(user, "pk", None) if user is not None else None
    name = getattr(user, "username", None) if user is not None else None
    return (str(account) if account else str(person.pk)), (name if _valid_username(name) else person.username)


def _thumbnail(value):
    url = getattr(value, "thumbnail_url", None)
    return str(url) if url else None


def post_record(media, person):
    account, author = _author(media, person)
    hidden = flag(getattr(media, "like_and_view_counts_disabled", None))
    images = []
    parts = list(getattr(media, "resources", None) or [])[:10] or [media]
    for part in parts:
        url = _thumbnail(part)
        if url:
            images.append(url)
    caption = getattr(media, "caption_text", None)
    return {"id": "post:" + str(media.pk), "accountId": account, "kind": "post", "author": author,
            "publishedAt": _published_at(getattr(media, "taken_at", None)),
            "caption": caption if isinstance(caption, str) else "",
            "likes": None if hidden else _count(getattr(media, "like_count", None)), "likesHidden": hidden,
            "comments": _count(getattr(media, "comment_count", None)),
            "sourceUrl": "{}/p/{}/".format(INSTAGRAM_WEB, getattr(media, "code", "")), "images": images}


def story_record(story, person):
    account, author = _author(story, person)
    taken = _seconds(getattr(story, "taken_at", None)) or 0
    expires = taken + STORY_SECONDS
    url = _thumbnail(story)
    video = getattr(story, "video_url", None)
    return {"id": "story:" + str(story.pk), "accountId": account, "kind": "story", "author": author,
            "publishedAt": _iso(taken), "expiresAt": _iso(expires), "expires": expires,
            "sourceUrl": "{}/stories/{}/{}/".format(INSTAGRAM_WEB, author, story.pk),
            "images": [url] if url else [], "videoUrl": str(video) if video else None, "caption": ""}


def _read_half(read, errors, name):
    try:
        return list(read() or [])[:UPDATES_PER_READ]
    except Exception as error:
        if _stops_read(error):
            raise
        errors[name] = type(error).__name__
        return None


def read_updates(db, client, owner, handle=""):
    if handle and not USERNAME.fullmatch(handle):
        raise ValueError("Invalid Instagram username")
    own = not handle or handle.casefold() == str(owner.username).casefold()
    person = owner if own else client.user_info_by_username(handle)
    user_id = str(person.pk)
    errors = {}
    posts = _read_half(lambda: client.user_medias(user_id, UPDATES_PER_READ), errors, "posts")
    if posts == [] and (_count(getattr(person, "media_count", None)) or 0) > 0:
        # An empty private feed is never taken as proof: ask the web feed.
        def public():
            client.inject_sessionid_to_public()
            return client.user_medias_gql(user_id, UPDATES_PER_READ)
        posts = _read_half(public, errors, "posts")
        if posts == []:
            errors["posts"] = "NoItemsReturned"
    stories = _read_half(lambda: client.user_stories(user_id, UPDATES_PER_READ), errors, "stories")
    records = [post_record(media, person) for media in posts or []]
    records += [story_record(story, person) for story in stories or []]
    username = str(person.username)
    read = {"username": username, "checkedAt": time.time(),
            "postsReturned": None if posts is None else len(posts),
            "storiesReturned": None if stories is None else len(stories), "errors": errors}
    with db:
        put_profile(db, person)
        for record in records:
            db.execute("INSERT OR REPLACE INTO updates (id, account, kind, expires, data) VALUES (?, ?, ?, ?, ?)",
                       (record["id"], user_id, record["kind"], record.get("expires"), json.dumps(record)))
        meta_set(db, "read:" + username.casefold(), json.dumps(read))
    if not own:
        try:
            refresh_relationship(db, client, username)
        except Exception as error:
            if is_held(error) or is_throttle(error):
                raise
            errors["relationship"] = type(error).__name__
            with db:
                meta_set(db, "read:" + username.casefold(), json.dumps(read))
        read["profileContext"] = profile_context(db, username)
    return read


def refresh_relationship(db, client, handle):
    person = saved_profile(db, handle)
    if person is None:
        return None
    answer = client.private_request("friendships/show/{}/".format(person["id"]),
                                    params={"is_external_deeplink_profile_view": "false"})
    if not isinstance(answer, dict) or answer.get("status") != "ok":
        raise ValueError("Relationship unavailable")
    record = {"followsYou": flag(answer.get("followed_by")), "youFollow": flag(answer.get("following")),
              "checkedAt": time.time()}
    if record["followsYou"] is None and record["youFollow"] is None:
        raise ValueError("Relationship unavailable")
    with db:
        db.execute("INSERT OR REPLACE INTO relationship_state (person, data) VALUES (?, ?)",
                   (person["id"], json.dumps(record)))
    return record


def _engagement_person(user):
    if not isinstance(user, dict):
        raise ValueError("Invalid person")
    account = str(user.get("pk", user.get("pk_id", "")))
    username = user.get("username")
    if not DIGITS_80.fullmatch(account) or not _valid_username(username):
        raise ValueError("Invalid person")
    name = user.get("full_name")
    avatar = user.get("profile_pic_url")
    return {"id": account, "username": username, "name": (name if isinstance(name, str) and name else username)[:300],
            "avatar": avatar if isinstance(avatar, str) and avatar and len(avatar) <= 4_096 else None}


def _comment_item(comment):
    if not isinstance(comment, dict):
        raise ValueError("Invalid comment")
    comment_id = str(comment.get("pk", comment.get("id", "")))
    if not DIGITS_80.fullmatch(comment_id):
        raise ValueError("Invalid comment")
    created = comment.get("created_at_utc", comment.get("created_at"))
    if isinstance(created, bool) or not isinstance(created, (int, float)) or not 0 <= created <= 32_503_680_000:
        created = None
    text = comment.get("text")
    replies = comment.get("child_comment_count")
    return {"id": comment_id, "user": _engagement_person(comment.get("user")),
            "text": text[:4_000] if isinstance(text, str) else "", "createdAt": created,
            "replyCount": replies if isinstance(replies, int) and not isinstance(replies, bool) else None}


def _engagement_key(post_id, kind):
    return "engagement:{}:{}".format(post_id, kind)


def read_engagement(db, client, post_id, kind, cursor="", now=None):
    match = POST_ID.fullmatch(post_id or "")
    if kind not in ("likes", "comments") or not match:
        raise ValueError("Choose a saved post")
    if not _cursor_ok(cursor):
        raise ValueError("Invalid page cursor")
    row = db.execute("SELECT data FROM updates WHERE id = ? AND kind = 'post'", (post_id,)).fetchone()
    post = _loads(row[0]) if row else None
    if not isinstance(post, dict):
        raise ValueError("Read this post first")
    account = post.get("accountId")
    if not isinstance(account, str) or not DIGITS_80.fullmatch(account):
        raise ValueError("Invalid post account")
    media_id = "{}_{}".format(match.group(1), account)
    detail = client.media_info(media_id)
    hidden = flag(getattr(detail, "like_and_view_counts_disabled", None))
    likes = None if hidden else _bounded_count(getattr(detail, "like_count", None))
    comments = _bounded_count(getattr(detail, "comment_count", None))
    params = {"count": ENGAGEMENT_PAGE}
    if cursor:
        params["max_id" if kind == "likes" else "min_id"] = cursor
    page = client.private_request("media/{}/{}/".format(media_id, "likers" if kind == "likes" else "comments"),
                                  params=params)
    rows = page.get("users" if kind == "likes" else "comments") if isinstance(page, dict) else None
    if not isinstance(rows, list):
        raise ValueError("Invalid engagement page")
    project = _engagement_person if kind == "likes" else _comment_item
    items = [project(entry) for entry in rows[:ENGAGEMENT_PAGE]]
    following = page.get("next_max_id" if kind == "likes" else "next_min_id")
    if following is not None and not _cursor_ok(following):
        raise ValueError("Invalid engagement cursor")
    following = following if following and following != cursor else None
    if kind == "likes":
        more = page.get("has_more")
    else:
        more = page.get("has_more_comments", page.get("has_more_headload_comments"))
    partial = len(rows) > ENGAGEMENT_PAGE or following is not None or more is not False
    if len(rows) > ENGAGEMENT_PAGE:
        following = None
    now = _now(now)
    record = {"postId": post_id, "kind": kind, "items": items, "nextCursor": following, "partial": partial,
              "checkedAt": now, "likesHidden": hidden, "likes": likes, "comments": comments}
    owner_id = meta_get(db, "ownerId")
    with db:
        post.update({"likes": likes, "likesHidden": hidden, "comments": comments, "engagementCheckedAt": now})
        db.execute("UPDATE updates SET data = ? WHERE id = ?", (json.dumps(post), post_id))
        if owner_id and account == owner_id:
            for item in items:
                actor = item["id"] if kind == "likes" else item["user"]["id"]
                if actor == owner_id:
                    continue
                db.execute("INSERT OR IGNORE INTO observed_engagement (post, kind, item, person) VALUES (?, ?, ?, ?)",
                           (post_id, kind, item["id"], actor))
                details = {"text": item.get("text"), "createdAt": item.get("createdAt")}
                db.execute("INSERT OR REPLACE INTO engagement_details (post, kind, item, person, data, observed) "
                           "VALUES (?, ?, ?, ?, ?, ?)", (post_id, kind, item["id"], actor, json.dumps(details), now))
        meta_set(db, _engagement_key(post_id, kind),
                 json.dumps({"checkedAt": now, "nextCursor": following, "partial": partial}))
    return record


def profile_context(db, handle, offset=0):
    if not isinstance(handle, str) or not USERNAME.fullmatch(handle):
        raise ValueError("Choose an Instagram profile")
    if isinstance(offset, bool) or not isinstance(offset, int) or not 0 <= offset <= HISTORY_OFFSET_MAX:
        raise ValueError("Invalid history page")
    person = saved_profile(db, handle)
    if person is None:
        return {"username": handle, "relationship": None, "items": [], "total": 0, "nextOffset": None}
    row = db.execute("SELECT data FROM relationship_state WHERE person = ?", (person["id"],)).fetchone()
    relationship = _loads(row[0]) if row else None
    total = db.execute("SELECT COUNT(*) FROM observed_engagement WHERE person = ?", (person["id"],)).fetchone()[0]
    items = []
    for post, kind, item, details, observed, data in db.execute(
            "SELECT o.post, o.kind, o.item, d.data, d.observed, u.data FROM observed_engagement o "
            "LEFT JOIN engagement_details d ON d.post = o.post AND d.kind = o.kind AND d.item = o.item "
            "LEFT JOIN updates u ON u.id = o.post WHERE o.person = ? "
            "ORDER BY d.observed IS NULL, d.observed DESC, o.post, o.kind, o.item LIMIT ? OFFSET ?",
            (person["id"], HISTORY_PAGE, offset)):
        detail = _loads(details, {}) if details else {}
        record = _loads(data, {}) if data else {}
        detail = detail if isinstance(detail, dict) else {}
        record = record if isinstance(record, dict) else {}
        caption = record.get("caption")
        items.append({"id": ":".join((post, kind, item)), "kind": kind, "text": detail.get("text"),
                      # Caches written before "createdAt" kept the time as "at".
                      "at": detail.get("createdAt", detail.get("at")), "observedAt": observed, "sourceUrl": record.get("sourceUrl"),
                      "postCaption": caption[:200] if isinstance(caption, str) else None})
    following = offset + len(items)
    return {"username": person.get("username"), "person": person,
            "relationship": relationship if isinstance(relationship, dict) else None, "total": total,
            "items": items, "nextOffset": following if following < total else None}


def interaction_hold(db, automatic, now=None):
    now = _now(now)
    pause = instagram_pause(db, now)
    times = [meta_time(db, "interaction-retry"), pause[0] if pause else None, budget_retry(db, automatic, 2, now)]
    future = [t for t in times if t is not None and t > now]
    if future:
        return {"state": "paused", "posts": 0, "retryAt": max(future)}
    checked = meta_time(db, "interaction-checked")
    if automatic and checked is not None and 0 <= now - checked < AUTO_INTERACTIONS_INTERVAL:
        return {"state": "waiting", "posts": 0, "retryAt": checked + AUTO_INTERACTIONS_INTERVAL}
    return None


def refresh_interactions(db, client, owner, handle, now=None):
    now = _now(now)
    owner_id = str(owner.pk)
    posts = [row[0] for row in db.execute(
        "SELECT id FROM updates WHERE kind = 'post' AND account = ? "
        "ORDER BY json_extract(data, '$.publishedAt') DESC, id LIMIT ?", (owner_id, OWNER_POSTS_CONSIDERED))]
    try:
        if not posts:
            read_updates(db, client, owner, "")
            scan = {"state": "prepared", "posts": 0}
        else:
            candidates = []
            for post_id in posts:
                for kind in ("likes", "comments"):
                    state = _loads(meta_get(db, _engagement_key(post_id, kind)))
                    state = state if isinstance(state, dict) else None
                    checked = state.get("checkedAt") if state else None
                    checked = checked if isinstance(checked, (int, float)) and not isinstance(checked, bool) else 0
                    cursor = state.get("nextCursor") if state else None
                    cursor = cursor if isinstance(cursor, str) else ""
                    if state is None or cursor or checked <= now - ENGAGEMENT_FRESH:
                        candidates.append((checked, post_id, kind, cursor))
            if not candidates:
                scan = {"state": "up-to-date", "posts": len(posts)}
            else:
                _, post_id, kind, cursor = min(candidates)
                read_engagement(db, client, post_id, kind, cursor, now)
                scan = {"state": "loading", "posts": len(posts)}
    except Exception as error:
        if not is_held(error):
            if is_throttle(error):
                record_throttle(db, error)
            else:
                with db:
                    meta_set(db, "interaction-retry", repr(float(now + INTERACTION_FAULT_WAIT)))
        raise
    with db:
        meta_set(db, "interaction-checked", repr(float(now)))
    return {"profileContext": profile_context(db, handle), "interactionScan": scan}


def _archive_expiring(item):
    def signs(fields):
        if not isinstance(fields, dict):
            return False
        for name, value in fields.items():
            lowered = str(name).lower()
            if lowered.startswith("url_expir") or not any(key in lowered for key in DM_EXPIRING_KEYS):
                continue
            if value is not None and value is not False and value != 0 and value != "" and value != [] \
                    and value != {}:
                return True
        return False
    fields = item if isinstance(item, dict) else getattr(item, "__dict__", {})
    visual = _dm_field(item, "visual_media")
    return signs(fields) or signs(visual if isinstance(visual, dict) else getattr(visual, "__dict__", None))


def dm_expiring(item, thread_vanish, projection):
    media = projection.get("media") if isinstance(projection, dict) else None
    return bool(thread_vanish or _dm_field(item, "is_shh_mode") or _archive_expiring(item)
                or (isinstance(media, dict) and media.get("kind") == "disappearing"))


def _microsecond_time(value):
    if isinstance(value, str) and value.isdigit() and len(value) <= 19:
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
        return None
    try:
        return _iso(value / 1_000_000)
    except (OverflowError, OSError, ValueError):
        return None


def _participant_id(user):
    return str(user.get("pk", user.get("pk_id", ""))) if isinstance(user, dict) else ""


def profile_thread(db, client, owner, handle, cursor=""):
    if not isinstance(handle, str) or not USERNAME.fullmatch(handle):
        raise ValueError("Choose a profile")
    if not _cursor_ok(cursor):
        raise ValueError("Invalid message page")
    saved = saved_profile(db, handle)
    if saved is not None:
        person_id, username = saved["id"], saved.get("username") or handle
    else:
        found = client.user_info_by_username(handle)
        person_id, username = str(found.pk), str(found.username)
    owner_id = str(owner.pk)
    if person_id == owner_id:
        return {"thread": None, "nextCursor": None}
    found = client.direct_thread_by_participants([int(person_id)])
    thread_id = _dm_field(found, "thread_id") or _dm_field(found, "id")
    if isinstance(found, dict) and isinstance(found.get("thread"), dict):
        thread_id = found["thread"].get("thread_id")
    if not thread_id:
        return {"thread": None, "nextCursor": None}
    thread_id = str(thread_id)
    if not THREAD_ID.fullmatch(thread_id):
        raise ValueError("Invalid conversation")
    params = {"direction": "older", "limit": "20", "visual_message_return_type": "unseen"}
    if cursor:
        params["cursor"] = cursor
    answer = client.private_request("direct_v2/threads/{}/".format(thread_id), params=params)
    thread = answer.get("thread") if isinstance(answer, dict) else None
    if not isinstance(thread, dict) or thread.get("is_group") or str(thread.get("thread_id", "")) != thread_id:
        raise ValueError("Conversation changed")
    users = thread.get("users")
    if not isinstance(users, list):
        raise ValueError("Conversation participants unavailable")
    present = {_participant_id(user) for user in users}
    if person_id not in present or not present <= {person_id, owner_id}:
        raise ValueError("Conversation participants changed")
    items = thread.get("items")
    if not isinstance(items, list):
        raise ValueError("Messages unavailable")
    vanish = bool(thread.get("shh_mode_enabled"))
    messages = []
    for item in items[:DM_PAGE_LIMIT]:
        if not isinstance(item, dict) or str(item.get("user_id", "")) not in (owner_id, person_id):
            continue
        projected = dm_item(item, vanish)
        media = projected["media"]
        messages.append({
            "id": str(item.get("item_id") or item.get("id") or "")[:100], "senderId": str(item.get("user_id"))[:80],
            "text": projected["text"], "media": media, "publishedAt": _microsecond_time(item.get("timestamp")),
            "unsupported": not projected["text"] and (media is None or media.get("kind") in ("notice",
                                                                                              "disappearing")),
            "expiring": dm_expiring(item, vanish, projected)})
    following = thread.get("oldest_cursor")
    if not thread.get("has_older", True) or len(items) > DM_PAGE_LIMIT or not isinstance(following, str) \
            or following == cursor or not following or not _cursor_ok(following):
        following = None
    participants = [{"id": _participant_id(user), "username": str(user.get("username", ""))[:30]}
                    for user in users if isinstance(user, dict)]
    return {"thread": {"id": thread_id, "title": "@" + username, "ownerId": owner_id, "disappearing": vanish,
                       "participants": participants, "messages": messages},
            "nextCursor": following}


# ---------------------------------------------------------------------------
# Direct-message archive read

DM_ARCHIVE_REQUESTS = 16
DM_ARCHIVE_THREAD_PAGES = 5
DM_ARCHIVE_GAP_SHARE = 8
DM_ARCHIVE_MAX_GAPS = 4
DM_ARCHIVE_INTERVAL = 21_600
DM_ARCHIVE_CONTINUE = 7_200
DM_ARCHIVE_STATE_THREADS = 2_000
DM_ARCHIVE_STATE_BYTES = 60_000
DM_ARCHIVE_ROWS = 1_000
DM_ARCHIVE_MAX_US = 253_402_300_799_000_000
DM_ARCHIVE_EXPIRING_KEYS = DM_EXPIRING_KEYS
DM_ARCHIVE_STATE_ARGUMENT = 65_536
DM_ARCHIVE_PAGE = 20
DM_ARCHIVE_LIST_PAGES = 3
DM_ARCHIVE_TEXT = 8_000
DM_ARCHIVE_FUTURE_US = 300 * 1_000_000
DM_ARCHIVE_MAX_SECOND = 253_402_300_799
_ARCHIVE_ID = re.compile(r"[0-9]{1,100}")
_ARCHIVE_STAMP_TEXT = re.compile(r"[0-9]{1,19}")


def _archive_stamp(value):
    if isinstance(value, str) and _ARCHIVE_STAMP_TEXT.fullmatch(value):
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int):
        return None
    return value if 0 < value <= DM_ARCHIVE_MAX_US else None


def _archive_cursor(value):
    return value if isinstance(value, str) and 1 <= len(value) <= CURSOR_LIMIT and _cursor_ok(value) else None


def _archive_key(value):
    if not isinstance(value, list) or len(value) != 2:
        return None
    stamp, ident = value
    if isinstance(stamp, bool) or not isinstance(stamp, int) or _archive_stamp(stamp) is None:
        return None
    if not isinstance(ident, str) or (ident and not _ARCHIVE_ID.fullmatch(ident)):
        return None
    return (stamp, int(ident) if ident else -1)


def _archive_marker(key):
    return None if key is None else [key[0], "" if key[1] < 0 else str(key[1])]


def _archive_act(value):
    if not isinstance(value, list) or len(value) != 2:
        return None
    second, ident = value
    if isinstance(second, bool) or not isinstance(second, int) or second < 0:
        return None
    if not isinstance(ident, str) or (ident and not _ARCHIVE_ID.fullmatch(ident)):
        return None
    return [second, ident]


def _archive_entry(entry):
    """A saved thread entry, or None when it is to be forgotten."""
    hw = None
    if entry.get("hw") is not None:
        hw = _archive_key(entry["hw"])
        if hw is None:
            return None
    gaps_in = entry.get("gaps", [])
    if gaps_in is None:
        gaps_in = []
    if not isinstance(gaps_in, list) or len(gaps_in) > DM_ARCHIVE_MAX_GAPS:
        return None
    gaps = []
    for gap in gaps_in:
        if not isinstance(gap, dict):
            return None
        cursor = gap.get("cursor")
        if cursor is not None and _archive_cursor(cursor) is None:
            return None
        stop = gap.get("stop")
        if stop is not None:
            stop = _archive_key(stop)
            if stop is None:
                return None
        n = gap.get("n")
        if isinstance(n, bool) or not isinstance(n, int) or n < 0:
            return None
        top = _archive_key(gap.get("top")) if cursor is not None else None
        gaps.append({"cursor": cursor, "top": top, "stop": stop, "n": n})
    return {"hw": hw, "act": _archive_act(entry.get("act")), "gaps": gaps, "stale": entry.get("stale") is True}


def _archive_state(state):
    if not isinstance(state, dict):
        raise ValueError("Invalid archive state")
    version = state.get("v")
    if isinstance(version, bool) or version != 2:
        if len(state) > DM_ARCHIVE_STATE_THREADS:
            raise ValueError("Invalid archive state")
        threads = {}
        for thread_id, second in state.items():
            if (not isinstance(thread_id, str) or not _ARCHIVE_ID.fullmatch(thread_id) or isinstance(second, bool)
                    or not isinstance(second, int) or not 1 <= second <= DM_ARCHIVE_MAX_SECOND):
                continue
            threads[thread_id] = {"hw": (second * 1_000_000, -1), "act": [second, ""],
                                  "gaps": [{"cursor": None, "top": None, "stop": None, "n": 0}], "stale": False}
        return {"seq": 1, "list": None, "threads": threads}
    threads_in = state.get("threads")
    if not isinstance(threads_in, dict) or len(threads_in) > DM_ARCHIVE_STATE_THREADS:
        raise ValueError("Invalid archive state")
    seq = state.get("seq")
    if isinstance(seq, bool) or not isinstance(seq, int) or not 0 <= seq <= 2 ** 53 - 1:
        seq = 0
    threads = {}
    for thread_id, entry in threads_in.items():
        if not _ARCHIVE_ID.fullmatch(thread_id) or not isinstance(entry, dict):
            continue
        parsed = _archive_entry(entry)
        if parsed is None:
            continue
        threads[thread_id] = parsed
        for gap in parsed["gaps"]:
            seq = max(seq, gap["n"] + 1)
    return {"seq": seq, "list": _archive_cursor(state.get("list")), "threads": threads}


def _archive_state_json(parsed, since_us):
    order = []
    for thread_id, entry in parsed["threads"].items():
        unfinished = bool(entry["gaps"]) or entry["stale"]
        if not unfinished and (entry["hw"] is None or entry["hw"][0] < since_us):
            continue
        order.append((unfinished, entry["hw"][0] if entry["hw"] else 0, thread_id, entry))
    order.sort(key=lambda kept: (kept[0], kept[1]))
    while True:
        threads = {}
        for _, _, thread_id, entry in order:
            saved = {"hw": _archive_marker(entry["hw"])}
            if entry["act"] is not None:
                saved["act"] = entry["act"]
            if entry["gaps"]:
                saved["gaps"] = [{"cursor": gap["cursor"], "top": _archive_marker(gap["top"]),
                                  "stop": _archive_marker(gap["stop"]), "n": gap["n"]} for gap in entry["gaps"]]
            if entry["stale"]:
                saved["stale"] = True
            threads[thread_id] = saved
        state = {"v": 2, "seq": parsed["seq"], "list": parsed["list"], "threads": threads}
        if len(order) <= DM_ARCHIVE_STATE_THREADS and \
                len(json.dumps(state, separators=(",", ":"))) <= DM_ARCHIVE_STATE_BYTES:
            return state
        order = order[max(1, len(order) // 20):]


def _archive_expiring(item):
    return _archive_expiring_fields(item)


def _archive_fields(value):
    if isinstance(value, dict):
        return value
    return getattr(value, "__dict__", None) or {}


def _archive_expiring_fields(item):
    for fields in (_archive_fields(item), _archive_fields(_dm_field(item, "visual_media"))):
        for name, value in fields.items():
            lowered = str(name).lower()
            if lowered.startswith("url_expir") or not any(key in lowered for key in DM_ARCHIVE_EXPIRING_KEYS):
                continue
            if value is None or value is False or (isinstance(value, (int, float)) and value == 0) \
                    or value in ("", [], {}):
                continue
            return True
    return False


def _archive_item(item, owner, other, vanish):
    sender = str(_dm_field(item, "user_id") or "")
    if sender not in (owner, other):
        return None
    if _dm_field(item, "item_type") in DM_ACTIVITY_SYSTEM_ITEMS or _dm_field(item, "is_shh_mode") \
            or _archive_expiring(item):
        return None
    visual = _dm_field(item, "visual_media")
    if visual is not None and _dm_field(visual, "view_mode") != "permanent":
        return None
    projected = dm_item(item, vanish)
    media = projected["media"]
    if isinstance(media, dict) and media.get("kind") == "disappearing":
        return None
    ident = _dm_field(item, "item_id") or _dm_field(item, "id")
    ident = str(ident) if ident is not None else ""
    stamp = _archive_stamp(_dm_field(item, "timestamp"))
    if not _ARCHIVE_ID.fullmatch(ident) or stamp is None:
        return None
    kept = None
    if isinstance(media, dict) and media.get("kind") == "photo" and media.get("imageUrl"):
        kept = {"kind": "photo", "url": media["imageUrl"]}
    elif isinstance(media, dict) and media.get("kind") == "video" and media.get("videoUrl"):
        kept = {"kind": "video", "url": media["videoUrl"]}
    if kept is not None and _dm_field(item, "item_type") == "media" and visual is None:
        media_type = _dm_field(_dm_field(item, "media"), "media_type")
        if isinstance(media_type, bool) or media_type not in (1, 2):
            kept = None
    text = projected["text"]
    if not text and isinstance(media, dict) and media.get("kind") == "share" and media.get("sourceUrl"):
        text = media["sourceUrl"]
    if not text and kept is None:
        return None
    return {"id": ident, "kind": "upsert", "fromOwner": sender == owner, "at": stamp // 1_000_000,
            "itemTimestampUs": stamp, "revision": 0, "text": text[:DM_ARCHIVE_TEXT], "media": kept}


def _archive_emoji(value):
    if not isinstance(value, str) or not 1 <= len(value) <= 16 or len(value.encode("utf-8", "surrogatepass")) > 64:
        return False
    return bool(value.strip()) and not any(ord(c) < 32 or 127 <= ord(c) < 160 for c in value)


def _archive_reactions(item, owner, other):
    reactions = _dm_field(item, "reactions")
    emojis = _dm_field(reactions, "emojis") if reactions is not None else None
    latest = {}
    for entry in list(emojis if isinstance(emojis, list) else [])[:DM_ARCHIVE_PAGE]:
        sender = str(_dm_field(entry, "sender_id") or "")
        actor = "self" if sender == owner else (other if sender == other else None)
        at = _archive_stamp(_dm_field(entry, "timestamp"))
        emoji = _dm_field(entry, "emoji")
        if actor is None or at is None or not _archive_emoji(emoji):
            continue
        if actor not in latest or at > latest[actor][1]:
            latest[actor] = (emoji, at)
    return [(actor, latest[actor][0], latest[actor][1]) for actor in sorted(latest)]


class _ArchiveRun:
    def __init__(self, client, state, owner, since_us, started_us, sleep):
        self.client, self.state, self.owner = client, state, owner
        self.since_us, self.started_us, self.sleep = since_us, started_us, sleep
        self.left = DM_ARCHIVE_REQUESTS
        self.floor = 0
        self.held = False
        self.sent = 0
        self.rows = []
        self.emitted = set()
        self.reacted = set()
        self.thread_pages = {}
        self.peers = {}

    def can_request(self, thread=None, keep=0):
        if self.held or self.left <= self.floor or len(self.rows) > DM_ARCHIVE_ROWS - 3 * DM_ARCHIVE_PAGE:
            return False
        return thread is None or self.thread_pages.get(thread, 0) < DM_ARCHIVE_THREAD_PAGES - keep

    def request(self, send):
        """(True, answer), or (False, None) when the guard refused it."""
        self.left -= 1
        try:
            answer = send()
        except (InstagramPaused, BudgetExhausted):
            self.held = True
            return False, None
        self.sent += 1
        return True, answer

    def emit(self, row):
        if len(self.rows) < DM_ARCHIVE_ROWS:
            self.rows.append(row)

    def peer(self, thread_id, thread):
        listed = self.peers.get(thread_id)
        if "users" not in thread:
            return listed
        users = thread.get("users")
        if not isinstance(users, list) or len(users) != 1 or not isinstance(users[0], dict):
            return None
        user = users[0]
        ident = str(user.get("pk", user.get("pk_id", "")))
        if not DIGITS_80.fullmatch(ident) or ident == self.owner or (listed and listed["id"] != ident):
            return None
        username = listed["username"] if listed and listed["username"] else _valid_username(user.get("username"))
        return {"id": ident, "username": username, "act": listed["act"] if listed else None}

    def read_range(self, thread_id, cursor, stop, provenance, top=None, keep=0):
        from_saved = cursor is not None
        newest = oldest = None
        pages = 0
        used = {cursor}
        current = cursor
        while True:
            if not self.can_request(thread_id, keep):
                return "budget", current, newest, oldest, pages
            self.sleep(1 + (os.getpid() + pages) % 2)
            params = {"direction": "older", "limit": "20", "visual_message_return_type": "unseen"}
            if current:
                params["cursor"] = current
            try:
                sent, answer = self.request(lambda: self.client.private_request(
                    "direct_v2/threads/{}/".format(thread_id), params=params))
            except Exception as error:
                if pages == 0 and from_saved and not is_throttle(error):
                    return "invalid", current, newest, oldest, pages
                raise
            if not sent:
                return "budget", current, newest, oldest, pages
            self.thread_pages[thread_id] = self.thread_pages.get(thread_id, 0) + 1
            pages += 1
            thread = answer.get("thread") if isinstance(answer, dict) else None
            if not isinstance(thread, dict) or str(thread.get("thread_id", "")) != thread_id:
                if pages == 1 and from_saved:
                    return "invalid", current, newest, oldest, pages
                raise ValueError("Unexpected Instagram thread")
            peer = self.peer(thread_id, thread)
            if thread.get("is_group") or thread.get("shh_mode_enabled") or peer is None:
                return "closed", current, newest, oldest, pages
            items = thread.get("items")
            items = items if isinstance(items, list) else []
            if pages == 1 and from_saved and not items:
                return "invalid", current, newest, oldest, pages
            reached_end = False
            for item in items[:DM_ARCHIVE_PAGE]:
                if not isinstance(item, dict):
                    continue
                ident = str(item.get("item_id") or item.get("id") or "")
                stamp = _archive_stamp(item.get("timestamp"))
                if not _ARCHIVE_ID.fullmatch(ident) or stamp is None or stamp > self.started_us + DM_ARCHIVE_FUTURE_US:
                    continue
                key = (stamp, int(ident))
                older = (stop is not None and key <= stop) or stamp < self.since_us
                if older:
                    reached_end = True
                if stamp < self.since_us:
                    continue
                newest = key if newest is None or key > newest else newest
                oldest = key if oldest is None or key < oldest else oldest
                if top is not None and key >= top:
                    older = True
                row = _archive_item(item, self.owner, peer["id"], False)
                if row is None:
                    continue
                row.update({"threadId": thread_id, "peerId": peer["id"], "peerUsername": peer["username"],
                            "provenance": provenance})
                if not older and row["id"] not in self.emitted:
                    self.emitted.add(row["id"])
                    self.emit(row)
                for actor, emoji, at in _archive_reactions(item, self.owner, peer["id"]):
                    if (row["id"], actor) in self.reacted:
                        continue
                    self.reacted.add((row["id"], actor))
                    self.emit(dict(row, kind="reaction", revision=at // 1_000, text="", media=None,
                                   reaction={"actor": actor, "emoji": emoji}))
            following = _archive_cursor(thread.get("oldest_cursor")) if thread.get("has_older") is True else None
            if reached_end or following is None or following in used:
                return "done", following, newest, oldest, pages
            used.add(following)
            current = following

    def advance(self, entry, newest):
        if newest is not None and (entry["hw"] is None or newest > entry["hw"]):
            entry["hw"] = newest

    def _take_act(self, thread_id, entry):
        listed = self.peers.get(thread_id)
        if listed and listed.get("act") is not None:
            entry["act"] = listed["act"]

    def read_gaps(self, thread_id, keep=0):
        entry = self.state["threads"][thread_id]
        while entry["gaps"] and self.can_request(thread_id, keep):
            gap = entry["gaps"][0]
            status, resume, newest, oldest, pages = self.read_range(
                thread_id, gap["cursor"], gap["stop"], "history", gap["top"], keep)
            self.advance(entry, newest)
            if gap["cursor"] is None and pages:
                self._take_act(thread_id, entry)
            if status == "invalid":
                gap["cursor"], gap["top"] = None, None
            elif status == "closed":
                entry["gaps"], entry["stale"] = [], False
                return
            elif status == "done":
                entry["gaps"].pop(0)
            else:
                if pages:
                    gap["cursor"] = resume
                    gap["top"] = oldest if oldest is not None else gap["top"]
                return

    def read_forward(self, thread_id):
        entry = self.state["threads"][thread_id]
        if len(entry["gaps"]) >= DM_ARCHIVE_MAX_GAPS or not self.can_request(thread_id):
            return False
        old = entry["hw"]
        status, resume, newest, oldest, pages = self.read_range(thread_id, None, old,
                                                                "live" if old is not None else "history")
        if not pages:
            return False
        entry["stale"] = False
        self.advance(entry, newest)
        self._take_act(thread_id, entry)
        if status == "closed":
            entry["gaps"] = []
        elif status == "budget":
            entry["gaps"].append({"cursor": resume, "top": oldest, "stop": old, "n": self.state["seq"]})
            self.state["seq"] += 1
        return True


def _archive_listed(run, thread, since):
    """The thread's id and peer when the archive may read it, else None; and its activity second."""
    at = _seconds(getattr(thread, "last_activity_at", None))
    if at is None:
        return None, None
    if getattr(thread, "is_group", True) is not False or getattr(thread, "shh_mode_enabled", False):
        return None, at
    users = [user for user in (getattr(thread, "users", None) or []) if str(getattr(user, "pk", "")) != run.owner]
    thread_id = str(getattr(thread, "id", ""))
    if len(users) != 1 or not _ARCHIVE_ID.fullmatch(thread_id) or at < since:
        return None, at
    ident = str(getattr(users[0], "pk", ""))
    if not DIGITS_80.fullmatch(ident):
        return None, at
    messages = getattr(thread, "messages", None) or []
    newest = str(_dm_field(messages[0], "id") or _dm_field(messages[0], "item_id") or "") if messages else ""
    act = [int(at), newest if _ARCHIVE_ID.fullmatch(newest) else ""]
    return (thread_id, {"id": ident, "username": _valid_username(getattr(users[0], "username", None)), "act": act}), at


def _archive_list(run, state, since):
    """The listed threads in inbox order, each with whether it needs a read."""
    listed = []
    saved_discovery = state["list"]
    cursor, via_discovery, page = None, False, 0
    while page < DM_ARCHIVE_LIST_PAGES and run.can_request():
        if page:
            run.sleep(2 + (os.getpid() + page) % 3)
        try:
            sent, answer = run.request(lambda: run.client.direct_threads_chunk(thread_message_limit=1, cursor=cursor)
                                       if cursor else run.client.direct_threads_chunk(thread_message_limit=1))
        except Exception as error:
            if via_discovery and not is_throttle(error):
                state["list"] = None
                break
            raise
        if not sent:
            break
        threads, following = answer if isinstance(answer, tuple) else (answer, None)
        oldest = None
        needs_any = False
        for thread in list(threads or [])[:DM_ARCHIVE_PAGE]:
            found, at = _archive_listed(run, thread, since)
            if at is not None:
                oldest = at if oldest is None else min(oldest, at)
            if found is None or found[0] in run.peers:
                continue
            thread_id, peer = found
            run.peers[thread_id] = peer
            entry = state["threads"].get(thread_id)
            needs = entry is None or entry["stale"] or entry["act"] != peer["act"]
            needs_any = needs_any or needs
            listed.append((thread_id, needs))
        following = _archive_cursor(following)
        if following is None or following == cursor or (oldest is not None and oldest < since):
            if page == 0 or via_discovery:
                state["list"] = None
            break
        if via_discovery:
            state["list"] = following
        if page == 0 and saved_discovery:
            cursor, via_discovery = saved_discovery, True
        elif via_discovery or needs_any:
            if page == DM_ARCHIVE_LIST_PAGES - 1 and not via_discovery:
                state["list"] = following
            cursor = following
        else:
            break
        page += 1
    return listed


def _archive_skip(reason, retry_at=None):
    skip = {"archiveSkipped": True, "reason": reason}
    if reason != "inbox_disabled":
        skip["retryAt"] = retry_at
    return skip


def dm_archive(db, root, state, since=0, automatic=True, load=None, pause=None, now=None):
    now = _now(now)
    if not inbox_enabled(db):
        return _archive_skip("inbox_disabled")
    paused_until = dm_activity_pause(db, now)
    if paused_until is not None:
        return _archive_skip("paused", paused_until)
    checked = meta_time(db, "dm-archive-checked")
    window = DM_ARCHIVE_CONTINUE if meta_get(db, "dm-archive-more") == "1" else DM_ARCHIVE_INTERVAL
    if automatic and checked is not None and 0 <= now - checked <= window:
        return _archive_skip("fresh", checked + window)
    parsed = _archive_state(state)
    since = max(0, since)
    since_us = since * 1_000_000
    retry = budget_retry(db, automatic, DM_ARCHIVE_REQUESTS, now)
    if retry is not None:
        return _archive_skip("budget", retry)
    try:
        client = guarded_client(db, root, automatic=automatic, load=load, pause=pause)
        owner = str(verify_owner(db, client, refresh_profile=False, use_cached=True).pk)
    except (InstagramPaused, BudgetExhausted) as error:
        if isinstance(error, BudgetExhausted):
            return _archive_skip("budget", budget_retry(db, automatic))
        return _archive_skip("paused", dm_activity_pause(db))
    except Exception as error:
        record_dm_activity_failure(db, error)
        raise
    run = _ArchiveRun(client, parsed, owner, since_us, int(now * 1_000_000), pause or time.sleep)
    try:
        listed = _archive_list(run, parsed, since)
        if run.held and run.sent == 0:
            retry = budget_retry(db, automatic) or dm_activity_pause(db) or now + 3_600
            return _archive_skip("budget", retry)
        threads = parsed["threads"]
        forward = [thread_id for thread_id, entry in threads.items() if entry["stale"]]
        forward += [thread_id for thread_id, needs in listed if needs and thread_id not in forward]

        def gap_order():
            return sorted((thread_id for thread_id, entry in threads.items() if entry["gaps"]),
                          key=lambda thread_id: min(gap["n"] for gap in threads[thread_id]["gaps"]))

        if forward:
            run.floor = max(0, run.left - DM_ARCHIVE_GAP_SHARE)
        for thread_id in gap_order():
            run.read_gaps(thread_id, 1 if thread_id in forward else 0)
        run.floor = 0
        read = set()
        for thread_id in forward:
            threads.setdefault(thread_id, {"hw": None, "act": None, "gaps": [], "stale": False})
            if run.read_forward(thread_id):
                read.add(thread_id)
        for thread_id in gap_order():
            run.read_gaps(thread_id)
        for thread_id in forward:
            if thread_id not in read:
                threads[thread_id]["stale"] = True
    except Exception as error:
        record_dm_activity_failure(db, error)
        raise
    saved = _archive_state_json(parsed, since_us)
    partial = saved["list"] is not None or any(entry.get("gaps") or entry.get("stale")
                                               for entry in saved["threads"].values())
    with db:
        meta_set(db, "dm-archive-checked", repr(float(now)))
        if partial:
            meta_set(db, "dm-archive-more", "1")
        else:
            meta_delete(db, "dm-archive-more")
    return {"archive": {"checkedAt": int(now), "partial": partial, "ownerId": owner, "messages": run.rows,
                        "cursors": saved}}


def read_archive_state(text):
    if len(text) > DM_ARCHIVE_STATE_ARGUMENT:
        raise ValueError("Invalid archive state")
    return json.loads(text)


# ---------------------------------------------------------------------------
# Other profiles' followers and following

PROFILE_PEOPLE_KINDS = ("followers", "following")
PROFILE_PEOPLE_PAGE = 50
PROFILE_PEOPLE_MAX = 2000
PROFILE_PEOPLE_VIEW = 200
PROFILE_PEOPLE_EXPORT = 500
MEMBER_KEYS = ("id", "username", "name", "avatar", "private", "verified")


def _people_checks(kind, handle):
    if kind not in PROFILE_PEOPLE_KINDS:
        raise ValueError("Choose followers or following")
    if not isinstance(handle, str) or not USERNAME.fullmatch(handle):
        raise ValueError("Choose an Instagram profile")


def _people_offset(offset):
    if isinstance(offset, bool) or not isinstance(offset, int) or not 0 <= offset <= PROFILE_PEOPLE_MAX:
        raise ValueError("Invalid list page")
    return offset


def _people_key(account, kind):
    return "profile-people:{}:{}".format(account, kind)


def _people_state(db, account, kind):
    state = _loads(meta_get(db, _people_key(account, kind)))
    return state if isinstance(state, dict) else {}


def _people_stored(db, account, kind):
    return db.execute("SELECT COUNT(*) FROM profile_people WHERE person = ? AND kind = ?",
                      (account, kind)).fetchone()[0]


def _members(db, account, kind, offset, limit):
    return [_loads(data, {}) for (data,) in db.execute(
        "SELECT data FROM profile_people WHERE person = ? AND kind = ? ORDER BY position LIMIT ? OFFSET ?",
        (account, kind, limit, offset))]


def _people_page(db, person, handle, kind, offset):
    if person is None:
        return {"username": handle, "kind": kind, "people": [], "saved": 0, "nextCursor": None, "checkedAt": None,
                "complete": False, "nextOffset": None}
    state = _people_state(db, person["id"], kind)
    saved = _people_stored(db, person["id"], kind)
    people = _members(db, person["id"], kind, offset, PROFILE_PEOPLE_VIEW)
    following = offset + len(people)
    next_cursor = state.get("nextCursor") if isinstance(state.get("nextCursor"), str) else None
    return {"username": person.get("username"), "kind": kind, "people": people, "saved": saved,
            "count": person.get(kind), "nextCursor": next_cursor, "checkedAt": state.get("checkedAt"),
            "complete": "checkedAt" in state and next_cursor is None,
            "nextOffset": following if following < saved else None}


def read_profile_people(db, client, owner, handle, kind, cursor=""):
    _people_checks(kind, handle)
    if not _cursor_ok(cursor):
        raise ValueError("Invalid list page")
    person = saved_profile(db, handle)
    if person is None:
        found = client.user_info_by_username(handle)
        with db:
            person = put_profile(db, found)
    account = person["id"]
    state = _people_state(db, account, kind)
    if cursor and cursor != state.get("nextCursor"):
        raise ValueError("List page changed")
    if cursor and _people_stored(db, account, kind) >= PROFILE_PEOPLE_MAX:
        return _people_page(db, person, handle, kind, 0)
    people, next_cursor = _list_page(client, kind, account, cursor)
    if not _cursor_ok(next_cursor) or not next_cursor:
        next_cursor = None
    now = time.time()
    with db:
        if cursor:
            start = db.execute("SELECT COALESCE(MAX(position) + 1, 0) FROM profile_people WHERE person = ? AND kind = ?",
                               (account, kind)).fetchone()[0]
        else:
            db.execute("DELETE FROM profile_people WHERE person = ? AND kind = ?", (account, kind))
            start = 0
        for place, listed in enumerate(people[:PROFILE_PEOPLE_PAGE]):
            record = profile(listed)
            if not USERNAME.fullmatch(record["username"]) or not DIGITS_80.fullmatch(record["id"]):
                continue
            member = {key: record[key] for key in MEMBER_KEYS}
            db.execute("INSERT OR REPLACE INTO profile_people (person, kind, position, member, data) "
                       "VALUES (?, ?, ?, ?, ?)", (account, kind, start + place, record["id"], json.dumps(member)))
            row = db.execute("SELECT data FROM profiles WHERE id = ?", (record["id"],)).fetchone()
            known = _loads(row[0]) if row else None
            if isinstance(known, dict):
                for key in ("name", "avatar"):
                    if record[key]:
                        known[key] = record[key]
                db.execute("UPDATE profiles SET data = ? WHERE id = ?", (json.dumps(known), record["id"]))
        started = now if not cursor else state.get("startedAt")
        meta_set(db, _people_key(account, kind),
                 json.dumps({"nextCursor": next_cursor, "checkedAt": now, "startedAt": started}))
    return _people_page(db, saved_profile(db, handle), handle, kind, 0)


def saved_profile_people(db, handle, kind, offset=0):
    if kind not in PROFILE_PEOPLE_KINDS:
        raise ValueError("Choose followers or following")
    _people_offset(offset)
    if not isinstance(handle, str) or not USERNAME.fullmatch(handle):
        raise ValueError("Choose an Instagram profile")
    return _people_page(db, saved_profile(db, handle), handle, kind, offset)


def profile_people_export(db, handle, kind, offset=0):
    if kind not in PROFILE_PEOPLE_KINDS:
        raise ValueError("Choose followers or following")
    _people_offset(offset)
    if not isinstance(handle, str) or not USERNAME.fullmatch(handle):
        raise ValueError("Choose an Instagram profile")
    person = saved_profile(db, handle)
    state = _people_state(db, person["id"], kind) if person else {}
    if person is None or "checkedAt" not in state:
        return {"available": False}
    total = min(_people_stored(db, person["id"], kind), PROFILE_PEOPLE_MAX)
    members = _members(db, person["id"], kind, offset, max(0, min(PROFILE_PEOPLE_EXPORT, total - offset)))
    people = []
    for member in members:
        member = member if isinstance(member, dict) else {}
        name = member.get("name")
        people.append({"accountId": member.get("id"), "username": member.get("username"),
                       "fullName": name if isinstance(name, str) and name and name != member.get("username") else "",
                       "isPrivate": member.get("private"), "isVerified": member.get("verified")})
    next_cursor = state.get("nextCursor")
    return {"available": True, "accountId": person["id"], "username": person.get("username"),
            "followerCount": person.get("followers"), "followingCount": person.get("following"),
            "countsCheckedAt": person.get("checkedAt"), "list": kind, "checkedAt": state.get("checkedAt"),
            "startedAt": state.get("startedAt"), "complete": not next_cursor, "total": total, "offset": offset,
            "people": people}


# ---------------------------------------------------------------------------
# Saved preview import

PREVIEW_LIMIT = 2_000_000
PREVIEW_ACCOUNTS = 20
PREVIEW_UPDATES = 6
PREVIEW_MEDIA = 10
PREVIEW_KEYS = {"previewVersion", "owner", "accounts"}
PREVIEW_ACCOUNT_KEYS = {"accountId", "username", "displayName", "profileImageUrl", "activity", "posts",
                        "stories", "errors"}
PREVIEW_DIGITS = re.compile(r"[0-9]{1,80}")
PREVIEW_COUNT_MAX = 10 ** 12
STORY_LONGEST = 86_400


class PreviewRefused(ValueError):
    """A saved preview broke one of the import's rules; nothing was written."""


def _preview_digits(value):
    if not isinstance(value, str) or not PREVIEW_DIGITS.fullmatch(value):
        raise PreviewRefused("Invalid preview field")
    return value


def _preview_count(value):
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= PREVIEW_COUNT_MAX:
        raise PreviewRefused("Invalid count")
    return value


def _preview_media_url(value):
    if value is None:
        return None
    if not isinstance(value, str) or _dm_media_url(value) is None:
        raise PreviewRefused("Invalid media source")
    return value


def _preview_moment(value):
    import datetime
    if not isinstance(value, str) or len(value) > 80:
        raise PreviewRefused("Invalid preview field")
    text = value[:-1] + "+00:00" if value.endswith(("Z", "z")) else value
    try:
        moment = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise PreviewRefused("Invalid preview field") from None
    if moment.tzinfo is None:
        raise PreviewRefused("Missing date offset")
    return moment


def _preview_source(value, kind, author, external_id):
    from urllib.parse import urlsplit
    if not isinstance(value, str) or len(value) > 500:
        raise PreviewRefused("Invalid update source")
    try:
        parts = urlsplit(value)
        plain = (parts.scheme == "https" and parts.netloc == "www.instagram.com" and not parts.query
                 and not parts.fragment and "#" not in value and "?" not in value)
    except ValueError:
        plain = False
    if not plain:
        raise PreviewRefused("Invalid update source")
    if kind == "story":
        good = parts.path == "/stories/{}/{}/".format(author, external_id)
    else:
        segments = parts.path.split("/")
        good = (len(segments) == 4 and segments[0] == "" and segments[1] in ("p", "reel")
                and SHARE_CODE.fullmatch(segments[2]) is not None and segments[3] == "")
    if not good:
        raise PreviewRefused("Invalid update source")
    return value


def _preview_update(update, kind, account_id, username):
    if not isinstance(update, dict) or update.get("provider") != "instagram":
        raise PreviewRefused("Invalid update")
    external_id = _preview_digits(update.get("externalId"))
    author = update.get("author")
    if not isinstance(author, str) or not USERNAME.fullmatch(author):
        raise PreviewRefused("Invalid preview field")
    published_by = _preview_digits(update.get("accountId"))
    own = published_by == account_id and author.casefold() == username.casefold()
    collected = kind == "post" and update.get("collectedFromAccountId") == account_id
    if not own and not collected:
        raise PreviewRefused("Update account mismatch")
    published = _preview_moment(update.get("publishedAt"))
    source = _preview_source(update.get("sourceUrl"), kind, author, external_id)
    caption = update.get("caption", "")
    if not isinstance(caption, str) or len(caption) > 20_000:
        raise PreviewRefused("Invalid preview field")
    media = update.get("media")
    if media is None:
        media = []
    if not isinstance(media, list) or len(media) > PREVIEW_MEDIA:
        raise PreviewRefused("Invalid media count")
    record = {"id": "{}:{}".format(kind, external_id), "accountId": published_by, "collectedFor": account_id,
              "kind": kind, "author": author, "publishedAt": published.isoformat(), "caption": caption,
              "sourceUrl": source}
    expires = None
    if kind == "story":
        ends = _preview_moment(update.get("estimatedExpiresAt"))
        lasts = (ends - published).total_seconds()
        if not 0 < lasts <= STORY_LONGEST:
            raise PreviewRefused("Invalid Story expiry")
        expires = ends.timestamp()
    record["likes"] = _preview_count(update.get("likeCount"))
    record["comments"] = _preview_count(update.get("commentCount"))
    images = []
    for candidate in [update.get("imageUrl")] + [_preview_media_entry(part) for part in media]:
        url = _preview_media_url(candidate)
        if url is not None and url not in images:
            images.append(url)
    record["images"] = images[:PREVIEW_MEDIA]
    if kind == "story":
        record["expiresAt"] = ends.isoformat()
        record["expires"] = expires
        record["videoUrl"] = _preview_media_url(update.get("videoUrl"))
    return record, expires


def _preview_media_entry(part):
    if not isinstance(part, dict):
        raise PreviewRefused("Invalid media source")
    return part.get("imageUrl")


def _preview_account(account, owner_id, owner_name, seen):
    if not isinstance(account, dict) or not set(account) <= PREVIEW_ACCOUNT_KEYS:
        raise PreviewRefused("Invalid profile")
    account_id = _preview_digits(account.get("accountId"))
    username = account.get("username")
    if not isinstance(username, str) or not USERNAME.fullmatch(username):
        raise PreviewRefused("Invalid preview field")
    name = account.get("displayName")
    if name is not None and (not isinstance(name, str) or len(name) > 200):
        raise PreviewRefused("Invalid preview field")
    if account_id in seen or (username.casefold() == owner_name.casefold() and account_id != owner_id):
        raise PreviewRefused("Preview account mismatch")
    seen.add(account_id)
    activity = account.get("activity")
    if activity is None:
        activity = {}
    if not isinstance(activity, dict):
        raise PreviewRefused("Invalid profile activity")
    person = {"id": account_id, "username": username, "name": name or username,
              "avatar": _preview_media_url(account.get("profileImageUrl")),
              "followers": _preview_count(activity.get("followerCount")),
              "following": _preview_count(activity.get("followingCount"))}
    updates = []
    for field, kind in (("posts", "post"), ("stories", "story")):
        listed = account.get(field, [])
        if listed is None:
            listed = []
        if not isinstance(listed, list) or len(listed) > PREVIEW_UPDATES:
            raise PreviewRefused("Invalid updates")
        updates.extend(_preview_update(update, kind, account_id, username) for update in listed)
    return person, updates


def import_preview(db, preview, now=None):
    now = _now(now)
    if not isinstance(preview, dict) or set(preview) != PREVIEW_KEYS or preview.get("previewVersion") != 1 \
            or isinstance(preview.get("previewVersion"), bool):
        raise PreviewRefused("Not a saved Instagram preview")
    owner = preview.get("owner")
    owner_id = meta_get(db, "ownerId")
    owner_name = meta_get(db, "username")
    if not owner_id or not owner_name or not isinstance(owner, str) or len(owner) > 30 \
            or owner.casefold() != owner_name.casefold():
        raise PreviewRefused("Preview account mismatch")
    accounts = preview.get("accounts")
    if not isinstance(accounts, list) or len(accounts) > PREVIEW_ACCOUNTS:
        raise PreviewRefused("Invalid preview size")
    seen = set()
    read = [_preview_account(account, owner_id, owner_name, seen) for account in accounts]
    updates = 0
    with db:
        for person, listed in read:
            row = db.execute("SELECT data FROM profiles WHERE id = ?", (person["id"],)).fetchone()
            stored = _loads(row[0]) if row else None
            added = stored.get("addedAt") if isinstance(stored, dict) else None
            person["addedAt"] = added if added is not None else int(now)
            db.execute("INSERT OR REPLACE INTO profiles (id, data) VALUES (?, ?)", (person["id"], json.dumps(person)))
            for record, expires in listed:
                db.execute("INSERT OR REPLACE INTO updates (id, account, kind, expires, data) VALUES (?, ?, ?, ?, ?)",
                           (record["id"], record["accountId"], record["kind"], expires, json.dumps(record)))
                updates += 1
        meta_set(db, "previewImportedAt", str(now))
    return {"profilesImported": len(read), "updatesImported": updates}


def read_preview_file(path):
    if not path:
        raise PreviewRefused("Choose a bounded preview")
    with open(path, "rb") as source:
        if os.fstat(source.fileno()).st_size > PREVIEW_LIMIT:
            raise PreviewRefused("Choose a bounded preview")
        data = source.read(PREVIEW_LIMIT + 1)
    if len(data) > PREVIEW_LIMIT:
        raise PreviewRefused("Choose a bounded preview")
    return json.loads(data.decode("utf-8"))


# ---------------------------------------------------------------------------
# Inbox switch


def inbox_enabled(db):
    return meta_get(db, "inboxEnabled") == "1"


def set_inbox(db, enabled):
    with db:
        meta_set(db, "inboxEnabled", "1" if enabled else "0")


# ---------------------------------------------------------------------------
# Reply lines

# In the encoder's ASCII output: an escaped backslash (kept as one unit, so
# the text after it is never taken for an escape), a surrogate pair, or a
# lone surrogate.
_ESCAPES = re.compile(r"\\\\|\\ud[89ab][0-9a-f]{2}\\ud[c-f][0-9a-f]{2}|\\ud[89a-f][0-9a-f]{2}")


def _no_lone_surrogate(match):
    text = match.group(0)
    return "\\ufffd" if len(text) == 6 else text


def dumps(value):
    """One reply line. Lone surrogates become U+FFFD: the desktop's JSON
    reader refuses them."""
    text = json.dumps(value)
    return _ESCAPES.sub(_no_lone_surrogate, text) if "\\ud" in text else text


class _Usage(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        raise _Usage()


def parse_args(argv):
    parser = _Parser(prog="worker.py", add_help=False)
    parser.add_argument("--root", required=True)
    parser.add_argument("--action", required=True, choices=ACTIONS)
    parser.add_argument("--list", default="", choices=("", "followers", "following"))
    parser.add_argument("--handle", default="")
    parser.add_argument("--thread-id", default="")
    parser.add_argument("--preview", default=None)
    parser.add_argument("--media-id", default="")
    parser.add_argument("--cursor", default="")
    parser.add_argument("--automatic", action="store_true")
    parser.add_argument("--force", action="store_true",
                        help="inbox_activity, followers, following: the owner asked to sync or scan now")
    parser.add_argument("--archive-state", default="{}", help="dm_archive only: per-thread cursors (JSON)")
    parser.add_argument("--since", type=int, default=0, help="dm_archive only: oldest message time (unix seconds)")
    parser.add_argument("--new-connection", action="store_true",
                        help="verify only: the owner just chose this session; another account takes the cache over")
    parser.add_argument("--override-pause", action="store_true",
                        help="followers/following only: the owner confirmed one page through an active "
                             "Instagram pause")
    parser.add_argument("--session-stdin", action="store_true",
                        help="read the Keychain session settings from one stdin line (Ostrel only)")
    return parser.parse_args(argv)


SIGNED_IN_READS = ("verify", "updates", "interactions", "profile_thread", "profile_people", "likes",
                   "comments", "inbox", "thread")


def main(argv, out):
    os.umask(0o077)
    args = parse_args(argv)
    if args.session_stdin:
        read_session_input()
    if args.action == "avatars":
        out.write(dumps({"avatars": cached_avatars(args.root, args.handle)}) + "\n")
        return
    if args.action == "login":
        login_interactive(args.root, args.handle)
        return
    db = connect(args.root)
    try:
        _dispatch(db, args, out)
    finally:
        db.close()


def _offset(cursor, text):
    if not cursor:
        return 0
    if not cursor.isdigit() or not cursor.isascii():
        raise ValueError(text)
    return int(cursor)


def _dispatch(db, args, out):
    action = args.action
    if action == "send_dm":
        out.write(dumps({"result": send_dm(db, args.root, _send_input.value)}) + "\n")
        return
    if action == "context":
        out.write(dumps({"context": agent_context(db, args.handle)}) + "\n")
        return
    if action == "inbox_activity":
        result = inbox_activity(db, args.root, automatic=args.automatic, forced=args.force)
        out.write(dumps({"result": result, "inboxEnabled": inbox_enabled(db)}) + "\n")
        return
    if action == "relationship_export":
        out.write(dumps({"export": relationship_export(db, args.handle, args.cursor)}) + "\n")
        return
    if action == "import_preview":
        result = import_preview(db, read_preview_file(args.preview))
        result["inboxEnabled"] = inbox_enabled(db)
        out.write(dumps({"cache": snapshot(db), "result": result}) + "\n")
        return
    if action == "profile_context":
        result = {"profileContext": profile_context(db, args.handle, _offset(args.cursor, "Invalid history page")),
                  "inboxEnabled": inbox_enabled(db)}
        out.write(dumps({"cache": snapshot(db), "result": result}) + "\n")
        return
    if action == "profile_people_saved":
        offset = _offset(args.cursor, "Invalid list page")
        result = {"profilePeople": saved_profile_people(db, args.handle, args.list, offset),
                  "inboxEnabled": inbox_enabled(db)}
        out.write(dumps({"cache": snapshot(db), "result": result}) + "\n")
        return
    if action == "profile_people_export":
        offset = _offset(args.cursor, "Invalid list page")
        out.write(dumps({"export": profile_people_export(db, args.handle, args.list, offset)}) + "\n")
        return
    if action == "dm_archive":
        state = read_archive_state(args.archive_state)
        result = dm_archive(db, args.root, state, args.since, automatic=args.automatic)
        out.write(dumps({"result": result, "inboxEnabled": inbox_enabled(db)}) + "\n")
        return
    if action == "scan_status":
        out.write(dumps({"scan": scan_status(db), "result": {}}) + "\n")
        return
    if action in ("followers", "following"):
        override = args.override_pause
        automatic = args.automatic and not override
        result = scan_relationship_page(db, args.root, action, automatic=automatic, override=override)
        if args.automatic or args.force or override:
            out.write(dumps({"scan": scan_status(db), "result": result}) + "\n")
        else:
            result["inboxEnabled"] = inbox_enabled(db)
            out.write(dumps({"cache": snapshot(db), "result": result}) + "\n")
        return
    result = {}
    if action == "inbox_enable":
        set_inbox(db, True)
    elif action == "inbox_disable":
        set_inbox(db, False)
    elif action in SIGNED_IN_READS:
        if action in ("inbox", "thread", "profile_thread") and not inbox_enabled(db):
            raise ValueError("Enable the Instagram inbox first")
        if action in ("inbox", "thread", "profile_thread") and dm_activity_pause(db) is not None:
            # The pause the inbox shows holds the owner's own reads too.
            raise InstagramPaused()
        if action == "thread" and not args.thread_id:
            raise ValueError("Choose a conversation")
        if action == "interactions":
            profile_context(db, args.handle)
            held = interaction_hold(db, args.automatic)
            if held is not None:
                result.update({"profileContext": profile_context(db, args.handle), "interactionScan": held})
                result["inboxEnabled"] = inbox_enabled(db)
                out.write(dumps({"cache": snapshot(db), "result": result}) + "\n")
                return
        client = guarded_client(db, args.root, automatic=args.automatic)
        refresh = action == "verify" or (action == "updates" and not args.handle)
        owner = verify_owner(db, client, refresh_profile=refresh, use_cached=action != "verify",
                             new_connection=action == "verify" and args.new_connection)
        if action in ("inbox", "thread"):
            result.update(read_inbox(db, client, args.thread_id if action == "thread" else ""))
        elif action == "updates":
            result.update(read_updates(db, client, owner, args.handle))
        elif action in ("likes", "comments"):
            result["engagement"] = read_engagement(db, client, args.media_id, action, args.cursor)
        elif action == "interactions":
            result.update(refresh_interactions(db, client, owner, args.handle))
        elif action == "profile_people":
            result["profilePeople"] = read_profile_people(db, client, owner, args.handle, args.list, args.cursor)
        elif action == "profile_thread":
            result.update(profile_thread(db, client, owner, args.handle, args.cursor))
        elif action != "verify":
            raise ActionUnavailable()
    result["inboxEnabled"] = inbox_enabled(db)
    out.write(dumps({"cache": snapshot(db), "result": result}) + "\n")


def run(argv=None):
    out = io.StringIO()
    try:
        main(sys.argv[1:] if argv is None else argv, out)
    except _Usage:
        return 2
    except Exception as error:
        sys.stdout.write(out.getvalue())
        sys.stdout.write(json.dumps({"error": type(error).__name__}) + "\n")
        sys.stdout.flush()
        return 1
    sys.stdout.write(with_refreshed_session(out.getvalue()))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(run())
