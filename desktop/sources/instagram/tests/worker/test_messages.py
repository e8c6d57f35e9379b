"""Direct-message reading: the item projection, the media address rule, and
the inbox and conversation reads in the real virtual environment."""

import json
import sqlite3
import time

import pytest

from conftest import session_line

ACCOUNT = {"pk": "42", "username": "owner.one", "full_name": "Owner One"}
SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}, "cookies": {}}
CDN = "https://scontent.cdninstagram.com/v/a.jpg"
VIDEO = "https://video.fbcdn.net/v/a.mp4"


@pytest.mark.parametrize("item, text, media", [
    ({"item_type": "text", "text": "hello"}, "hello", None),
    ({"item_type": "text", "text": ""}, "", {"kind": "notice", "label": "Unsupported message"}),
    ({"item_type": "text", "text": "x" * 2500}, "x" * 2000, None),
    ({"item_type": "media", "media": {"image_versions2": {"candidates": [
        {"url": CDN, "width": 10, "height": 10}, {"url": "https://example.com/b.jpg", "width": 20, "height": 20}]}}},
     "", {"kind": "notice", "label": "Unsupported message"}),
    ({"item_type": "media", "media": {"image_versions2": {"candidates": [
        {"url": CDN, "width": 10, "height": 10}, {"url": CDN + "?2", "width": 5, "height": 20}]}}},
     "", {"kind": "photo", "imageUrl": CDN}),
    ({"item_type": "media", "media": {"media_type": 2, "video_url": "http://video.fbcdn.net/a.mp4"}},
     "", {"kind": "video", "posterUrl": None, "videoUrl": None}),
    ({"item_type": "media", "media": {"video_url": VIDEO, "thumbnail_url": CDN}},
     "", {"kind": "video", "posterUrl": CDN, "videoUrl": VIDEO}),
    ({"item_type": "media", "visual_media": {"view_mode": "once", "media": {"media_type": 2}}},
     "", {"kind": "disappearing", "label": "Disappearing video"}),
    ({"item_type": "raven_media"}, "", {"kind": "disappearing", "label": "Disappearing photo"}),
    ({"item_type": "voice_media", "voice_media": {"media": {"audio": {"audio_src": VIDEO, "duration": 4000}}}},
     "", {"kind": "voice", "audioUrl": VIDEO, "durationMs": 4000}),
    ({"item_type": "media_share", "media_share": {"code": "Abc_1", "user": {"username": "ann"},
                                                  "caption": {"text": "c"}, "thumbnail_url": CDN}},
     "", {"kind": "share", "shareType": "post", "imageUrl": CDN, "author": "ann", "caption": "c",
          "sourceUrl": "https://www.instagram.com/p/Abc_1/"}),
    ({"item_type": "xma_clip", "xma_clip": [{"target_url": "https://instagram.com/reels/Q1/?x=1",
                                             "header_title_text": "bob", "title": "t"}]},
     "", {"kind": "share", "shareType": "reel", "imageUrl": None, "author": "bob", "caption": "t",
          "sourceUrl": "https://www.instagram.com/reel/Q1/"}),
    ({"item_type": "link", "link": {"text": "see", "link_context": {"link_url": "https://a b.example"}}},
     "see", None),
    ({"item_type": "link", "link": {"text": "", "link_context": {"link_url": "http://example.org/x",
                                                                  "link_title": "T"}}},
     "", {"kind": "link", "url": "http://example.org/x", "title": "T", "summary": "", "imageUrl": None}),
    ({"item_type": "animated_media", "animated_media": {"images": {"fixed_height": {"url": "https://giphy.com/a"}}}},
     "", {"kind": "notice", "label": "GIF or sticker"}),
    ({"item_type": "like"}, "", {"kind": "notice", "label": "Sent a like"}),
    ({"item_type": "something_new"}, "", {"kind": "notice", "label": "Unsupported message"}),
])
def test_items_become_text_and_one_checked_descriptor(worker, item, text, media):
    assert worker.dm_item(item) == {"text": text, "media": media}


def test_a_vanish_mode_thread_shows_only_labels(worker):
    assert worker.dm_item({"item_type": "text", "text": "secret"}, True) == {
        "text": "", "media": {"kind": "disappearing", "label": "Disappearing message"}}


@pytest.mark.parametrize("address, kept", [
    (CDN, True), ("https://scontent.cdninstagram.com:443/a.jpg", False), ("https://u@scontent.fbcdn.net/a", False),
    ("http://scontent.fbcdn.net/a", False), ("https://cdninstagram.com/a", False),
    ("https://evil.com/.cdninstagram.com", False), ("https://x.fbcdn.net/" + "a" * 4100, False),
])
def test_the_media_address_rule(worker, address, kept):
    assert (worker._dm_media_url(address) == address) == kept


def run(venv, root, action, *options):
    status, output = venv.run(root, action, *options, stdin=session_line(SETTINGS))
    lines = output.splitlines()
    assert len(lines) == 1, output
    return status, json.loads(lines[0])


def test_inbox_and_thread_reads(venv, tmp_path):
    root = tmp_path / "root"
    thread = {"id": "555", "users": [{"pk": "9", "username": "nine"}], "last_activity_at": 1_700_000_000,
              "messages": [{"id": "m2", "user_id": "9", "timestamp": 1_700_000_000.5, "item_type": "text",
                            "text": "quietly-kept-words"},
                           {"id": "m1", "user_id": "42", "timestamp": 1_600_000_000, "item_type": "like"}]}
    venv.scenario(account=ACCOUNT, inbox_pages={"": {"threads": [thread]}}, threads={"555": thread})
    assert run(venv, root, "inbox") == (1, {"error": "ValueError"})
    assert venv.requests() == []
    assert venv.run(root, "inbox_enable")[0] == 0
    status, answer = run(venv, root, "inbox")
    assert status == 0 and answer["result"]["inboxEnabled"] is True
    summary = answer["result"]["threads"][0]
    assert (summary["id"], summary["title"], summary["lastAt"], summary["lastFromThem"]) == (
        "555", "Instagram conversation", 1_700_000_000, True)
    assert summary["participants"][0]["username"] == "nine" and "messages" not in summary
    status, answer = run(venv, root, "thread", "--thread-id", "555")
    messages = answer["result"]["thread"]["messages"]
    assert messages[0] == {"id": "m2", "senderId": "9", "publishedAt": "2023-11-14T22:13:20.500000+00:00",
                           "text": "quietly-kept-words", "media": None, "unsupported": False}
    assert messages[1]["publishedAt"] == "2020-09-13T12:26:40+00:00" and messages[1]["unsupported"] is True
    assert "quietly-kept-words" not in open(root / "cache.sqlite", "rb").read().decode("latin-1")
    for bad in ("12a", "1" * 101):
        assert run(venv, root, "thread", "--thread-id", bad) == (1, {"error": "ValueError"})


@pytest.mark.parametrize("key", ["dm-activity-retry", "ig-pause-until"])
def test_a_pause_holds_the_owners_own_conversation_reads(venv, tmp_path, key):
    root = tmp_path / "root"
    venv.scenario(account=ACCOUNT)
    assert venv.run(root, "inbox_enable")[0] == 0
    db = sqlite3.connect(str(root / "cache.sqlite"))
    with db:
        db.execute("INSERT INTO metadata (key, value) VALUES (?, ?)", (key, repr(time.time() + 3600)))
    db.close()
    for options in (("inbox",), ("thread", "--thread-id", "555"), ("profile_thread", "--handle", "nine")):
        assert run(venv, root, *options) == (1, {"error": "InstagramPaused"}), options
    assert venv.requests() == []
