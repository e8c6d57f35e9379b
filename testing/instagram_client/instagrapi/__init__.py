"""A scripted stand-in of the Instagram client, for tests only.

It plays the scenario in ``scenario.json`` beside this package (written by
the test that made the virtual environment) and appends every request it
would have sent to ``requests.log`` there, one JSON line each. With
``hold`` it stops at its first request, leaving a file ``held``, until the
test creates ``release``. Every call
goes through ``private_request``, so the worker's guard meters it exactly
as it meters the real client. Nothing here opens a network connection.

Like the real client, ``private_request`` adds the session's
``Authorization`` header and ``_send_private_request`` sends only what it is
given; like the real service, a private request without that header (other
than the sign-in itself) is refused with ``LoginRequired``.
"""

import base64
import datetime
import json
import os
import select

from . import exceptions

_HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIO = os.path.join(_HERE, "scenario.json")
LOG = os.path.join(_HERE, "requests.log")
HELD = os.path.join(_HERE, "held")
RELEASE = os.path.join(_HERE, "release")


def _scenario():
    try:
        with open(SCENARIO, encoding="utf-8") as source:
            return json.load(source)
    except FileNotFoundError:
        return {}


class _User:
    def __init__(self, fields):
        self.pk = str(fields["pk"])
        self.username = fields["username"]
        self.full_name = fields.get("full_name", "")
        self.profile_pic_url = fields.get("profile_pic_url")
        self.follower_count = fields.get("follower_count")
        self.following_count = fields.get("following_count")
        self.is_private = fields.get("is_private")
        self.is_verified = fields.get("is_verified")
        self.media_count = fields.get("media_count")


def _moment(seconds):
    if seconds is None:
        return None
    return datetime.datetime.fromtimestamp(seconds, tz=datetime.timezone.utc)


class _Item:
    def __init__(self, fields):
        # Every field of the scenario, as the client's model carries it.
        self.__dict__.update(fields)
        self.user_id = str(fields.get("user_id", ""))
        self.timestamp = _moment(fields.get("timestamp"))
        self.item_type = fields.get("item_type", "text")
        self.is_shh_mode = fields.get("is_shh_mode", False)


class _Media:
    # A post or Story as the client's model carries it; ``taken_at`` in Unix
    # seconds, ``resources`` as a list of {"thumbnail_url": ...}.
    def __init__(self, fields):
        self.__dict__.update(fields)
        self.pk = str(fields["pk"])
        self.taken_at = _moment(fields.get("taken_at"))
        self.user = _User(fields["user"]) if "user" in fields else None
        self.resources = [_Media(dict(part, pk=index)) for index, part in enumerate(fields.get("resources", []))]


class _Thread:
    def __init__(self, fields):
        self.id = str(fields["id"])
        self.is_group = fields.get("is_group", False)
        self.shh_mode_enabled = fields.get("shh_mode_enabled", False)
        self.users = [_User(user) for user in fields.get("users", [])]
        self.messages = [_Item(item) for item in fields.get("messages", [])]
        self.last_activity_at = _moment(fields.get("last_activity_at"))
        self.thread_title = fields.get("thread_title", "")


class _Retries:
    def __init__(self, total):
        self.total = total


class _Adapter:
    def __init__(self, total):
        self.max_retries = _Retries(total)


class _Session:
    def __init__(self, total):
        self.adapters = {"https://": _Adapter(total)}


class _Message:
    def __init__(self, fields):
        self.id = fields.get("item_id")


class Client:
    def __init__(self, settings=None):
        self.scenario = _scenario()
        self.settings = dict(settings or {})
        self.transport = self.scenario.get("transport", "curl")
        self.private = _Session(self.scenario.get("transport_retries", 0))
        self.last_json = {}

    def set_settings(self, settings):
        self.settings = json.loads(json.dumps(settings))
        return True

    def get_settings(self):
        return json.loads(json.dumps(self.settings))

    @property
    def authorization_data(self):
        value = self.settings.get("authorization_data")
        return value if isinstance(value, dict) else {}

    @property
    def authorization(self):
        if not self.authorization_data:
            return ""
        token = base64.b64encode(json.dumps(self.authorization_data).encode()).decode()
        return "Bearer IGT:2:" + token

    def private_request(self, endpoint, data=None, params=None, login=False, with_signature=True, headers=None,
                        extra_sig=None, domain=None):
        if self.authorization:
            headers = dict(headers or {})
            if "authorization" not in {name.lower() for name in headers}:
                headers["Authorization"] = self.authorization
        sent = dict(data=data, params=params, login=login, headers=headers)
        # The client's own road retries once, as the real one may: a send
        # must never take it.
        try:
            self._send_private_request(endpoint, **sent)
        except exceptions.ClientError:
            self._send_private_request(endpoint, **sent)
        return self.last_json

    def _send_private_request(self, endpoint, data=None, params=None, login=False, with_signature=True,
                              headers=None, extra_sig=None, domain=None):
        presented = {name.lower(): value for name, value in (headers or {}).items()}
        authorized = bool(self.authorization) and presented.get("authorization") == self.authorization
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"endpoint": endpoint, "data": data, "params": params,
                                  "authorized": authorized}) + "\n")
        self.last_json = {}
        if self.scenario.get("hold") and not os.path.exists(RELEASE):
            # A test holds the request here until it lets it go.
            open(HELD, "w").close()
            while not os.path.exists(RELEASE):
                select.select([], [], [], 0.02)
        if not login and not endpoint.startswith("public:") and not authorized:
            # Instagram answers 403 "login_required" to a private request
            # that carries no session.
            raise exceptions.LoginRequired()
        failures = self.scenario.get("errors", {})
        if endpoint in failures:
            raise getattr(exceptions, failures[endpoint])()
        if self.scenario.get("rotate"):
            cookies = self.settings.setdefault("cookies", {})
            cookies["rotated"] = str(int(cookies.get("rotated", "0")) + 1)
        self.last_json = self.scenario.get("answers", {}).get(endpoint, {})
        return self.last_json

    def direct_send(self, text, thread_ids=None, user_ids=None):
        answer = self.private_request("direct_v2/threads/broadcast/text/",
                                      data={"text": text, "thread_ids": thread_ids})
        if self.scenario.get("send_twice"):
            self.private_request("direct_v2/threads/broadcast/text/", data={"text": text, "thread_ids": thread_ids})
        payload = answer.get("payload", {}) if isinstance(answer, dict) else {}
        return _Message(payload)

    def public_request(self, url, **kwargs):
        return self.private_request("public:" + url)

    def login(self, username, password, verification_code=""):
        self.private_request("accounts/login/", data={"username": username}, login=True)
        if password != self.scenario.get("password"):
            raise exceptions.BadPassword()
        expected_code = self.scenario.get("code")
        if expected_code and verification_code != expected_code:
            raise exceptions.TwoFactorRequired()
        self.settings = {
            "authorization_data": {"ds_user_id": str(self.scenario["account"]["pk"]), "sessionid": "signed-in"},
            "cookies": {},
            "uuids": {"phone_id": "stand-in"},
        }
        return True

    def _people_page(self, listing, user_id, max_amount, max_id):
        # ``pages`` maps "followers:<cursor>" to {"users": [...], "next": "..."}.
        self.private_request("friendships/{}/{}/".format(user_id, listing),
                             params={"count": max_amount, "max_id": max_id})
        page = self.scenario.get("pages", {}).get("{}:{}".format(listing, max_id or ""), {})
        return [_User(fields) for fields in page.get("users", [])], page.get("next", "")

    def user_followers_v1_chunk(self, user_id, max_amount=0, max_id=""):
        return self._people_page("followers", user_id, max_amount, max_id)

    def user_following_v1_chunk(self, user_id, max_amount=0, max_id=""):
        return self._people_page("following", user_id, max_amount, max_id)

    def direct_threads_chunk(self, selected_filter="", box="", thread_message_limit=None, cursor=None):
        # ``inbox_pages`` maps a cursor ("" first) to {"threads": [...], "next": "..."}.
        self.private_request("direct_v2/inbox/", params={"cursor": cursor, "limit": thread_message_limit})
        page = self.scenario.get("inbox_pages", {}).get(cursor or "", {})
        return [_Thread(fields) for fields in page.get("threads", [])], page.get("next")

    def direct_thread(self, thread_id, amount=20):
        # ``threads`` maps a thread id to the thread with its items, newest first.
        self.private_request("direct_v2/threads/{}/".format(thread_id), params={"limit": amount})
        fields = self.scenario.get("threads", {}).get(str(thread_id))
        if fields is None:
            raise exceptions.ClientNotFoundError()
        return _Thread(fields)

    def user_info_by_username(self, username):
        self.private_request("users/{}/usernameinfo/".format(username))
        known = list(self.scenario.get("profiles", {}).values()) + [self.scenario.get("account", {})]
        for fields in known:
            if str(fields.get("username", "")).lower() == username.lower():
                return _User(fields)
        raise exceptions.UserNotFound()

    def _medias(self, endpoint, table, user_id, amount, public=False):
        # ``medias``, ``stories`` and ``public_medias`` map a user id to its items.
        if public:
            self.public_request(endpoint)
        else:
            self.private_request(endpoint, params={"count": amount})
        items = [_Media(fields) for fields in self.scenario.get(table, {}).get(str(user_id), [])]
        return items[:amount] if amount else items

    def user_medias(self, user_id, amount=0):
        return self._medias("feed/user/{}/".format(user_id), "medias", user_id, amount)

    def user_stories(self, user_id, amount=None):
        return self._medias("feed/user/{}/story/".format(user_id), "stories", user_id, amount)

    def inject_sessionid_to_public(self):
        self.public_session = self.settings.get("authorization_data", {}).get("sessionid")
        return True

    def user_medias_gql(self, user_id, amount=0):
        return self._medias("medias/{}".format(user_id), "public_medias", user_id, amount, public=True)

    def media_info(self, media_pk):
        # ``media_info`` maps the media id ("<post>_<author>") to its detail.
        self.private_request("media/{}/info/".format(media_pk))
        fields = self.scenario.get("media_info", {}).get(str(media_pk))
        if fields is None:
            raise exceptions.MediaNotFound()
        return _Media(fields)

    def direct_thread_by_participants(self, user_ids):
        # ``participants`` maps the other person's id to the thread id.
        self.private_request("direct_v2/threads/get_by_participants/", params={"recipient_users": user_ids})
        thread_id = self.scenario.get("participants", {}).get(str(user_ids[0]))
        return {"thread": {"thread_id": thread_id}} if thread_id else {}

    def account_info(self):
        self.private_request("accounts/current_user/")
        return _User(self.scenario["account"])

    def user_info(self, user_id):
        self.private_request("users/{}/info/".format(user_id))
        profiles = self.scenario.get("profiles", {})
        fields = profiles.get(str(user_id))
        if fields is None:
            account = self.scenario["account"]
            if str(account["pk"]) != str(user_id):
                raise exceptions.UserNotFound()
            fields = account
        return _User(fields)
