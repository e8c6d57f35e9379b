"""The network-free exports the cloud relationship sync reads: the summary,
pages of a complete generation's people, pages of its changes, and another
profile's saved people list."""

import json

import pytest

from test_scans import Person, full_pass


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    worker.meta_set(database, "ownerId", "42")
    worker.meta_set(database, "username", "owner.one")
    database.commit()
    yield database
    database.close()


def test_the_summary_names_the_collector_its_complete_generations_and_comparisons(worker, db):
    assert worker.relationship_export(db) == {"ownerId": "42", "owner": "owner.one", "lists": {}, "comparisons": []}
    full_pass(worker, db, "followers", range(20), 1)
    full_pass(worker, db, "followers", range(1, 21), 2)
    worker.commit_page(db, "followers", [Person(1)], "c1", 3)  # a pass under way counts not
    summary = worker.relationship_export(db)
    followers = summary["lists"]["followers"]
    assert (followers["generation"], followers["previousGeneration"]) == (2, 1)
    assert followers["completedAt"] >= followers["previousCompletedAt"] > 0
    assert "following" not in summary["lists"]
    assert [(c["kind"], c["fromGeneration"], c["toGeneration"]) for c in summary["comparisons"]] == [
        ("followers", 1, 2)]


def test_people_pages_of_a_generation_while_it_can_still_be_told(worker, db):
    full_pass(worker, db, "following", range(1200), 1)
    first = worker.relationship_export(db, "following", "1:0")
    last = worker.relationship_export(db, "following", "1:1000")
    assert (first["available"], first["total"], len(first["people"]), len(last["people"])) == (True, 1200, 500, 200)
    assert first["people"][0] == {"accountId": "0", "username": "user_0", "fullName": "User 0", "isPrivate": None,
                                  "isVerified": None, "followerCount": None, "followingCount": None}
    # A new pass has begun: the people of generation 1 are still known.
    worker.commit_page(db, "following", [Person(i) for i in range(5)], "c5", 2)
    assert worker.relationship_export(db, "following", "1:0")["total"] == 1200
    full_pass(worker, db, "following", range(3), 2)
    worker.commit_page(db, "following", [Person(0)], "c1", 3)
    # An older complete generation is told by its first sightings while
    # they add up to its count.
    older = worker.relationship_export(db, "following", "1:1100")
    assert (older["available"], older["total"], older["people"][-1]["accountId"]) == (True, 1200, "999")
    assert worker.relationship_export(db, "following", "2:0")["total"] == 5
    with db:
        db.execute("DELETE FROM edge_observations WHERE kind = 'following' AND generation = 1 AND person = '7'")
    assert worker.relationship_export(db, "following", "1:0") == {"available": False}
    with pytest.raises(ValueError):
        worker.relationship_export(db, "following", "1")
    with pytest.raises(ValueError):
        worker.relationship_export(db, "likes", "")


def test_change_pages_hold_both_kinds_of_one_list(worker, db):
    full_pass(worker, db, "followers", range(10), 1)
    full_pass(worker, db, "followers", list(range(2, 10)) + [50, 51, 52], 2)
    page = worker.relationship_export(db, "changes", "followers:2:0")
    assert (page["kind"], page["toGeneration"], page["total"], page["offset"]) == ("followers", 2, 5, 0)
    assert [(c["change"], c["accountId"]) for c in page["changes"]] == [
        ("follower_gained", "50"), ("follower_gained", "51"), ("follower_gained", "52"),
        ("follower_lost", "0"), ("follower_lost", "1")]
    assert page["changes"][0]["fromGeneration"] == 1 and page["changes"][0]["username"] == "user_50"
    assert worker.relationship_export(db, "changes", "followers:2:4")["changes"][0]["accountId"] == "1"
    with pytest.raises(ValueError):
        worker.relationship_export(db, "changes", "likes:2:0")


def test_the_export_action_needs_no_session(venv, tmp_path):
    root = tmp_path / "root"
    venv.scenario()
    status, output = venv.run(root, "relationship_export", "--handle", "", "--cursor", "")
    assert status == 0 and json.loads(output)["export"]["lists"] == {} and venv.requests() == []
    status, output = venv.run(root, "relationship_export", "--handle", "changes", "--cursor", "x")
    assert (status, json.loads(output)) == (1, {"error": "ValueError"})
