"""Follower and following scans: generations, comparisons, trickle, the
top-of-list check, the plan, and the actions as the scan task runs them."""

import json

import pytest

from conftest import session_line

NOW = 1_800_000_000.0
ACCOUNT = {"pk": "42", "username": "owner.one", "full_name": "Owner One", "follower_count": 102,
           "following_count": 3}
SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}, "cookies": {}}


class Person:
    def __init__(self, pk):
        self.pk = str(pk)
        self.username = "user_{}".format(pk)
        self.full_name = "User {}".format(pk)


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    yield database
    database.close()


def full_pass(worker, db, kind, ids, generation, page=50):
    ids = list(ids)
    if not ids:
        worker.commit_page(db, kind, [], "", generation)
    for start in range(0, len(ids), page):
        chunk = ids[start:start + page]
        cursor = "" if start + page >= len(ids) else "c{}".format(start + page)
        worker.commit_page(db, kind, [Person(i) for i in chunk], cursor, generation)


def comparison(db, generation):
    return db.execute("SELECT lost, gained, status FROM relationship_comparisons WHERE to_generation = ?",
                      (generation,)).fetchone()


def changes(db):
    return sorted(db.execute("SELECT kind, person FROM relationship_changes"))


def test_a_second_pass_records_who_left_and_who_came(worker, db):
    full_pass(worker, db, "followers", range(100), 1)
    assert comparison(db, 1) is None and changes(db) == []
    assert db.execute("SELECT count FROM scan_history WHERE generation = 1").fetchone() == (100,)
    second = [i for i in range(100) if i not in (3, 4, 5)] + list(range(200, 205))
    full_pass(worker, db, "followers", second, 2)
    assert comparison(db, 2) == (3, 5, "ok")
    assert changes(db) == sorted([("follower_lost", str(i)) for i in (3, 4, 5)]
                                 + [("follower_gained", str(i)) for i in range(200, 205)])


@pytest.mark.parametrize("first, second, status", [
    (20, 0, "suspect"), (30, 12, "suspect"), (9, 4, "ok"),
])
def test_an_empty_or_truncated_pass_is_suspect(worker, db, first, second, status):
    full_pass(worker, db, "following", range(first), 1)
    full_pass(worker, db, "following", range(second), 2)
    assert comparison(db, 2)[2] == status
    assert (changes(db) == []) == (status == "suspect")


def test_after_a_suspect_pass_the_next_rebaselines_and_the_fourth_compares(worker, db):
    for generation, people in ((1, range(20)), (2, []), (3, range(20)), (4, range(1, 21))):
        full_pass(worker, db, "followers", people, generation)
    assert [comparison(db, g)[2] for g in (2, 3, 4)] == ["suspect", "rebaselined", "ok"]
    assert changes(db) == [("follower_gained", "20"), ("follower_lost", "0")]


def test_a_partial_pass_never_implies_an_unfollow(worker, db):
    full_pass(worker, db, "followers", range(10), 1)
    worker.commit_page(db, "followers", [Person(1)], "next", 2)
    assert comparison(db, 2) is None and changes(db) == []
    with pytest.raises(ValueError):
        worker.commit_page(db, "friends", [], "", 1)


def test_three_attempts_in_two_hours_hold_the_fourth(worker, db):
    for offset in (0, 600, 1200):
        worker.record_trickle_attempt(db, "followers", now=NOW + offset)
    assert worker.trickle_next(db, "followers", now=NOW + 1300) == NOW + 7200
    plan = worker.relationship_plan(db, "followers", True, now=NOW + 1300)
    assert plan == {"mode": "rescan", "at": NOW + 7200, "hold": "trickle"}
    assert worker.relationship_skip(plan) == {"relationshipSkipped": True, "reason": "trickle",
                                              "nextPageAt": NOW + 7200}
    assert worker.trickle_next(db, "followers", now=NOW + 7201) is None


def test_the_plan_after_a_complete_pass(worker, db):
    full_pass(worker, db, "followers", range(3), 1)
    db.execute("UPDATE scans SET fetched = ?", (NOW,))
    automatic = worker.relationship_plan(db, "followers", True, now=NOW + 10)
    assert automatic == {"mode": "delta", "at": NOW + 86_400, "hold": "fresh"}
    forced = worker.relationship_plan(db, "followers", False, now=NOW + 3601)
    assert forced == {"mode": "delta", "at": NOW + 3601, "hold": None}
    assert worker.relationship_plan(db, "followers", True, now=NOW + 8 * 86_400)["mode"] == "rescan"
    with db:
        worker.meta_set(db, "people-retry:followers", repr(NOW + 50_000))
    paused = worker.relationship_plan(db, "followers", False, now=NOW + 3601)
    assert paused == {"mode": "delta", "at": NOW + 50_000, "hold": "paused"}
    assert worker.relationship_plan(db, "followers", False, now=NOW + 3601, override=True)["hold"] is None


class Client:
    def __init__(self, pages):
        self.pages = pages
        self.asked = []

    def user_followers_v1_chunk(self, user_id, max_amount=0, max_id=""):
        self.asked.append(max_id)
        users, following = self.pages[max_id]
        return [Person(i) for i in users], following


def test_a_top_of_list_check_reads_a_second_page_only_after_someone_new(worker, db):
    full_pass(worker, db, "followers", range(10), 1)
    full_pass(worker, db, "followers", range(10), 2)
    row = worker._scan_row(db, "followers")
    client = Client({"": ([50, 1], "p2"), "p2": ([51, 2], "p3")})
    assert worker.read_delta(db, client, "followers", "42", row)["added"] == 1
    assert json.loads(worker.meta_get(db, "delta-cursor:followers")) == {"cursor": "p2", "pages": 1}
    assert worker.read_delta(db, client, "followers", "42", row)["added"] == 1
    assert worker.meta_get(db, "delta-cursor:followers") is None and worker.meta_get(db, "delta:followers")
    assert client.asked == ["", "p2"]
    assert db.execute("SELECT count FROM scan_history WHERE generation = 2").fetchone() == (12,)
    assert changes(db) == [("follower_gained", "50"), ("follower_gained", "51")]


def test_someone_back_at_the_top_after_being_lost_gains_no_change(worker, db):
    full_pass(worker, db, "followers", range(10), 1)
    full_pass(worker, db, "followers", range(1, 10), 2)
    assert changes(db) == [("follower_lost", "0")]
    client = Client({"": ([0], "")})
    worker.read_delta(db, client, "followers", "42", worker._scan_row(db, "followers"))
    assert changes(db) == [("follower_lost", "0")]
    assert worker._edge_generation(db, "followers", "0") == 2


def test_a_cursor_that_does_not_advance_is_a_fault_of_that_list(worker, db):
    full_pass(worker, db, "followers", range(1), 1)
    worker.commit_page(db, "followers", [Person(1)], "same", 2)
    client = Client({"same": ([2], "same")})
    with pytest.raises(ValueError):
        worker.read_relationships(db, client, "followers", "42", True, False)
    assert worker.meta_get(db, "people-retry-code:followers") == "ValueError"
    assert worker.relationship_retry(db, "following") is None
    assert worker._scan_row(db, "followers")["cursor"] == "same"


def run_reply(venv, root, action, *options):
    status, output = venv.run(root, action, *options, stdin=session_line(SETTINGS))
    lines = output.splitlines()
    assert len(lines) == 1, output
    return status, json.loads(lines[0])


def test_the_scan_task_reads_pages_and_status_in_the_real_venv(venv, tmp_path):
    root = tmp_path / "root"
    pages = {"followers:": {"users": [{"pk": 7, "username": "seven"}], "next": "n1"},
             "followers:n1": {"users": [{"pk": 8, "username": "eight"}], "next": ""}}
    venv.scenario(account=ACCOUNT, pages=pages)
    status, answer = run_reply(venv, root, "followers", "--force")
    assert status == 0 and sorted(answer) == ["result", "scan"]
    assert answer["result"] == {"relationshipPageLoaded": True, "mode": "rescan"}
    followers = answer["scan"]["kinds"]["followers"]
    assert (followers["started"], followers["complete"], followers["count"], followers["expected"]) == (
        True, False, 1, 102)
    assert venv.requests() == ["accounts/current_user/", "friendships/42/followers/"]
    status, answer = run_reply(venv, root, "followers", "--automatic")
    followers = answer["scan"]["kinds"]["followers"]
    assert answer["result"]["mode"] == "continue" and followers["complete"] and followers["count"] == 2
    assert followers["lastCompletedAt"] is not None and followers["hold"] == "fresh"
    # The status read needs no session and sends nothing.
    venv.scenario(account=ACCOUNT)
    status, output = venv.run(root, "scan_status")
    scan = json.loads(output)["scan"]
    assert status == 0 and venv.requests() == [] and scan["kinds"]["followers"]["count"] == 2
    assert scan["kinds"]["following"]["started"] is False and scan["throttled"] is False
    assert scan["budget"]["hour"] == 3
    # The owner's own page read is a cache reply, its result with the inbox switch.
    venv.scenario(account=ACCOUNT, pages=pages)
    status, answer = run_reply(venv, root, "following")
    assert status == 0 and sorted(answer) == ["cache", "result"]
    assert list(answer["result"])[-1] == "inboxEnabled" and answer["result"]["inboxEnabled"] is False


def test_a_challenge_pauses_both_lists_and_an_override_passes_once(venv, tmp_path):
    root = tmp_path / "root"
    venv.scenario(account=ACCOUNT, errors={"friendships/42/following/": "ChallengeRequired"},
                  pages={"following:": {"users": [{"pk": 9, "username": "nine"}], "next": ""}})
    status, answer = run_reply(venv, root, "following", "--automatic")
    assert (status, answer) == (1, {"error": "ChallengeRequired"})
    status, answer = run_reply(venv, root, "followers", "--force")
    assert answer["result"]["relationshipSkipped"] and answer["result"]["reason"] == "paused"
    assert answer["scan"]["throttled"] and answer["scan"]["retryCode"] == "ChallengeRequired"
    venv.scenario(account=ACCOUNT, pages={"following:": {"users": [{"pk": 9, "username": "nine"}], "next": ""}})
    status, answer = run_reply(venv, root, "following", "--override-pause")
    assert answer["result"] == {"relationshipPageLoaded": True, "mode": "rescan"}
    assert not answer["scan"]["throttled"] and answer["scan"]["kinds"]["following"]["complete"]
