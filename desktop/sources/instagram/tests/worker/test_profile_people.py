"""Another profile's followers and following: pages of 50 kept apart from the
saved profiles, read again from the start, capped at 2,000, and exported."""

import json
from types import SimpleNamespace as Obj

import pytest

from conftest import session_line

OWNER = Obj(pk="42", username="owner.one")
ANN = Obj(pk="7", username="ann", full_name="Ann", follower_count=120, following_count=3)


def member(pk, username=None, **fields):
    record = dict(pk=str(pk), username=username or "user_{}".format(pk), full_name="User {}".format(pk),
                  profile_pic_url=None, is_private=False, is_verified=None)
    record.update(fields)
    return Obj(**record)


class Client:
    def __init__(self, pages):
        self.pages = pages  # cursor -> (people, next)
        self.calls = []

    def user_info_by_username(self, username):
        self.calls.append(("user", username))
        return ANN

    def user_followers_v1_chunk(self, user_id, max_amount=0, max_id=""):
        self.calls.append(("followers", user_id, max_id))
        return self.pages[max_id]


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    yield database
    database.close()


def positions(db):
    return [row[0] for row in db.execute("SELECT position FROM profile_people ORDER BY position")]


def test_pages_add_up_and_a_first_page_starts_the_list_again(worker, db):
    with db:
        worker.put_profile(db, member(100, full_name="Old Name", follower_count=9, is_private=True))
    first = [member(100, full_name="New Name", follower_count=1, is_private=False), member(101, "bad-name"),
             member(102)]
    client = Client({"": (first, "c1"), "c1": ([member(103)], "")})
    page = worker.read_profile_people(db, client, OWNER, "ann", "followers")
    assert (page["saved"], page["count"], page["nextCursor"], page["complete"]) == (2, 120, "c1", False)
    assert [person["username"] for person in page["people"]] == ["user_100", "user_102"]
    assert positions(db) == [0, 2]  # the skipped member leaves a gap
    kept = worker.saved_profile(db, "user_100")
    assert (kept["name"], kept["followers"], kept["private"]) == ("New Name", 9, True)
    assert worker.saved_profile(db, "user_102") is None, "members never join the saved profiles"

    with pytest.raises(ValueError, match="List page changed"):
        worker.read_profile_people(db, client, OWNER, "ann", "followers", "c9")
    page = worker.read_profile_people(db, client, OWNER, "ann", "followers", "c1")
    assert (page["saved"], page["nextCursor"], page["complete"]) == (3, None, True)
    started = worker.profile_people_export(db, "ann", "followers")["startedAt"]

    client.pages[""] = ([member(104)], "c2")
    page = worker.read_profile_people(db, client, OWNER, "ann", "followers")
    assert [person["id"] for person in page["people"]] == ["104"]
    assert worker.profile_people_export(db, "ann", "followers")["startedAt"] >= started
    assert client.calls.count(("user", "ann")) == 1, "the looked-up profile is stored"


def test_a_full_list_is_served_from_the_cache_and_exported_up_to_the_limit(worker, db):
    with db:
        worker.put_profile(db, ANN)
        for position in range(2_040):
            db.execute("INSERT INTO profile_people (person, kind, position, member, data) VALUES ('7', 'followers', ?, ?, ?)",
                       (position, str(1000 + position), json.dumps({"id": str(1000 + position), "username": "u",
                                                                     "name": "u" if position else "Full",
                                                                     "private": None, "verified": True})))
        worker.meta_set(db, "profile-people:7:followers", json.dumps({"nextCursor": "c", "checkedAt": 5,
                                                                      "startedAt": 4}))
    client = Client({})
    page = worker.read_profile_people(db, client, OWNER, "ann", "followers", "c")
    assert client.calls == [] and page["saved"] == 2_040 and len(page["people"]) == 200
    assert page["nextOffset"] == 200
    export = worker.profile_people_export(db, "ann", "followers", 1_800)
    assert (export["total"], export["offset"], len(export["people"]), export["complete"]) == (2_000, 1_800, 200, False)
    first = worker.profile_people_export(db, "ann", "followers")["people"][0]
    assert first == {"accountId": "1000", "username": "u", "fullName": "Full", "isPrivate": None, "isVerified": True}
    assert worker.profile_people_export(db, "ann", "following") == {"available": False}
    assert worker.profile_people_export(db, "nobody", "followers") == {"available": False}


@pytest.mark.parametrize("call, text", [
    (lambda w, db: w.saved_profile_people(db, "ann", "likes"), "Choose followers or following"),
    (lambda w, db: w.saved_profile_people(db, "ann", "followers", 2_001), "Invalid list page"),
    (lambda w, db: w.saved_profile_people(db, "a-b", "followers"), "Choose an Instagram profile"),
    (lambda w, db: w.read_profile_people(db, Client({}), OWNER, "ann", "followers", "a\x01"), "Invalid list page"),
    (lambda w, db: w.read_profile_people(db, Client({"": ([], "")}), OWNER, "ann", "followers", "x"),
     "List page changed"),
])
def test_refusals(worker, db, call, text):
    with pytest.raises(ValueError, match=text):
        call(worker, db)


ACCOUNT = {"pk": "42", "username": "owner.one"}
SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}, "cookies": {}}


def test_the_actions_read_show_and_export_a_list(venv, tmp_path):
    venv.scenario(account=ACCOUNT, profiles={"7": {"pk": "7", "username": "ann", "follower_count": 2}},
                  pages={"followers:": {"users": [{"pk": "8", "username": "bob", "full_name": "Bob"}], "next": ""}})
    root = tmp_path / "root"
    status, out = venv.run(root, "profile_people", "--handle", "ann", "--list", "followers",
                           stdin=session_line(SETTINGS))
    assert status == 0, out
    assert json.loads(out)["result"]["profilePeople"]["complete"] is True
    assert venv.requests() == ["accounts/current_user/", "users/ann/usernameinfo/", "friendships/7/followers/"]
    status, out = venv.run(root, "profile_people_saved", "--handle", "ann", "--list", "followers")
    assert [p["username"] for p in json.loads(out)["result"]["profilePeople"]["people"]] == ["bob"]
    status, out = venv.run(root, "profile_people_export", "--handle", "ann", "--list", "followers", "--cursor", "0")
    assert json.loads(out)["export"]["people"] == [{"accountId": "8", "username": "bob", "fullName": "Bob",
                                                    "isPrivate": None, "isVerified": None}]
    assert venv.run(root, "profile_people_export", "--handle", "ann", "--list", "followers",
                    "--cursor", "-1")[1] == '{"error": "ValueError"}\n'
