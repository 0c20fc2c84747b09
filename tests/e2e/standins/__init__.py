"""Stand-ins for the identity platform, Xbox Live and the game services.

This module only re-exports the public names of its parts.

    with StandIns(alpn=("h2", "http/1.1")) as s:
        s.script(TOKEN, pending_answer(), then=DEFAULT)
        env = s.env()          # HTTPS_PROXY and SSL_CERT_FILE for a client
        ...                    # run the client
        s.requests(TOKEN)      # what arrived
"""

from .answers import Answer
from .certs import CERT_KINDS
from .records import Connection, Handshake, Request
from .server import ALPN_FOR_PROTOCOL, DEFAULT, HostConfig, StandIns
from .services import (
    ACCESS_TOKEN, AUTH_RELYING_PARTY, DEVICE_CODE, DEVICE_CODE_VALUE, GAME_HOST, IDENTITY_HOST,
    KR_RELYING_PARTY, KR_XSTS_TOKEN, LOGIN, LOGIN_BODY, MESSAGE, REFRESH_TOKEN, ROUTES, TOKEN,
    TRACE_ID, UHS, USER_AUTH, USER_AUTH_HOST, USER_CODE, USER_TOKEN, XBOX_RELYING_PARTY,
    XBOX_XSTS_TOKEN, XSTS, XSTS_HOST, RefreshTokens, device_code_answer, identity_token,
    login_answer, pending_answer, refresh_refusal, token_answer, user_auth_answer,
    xbox_token_answer, xsts_answer, xsts_service, EXPIRED,
)
from .runner import (
    Result, RunFailed, Runner, faked_clock, faked_clock_files, open_program, passed_on,
    program_kind, program_path, resend_guard,
)

