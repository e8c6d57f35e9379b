"""The request guard: budgets, pauses and spacing, kept in the cache."""

import pytest

HOUR = 3_600
DAY = 86_400
NOW = 1_800_000_000.0


@pytest.fixture
def db(worker, tmp_path):
    database = worker.connect(str(tmp_path / "root"))
    yield database
    database.close()


def set_requests(worker, db, times):
    with db:
        worker.meta_set(db, "ig-requests", worker.json.dumps(times))


@pytest.mark.parametrize("count, automatic, refused", [
    (39, True, False), (40, True, True), (59, False, False), (60, False, True),
])
def test_hourly_budget_keeps_a_reserve_for_the_owner(worker, db, count, automatic, refused):
    set_requests(worker, db, [NOW - 1_000 + i for i in range(count)])
    retry = worker.budget_retry(db, automatic=automatic, now=NOW)
    assert (retry is not None) == refused
    if refused:
        # The moment the oldest request of the window is an hour old.
        assert retry == NOW - 1_000 + HOUR
        with pytest.raises(worker.BudgetExhausted):
            worker.check_requests(db, automatic=automatic, now=NOW)


def test_daily_budget_counts_the_whole_day(worker, db):
    set_requests(worker, db, [NOW - DAY + 100 + i * 10 for i in range(300)])
    assert worker.budget_retry(db, automatic=True, now=NOW) == NOW - DAY + 100 + DAY
    assert worker.budget_retry(db, automatic=False, now=NOW) is None


def test_request_times_from_a_clock_set_back_are_dropped(worker, db):
    set_requests(worker, db, [NOW + 301, NOW + 299, "x", True, NOW - DAY - 1])
    assert worker._request_times(db, NOW) == [NOW + 299]
    worker._note_request(db, NOW)
    assert worker.json.loads(worker.meta_get(db, "ig-requests")) == [NOW + 299, NOW]


def test_throttles_in_a_row_double_the_pause_up_to_eight_days(worker, db):
    error = worker.InstagramPaused  # any class: only the recorded name differs
    now = NOW
    lengths = []
    for _ in range(5):
        until = worker.record_throttle(db, error(), now=now)
        lengths.append((until - now) / DAY)
        now = until + DAY  # a day after the pause ended: still remembered
    assert lengths == [1, 2, 4, 8, 8]
    assert worker.meta_get(db, "ig-pause-code") == "InstagramPaused"
    later = now + 14 * DAY
    assert worker.record_throttle(db, error(), now=later) == later + DAY


def test_a_throttle_during_a_pause_keeps_it_unless_the_owner_overrode(worker, db):
    first = worker.record_throttle(db, ValueError(), now=NOW)
    assert worker.record_throttle(db, ValueError(), now=NOW + 10) == first
    assert worker.meta_get(db, "ig-pause-level") == "0"
    assert worker.record_throttle(db, ValueError(), now=NOW + 10, escalate=True) == NOW + 10 + 2 * DAY
    assert worker.instagram_pause(db, now=NOW + 20)[1] == "ValueError"
    with pytest.raises(worker.InstagramPaused):
        worker.check_requests(db, now=NOW + 20)
    worker.check_requests(db, now=NOW + 20, override=True)


def test_throttles_are_known_by_class_names_only(worker):
    class ClientThrottledError(Exception):
        pass

    class Other(Exception):
        pass

    assert worker.is_throttle(ClientThrottledError())
    assert not worker.is_throttle(Other("login required, please wait"))
    assert worker.is_held(worker.BudgetExhausted()) and not worker.is_held(ValueError())


class Client:
    def __init__(self, failure=None):
        self.failure = failure
        self.sent = 0

    def private_request(self, endpoint):
        self.sent += 1
        if self.failure:
            raise self.failure
        return endpoint


@pytest.mark.parametrize("last_age, gap, wait", [(None, 12, None), (30, 12, None), (2, 12, 10)])
def test_the_first_request_waits_for_the_gap_since_the_last_of_any_run(worker, db, monkeypatch, last_age, gap,
                                                                        wait):
    monkeypatch.setattr(worker.time, "time", lambda: NOW)
    monkeypatch.setattr(worker.random, "uniform", lambda low, high: gap)
    if last_age is not None:
        with db:
            worker.meta_set(db, "ig-last-request", repr(NOW - last_age))
    slept = []
    client = worker.guard(db, Client(), pause=slept.append)
    assert client.private_request("a") == "a"
    assert slept == ([] if wait is None else [pytest.approx(wait)])
    assert worker.meta_time(db, "ig-last-request") == NOW


def test_a_failed_request_counts_and_a_throttle_starts_the_pause(worker, db):
    class FeedbackRequired(Exception):
        pass

    client = worker.guard(db, Client(FeedbackRequired()), pause=lambda seconds: None)
    with pytest.raises(FeedbackRequired):
        client.private_request("a")
    assert len(worker._request_times(db, worker.time.time())) == 1
    assert worker.instagram_pause(db) is not None
    with pytest.raises(worker.InstagramPaused):
        client.private_request("b")
    assert client._ostrel_unguarded_private_request.__self__.sent == 1


def test_a_second_guard_wraps_the_client_not_the_first_wrapper(worker, db):
    inner = Client()
    worker.guard(db, inner, pause=lambda seconds: None)
    worker.guard(db, inner, pause=lambda seconds: None)
    inner.private_request("a")
    assert len(worker._request_times(db, worker.time.time())) == 1
