#!/usr/bin/env python3
"""Independent encoder and decoder of the network proxy messages (Google's protobuf runtime).

Usage: proxy_messages_oracle.py <dir of NetworkProxyMessages_pb2.py> [command file]
Reads one command per line (from the file, or stdin) and answers one line each on stdout:
  roundtrip request|response <hex>   -> "ok <hex>" (parsed and serialized again) or "error <text>"
  encode request|response <text format> -> "ok <hex>" or "error <text>"
"""
import sys

sys.path.insert(0, sys.argv[1])
import NetworkProxyMessages_pb2 as messages  # noqa: E402
from google.protobuf import text_format  # noqa: E402

KINDS = {"request": messages.MsgRequest, "response": messages.MsgResponse}


def answer(line):
    command, kind, argument = (line.split(" ", 2) + ["", ""])[:3]
    message = KINDS[kind]()
    if command == "roundtrip":
        message.ParseFromString(bytes.fromhex(argument))
    elif command == "encode":
        text_format.Parse(argument, message)
    else:
        raise ValueError("unknown command " + command)
    return "ok " + message.SerializeToString().hex()


source = open(sys.argv[2]) if len(sys.argv) > 2 else sys.stdin
for line in source:
    line = line.rstrip("\n")
    if not line:
        continue
    try:
        print(answer(line))
    except Exception as error:  # the C++ side compares the answer, never the text
        print("error " + str(error).replace("\n", " "))
    sys.stdout.flush()
