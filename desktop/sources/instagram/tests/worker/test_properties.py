"""Properties of the script's pure parts, over generated inputs."""

import json
import tempfile

import pytest
from hypothesis import given, settings, strategies as st

NOW = 1_800_000_000.0


@pytest.fixture(scope="module")
def script():
    from conftest import load_script
    return load_script()


@pytest.fixture(scope="module")
def db(script):
    with tempfile.TemporaryDirectory() as folder:
        database = script.connect(folder)
        yield database
        database.close()
texts = st.text(alphabet=st.characters(min_codepoint=0, max_codepoint=0x10FFFF))
values = st.recursive(st.none() | st.booleans() | st.integers() | texts,
                      lambda inner: st.lists(inner, max_size=4) | st.dictionaries(texts, inner, max_size=4),
                      max_leaves=12)


@settings(max_examples=200, deadline=None, database=None)
@given(values)
def test_every_reply_is_strict_ascii_json_without_lone_surrogates(script, value):
    line = script.dumps(value)
    assert line.isascii()
    decoded = json.loads(line)
    # Escaped surrogates appear only in pairs, which a strict reader accepts.
    assert not any(0xD800 <= ord(c) <= 0xDFFF for c in json.dumps(decoded, ensure_ascii=False))


@settings(max_examples=200, deadline=None, database=None)
@given(st.lists(st.floats(min_value=NOW - 90_000, max_value=NOW + 400), max_size=500), st.booleans())
def test_budget_retry_names_a_moment_when_the_request_fits(script, db, times, automatic):
    with db:
        script.meta_set(db, "ig-requests", json.dumps(times))
    retry = script.budget_retry(db, automatic=automatic, now=NOW)
    if retry is not None:
        assert retry > NOW
        assert script.budget_retry(db, automatic=automatic, now=retry) is None


def _owned(db, script):
    with db:
        script.meta_set(db, "ownerId", "42")
        script.meta_set(db, "username", "owner.one")


preview_like = st.fixed_dictionaries({
    "previewVersion": st.sampled_from([1, 1, True, 2]), "owner": st.sampled_from(["owner.one", "OWNER.ONE", "x"]),
    "accounts": st.lists(st.dictionaries(st.sampled_from(["accountId", "username", "displayName", "activity",
                                                          "posts", "stories", "profileImageUrl", "bio"]),
                                         values, max_size=6), max_size=3)})


@settings(max_examples=300, deadline=None, database=None)
@given(preview_like | values)
def test_a_preview_is_imported_whole_or_refused_with_nothing_written(script, db, document):
    _owned(db, script)
    with db:
        db.execute("DELETE FROM profiles")
        db.execute("DELETE FROM updates")
    try:
        result = script.import_preview(db, document)
    except ValueError:
        assert db.execute("SELECT COUNT(*) FROM profiles").fetchone()[0] == 0
        assert db.execute("SELECT COUNT(*) FROM updates").fetchone()[0] == 0
        return
    assert db.execute("SELECT COUNT(*) FROM profiles").fetchone()[0] <= result["profilesImported"]


class _Page:
    def __init__(self, page):
        self.page = page

    def media_info(self, media_id):
        return object()

    def private_request(self, endpoint, params=None):
        return self.page


@settings(max_examples=300, deadline=None, database=None)
@given(st.sampled_from(["likes", "comments"]), values, st.dictionaries(
    st.sampled_from(["users", "comments", "next_max_id", "next_min_id", "has_more", "has_more_comments"]),
    values | st.lists(st.dictionaries(st.sampled_from(["pk", "username", "full_name", "user", "text",
                                                      "created_at", "profile_pic_url"]),
                                      values | st.sampled_from(["ann", "7", 7]), max_size=5), max_size=3)))
def test_an_engagement_page_is_projected_or_refused_plainly(script, db, kind, cursor, page):
    _owned(db, script)
    with db:
        db.execute("INSERT OR REPLACE INTO updates (id, account, kind, expires, data) VALUES "
                   "('post:1', '42', 'post', NULL, '{\"id\": \"post:1\", \"accountId\": \"42\"}')")
    try:
        record = script.read_engagement(db, _Page(page), "post:1", kind, cursor if isinstance(cursor, str) else "")
    except ValueError:
        return
    assert len(record["items"]) <= 50
    assert record["nextCursor"] is None or isinstance(record["nextCursor"], str)
    script.dumps(record)


archive_keys = st.sampled_from(["v", "seq", "list", "threads", "hw", "act", "gaps", "stale", "cursor", "top", "stop",
                                "n", "555", "1"])
archive_values = st.recursive(st.none() | st.booleans() | st.integers(min_value=-2, max_value=2 ** 60) | texts
                              | st.just(2) | st.just("555"),
                              lambda inner: st.lists(inner, max_size=5) | st.dictionaries(archive_keys, inner,
                                                                                          max_size=5),
                              max_leaves=30)


@settings(max_examples=200, deadline=None, database=None)
@given(archive_values, st.integers(min_value=0, max_value=2 ** 40))
def test_an_archive_state_reads_back_as_it_was_saved(script, state, since):
    try:
        parsed = script._archive_state(state)
    except ValueError:
        return
    saved = script._archive_state_json(parsed, since)
    assert len(json.dumps(saved, separators=(",", ":"))) <= 60_000
    again = script._archive_state(json.loads(json.dumps(saved)))
    assert script._archive_state_json(again, since) == saved


item_keys = st.sampled_from(["item_id", "id", "user_id", "timestamp", "item_type", "text", "media", "visual_media",
                             "view_mode", "media_type", "reactions", "emojis", "sender_id", "emoji", "is_shh_mode",
                             "expiring_at", "media_share", "link"])


@settings(max_examples=200, deadline=None, database=None)
@given(st.dictionaries(item_keys, archive_values | st.sampled_from(["42", "7", "text", "media", 5, 10 ** 15]),
                       max_size=8))
def test_a_thread_item_becomes_one_bounded_row_or_none(script, item):
    row = script._archive_item(item, "42", "7", False)
    if row is not None:
        assert len(row["text"]) <= 8_000 and (row["text"] or row["media"])
        assert row["media"] is None or row["media"]["kind"] in ("photo", "video")
        script.dumps(row)
    for actor, emoji, at in script._archive_reactions(item, "42", "7"):
        assert actor in ("self", "7") and 1 <= len(emoji) <= 16
