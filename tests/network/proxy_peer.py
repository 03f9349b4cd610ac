#!/usr/bin/env python3
"""A network proxy for the WebSocket client's tests, on 127.0.0.1 only (aiohttp).

The first path segment of the base path picks the handshake's answer (and, for a few, the
upgrade's: refused, answered with a wrong accept key, or never answered); the WebSocket leg echoes
each binary message with "echo:" in front, except for a few command messages. Under the base
path "/forward" (with --messages) it is a network proxy instead: it answers each request message
with the socket calls of a simple client (open, connect, send, receive, close) on real sockets. Every received
frame is parsed from the raw bytes, independently of aiohttp, and each message's frames are
written to the report file with the authorization seen, one line per event.

Prints "port <n>" once listening; runs until killed.
"""

import argparse
import asyncio
import base64
import json
import socket
import ssl
import sys

from aiohttp import web, web_ws
from aiohttp.http_websocket import WebSocketReader

EXPECTED_AUTH = "Basic " + base64.b64encode(b"alice:s3cr:et").decode()
TOKEN = "t/k n+%&="
MAX_MESSAGE = 66 * 1024

# Raw frames that break the WebSocket protocol (or end it), written past aiohttp; the peer then
# keeps the TCP connection open and silent.
HOSTILE_FRAMES = {
    b"huge-length": bytes([0x82, 0x7F]) + (1 << 62).to_bytes(8, "big"),
    b"close-frame": bytes([0x88, 0x02, 0x03, 0xE8]),
    # A server never masks its frames.
    b"masked-frame": bytes([0x82, 0x85, 1, 2, 3, 4]) + bytes(c ^ (1 + i % 4) for i, c in enumerate(b"hello")),
}

frames = []  # (fin, opcode, masked, length) of every data frame not yet matched to a message


class RecordingReader(WebSocketReader):
    """Parses the frame headers of the raw stream before aiohttp does."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._raw = bytearray()

    def feed_data(self, data):
        self._raw += data
        while len(self._raw) >= 2:
            first, second = self._raw[0], self._raw[1]
            length, offset = second & 0x7F, 2
            if length == 126:
                if len(self._raw) < 4:
                    break
                length, offset = int.from_bytes(self._raw[2:4], "big"), 4
            elif length == 127:
                if len(self._raw) < 10:
                    break
                length, offset = int.from_bytes(self._raw[2:10], "big"), 10
            masked = second >> 7
            total = offset + (4 if masked else 0) + length
            if len(self._raw) < total:
                break
            opcode = first & 0x0F
            if opcode in (0, 1, 2):
                frames.append((first >> 7, opcode, masked, length))
            del self._raw[:total]
        return super().feed_data(data)


web_ws.WebSocketReader = RecordingReader


class Forwarder:
    """The socket calls of the proxy protocol that a simple client makes, on blocking sockets."""

    def __init__(self, messages):
        self.messages = messages
        self.sockets = {}

    def answer(self, data):
        request = self.messages.MsgRequest()
        response = self.messages.MsgResponse()
        try:
            request.ParseFromString(data)
        except Exception:
            response.id = 0xFFFFFFFF
            response.invalidRequest.invalid = True
            return response.SerializeToString()
        response.id = request.id
        kind = request.WhichOneof("payload")
        call = getattr(request, kind) if kind else None
        try:
            if kind == "socketOpen":
                handle = 1
                while handle in self.sockets:
                    handle += 1
                kinds = {1: socket.SOCK_STREAM, 2: socket.SOCK_DGRAM}
                self.sockets[handle] = socket.socket(socket.AF_INET, kinds[call.type])
                response.socketOpen.handle = handle
                response.socketOpen.err = 0
            elif kind == "socketConnect":
                peer = self.sockets[call.handle]
                peer.settimeout(min(call.timeout, 10000) / 1000 if call.timeout >= 0 else 10)
                address = socket.inet_ntoa(call.address.address.to_bytes(4, "big"))
                peer.connect((address, call.address.port))
                response.socketConnect.err = 0
            elif kind == "socketSend":
                self.sockets[call.handle].sendall(call.data)
                response.socketSend.err = 0
                response.socketSend.bytesSent = len(call.data)
            elif kind == "socketReceive":
                response.socketReceive.data = self.sockets[call.handle].recv(min(call.maxLength, 65535))
                response.socketReceive.err = 0
            elif kind == "socketClose":
                self.sockets.pop(call.handle).close()
                response.socketClose.err = 0
            else:
                response.invalidRequest.invalid = True
        except (OSError, KeyError):
            getattr(response, kind).err = 0x1211
            if kind == "socketOpen":
                response.socketOpen.handle = -1
            elif kind == "socketSend":
                response.socketSend.bytesSent = 0
            elif kind == "socketReceive":
                response.socketReceive.data = b""
        return response.SerializeToString()


class Peer:
    def __init__(self, report, messages):
        self.report = report
        self.messages = 0
        self.message_module = messages

    def log(self, line):
        with open(self.report, "a") as f:
            f.write(line + "\n")

    @staticmethod
    def auth_state(request):
        auth = request.headers.get("Authorization")
        return "none" if auth is None else ("ok" if auth == EXPECTED_AUTH else "wrong")

    async def handshake(self, request):
        scenario = request.match_info["scenario"]
        auth = self.auth_state(request)
        self.log("handshake %s method=%s auth=%s body=%d" % (scenario, request.method, auth,
                                                             len(await request.read())))
        if scenario == "auth" and auth != "ok":
            return web.Response(status=401)
        answer = {"version": 3, "compatVersion": 3, "token": TOKEN}
        if scenario == "v2":
            answer["version"] = 2
        elif scenario == "v4compat3":
            answer["version"] = 4
        elif scenario == "compat4":
            answer["compatVersion"] = 4
        elif scenario == "nocompat":
            del answer["compatVersion"]
        elif scenario == "numtoken":
            answer["token"] = 12345
        elif scenario == "vstring":
            answer["version"] = "3"
        elif scenario == "status500":
            return web.Response(status=500)
        text = json.dumps(answer)
        if scenario == "vfloat":
            text = text.replace('"version": 3', '"version": 3.0')
        elif scenario == "array":
            text = "[" + text + "]"
        elif scenario.startswith("body") or scenario.startswith("chunked"):
            size = int(scenario.lstrip("bodychunked"))
            text = text[:-1] + " " * (size - len(text)) + "}"
        if scenario.startswith("chunked"):
            response = web.StreamResponse(headers={"Content-Type": "application/json"})
            response.enable_chunked_encoding()
            await response.prepare(request)
            await response.write(text[:1000].encode())
            await response.write(text[1000:].encode())
            await response.write_eof()
            return response
        return web.Response(body=text.encode(), content_type="application/json")

    async def connect(self, request):
        scenario = request.match_info["scenario"]
        auth = self.auth_state(request)
        token = request.query.get("token")
        self.log("connect %s token=%s auth=%s" % (scenario, "ok" if token == TOKEN else repr(token), auth))
        if scenario == "auth" and auth != "ok":
            return web.Response(status=401)
        # Refused upgrades over a connection the peer keeps open, and a peer that never answers.
        if scenario == "refuse403":
            return web.Response(status=403, text="forbidden")
        if scenario == "redirect302":
            return web.Response(status=302, headers={"Location": "/elsewhere"})
        if scenario == "badaccept":
            request.transport.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                    b"Connection: Upgrade\r\n"
                                    b"Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
            await asyncio.sleep(3600)
        if scenario == "mute":
            await asyncio.sleep(3600)
        ws = web.WebSocketResponse(max_msg_size=0)
        await ws.prepare(request)
        frames.clear()
        if scenario == "forward":
            forwarder = Forwarder(self.message_module)
            async for msg in ws:
                await ws.send_bytes(forwarder.answer(bytes(msg.data)))
            self.log("closed")
            return ws
        async for msg in ws:
            if msg.type != web.WSMsgType.BINARY:
                self.log("unexpected %s" % msg.type)
                continue
            self.messages += 1
            mine = list(frames)
            frames.clear()
            shape = " ".join("%d/%d/%d/%d" % f for f in mine)
            ok = len(mine) == 1 and mine[0] == (1, 2, 1, len(msg.data))
            self.log("message %d length=%d frames=%s %s" % (self.messages, len(msg.data), shape,
                                                            "ok" if ok else "BAD"))
            data = bytes(msg.data)
            if data == b"text":
                await ws.send_str("hello")
                await ws.send_bytes(b"after-text")
            elif data == b"double":
                await ws.send_bytes(b"first")
                await ws.send_bytes(b"second")
            elif data == b"close":
                await ws.close()
            elif data == b"silent":
                pass
            elif data in HOSTILE_FRAMES:
                request.transport.write(HOSTILE_FRAMES[data])
                self.log("hostile %s sent" % data.decode())
                await asyncio.sleep(3600)
            elif data == b"max":
                await ws.send_bytes(b"m" * MAX_MESSAGE)
            elif data == b"big":
                await ws.send_bytes(b"b" * (MAX_MESSAGE + 1))
            else:
                await ws.send_bytes(b"echo:" + data)
        self.log("closed")
        return ws


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--messages", help="directory of NetworkProxyMessages_pb2.py")
    args = parser.parse_args()

    messages = None
    if args.messages:
        sys.path.insert(0, args.messages)
        import NetworkProxyMessages_pb2 as messages
    peer = Peer(args.report, messages)
    app = web.Application()
    app.router.add_post("/{scenario}/network-proxy/handshake", peer.handshake)
    app.router.add_get("/{scenario}/network-proxy/connect", peer.connect)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print("port %d" % port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
