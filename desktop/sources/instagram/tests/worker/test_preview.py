"""Saved preview import: every field checked before anything is written, and
the import all or nothing."""

import copy
import json

import pytest

from conftest import session_line  # noqa: F401

NOW = 1_800_000_000
CDN = "https://scontent.cdninstagram.com/v/a.jpg"


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    worker.meta_set(database, "ownerId", "42")
    worker.meta_set(database, "username", "Owner.One")
    database.commit()
    yield database
    database.close()


def post(external="101", account="7", author="ann", **fields):
    update = {"provider": "instagram", "externalId": external, "accountId": account, "author": author,
              "publishedAt": "2026-12-01T10:00:00Z", "sourceUrl": "https://www.instagram.com/p/Abc_1-x/",
              "caption": "hello", "likeCount": 3, "commentCount": None, "imageUrl": CDN,
              "media": [{"imageUrl": CDN}, {"imageUrl": CDN + "?2"}, {}]}
    update.update(fields)
    return update


def story(external="201", **fields):
    update = {"provider": "instagram", "externalId": external, "accountId": "7", "author": "ann",
              "publishedAt": "2026-12-01T10:00:00+01:00", "estimatedExpiresAt": "2026-12-02T09:00:00Z",
              "sourceUrl": "https://www.instagram.com/stories/ann/{}/".format(external), "videoUrl": None}
    update.update(fields)
    return update


def account(**fields):
    record = {"accountId": "7", "username": "ann", "displayName": "Ann B", "profileImageUrl": None,
              "activity": {"followerCount": 10, "followingCount": 2}, "posts": [post()], "stories": [story()],
              "errors": {"posts": "ignored"}}
    record.update(fields)
    return record


def preview(*accounts, owner="owner.one"):
    return {"previewVersion": 1, "owner": owner, "accounts": list(accounts) or [account()]}


def stored(db):
    profiles = {row[0]: json.loads(row[1]) for row in db.execute("SELECT id, data FROM profiles")}
    updates = {row[0]: (row[1], row[2], row[3], json.loads(row[4]))
               for row in db.execute("SELECT id, account, kind, expires, data FROM updates")}
    return profiles, updates


def test_a_preview_writes_profiles_and_updates_with_their_media(worker, db):
    # The owner's name differs only in letter case.
    assert worker.import_preview(db, preview(), now=NOW) == {"profilesImported": 1, "updatesImported": 2}
    profiles, updates = stored(db)
    assert profiles["7"] == {"id": "7", "username": "ann", "name": "Ann B", "avatar": None, "followers": 10,
                             "following": 2, "addedAt": NOW}
    assert updates["post:101"] == ("7", "post", None, {
        "id": "post:101", "accountId": "7", "collectedFor": "7", "kind": "post", "author": "ann",
        "publishedAt": "2026-12-01T10:00:00+00:00", "caption": "hello",
        "sourceUrl": "https://www.instagram.com/p/Abc_1-x/", "likes": 3, "comments": None,
        "images": [CDN, CDN + "?2"]})
    _, _, expires, record = updates["story:201"]
    assert record["publishedAt"] == "2026-12-01T10:00:00+01:00" and record["caption"] == ""
    assert record["expiresAt"] == "2026-12-02T09:00:00+00:00" and record["expires"] == expires
    assert record["images"] == [] and record["videoUrl"] is None
    assert worker.meta_get(db, "previewImportedAt") == str(NOW)

    # Importing again keeps the first addedAt.
    worker.import_preview(db, preview(), now=NOW + 500)
    assert stored(db)[0]["7"]["addedAt"] == NOW


def test_collected_posts_pass_and_collected_stories_do_not(worker, db):
    collected = post(external="102", account="9", author="bob", collectedFromAccountId="7")
    assert worker.import_preview(db, preview(account(posts=[collected], stories=[])))["updatesImported"] == 1
    assert stored(db)[1]["post:102"][3]["collectedFor"] == "7"
    stranger = story(accountId="9", author="bob", collectedFromAccountId="7",
                     sourceUrl="https://www.instagram.com/stories/bob/201/")
    with pytest.raises(ValueError, match="Update account mismatch"):
        worker.import_preview(db, preview(account(stories=[stranger], posts=[])))


def change(path, value):
    def apply(document):
        target = document
        for key in path[:-1]:
            target = target[key]
        if value is KeyError:
            del target[path[-1]]
        else:
            target[path[-1]] = value
        return document
    return apply


@pytest.mark.parametrize("alter, text", [
    (change(["previewVersion"], 2), "Not a saved Instagram preview"),
    (change(["previewVersion"], True), "Not a saved Instagram preview"),
    (change(["extra"], 1), "Not a saved Instagram preview"),
    (change(["owner"], "someone"), "Preview account mismatch"),
    (change(["accounts"], [account(accountId=str(i)) for i in range(21)]), "Invalid preview size"),
    (change(["accounts", 0, "bio"], "x"), "Invalid profile"),
    (change(["accounts", 0, "accountId"], "7a"), "Invalid preview field"),
    (change(["accounts", 0, "username"], "ann-b"), "Invalid preview field"),
    (change(["accounts", 0, "activity"], []), "Invalid profile activity"),
    (change(["accounts", 0, "activity", "followerCount"], True), "Invalid count"),
    (change(["accounts", 0, "activity", "followerCount"], 10 ** 12 + 1), "Invalid count"),
    (change(["accounts", 0, "posts"], [post(external=str(i)) for i in range(7)]), "Invalid updates"),
    (change(["accounts", 0, "posts", 0, "provider"], "tiktok"), "Invalid update"),
    (change(["accounts", 0, "posts", 0, "caption"], None), "Invalid preview field"),
    (change(["accounts", 0, "posts", 0, "publishedAt"], "2026-12-01T10:00:00"), "Missing date offset"),
    (change(["accounts", 0, "posts", 0, "publishedAt"], "yesterday"), "Invalid preview field"),
    (change(["accounts", 0, "posts", 0, "sourceUrl"], "https://www.instagram.com/p/Abc/?x=1"),
     "Invalid update source"),
    (change(["accounts", 0, "posts", 0, "sourceUrl"], "https://instagram.com/p/Abc/"), "Invalid update source"),
    (change(["accounts", 0, "posts", 0, "sourceUrl"], "https://www.instagram.com:443/p/Abc/"),
     "Invalid update source"),
    (change(["accounts", 0, "posts", 0, "sourceUrl"], "https://www.instagram.com/tv/Abc/"), "Invalid update source"),
    (change(["accounts", 0, "stories", 0, "sourceUrl"], "https://www.instagram.com/stories/ann/999/"),
     "Invalid update source"),
    (change(["accounts", 0, "posts", 0, "media"], [{}] * 11), "Invalid media count"),
    (change(["accounts", 0, "posts", 0, "media"], ["x"]), "Invalid media source"),
    (change(["accounts", 0, "posts", 0, "imageUrl"], "https://example.com/a.jpg"), "Invalid media source"),
    (change(["accounts", 0, "profileImageUrl"], "https://x.cdninstagram.com:8443/a.jpg"), "Invalid media source"),
    (change(["accounts", 0, "stories", 0, "estimatedExpiresAt"], "2026-12-02T09:00:01Z"), "Invalid Story expiry"),
    (change(["accounts", 0, "stories", 0, "estimatedExpiresAt"], "2026-12-01T09:00:00Z"), "Invalid Story expiry"),
    (change(["accounts", 0, "posts", 0, "likeCount"], 1.5), "Invalid count"),
    (change(["accounts"], [account(), account()]), "Preview account mismatch"),
    (change(["accounts"], [account(), account(accountId="8", username="OWNER.one")]), "Preview account mismatch"),
])
def test_one_broken_rule_refuses_the_whole_preview(worker, db, alter, text):
    document = alter(copy.deepcopy(preview()))
    with pytest.raises(ValueError, match=text):
        worker.import_preview(db, document)
    assert stored(db) == ({}, {})
    assert worker.meta_get(db, "previewImportedAt") is None


def test_a_story_may_last_exactly_one_day_and_a_missing_caption_is_empty(worker, db):
    whole_day = story(estimatedExpiresAt="2026-12-02T09:00:00Z")
    untitled = post()
    del untitled["caption"]
    worker.import_preview(db, preview(account(posts=[untitled], stories=[whole_day])))
    updates = stored(db)[1]
    assert updates["post:101"][3]["caption"] == ""
    assert updates["story:201"][2] - worker._preview_moment("2026-12-01T09:00:00Z").timestamp() == 86_400


def test_the_owner_may_list_their_own_account(worker, db):
    worker.import_preview(db, preview(account(accountId="42", username="owner.one", posts=[], stories=[])))
    assert "42" in stored(db)[0]


def test_the_action_reads_only_the_chosen_file(venv, tmp_path, worker):
    root = tmp_path / "root"
    database = worker.connect(str(root))
    worker.meta_set(database, "ownerId", "42")
    worker.meta_set(database, "username", "owner.one")
    database.commit()
    database.close()
    venv.scenario()
    chosen = tmp_path / "preview.json"
    chosen.write_text(json.dumps(preview()))
    status, out = venv.run(root, "import_preview", "--preview", str(chosen))
    assert status == 0
    reply = json.loads(out)
    assert reply["result"] == {"profilesImported": 1, "updatesImported": 2, "inboxEnabled": False}
    assert [item["id"] for item in reply["cache"]["updates"]] == ["post:101"]  # the Story has ended
    assert venv.requests() == []

    big = tmp_path / "big.json"
    big.write_bytes(b" " * 2_000_001)
    assert json.loads(venv.run(root, "import_preview", "--preview", str(big))[1]) == {"error": "PreviewRefused"}
    assert json.loads(venv.run(root, "import_preview")[1]) == {"error": "PreviewRefused"}
    broken = tmp_path / "broken.json"
    broken.write_text("{")
    assert json.loads(venv.run(root, "import_preview", "--preview", str(broken))[1]) == {"error": "JSONDecodeError"}
