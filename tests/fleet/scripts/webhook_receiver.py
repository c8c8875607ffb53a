#!/usr/bin/env python3
"""A webhook receiver for the tests: records every POST as one JSON line in a file and answers 200,
or 422 for a notice of the rule named by --refuse. Prints "ready" once it listens; ends on "quit" or
the end of standard input."""
import argparse
import http.server
import json
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--refuse", default="")
args = parser.parse_args()
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        refuse = bool(args.refuse) and json.loads(body).get("rule") == args.refuse
        status = 422 if refuse else 200
        record = {"path": self.path, "key": self.headers.get("Idempotency-Key"),
                  "auth": self.headers.get("Authorization"), "type": self.headers.get("Content-Type"),
                  "status": status, "body": body}
        with lock, open(args.out, "a") as f:
            f.write(json.dumps(record) + "\n")
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "quit":
        break
server.shutdown()
server.server_close()
