"""The reviewed send in the worker: checks first, then at most one request
for the message, never retried."""

import json

import pytest

from conftest import session_line

ACCOUNT = {"pk": "42", "username": "owner.one"}
SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}}
THREAD = {"thread": {"thread_id": "900", "is_group": False, "users": [{"pk": "7"}], "viewer_id": "42"}}
BROADCAST = "direct_v2/threads/broadcast/text/"


def message(**changes):
    value = {"client_request_id": "0b7e2a4c-1d3f-4e5a-9b8c-7d6e5f4a3b2c", "expected_owner_pk": "42",
             "recipient_pk": "7", "text": "See you at six", "thread_id": "900"}
    value.update(changes)
    return value


@pytest.fixture
def root(venv, tmp_path):
    folder = tmp_path / "root"
    assert venv.run(folder, "inbox_enable")[0] == 0
    venv.scenario(account=ACCOUNT)
    assert venv.run(folder, "verify", stdin=session_line(SETTINGS))[0] == 0
    return folder


def send(venv, root, value, **scenario):
    answers = {"direct_v2/threads/900/": THREAD, BROADCAST: {"payload": {"item_id": "31337"}}}
    answers.update(scenario.pop("answers", {}))
    venv.scenario(account=ACCOUNT, answers=answers, **scenario)
    status, output = venv.run(root, "send_dm", stdin=session_line(SETTINGS, value))
    assert status == 0, output
    reply = json.loads(output)
    assert list(reply) == ["result"]
    return reply["result"]


def test_a_reviewed_message_is_sent_once(venv, root):
    assert send(venv, root, message()) == {"state": "submitted", "messageId": "31337"}
    assert venv.requests() == ["accounts/current_user/", "direct_v2/threads/900/", BROADCAST]
    assert all(seconds <= 5 for seconds in venv.sleeps())


def test_a_second_request_in_the_send_step_is_never_sent(venv, root):
    assert send(venv, root, message(), send_twice=True) == {"state": "unknown"}
    assert venv.requests().count(BROADCAST) == 1


def test_a_failed_send_is_not_retried_by_the_client(venv, root):
    assert send(venv, root, message(), errors={BROADCAST: "ClientError"}) == {"state": "unknown"}
    assert venv.requests().count(BROADCAST) == 1


@pytest.mark.parametrize("value", [
    message(text="x" * 8_001),
    message(text=" \n\t "),
    message(text="a\0b"),
    message(recipient_pk="42"),
    message(client_request_id="0B7E2A4C-1D3F-4E5A-9B8C-7D6E5F4A3B2C"),
    dict(message(), extra="x"),
    message(thread_id=900),
])
def test_an_unfit_request_starts_nothing(venv, root, value):
    assert send(venv, root, value) == {"state": "not_started", "code": "InvalidRequest"}
    assert venv.requests() == []


@pytest.mark.parametrize("scenario, code", [
    ({"answers": {"direct_v2/threads/900/": {"thread": dict(THREAD["thread"], is_group=None)}}}, "ThreadRefused"),
    ({"answers": {"direct_v2/threads/900/": {"thread": dict(THREAD["thread"], users=[{"pk": "7"}, {"pk": "8"}])}}},
     "ThreadRefused"),
    ({"transport_retries": 2}, "UnsupportedTransport"),
    ({"transport": "httpx"}, "UnsupportedTransport"),
])
def test_refusals_before_the_send_say_why(venv, root, scenario, code):
    assert send(venv, root, message(), **scenario) == {"state": "not_started", "code": code}
    assert BROADCAST not in venv.requests()


def test_the_inbox_switch_and_the_account_must_match(venv, root):
    assert send(venv, root, message(expected_owner_pk="43")) == {"state": "not_started", "code": "AccountMismatch"}
    assert venv.run(root, "inbox_disable")[0] == 0
    assert send(venv, root, message()) == {"state": "not_started", "code": "InboxDisabled"}
    assert venv.requests() == []
