"""The client's exception names that the worker script meets."""


class ClientError(Exception):
    pass


class PrivateError(ClientError):
    pass


class LoginRequired(PrivateError):
    pass


class TwoFactorRequired(PrivateError):
    pass


class ChallengeRequired(PrivateError):
    pass


class PleaseWaitFewMinutes(PrivateError):
    pass


class FeedbackRequired(PrivateError):
    pass


class RateLimitError(PrivateError):
    pass


class ClientThrottledError(ClientError):
    pass


class ClientNotFoundError(ClientError):
    pass


class UserNotFound(ClientError):
    pass


class BadPassword(PrivateError):
    pass


class MediaNotFound(ClientError):
    pass
