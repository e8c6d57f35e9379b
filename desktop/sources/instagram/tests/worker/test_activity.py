"""The direct-message activity read: the rows it gives, its skips, and the
pause it shares with the other direct-message readers."""

import json
import time

import pytest

from conftest import session_line

ACCOUNT = {"pk": "42", "username": "owner.one", "full_name": "Owner One"}
SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}, "cookies": {}}
DAY = 86_400


def thread(number, at, sender=None, item_type="text", **fields):
    other = str(100 + number) if "other" not in fields else fields.pop("other")
    value = {"id": str(number), "users": [{"pk": other, "username": "user_{}".format(other)}],
             "last_activity_at": at,
             "messages": [{"user_id": sender or other, "timestamp": at, "item_type": item_type}]}
    value.update(fields)
    return value


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    worker.set_inbox(database, True)
    yield database
    database.close()


class Fake:
    """Only what the activity row reads of a client thread."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def test_activity_rows_keep_only_plain_one_to_one_messages(worker):
    now = 1_800_000_000
    owner = "42"

    def make(**changes):
        fields = {"id": "7", "is_group": False, "users": [Fake(pk="42", username="owner.one"),
                                                          Fake(pk="9", username="nine")],
                  "messages": [Fake(user_id="9", timestamp=now - 60, item_type="text")]}
        fields.update(changes)
        return Fake(**fields)

    row = worker._activity_row(make(), owner, now)
    assert row == {"thread_id": "7", "other_pk": "9", "other_username": "nine", "last_activity_at": now - 60,
                   "last_sender": "other"}
    assert worker._activity_row(make(messages=[Fake(user_id="42", timestamp=now + 200)]), owner, now)[
        "last_activity_at"] == now
    refused = [
        make(is_group=None), make(is_group=True), make(shh_mode_enabled=True),
        make(messages=[Fake(user_id="9", timestamp=now, item_type="video_call_event")]),
        make(messages=[Fake(user_id="9", timestamp=now, is_shh_mode=True)]),
        make(messages=[Fake(user_id="77", timestamp=now)]),
        make(messages=[Fake(user_id="9", timestamp=now + 301)]),
        make(messages=[]), make(id="7a"),
        make(users=[Fake(pk="9", username="nine"), Fake(pk="10", username="ten")]),
        make(users=[Fake(pk="9", username="nine-dash")]),
    ]
    for value in refused:
        assert worker._activity_row(value, owner, now) is None


def test_the_pause_of_the_readers(worker, db):
    now = 1_800_000_000.0
    with db:
        worker.meta_set(db, "people-retry:followers", repr(now + 500))
    assert worker.dm_activity_pause(db, now) is None
    with db:
        worker.meta_set(db, "people-retry:following", repr(now + 300))
    assert worker.dm_activity_pause(db, now) == now + 300
    with db:
        worker.meta_set(db, "dm-activity-retry", repr(now + 900))
    assert worker.dm_activity_pause(db, now) == now + 900


def test_a_fault_pauses_the_readers_half_an_hour_unless_a_later_pause_holds(worker, db):
    worker.record_dm_activity_failure(db, KeyError())
    until = float(worker.meta_get(db, "dm-activity-retry"))
    assert abs(until - (time.time() + 1800)) < 60 and worker.meta_get(db, "dm-activity-retry-code") == "KeyError"
    with db:
        worker.meta_set(db, "dm-activity-retry", repr(time.time() + 5000))
    worker.record_dm_activity_failure(db, ValueError())
    assert float(worker.meta_get(db, "dm-activity-retry")) > time.time() + 4000
    assert worker.meta_get(db, "dm-activity-retry-code") == "ValueError"
    worker.record_dm_activity_failure(db, worker.BudgetExhausted())
    assert worker.meta_get(db, "dm-activity-retry-code") == "ValueError"


def run_activity(venv, root, *options):
    status, output = venv.run(root, "inbox_activity", "--automatic", *options, stdin=session_line(SETTINGS))
    lines = output.splitlines()
    assert len(lines) == 1, output
    return status, json.loads(lines[0])


def enable_inbox(venv, root):
    assert venv.run(root, "inbox_enable")[0] == 0


def test_a_read_gives_the_newest_person_rows_and_the_ambiguous(venv, tmp_path):
    root = tmp_path / "root"
    enable_inbox(venv, root)
    now = time.time()
    first = [thread(1, now - 100, sender="42"), thread(2, now - 50),
             thread(3, now - 200, other="101"),  # the person of thread 1 again
             thread(4, now - 300, item_type="video_call_event")]
    second = [thread(5, now - 31 * DAY), thread(6, now - 2 * DAY)]
    venv.scenario(account=ACCOUNT, inbox_pages={"": {"threads": first, "next": "p2"},
                                                "p2": {"threads": second, "next": "p3"}})
    status, answer = run_activity(venv, root)
    assert status == 0 and answer["inboxEnabled"] is True
    activity = answer["result"]["activity"]
    assert [row["thread_id"] for row in activity["threads"]] == ["2", "1", "6"]
    assert activity["threads"][1]["last_sender"] == "owner" and activity["threads"][0]["last_sender"] == "other"
    assert activity["ambiguous"] == ["101"] and activity["partial"] is False
    assert venv.requests() == ["accounts/current_user/", "direct_v2/inbox/", "direct_v2/inbox/"]
    # Then automatic reads wait six hours, and the owner's ten minutes.
    status, answer = run_activity(venv, root)
    assert answer["result"]["activitySkipped"] and answer["result"]["reason"] == "fresh"
    assert abs(answer["result"]["retryAt"] - (now + 6 * 3600)) < 60
    status, answer = run_activity(venv, root, "--force")
    assert answer["result"]["reason"] == "cooldown"
    assert abs(answer["result"]["retryAt"] - (now + 600)) < 60


def test_skips_before_any_request_and_a_challenge_pauses_every_reader(venv, tmp_path):
    root = tmp_path / "root"
    venv.scenario(account=ACCOUNT, errors={"direct_v2/inbox/": "ChallengeRequired"})
    status, answer = run_activity(venv, root)
    assert (status, answer) == (0, {"result": {"activitySkipped": True, "reason": "inbox_disabled"},
                                    "inboxEnabled": False})
    enable_inbox(venv, root)
    status, answer = run_activity(venv, root)
    assert (status, answer) == (1, {"error": "ChallengeRequired"})
    status, answer = run_activity(venv, root, "--force")
    assert answer["result"]["reason"] == "paused" and answer["result"]["retryAt"] > time.time() + DAY - 60
    # The client's own road tried the page twice; nothing after the pause.
    assert venv.requests() == ["accounts/current_user/", "direct_v2/inbox/", "direct_v2/inbox/"]
