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
