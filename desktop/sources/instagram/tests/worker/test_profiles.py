"""Posts and Stories, likes and comments, what is known of a profile, the
interaction walk and the profile conversation."""

import json
from types import SimpleNamespace as Obj

import pytest

from conftest import session_line

NOW = 1_800_000_000.0
OWNER = Obj(pk="42", username="owner.one", full_name="Owner One", media_count=3)
ANN = Obj(pk="7", username="ann", full_name="Ann", media_count=2, follower_count=5)
CDN = "https://scontent.cdninstagram.com/v/"


class ChallengeRequired(Exception):
    pass


class Refused(Exception):
    pass


def media(pk, user=ANN, **fields):
    record = dict(pk=str(pk), code="C{}".format(pk), taken_at=NOW - pk, user=user, caption_text="cap",
                  like_count=9, comment_count=2, like_and_view_counts_disabled=False, thumbnail_url=CDN + "t.jpg",
                  resources=[], video_url=None)
    record.update(fields)
    return Obj(**record)


class Client:
    """Answers the calls of the reads from tables; a table value that is an
    exception is raised."""

    def __init__(self, **tables):
        self.tables = tables
        self.calls = []

    def _answer(self, name, *key):
        self.calls.append((name,) + key)
        value = self.tables.get(name, {})
        value = value.get(key[0], {}) if key and isinstance(value, dict) else value
        if isinstance(value, Exception):
            raise value
        return value

    def user_info_by_username(self, username):
        return self._answer("users", username.lower())

    def user_medias(self, user_id, amount):
        return self._answer("medias", user_id) or []

    def user_stories(self, user_id, amount):
        return self._answer("stories", user_id) or []

    def inject_sessionid_to_public(self):
        self.calls.append(("public",))

    def user_medias_gql(self, user_id, amount):
        return self._answer("public", user_id) or []

    def media_info(self, media_id):
        return self._answer("detail", media_id)

    def direct_thread_by_participants(self, ids):
        return self._answer("participants", str(ids[0]))

    def private_request(self, endpoint, params=None, **kwargs):
        self.calls.append(("request", endpoint, params))
        value = self.tables.get("requests", {}).get(endpoint, {})
        if isinstance(value, Exception):
            raise value
        return value


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    worker.meta_set(database, "ownerId", "42")
    worker.meta_set(database, "username", "owner.one")
    database.commit()
    yield database
    database.close()


def updates(db):
    return {row[0]: json.loads(row[1]) for row in db.execute("SELECT id, data FROM updates")}


def read_of(worker, db, name):
    return json.loads(worker.meta_get(db, "read:" + name))


def test_posts_and_stories_are_saved_and_a_failed_half_is_isolated(worker, db):
    hidden = media(2, like_count=70, like_and_view_counts_disabled=True,
                   resources=[Obj(thumbnail_url=CDN + "a.jpg"), Obj(thumbnail_url=None), Obj(thumbnail_url=CDN + "b.jpg")])
    client = Client(users={"ann": ANN}, medias={"7": [media(1), hidden]}, stories={"7": ValueError()},
                    requests={"friendships/show/7/": {"status": "ok", "followed_by": True, "following": "x"}})
    result = worker.read_updates(db, client, OWNER, "Ann")
    assert (result["postsReturned"], result["storiesReturned"], result["errors"]) == (2, None, {"stories": "ValueError"})
    saved = updates(db)
    assert saved["post:1"] == {
        "id": "post:1", "accountId": "7", "kind": "post", "author": "ann", "publishedAt": worker._iso(NOW - 1),
        "caption": "cap", "likes": 9, "likesHidden": False, "comments": 2, "sourceUrl": "https://www.instagram.com/p/C1/",
        "images": [CDN + "t.jpg"]}
    assert saved["post:2"]["likes"] is None and saved["post:2"]["images"] == [CDN + "a.jpg", CDN + "b.jpg"]
    assert read_of(worker, db, "ann")["errors"] == {"stories": "ValueError"}
    assert result["profileContext"]["relationship"]["followsYou"] is True
    assert result["profileContext"]["relationship"]["youFollow"] is None

    # A later read whose Stories half works keeps the posts it did not return.
    story = media(5, video_url="https://video.fbcdn.net/v.mp4")
    client = Client(users={"ann": ANN}, medias={"7": [media(1)]}, stories={"7": [story]},
                    requests={"friendships/show/7/": {"status": "fail"}})
    result = worker.read_updates(db, client, OWNER, "ann")
    assert result["errors"] == {"relationship": "ValueError"}
    saved = updates(db)
    assert set(saved) == {"post:1", "post:2", "story:5"}
    assert saved["story:5"]["expires"] == NOW - 5 + 86_400
    assert saved["story:5"]["sourceUrl"] == "https://www.instagram.com/stories/ann/5/"
    assert saved["story:5"]["videoUrl"] == "https://video.fbcdn.net/v.mp4"
    assert db.execute("SELECT expires FROM updates WHERE id = 'story:5'").fetchone()[0] == NOW - 5 + 86_400


def test_an_empty_feed_is_asked_again_through_the_web_and_never_taken_as_proof(worker, db):
    client = Client(medias={}, public={"42": [media(3, user=OWNER)]})
    assert worker.read_updates(db, client, OWNER)["postsReturned"] == 1
    assert ("public",) in client.calls and "post:3" in updates(db)

    client = Client()
    result = worker.read_updates(db, client, OWNER)
    assert (result["postsReturned"], result["errors"]) == (0, {"posts": "NoItemsReturned"})
    assert "post:3" in updates(db)
    assert "profileContext" not in result  # the owner's own read


@pytest.mark.parametrize("error", [ChallengeRequired(), Refused()])
def test_a_challenge_or_a_guard_refusal_stops_the_whole_read(worker, db, error):
    if isinstance(error, Refused):
        error = worker.BudgetExhausted()
    client = Client(medias={"42": [media(1, user=OWNER)]}, stories={"42": error})
    with pytest.raises(type(error)):
        worker.read_updates(db, client, OWNER)
    assert updates(db) == {} and worker.meta_get(db, "read:owner.one") is None


def save_post(worker, db, pk, account):
    with db:
        db.execute("INSERT INTO updates (id, account, kind, expires, data) VALUES (?, ?, 'post', NULL, ?)",
                   ("post:{}".format(pk), account, json.dumps({"id": "post:{}".format(pk), "accountId": account,
                                                               "kind": "post", "caption": "c" * 300,
                                                               "sourceUrl": "https://www.instagram.com/p/X/",
                                                               "publishedAt": worker._iso(NOW - pk)})))


def person(pk, **fields):
    record = {"pk": pk, "username": "user_{}".format(pk), "full_name": "", "profile_pic_url": None}
    record.update(fields)
    return record


def test_a_likes_page_of_sixty_is_cut_to_fifty_and_keeps_no_cursor(worker, db):
    save_post(worker, db, 1, "42")
    page = {"users": [person(i) for i in range(100, 159)] + [person(42)], "next_max_id": "n", "has_more": False}
    client = Client(detail={"1_42": Obj(like_count=60, comment_count=1, like_and_view_counts_disabled=True)},
                    requests={"media/1_42/likers/": page})
    record = worker.read_engagement(db, client, "post:1", "likes", "c0")
    assert (len(record["items"]), record["partial"], record["nextCursor"]) == (50, True, None)
    assert (record["likes"], record["likesHidden"], record["comments"]) == (None, True, 1)
    assert client.calls[-1] == ("request", "media/1_42/likers/", {"count": 50, "max_id": "c0"})
    assert updates(db)["post:1"]["likes"] is None
    assert db.execute("SELECT COUNT(*) FROM observed_engagement").fetchone()[0] == 50


def test_only_others_engagement_on_the_owners_posts_is_observed(worker, db):
    save_post(worker, db, 1, "42")
    save_post(worker, db, 2, "7")
    comments = {"comments": [{"pk": 900, "user": person(7), "text": "nice", "created_at_utc": 1_700_000_000},
                             {"pk": 901, "user": person(42), "text": "thanks", "created_at": True}],
                "next_min_id": "m1", "has_more_comments": True}
    client = Client(detail={"1_42": Obj(comment_count=2), "2_7": Obj()},
                    requests={"media/1_42/comments/": comments, "media/2_7/likers/": {"users": [person(8)],
                                                                                      "has_more": False}})
    record = worker.read_engagement(db, client, "post:1", "comments")
    assert record["items"][1]["createdAt"] is None and record["nextCursor"] == "m1" and record["partial"]
    other = worker.read_engagement(db, client, "post:2", "likes")
    assert (other["partial"], len(other["items"])) == (False, 1)
    assert list(db.execute("SELECT post, kind, item, person FROM observed_engagement")) == [
        ("post:1", "comments", "900", "7")]
    assert [json.loads(row[0]) for row in db.execute("SELECT data FROM engagement_details")] == [
        {"text": "nice", "createdAt": 1_700_000_000}]
    with db:
        worker.put_profile(db, Obj(pk="7", username="ann"))
    context = worker.profile_context(db, "ANN")
    assert (context["total"], context["nextOffset"]) == (1, None)
    assert context["items"] == [{"id": "post:1:comments:900", "kind": "comments", "text": "nice", "at": 1_700_000_000,
                                 "observedAt": pytest.approx(context["items"][0]["observedAt"]),
                                 "sourceUrl": "https://www.instagram.com/p/X/", "postCaption": "c" * 200}]
    assert worker.profile_context(db, "nobody") == {"username": "nobody", "relationship": None, "items": [],
                                                    "total": 0, "nextOffset": None}


@pytest.mark.parametrize("post_id, kind, cursor, page, text", [
    ("post:1", "shares", "", {}, "Choose a saved post"),
    ("story:1", "likes", "", {}, "Choose a saved post"),
    ("post:1", "likes", "a\nb", {}, "Invalid page cursor"),
    ("post:9", "likes", "", {}, "Read this post first"),
    ("post:1", "likes", "", {"users": {}}, "Invalid engagement page"),
    ("post:1", "likes", "", {"users": [person("x")]}, "Invalid person"),
    ("post:1", "likes", "", {"users": [person(1, username="a-b")]}, "Invalid person"),
    ("post:1", "comments", "", {"comments": [{"pk": "c1", "user": person(1)}]}, "Invalid comment"),
    ("post:1", "likes", "", {"users": [], "next_max_id": "x" * 2049}, "Invalid engagement cursor"),
])
def test_engagement_refusals_change_nothing(worker, db, post_id, kind, cursor, page, text):
    save_post(worker, db, 1, "42")
    endpoint = "media/1_42/{}/".format("likers" if kind == "likes" else "comments")
    client = Client(detail={"1_42": Obj()}, requests={endpoint: page})
    with pytest.raises(ValueError, match=text):
        worker.read_engagement(db, client, post_id, kind, cursor)
    assert worker.meta_get(db, "engagement:post:1:likes") is None


def test_interactions_prepare_then_walk_the_oldest_checked_post(worker, db):
    client = Client(medias={"42": [media(1, user=OWNER), media(2, user=OWNER)]})
    scan = worker.refresh_interactions(db, client, OWNER, "ann", now=NOW)
    assert scan["interactionScan"] == {"state": "prepared", "posts": 0}
    assert worker.interaction_hold(db, True, now=NOW + 300) == {"state": "waiting", "posts": 0, "retryAt": NOW + 600}
    assert worker.interaction_hold(db, False, now=NOW + 300) is None

    client = Client(detail={"1_42": Obj(), "2_42": Obj()}, requests={"media/2_42/likers/": {"users": []},
                                                                     "media/1_42/likers/": {"users": []}})
    worker.meta_set(db, "engagement:post:1:likes", json.dumps({"checkedAt": NOW, "nextCursor": "k"}))
    for kind in ("comments",):
        for post_id in ("post:1", "post:2"):
            worker.meta_set(db, "engagement:{}:{}".format(post_id, kind), json.dumps({"checkedAt": NOW}))
    scan = worker.refresh_interactions(db, client, OWNER, "ann", now=NOW + 700)
    assert scan["interactionScan"] == {"state": "loading", "posts": 2}
    assert client.calls[-1][1] == "media/2_42/likers/"  # never checked comes before a cursor
    client.calls.clear()
    worker.refresh_interactions(db, client, OWNER, "ann", now=NOW + 800)
    assert client.calls[-1] == ("request", "media/1_42/likers/", {"count": 50, "max_id": "k"})
    scan = worker.refresh_interactions(db, client, OWNER, "ann", now=NOW + 900)
    assert scan["interactionScan"] == {"state": "up-to-date", "posts": 2}

    # A fault holds the walk for half an hour.
    with db:
        db.execute("DELETE FROM metadata WHERE key LIKE 'engagement:%'")
    client = Client(detail={"1_42": ValueError(), "2_42": ValueError()})
    with pytest.raises(ValueError):
        worker.refresh_interactions(db, client, OWNER, "ann", now=NOW + 1_000)
    assert worker.interaction_hold(db, False, now=NOW + 1_001) == {
        "state": "paused", "posts": 0, "retryAt": NOW + 1_000 + 1_800}


def thread(users=(("7", "ann"), ("42", "owner.one")), items=(), **fields):
    record = {"thread_id": "555", "is_group": False, "users": users if isinstance(users, dict) else [{"pk": pk, "username": name} for pk, name in users],
              "items": None if items is None else list(items), "has_older": True, "oldest_cursor": "older-1"}
    record.update(fields)
    return {"thread": record}


def test_the_profile_conversation_keeps_only_the_two_people_and_marks_expiring_messages(worker, db):
    with db:
        worker.put_profile(db, ANN)
    items = [{"item_id": "1", "user_id": "7", "item_type": "text", "text": "hi", "timestamp": 1_700_000_000_000_000},
             {"item_id": "2", "user_id": "99", "item_type": "text", "text": "stranger"},
             {"item_id": "3", "user_id": "42", "item_type": "text", "text": "gone", "expiring_at": 5,
              "url_expire_at_secs": 1},
             {"item_id": "4", "user_id": "7", "item_type": "text", "text": "kept", "url_expire_at_secs": 1},
             {"item_id": "5", "user_id": "7", "item_type": "like"}]
    client = Client(participants={"7": {"thread": {"thread_id": "555"}}},
                    requests={"direct_v2/threads/555/": thread(items=items)})
    result = worker.profile_thread(db, client, OWNER, "ann", "c1")
    assert client.calls[-1][2] == {"direction": "older", "limit": "20", "visual_message_return_type": "unseen",
                                   "cursor": "c1"}
    messages = result["thread"]["messages"]
    assert [m["id"] for m in messages] == ["1", "3", "4", "5"]
    assert [m["expiring"] for m in messages] == [False, True, False, False]
    assert messages[0]["publishedAt"] == "2023-11-14T22:13:20+00:00"
    assert [m["unsupported"] for m in messages] == [False, False, False, True]
    assert result["nextCursor"] == "older-1" and result["thread"]["title"] == "@ann"


@pytest.mark.parametrize("answer, text", [
    (thread(is_group=True), "Conversation changed"),
    (thread(thread_id="556"), "Conversation changed"),
    (thread(users={}), "Conversation participants unavailable"),
    (thread(users=(("7", "ann"), ("8", "bob"))), "Conversation participants changed"),
    (thread(users=(("42", "owner.one"),)), "Conversation participants changed"),
    (thread(items=None), "Messages unavailable"),
])
def test_a_changed_conversation_is_refused(worker, db, answer, text):
    with db:
        worker.put_profile(db, ANN)
    client = Client(participants={"7": {"thread": {"thread_id": "555"}}},
                    requests={"direct_v2/threads/555/": answer})
    with pytest.raises(ValueError, match=text):
        worker.profile_thread(db, client, OWNER, "ann")


def test_no_conversation_with_the_owner_or_without_a_thread(worker, db):
    assert worker.profile_thread(db, Client(users={"owner.one": OWNER}), OWNER, "owner.one")["thread"] is None
    assert worker.profile_thread(db, Client(users={"ann": ANN}), OWNER, "ann")["thread"] is None
    with pytest.raises(ValueError, match="Invalid conversation"):
        worker.profile_thread(db, Client(users={"ann": ANN}, participants={"7": {"thread": {"thread_id": "x1"}}}),
                              OWNER, "ann")


ACCOUNT = {"pk": "42", "username": "owner.one", "full_name": "Owner One", "media_count": 1}
SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}, "cookies": {}}


def test_the_updates_action_reads_another_profile_through_the_metered_client(venv, tmp_path):
    user = {"pk": "7", "username": "ann"}
    venv.scenario(account=ACCOUNT, profiles={"7": dict(user, media_count=1)},
                  medias={"7": [{"pk": "11", "code": "Q", "taken_at": NOW, "user": user, "like_count": 3}]},
                  stories={"7": [{"pk": "12", "taken_at": NOW, "user": user, "thumbnail_url": CDN + "s.jpg"}]},
                  answers={"friendships/show/7/": {"status": "ok", "followed_by": False, "following": True}})
    status, out = venv.run(tmp_path / "root", "updates", "--handle", "ann", stdin=session_line(SETTINGS))
    assert status == 0, out
    reply = json.loads(out)
    result = reply["result"]
    assert (result["postsReturned"], result["storiesReturned"], result["errors"]) == (1, 1, {})
    assert result["profileContext"]["relationship"]["youFollow"] is True
    assert {item["id"] for item in reply["cache"]["updates"]} == {"post:11", "story:12"}
    assert venv.requests() == ["accounts/current_user/", "users/ann/usernameinfo/", "feed/user/7/",
                               "feed/user/7/story/", "friendships/show/7/"]

    status, out = venv.run(tmp_path / "root", "profile_context", "--handle", "ann", "--cursor", "x")
    assert json.loads(out) == {"error": "ValueError"}
    status, out = venv.run(tmp_path / "root", "profile_context", "--handle", "ann")
    assert json.loads(out)["result"]["profileContext"]["username"] == "ann"
