"""Servers that fail in the ways microsocks cannot show, for the fault tests.

  silent HOST PORT        accepts and never answers (an upstream that hangs)
  reset_upstream HOST PORT
                          a SOCKS5 upstream that accepts any user name and
                          password, answers CONNECT with success, then resets
  reset_target HOST PORT  reads the request and resets the connection
"""
import socket
import struct
import sys
import threading
import time


def reset(conn):
    # SO_LINGER 0: the close sends RST instead of FIN.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def silent(conn):
    time.sleep(600)


def reset_upstream(conn):
    head = read_exactly(conn, 2)
    read_exactly(conn, head[1])
    conn.sendall(b"\x05\x02")
    ver_ulen = read_exactly(conn, 2)
    read_exactly(conn, ver_ulen[1])
    plen = read_exactly(conn, 1)
    read_exactly(conn, plen[0])
    conn.sendall(b"\x01\x00")
    req = read_exactly(conn, 4)
    if req[3] == 1:
        read_exactly(conn, 4 + 2)
    elif req[3] == 3:
        read_exactly(conn, read_exactly(conn, 1)[0] + 2)
    else:
        read_exactly(conn, 16 + 2)
    conn.sendall(b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00")
    time.sleep(0.2)
    reset(conn)


def reset_target(conn):
    conn.recv(4096)
    reset(conn)


def serve(mode, host, port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()

        def run(c=conn):
            try:
                mode(c)
            except (OSError, EOFError):
                pass

        threading.Thread(target=run, daemon=True).start()


serve({"silent": silent, "reset_upstream": reset_upstream, "reset_target": reset_target}[sys.argv[1]],
      sys.argv[2], int(sys.argv[3]))
