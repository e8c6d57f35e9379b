"""The direct-message archive read: its saved state, the rows it makes, and
whole reads over a scripted inbox."""

import json
from types import SimpleNamespace as Obj

import pytest

from conftest import session_line

NOW = 1_800_000_000
US = 1_000_000
OWNER = "42"
CDN = "https://scontent.cdninstagram.com/v/a.jpg"


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    worker.meta_set(database, "ownerId", OWNER)
    worker.meta_set(database, "username", "owner.one")
    worker.set_inbox(database, True)
    database.commit()
    yield database
    database.close()


def test_state_forms(worker):
    assert worker._archive_state({}) == {"seq": 1, "list": None, "threads": {}}
    assert worker._archive_state({"555": 1_700_000_000, "bad": 5, "556": True})["threads"] == {
        "555": {"hw": (1_700_000_000 * US, -1), "act": [1_700_000_000, ""],
                "gaps": [{"cursor": None, "top": None, "stop": None, "n": 0}], "stale": False}}
    parsed = worker._archive_state({"v": 2, "seq": "x", "list": "c\n", "threads": {
        "1": {"hw": [5, "9"], "gaps": [{"cursor": "k", "top": [3, "1"], "stop": None, "n": 7}], "stale": 1},
        "2": {"hw": [0, "9"]},
        "3": {"gaps": [{"cursor": None, "n": 0}] * 5},
        "4": {"gaps": [{"cursor": None, "n": -1}]},
        "5": {"hw": None, "act": ["x", ""], "gaps": [{"cursor": None, "top": [3, "1"], "n": 1}], "stale": True},
        "x": {},
        "6": [],
    }})
    assert parsed["seq"] == 8 and parsed["list"] is None
    assert set(parsed["threads"]) == {"1", "5"}
    assert parsed["threads"]["1"] == {"hw": (5, 9), "act": None, "gaps": [{"cursor": "k", "top": (3, 1), "stop": None,
                                                                           "n": 7}], "stale": False}
    assert parsed["threads"]["5"]["gaps"][0]["top"] is None and parsed["threads"]["5"]["stale"] is True
    for bad in ([], {"v": 2, "threads": []}, {"v": 2, "threads": {str(i): {} for i in range(2_001)}},
                {str(i): 1 for i in range(2_001)}):
        with pytest.raises(ValueError, match="Invalid archive state"):
            worker._archive_state(bad)


def test_a_saved_state_loses_finished_threads_first_oldest_first(worker):
    threads = {str(1000 + i): {"hw": ((NOW + i) * US, 1), "act": None, "gaps": [], "stale": False}
               for i in range(2_500)}
    threads["9"] = {"hw": (NOW * US - 5, 2), "act": None, "gaps": [{"cursor": "c", "top": None, "stop": None, "n": 0}],
                    "stale": False}
    threads["8"] = {"hw": (5, 2), "act": None, "gaps": [], "stale": False}  # before the start time
    saved = worker._archive_state_json({"seq": 1, "list": None, "threads": threads}, NOW * US - 10)
    assert "9" in saved["threads"] and "8" not in saved["threads"]
    assert len(json.dumps(saved, separators=(",", ":"))) <= 60_000 and len(saved["threads"]) <= 2_000
    assert "1000" not in saved["threads"] and "3499" in saved["threads"]
    assert list(saved["threads"])[-1] == "9", "unfinished work comes last"
    assert worker._archive_state(saved)["threads"]["9"]["gaps"][0]["cursor"] == "c"


def item(ident, at_us, sender="7", **fields):
    record = {"item_id": str(ident), "user_id": sender, "timestamp": at_us, "item_type": "text", "text": "m" + str(ident)}
    record.update(fields)
    return record


@pytest.mark.parametrize("fields, row", [
    ({}, {"text": "m1", "media": None}),
    ({"text": "", "item_type": "media", "media": {"media_type": 1, "image_versions2": {"candidates": [
        {"url": CDN, "width": 1, "height": 1}]}}}, {"text": "", "media": {"kind": "photo", "url": CDN}}),
    ({"text": "", "item_type": "media", "media": {"media_type": 8, "image_versions2": {"candidates": [
        {"url": CDN, "width": 1, "height": 1}]}}}, None),
    ({"text": "", "item_type": "media", "visual_media": {"view_mode": "once", "media": {"media_type": 1}}}, None),
    ({"is_shh_mode": True}, None),
    ({"expiring_at": 5}, None),
    ({"expiring_at": 0, "url_expire_at_secs": 9}, {"text": "m1", "media": None}),
    ({"item_type": "voice_media", "text": "", "voice_media": {"media": {"audio": {"audio_src": CDN}}}}, None),
    ({"item_type": "action_log"}, None),
    ({"sender": "99"}, None),
    ({"item_id": "x"}, None),
    ({"item_type": "media_share", "text": "", "media_share": {"code": "Q1", "user": {"username": "ann"}}},
     {"text": "https://www.instagram.com/p/Q1/", "media": None}),
    ({"text": "t" * 9_000}, {"text": "t" * 2_000, "media": None}),  # the projection cuts first
])
def test_archive_rows(worker, fields, row):
    sender = fields.pop("sender", "7")
    made = worker._archive_item(item(1, NOW * US, sender, **fields), OWNER, "7", False)
    if row is None:
        assert made is None
    else:
        assert made == dict({"id": "1", "kind": "upsert", "fromOwner": False, "at": NOW, "itemTimestampUs": NOW * US,
                             "revision": 0}, **row)


def test_only_the_latest_reaction_of_each_person_counts(worker):
    reactions = {"emojis": [{"sender_id": "7", "timestamp": 5, "emoji": "A"}, {"sender_id": "7", "timestamp": 9,
                                                                               "emoji": "B"},
                            {"sender_id": OWNER, "timestamp": 3, "emoji": " "},
                            {"sender_id": OWNER, "timestamp": 4, "emoji": "x" * 17},
                            {"sender_id": OWNER, "timestamp": 6, "emoji": "C"},
                            {"sender_id": "8", "timestamp": 7, "emoji": "D"}]}
    assert worker._archive_reactions({"reactions": reactions}, OWNER, "7") == [("7", "B", 9), ("self", "C", 6)]


class Inbox:
    """Threads of one person each; items newest first, served 20 a page."""

    def __init__(self, threads, refuse_after=None, reject=()):
        self.threads = threads
        self.requests = []
        self.refuse_after = refuse_after
        self.reject = set(reject)

    def _count(self, worker):
        self.requests.append(1)
        if self.refuse_after is not None and len(self.requests) > self.refuse_after:
            raise worker.BudgetExhausted()

    def listing(self, worker):
        def direct_threads_chunk(thread_message_limit=1, cursor=None):
            self._count(worker)
            listed = []
            for thread_id, items in self.threads.items():
                listed.append(Obj(id=thread_id, is_group=False, shh_mode_enabled=False,
                                  users=[Obj(pk="7" + thread_id, username="u" + thread_id)],
                                  messages=[Obj(id=items[0]["item_id"])],
                                  last_activity_at=items[0]["timestamp"] // US))
            return listed, None
        return direct_threads_chunk

    def page(self, worker, endpoint, params):
        self._count(worker)
        thread_id = endpoint.split("/")[2]
        cursor = params.get("cursor")
        if cursor in self.reject:
            raise ValueError("rejected")
        start = int(cursor[1:]) if cursor else 0
        items = self.threads[thread_id]
        chunk = [dict(entry, user_id="7" + thread_id) for entry in items[start:start + 20]]
        more = start + 20 < len(items)
        return {"thread": {"thread_id": thread_id, "is_group": False, "users": [{"pk": "7" + thread_id}],
                           "items": chunk, "has_older": more, "oldest_cursor": "o{}".format(start + 20)}}


def archive(worker, db, inbox, state, since=0, now=NOW):
    client = Obj(direct_threads_chunk=inbox.listing(worker),
                 private_request=lambda endpoint, params=None: inbox.page(worker, endpoint, params),
                 account_info=lambda: Obj(pk=OWNER, username="owner.one"))
    for key in ("dm-archive-checked", "ig-requests", "ig-last-request"):
        worker.meta_delete(db, key)
    worker._session.settings = None
    return worker.dm_archive(db, "", state, since, automatic=False, load=lambda: client, pause=lambda seconds: None,
                             now=now)


def test_twelve_hundred_messages_come_over_several_reads_newest_first_and_once(worker, db):
    history = [item(5000 - i, (NOW - 10 - i) * US) for i in range(1_200)]
    inbox = Inbox({"555": history})
    state, seen, reads = {}, [], 0
    while True:
        reads += 1
        inbox.requests.clear()
        result = archive(worker, db, inbox, state)["archive"]
        assert len(inbox.requests) <= 16
        ids = [int(row["id"]) for row in result["messages"]]
        assert len(ids) <= 100 and ids == sorted(ids, reverse=True)
        seen += ids
        state = result["cursors"]
        if not result["partial"]:
            break
        assert worker.meta_get(db, "dm-archive-more") == "1"
        assert reads < 20
    assert sorted(seen, reverse=True) == [5000 - i for i in range(1_200)]
    assert reads == 12
    assert worker.meta_get(db, "dm-archive-more") is None

    # New messages come as live rows; nothing older is read again.
    inbox.threads["555"] = [item(6001, (NOW - 1) * US, text="new"), item(6000, (NOW - 1) * US)] + history
    rows = archive(worker, db, inbox, state)["archive"]["messages"]
    assert [(row["id"], row["provenance"]) for row in rows] == [("6001", "live"), ("6000", "live")]


def test_a_rejected_saved_cursor_restarts_the_gap_from_the_newest_page(worker, db):
    inbox = Inbox({"555": [item(100 - i, (NOW - 10 - i) * US) for i in range(30)]}, reject={"stale"})
    state = {"v": 2, "seq": 1, "list": None, "threads": {"555": {
        "hw": [(NOW - 10) * US, "100"], "act": [NOW - 10, "100"],
        "gaps": [{"cursor": "stale", "top": [(NOW - 15) * US, "95"], "stop": None, "n": 0}]}}}
    result = archive(worker, db, inbox, state)["archive"]
    assert len(result["messages"]) == 30 and not result["partial"]


def test_a_thread_with_four_gaps_waits_for_them_before_its_forward_read(worker, db):
    history = [item(200, (NOW - 5) * US)] + [item(100 - i, (NOW - 10 - i) * US) for i in range(12)]
    gaps = [{"cursor": None, "top": None, "stop": [(NOW - 20) * US, "90"], "n": k} for k in range(4)]
    state = {"v": 2, "seq": 4, "list": None, "threads": {"555": {"hw": [(NOW - 10) * US, "100"],
                                                                  "act": [NOW - 10, "100"], "gaps": gaps}}}
    held = archive(worker, db, Inbox({"555": history}, refuse_after=1), state)["archive"]
    entry = held["cursors"]["threads"]["555"]
    assert held["messages"] == [] and entry["stale"] is True and len(entry["gaps"]) == 4

    inbox = Inbox({"555": history})
    result = archive(worker, db, inbox, held["cursors"])["archive"]
    assert [row["id"] for row in result["messages"]] == ["200"] + [str(100 - i) for i in range(10)]
    assert result["cursors"]["threads"]["555"] == {"hw": [(NOW - 5) * US, "200"], "act": [NOW - 5, "200"]}
    assert not result["partial"] and len(inbox.requests) == 6


def test_two_items_of_one_microsecond_are_both_kept_and_the_stop_is_not(worker, db):
    same = (NOW - 10) * US
    inbox = Inbox({"555": [item(12, same), item(11, same), item(10, same - 1)]})
    state = {"v": 2, "seq": 0, "list": None, "threads": {"555": {"hw": [same - 1, "10"], "stale": True}}}
    rows = archive(worker, db, inbox, state)["archive"]["messages"]
    assert [row["id"] for row in rows] == ["12", "11"]


def test_refused_requests_skip_or_end_the_read_early(worker, db):
    inbox = Inbox({"555": [item(100 - i, (NOW - 10 - i) * US) for i in range(60)]}, refuse_after=0)
    assert archive(worker, db, inbox, {})["reason"] == "budget"
    inbox = Inbox({"555": [item(100 - i, (NOW - 10 - i) * US) for i in range(60)]}, refuse_after=2)
    result = archive(worker, db, inbox, {})["archive"]
    assert len(result["messages"]) == 20 and result["partial"] is True
    assert result["cursors"]["threads"]["555"]["gaps"][0]["cursor"] == "o20"


def test_skips_before_any_request(worker, db):
    worker.meta_set(db, "dm-archive-checked", repr(float(NOW - 100)))
    assert worker.dm_archive(db, "", {}, automatic=True, now=NOW) == {
        "archiveSkipped": True, "reason": "fresh", "retryAt": NOW - 100 + 21_600}
    worker.set_inbox(db, False)
    assert worker.dm_archive(db, "", {}, now=NOW) == {"archiveSkipped": True, "reason": "inbox_disabled"}


SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}, "cookies": {}}


def test_the_action_answers_the_result_without_the_cache(venv, tmp_path):
    venv.scenario(account={"pk": "42", "username": "owner.one"}, inbox_pages={"": {"threads": []}})
    root = tmp_path / "root"
    assert venv.run(root, "inbox_enable")[0] == 0
    status, out = venv.run(root, "dm_archive", "--automatic", "--archive-state", "{}", "--since", "-5",
                           stdin=session_line(SETTINGS))
    assert status == 0, out
    reply = json.loads(out)
    assert set(reply) == {"result", "inboxEnabled"}
    assert reply["result"]["archive"]["cursors"] == {"v": 2, "seq": 1, "list": None, "threads": {}}
    assert venv.run(root, "dm_archive", "--archive-state", "[" * 70_000)[1] == '{"error": "ValueError"}\n'
