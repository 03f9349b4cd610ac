#!/usr/bin/env python3
"""A TCP peer of the network session's tests, on 127.0.0.1 only.

Usage: socket_peer.py echo|silent|sink|reset|burst|stall|connect <port>
Prints "port <n>" once listening (or, for connect, once connected, with its own port), then one
line per event: "accepted", "received <n>" at the end of a connection's data, "reset", "sent".
  echo    sends back what each connection sends
  silent  accepts and never sends
  sink    reads each connection to its end
  reset   accepts, then resets the connection
  burst   accepts, sends 100,000 bytes, then waits
  stall   accepts and never reads
  connect connects to the port given, sends "hi" and waits for the end of the connection
Runs until killed.
"""
import socket
import struct
import sys
import threading


def say(text):
    print(text, flush=True)


def serve(connection, mode):
    say("accepted")
    if mode == "reset":
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()
        say("reset")
        return
    if mode == "stall":
        threading.Event().wait()
    if mode == "burst":
        connection.sendall(bytes(i % 251 for i in range(100000)))
        say("sent")
    total = 0
    while True:
        data = connection.recv(65536) if mode != "silent" else connection.recv(1)
        if not data:
            break
        total += len(data)
        if mode == "echo":
            connection.sendall(data)
    say("received %d" % total)
    connection.close()


def main():
    mode = sys.argv[1]
    if mode == "connect":
        connection = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
        say("port %d" % connection.getsockname()[1])
        connection.sendall(b"hi")
        while connection.recv(1024):
            pass
        say("received 0")
        threading.Event().wait()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    say("port %d" % listener.getsockname()[1])
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, mode), daemon=True).start()


main()
