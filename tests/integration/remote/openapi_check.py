#!/usr/bin/env python3
"""The OpenAPI document against what the server really answers.

On the demo workspace: every path of /api/v1/openapi.json is called (answers that succeed
and answers that refuse), each JSON body is validated against the schema the document gives
for that path, method and status (a status the document does not list fails), and the
events of a send read from the event stream are validated against the Event* schemas.

Usage: openapi_check.py LATHMERE DEMO_FOLDER
"""
import json
import socket
import sys
import time

import jsonschema

from lathmere_shop import DemoShop

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def main():
    shop = DemoShop(sys.argv[1], sys.argv[2])
    try:
        shop.start()
        status, _, doc = shop.call("/api/v1/openapi.json")
        check(status == 200 and doc.get("openapi", "").startswith("3."), "the document is served")
        jsonschema.Draft202012Validator.check_schema({"$defs": doc["components"]["schemas"]})
        resolver_root = doc

        def validate(schema, value, what):
            try:
                jsonschema.validate(value, {"$ref": "#/x", "x": schema, "components": resolver_root["components"]},
                                    cls=jsonschema.Draft202012Validator)
            except jsonschema.ValidationError as e:
                check(False, f"{what}: {e.message} at {list(e.absolute_path)}")

        exercised = set()

        def call(template, path, method="GET", body=None, token=None, expect=None):
            status, headers, reply = shop.call("/api/v1" + path, method, body, token)
            exercised.add((template, method.lower()))
            op = doc["paths"][template][method.lower()]
            what = f"{method} {path} -> {status}"
            check(expect is None or status == expect, f"{what} (expected {expect}): {reply}")
            responses = op["responses"]
            if str(status) not in responses:
                check(False, f"{what}: status not documented")
                return status, reply
            content = responses[str(status)].get("content", {})
            if "application/json" in content:
                check(headers.get("Content-Type", "").startswith("application/json"), f"{what}: content type")
                validate(content["application/json"]["schema"], reply, what)
            return status, reply

        call("/machines", "/machines", expect=200)
        call("/machines", "/machines", token="0" * 64, expect=401)
        call("/machines/{machine}", "/machines/1", expect=200)
        call("/machines/{machine}", "/machines/5", expect=404)
        call("/machines/{machine}/folders/{folder}", "/machines/0/folders/read", expect=200)
        call("/machines/{machine}/folders/{folder}", "/machines/0/folders/save?mask=*.NC", expect=200)
        call("/machines/{machine}/folders/{folder}", "/machines/0/folders/read?path=..", expect=403)
        call("/machines/{machine}/files/{folder}", "/machines/0/files/read?path=SHAFT.NC", expect=200)
        call("/machines/{machine}/files/{folder}", "/machines/0/files/read?path=NOPE.NC", expect=404)
        call("/machines/{machine}/files/{folder}", "/machines/0/files/read?path=../DNC.ini", expect=403)
        call("/journal", "/journal?since=not-a-date", expect=400)
        call("/openapi.json", "/openapi.json", expect=200)

        # A send, heard on the event stream.
        stream = socket.create_connection(("127.0.0.1", shop.port), timeout=30)
        stream.sendall(b"GET /api/v1/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + shop.token.encode() + b"\r\n\r\n")
        call("/machines/{machine}/send", "/machines/0/send", "POST", {"file": "../DNC.ini"}, expect=403)
        call("/machines/{machine}/send", "/machines/0/send", "POST", {}, expect=400)
        call("/machines/{machine}/send", "/machines/0/send", "POST", {"file": "LONG.NC"}, expect=202)
        call("/machines/{machine}/send", "/machines/0/send", "POST", {"file": "SHAFT.NC"}, expect=409)
        # Stopped once it is well under way.
        data = b""
        stopped = False
        end = time.time() + 60
        while b"event: transfer-ended" not in data and time.time() < end:
            data += stream.recv(65536)
            if not stopped and b'"percent":1' in data:
                call("/machines/{machine}/stop", "/machines/0/stop", "POST", expect=202)
                stopped = True
        check(b"event: transfer-ended" in data, "the stream tells the send's end")
        exercised.add(("/events", "get"))
        kinds = {"note": "EventNote", "progress": "EventProgress", "transfer-started": "EventTransferStarted",
                 "transfer-ended": "EventTransferEnded", "file": "EventFile", "port": "EventPort",
                 "buttons": "EventButtons"}
        body = data.split(b"\r\n\r\n", 1)[1].decode()
        seen = set()
        for block in body.split("\n\n"):
            fields = dict(line.split(": ", 1) for line in block.split("\n") if ": " in line and not line.startswith(":"))
            if "event" not in fields:
                continue
            check(fields["event"] in kinds, "documented event kind " + fields["event"])
            if fields["event"] in kinds:
                seen.add(fields["event"])
                validate({"$ref": "#/components/schemas/" + kinds[fields["event"]]}, json.loads(fields["data"]),
                         "event " + fields["event"])
        check({"note", "progress", "transfer-started", "transfer-ended"} <= seen, f"events seen: {sorted(seen)}")
        stream.close()

        shop.wait(lambda: shop.call("/api/v1/journal")[2].get("rows"), what="the send's journal row")
        call("/journal", "/journal?machine=Haas%20VF-2&kind=send&limit=5", expect=200)
        call("/machines/{machine}/reset", "/machines/1/reset", "POST", expect=202)
        call("/machines/{machine}/receive", "/machines/1/receive", "POST", {"file": "../x"}, expect=403)
        call("/machines/{machine}/receive", "/machines/1/receive", "POST", {"file": "FROMWEB"}, expect=202)
        call("/machines/{machine}/receive", "/machines/1/receive", "POST", {"file": "FROMWEB2"}, expect=409)

        for path, methods in doc["paths"].items():
            for method in methods:
                check((path, method) in exercised, f"{method.upper()} {path} was called")
    finally:
        shop.stop()
    print("openapi_check:", "FAILED" if failures else "OK", f"({len(failures)} failure(s))")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
