"""The worker as the desktop runs it: command line, input line, reply line,
the owner check and the interactive sign-in, in a real virtual environment
with the stand-in client."""

import json
import os
import pty
import select
import sqlite3
import stat

import pytest

from conftest import SCRIPT, session_line

ACCOUNT = {"pk": "42", "username": "owner.one", "full_name": "Owner One", "follower_count": 10}
SETTINGS = {"authorization_data": {"ds_user_id": "42", "sessionid": "s"}, "cookies": {}}


def reply(output):
    lines = output.splitlines()
    assert len(lines) == 1, output
    return json.loads(lines[0])


def test_status_of_a_new_folder_is_an_empty_cache(venv, tmp_path):
    status, output = venv.run(tmp_path / "root", "status")
    assert status == 0
    answer = reply(output)
    assert list(answer) == ["cache", "result"]
    assert answer["result"] == {"inboxEnabled": False}
    cache = answer["cache"]
    assert cache["owner"] is None and cache["ownerId"] is None and cache["profiles"] == []
    assert cache["relationships"] == {"followers": [], "following": []} and cache["displayLimit"] == 10000
    assert stat.S_IMODE(os.stat(tmp_path / "root" / "cache.sqlite").st_mode) == 0o600
    assert venv.requests() == []


@pytest.mark.parametrize("options", [
    ["--action", "unknown"], ["--since", "soon"], ["--list", "friends"],
])
def test_a_rejected_command_line_prints_nothing(venv, tmp_path, options):
    status, output = venv.run(tmp_path / "root", "status", *options)
    assert (status, output) == (2, "")


def test_verify_checks_the_owner_and_returns_rotated_cookies(venv, tmp_path):
    venv.scenario(account=ACCOUNT, rotate=True)
    status, output = venv.run(tmp_path / "root", "verify", stdin=session_line(SETTINGS))
    assert status == 0
    answer = reply(output)
    assert answer["cache"]["ownerId"] == "42" and answer["cache"]["owner"] == "owner.one"
    assert answer["sessionSettings"]["cookies"]["rotated"] == "2"
    assert venv.requests() == ["accounts/current_user/", "users/42/info/"]
    # The first request of the run waited for nothing (no earlier request);
    # the second for the run's own gap of 3 to 8 seconds.
    assert len(venv.sleeps()) == 1 and 3 <= venv.sleeps()[0] <= 8


def test_a_failure_is_only_the_class_name_without_settings(venv, tmp_path):
    venv.scenario(account=ACCOUNT, rotate=True, errors={"accounts/current_user/": "LoginRequired"})
    status, output = venv.run(tmp_path / "root", "verify", stdin=session_line(SETTINGS))
    assert (status, output) == (1, '{"error": "LoginRequired"}\n')
    # A sign-in error is a throttle: the whole account pauses.
    status, output = venv.run(tmp_path / "root", "verify", stdin=session_line(SETTINGS))
    assert (status, output) == (1, '{"error": "InstagramPaused"}\n')


@pytest.mark.parametrize("line", [
    session_line({"authorization_data": []}),
    b"",
    json.dumps({"sessionSettings": SETTINGS}).encode(),  # no newline
    b'{"sessionSettings": ' + json.dumps(SETTINGS).encode() + b', "pad": "' + b"x" * 2_065_568 + b'"}\n',
])
def test_an_unfit_input_line_runs_signed_out(venv, tmp_path, line):
    venv.scenario(account=ACCOUNT)
    status, output = venv.run(tmp_path / "root", "verify", stdin=line)
    assert (status, output) == (1, '{"error": "ValueError"}\n')
    assert venv.requests() == []


def test_the_longest_input_line_is_accepted(worker):
    settings = {"authorization_data": {"a": ""}}
    line = session_line(settings)
    pad = worker.SESSION_LIMIT + worker.SEND_LIMIT + 32 - len(line)
    settings["authorization_data"]["a"] = "x" * pad
    line = session_line(settings)
    assert len(line) == worker.SESSION_LIMIT + worker.SEND_LIMIT + 32

    class Stream:
        def readline(self, limit):
            return line[:limit]

    worker.read_session_input(Stream())
    assert worker._session.settings is not None
    line = session_line({"authorization_data": {"a": "x" * (pad + 1)}})
    worker.read_session_input(Stream())
    assert worker._session.settings is None


def test_the_owner_check_is_reused_for_six_hours_but_not_by_verify(venv, tmp_path):
    venv.scenario(account=ACCOUNT)
    root = tmp_path / "root"
    assert venv.run(root, "verify", stdin=session_line(SETTINGS))[0] == 0
    venv.scenario(account=ACCOUNT, errors={"users/42/info/": "ClientNotFoundError"})
    # `likes` checks the owner from the cache, then refuses the missing post.
    status, output = venv.run(root, "likes", stdin=session_line(SETTINGS))
    assert venv.requests() == ["accounts/current_user/"]
    assert venv.run(root, "likes", stdin=session_line(SETTINGS)) == (1, '{"error": "ValueError"}\n')
    assert venv.requests() == ["accounts/current_user/"], "the second check came from the cache"


def test_a_cache_of_another_account_is_refused_unless_the_owner_connects_anew(venv, tmp_path):
    venv.scenario(account=ACCOUNT)
    root = tmp_path / "root"
    assert venv.run(root, "verify", stdin=session_line(SETTINGS))[0] == 0
    assert venv.run(root, "inbox_enable")[0] == 0
    db = sqlite3.connect(str(root / "cache.sqlite"))
    with db:
        db.execute("INSERT INTO edges (kind, person, generation) VALUES ('followers', '7', 1)")
        db.execute("INSERT INTO metadata (key, value) VALUES ('ig-pause-level', '3')")
    other = dict(ACCOUNT, pk="43", username="owner.two")
    venv.scenario(account=other)
    assert venv.run(root, "verify", stdin=session_line(SETTINGS)) == (1, '{"error": "OtherInstagramAccount"}\n')

    status, output = venv.run(root, "verify", "--new-connection", stdin=session_line(SETTINGS))
    assert status == 0, output
    cache = reply(output)["cache"]
    assert (cache["ownerId"], cache["owner"]) == ("43", "owner.two")
    assert [profile["id"] for profile in cache["profiles"]] == ["43"]
    assert reply(output)["result"] == {"inboxEnabled": False}, "reading the new account's messages is asked anew"
    assert db.execute("SELECT COUNT(*) FROM edges").fetchone() == (0,), "no list of the first account is kept"
    assert db.execute("SELECT value FROM metadata WHERE key = 'ig-pause-level'").fetchone() == ("3",), \
        "the request guard's escalation outlives the change of account"
    db.close()


def test_inbox_switch_and_reads_that_need_it(venv, tmp_path):
    root = tmp_path / "root"
    assert venv.run(root, "inbox", stdin=session_line(SETTINGS)) == (1, '{"error": "ValueError"}\n')
    status, output = venv.run(root, "inbox_enable")
    assert status == 0 and reply(output)["result"] == {"inboxEnabled": True}
    venv.scenario(account=ACCOUNT)
    assert venv.run(root, "thread", stdin=session_line(SETTINGS)) == (1, '{"error": "ValueError"}\n')
    assert venv.requests() == [], "a thread without an id asks nothing"


def test_lone_surrogates_are_written_as_replacement_characters(worker):
    assert worker.dumps({"a\ud800": ["x\udfffy", "\U0001F600"]}) == '{"a\\ufffd": ["x\\ufffdy", "\\ud83d\\ude00"]}'


def run_in_terminal(venv, root, username, answers):
    """Runs the interactive sign-in with a terminal of its own, answering each
    prompt in turn; gives the exit status and everything the terminal showed."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execve(venv.python, [venv.python, SCRIPT, "--root", str(root), "--action", "login", "--handle", username],
                  {"PATH": "/usr/bin:/bin", "PYTHONUNBUFFERED": "1"})
    shown = b""
    answered = 0  # how much of the screen the answers so far replied to
    answers = list(answers)
    while True:
        ready, _, _ = select.select([terminal], [], [], 30)
        assert ready, "the sign-in stopped answering: " + shown.decode(errors="replace")
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if answers and shown[answered:].strip().endswith(b":"):
            os.write(terminal, answers.pop(0).encode() + b"\n")
            answered = len(shown)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")


def test_sign_in_with_two_factors_publishes_a_private_session(venv, tmp_path):
    venv.scenario(account=ACCOUNT, password="pw", code="123456")
    root = tmp_path / "root"
    status, shown = run_in_terminal(venv, root, "Owner.One", ["pw", "123456"])
    assert status == 0, shown
    assert "Instagram password for Owner.One:" in shown and "Instagram two-factor code:" in shown
    assert "Instagram is connected. Return to Ostrel and check the connection." in shown
    assert "pw" not in shown.replace("password", ""), "nothing typed is echoed"
    session = root / "session.json"
    assert stat.S_IMODE(os.stat(session).st_mode) == 0o600
    assert json.loads(session.read_text())["authorization_data"]["ds_user_id"] == "42"
    assert [name for name in os.listdir(root) if name.startswith(".instagram-sign-in-")] == []
    # A second sign-in refuses before it asks anything.
    status, shown = run_in_terminal(venv, root, "owner.one", [])
    assert status == 1 and '{"error": "ValueError"}' in shown and "password" not in shown
    # Once disconnected, signing in another account takes the folder over.
    session.unlink()
    venv.scenario(account=dict(ACCOUNT, pk="43", username="owner.two"), password="pw2")
    status, shown = run_in_terminal(venv, root, "owner.two", ["pw2"])
    assert status == 0, shown
    assert json.loads(session.read_text())["authorization_data"]["ds_user_id"] == "43"


def test_avatars_are_read_from_the_cache_alone(venv, tmp_path, worker):
    venv.scenario(account=ACCOUNT)
    root = tmp_path / "root"
    assert venv.run(root, "avatars", "--handle", "1,2") == (0, '{"avatars": {}}\n')
    assert not root.exists(), "no cache is made for a lookup"
    db = worker.connect(str(root))
    with db:
        for person, avatar in (("1", "https://a.cdninstagram.com/p.jpg"), ("2", None), ("3", "x" * 8_193)):
            db.execute("INSERT INTO profiles VALUES (?, ?)", (person, json.dumps({"id": person, "avatar": avatar})))
    db.close()
    status, output = venv.run(root, "avatars", "--handle", "1,2,3")
    assert (status, reply(output)) == (0, {"avatars": {"1": "https://a.cdninstagram.com/p.jpg"}})
    ids = ",".join(str(i) for i in range(101))
    assert venv.run(root, "avatars", "--handle", ids) == (1, '{"error": "ValueError"}\n')
    assert venv.requests() == []


def test_the_agent_context_is_saved_data_only(venv, tmp_path, worker):
    venv.scenario(account=ACCOUNT)
    root = tmp_path / "root"
    db = worker.connect(str(root))
    now = worker.time.time()
    with db:
        worker.meta_set(db, "ownerId", "42")
        worker.meta_set(db, "username", "owner.one")
        for person, username in (("1", "zed"), ("2", "Ann")):
            db.execute("INSERT INTO profiles VALUES (?, ?)",
                       (person, json.dumps({"id": person, "username": username, "name": username,
                                            "avatar": "https://a.cdninstagram.com/x.jpg"})))
        db.execute("INSERT INTO scans VALUES ('followers', '', 3, 1, 5.0)")
        db.execute("INSERT INTO edges VALUES ('followers', '2', 3)")
        updates = [("post:1", "post", None, {"id": "post:1", "kind": "post", "author": "ann",
                                             "publishedAt": "2026-01-02", "caption": "x" * 1_200}),
                   ("story:1", "story", now - 1, {"id": "story:1", "kind": "story", "author": "ann"}),
                   ("story:2", "story", now + 3_600, {"id": "story:2", "kind": "story", "author": "zed",
                                                     "videoUrl": "https://v.cdninstagram.com/v.mp4"})]
        for update_id, kind, expires, data in updates:
            db.execute("INSERT INTO updates VALUES (?, '1', ?, ?, ?)", (update_id, kind, expires, json.dumps(data)))
    db.close()
    status, output = venv.run(root, "context", "--handle", "ANN")
    assert status == 0, output
    context = reply(output)["context"]
    assert context["account"] == {"id": "42", "username": "owner.one"}
    assert [person["username"] for person in context["people"]["items"]] == ["Ann", "zed"]
    assert context["people"]["items"][0]["relationships"] == ["followers"]
    assert context["people"]["scans"] == {"followers": {"returned": 1, "complete": True, "checkedAt": 5.0}}
    post = context["posts"]["items"][0]
    assert len(post["caption"]) == 1_000 and post["likeCount"] is None
    assert post["likeCountVisibility"] == "unverified"
    assert context["stories"]["items"] == [], "the focused author's Story has ended"
    assert "cdninstagram" not in output, "no media address reaches the agent"
    assert venv.run(root, "context", "--handle", "a-b") == (1, '{"error": "ValueError"}\n')
    assert venv.requests() == []


def test_an_escaped_backslash_before_a_u_is_text_not_an_escape(worker):
    assert worker.dumps(["\\ud800", "\\\ud800"]) == '["\\\\ud800", "\\\\\\ufffd"]'


def test_status_carries_only_the_profile_keys_the_views_read(venv, tmp_path):
    root = tmp_path / "root"
    assert venv.run(root, "status")[0] == 0
    full = {"id": "1", "username": "u1", "name": "One", "avatar": "https://a.cdninstagram.com/1.jpg", "followers": 5,
            "following": 6, "private": True, "verified": False, "checkedAt": 1700000000.5, "addedAt": 1690000000.25}
    db = sqlite3.connect(str(root / "cache.sqlite"))
    with db:
        db.execute("INSERT INTO profiles VALUES ('1', ?)", (json.dumps(full),))
        db.execute("INSERT INTO profiles VALUES ('2', ?)", (json.dumps({"id": "2", "username": "u2"}),))
        db.execute("INSERT INTO profiles VALUES ('3', '[1, 2]')")
        db.execute("INSERT INTO relationship_state VALUES ('1', ?)",
                   (json.dumps({"followsYou": True, "youFollow": None, "checkedAt": 1700000001}),))
    status, output = venv.run(root, "status")
    assert status == 0, output
    assert reply(output)["cache"]["profiles"] == [
        {"id": "1", "username": "u1", "name": "One", "avatar": "https://a.cdninstagram.com/1.jpg", "followers": 5,
         "following": 6, "addedAt": 1690000000.25, "observedInteractions": None,
         "relationship": {"followsYou": True, "youFollow": None, "checkedAt": 1700000001}},
        {"id": "2", "username": "u2", "observedInteractions": None, "relationship": None},
        {"observedInteractions": None, "relationship": None},
    ]
    assert json.loads(db.execute("SELECT data FROM profiles WHERE id = '1'").fetchone()[0]) == full, \
        "the cache keeps the whole record"
    db.close()
