#!/usr/bin/env python3
"""An SMTP receiver for the tests (aiosmtpd): writes each mail into a folder as <n>.eml, after a few
lines saying how it came (envelope, TLS, login). With --cert/--key it offers STARTTLS and requires it,
and logs in USER with PASSWORD; without, it is a plain server that offers no STARTTLS. Prints "ready"
once it listens; ends on "quit" or the end of standard input. Refuses (550) every recipient
nobody@..."""
import argparse
import os
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
args = parser.parse_args()


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("nobody@"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        head = "MAIL FROM: %s\nRCPT TO: %s\nTLS: %s\nLOGIN: %s\n\n" % (
            envelope.mail_from, ",".join(envelope.rcpt_tos),
            "yes" if session.ssl else "no", (session.auth_data.decode() if isinstance(session.auth_data, bytes) else "") if getattr(session, "auth_data", None) else "")
        path = os.path.join(args.out, "%04d" % self.count)
        with open(path + ".tmp", "wb") as f:
            f.write(head.encode() + envelope.original_content)
        os.rename(path + ".tmp", path + ".eml")
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
          and auth_data.password.decode() == args.password)
    return AuthResult(success=ok, auth_data=auth_data.login if ok else None)


kwargs = {}
if args.cert:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    kwargs = dict(tls_context=context, require_starttls=True, authenticator=authenticate,
                  auth_require_tls=True)
controller = Controller(Handler(), hostname="127.0.0.1", port=args.port, **kwargs)
controller.start()
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "quit":
        break
controller.stop()
