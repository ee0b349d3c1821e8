#!/usr/bin/python3
"""An SMTP peer for the mail tag's tests, on aiosmtpd, on an ephemeral loopback port.

Usage: smtp_peer.py RECORD_FILE [--refuse-rcpt N] [--refuse-data]
Prints the port on its first line of output, then serves until it is killed. Every command
it sees and every message it accepts goes into RECORD_FILE as one line: a word, a tab, and
the value in hex (HELO host, MAIL address, RCPT address, DATA "", MESSAGE raw content with
CR LF line ends, after the server removed the transparency periods and the final period).
--refuse-rcpt N answers the Nth RCPT (1-based) with 550; --refuse-data answers DATA with 451.
"""
import asyncio
import sys

from aiosmtpd.smtp import SMTP


def main():
    record_path = sys.argv[1]
    refuse_rcpt = 0
    refuse_data = False
    args = sys.argv[2:]
    while args:
        if args[0] == "--refuse-rcpt":
            refuse_rcpt = int(args[1])
            args = args[2:]
        elif args[0] == "--refuse-data":
            refuse_data = True
            args = args[1:]
        else:
            sys.exit("unknown argument " + args[0])

    record = open(record_path, "a", buffering=1)

    def write(word, value):
        if isinstance(value, str):
            value = value.encode("utf-8", "surrogateescape")
        record.write(word + "\t" + value.hex() + "\n")

    class Handler:
        def __init__(self):
            self.rcpt_count = 0

        async def handle_MAIL(self, server, session, envelope, address, options):
            write("MAIL", address)
            envelope.mail_from = address
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, options):
            self.rcpt_count += 1
            write("RCPT", address)
            if self.rcpt_count == refuse_rcpt:
                return "550 No such user here"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            write("MESSAGE", envelope.original_content)
            return "250 Message accepted for delivery"

    class Peer(SMTP):
        async def smtp_HELO(self, hostname):
            write("HELO", hostname)
            await super().smtp_HELO(hostname)

        async def smtp_DATA(self, arg):
            write("DATA", "")
            if refuse_data:
                await self.push("451 Requested action aborted: local error")
                return
            await super().smtp_DATA(arg)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: Peer(Handler(), hostname="peer.test"), "127.0.0.1", 0)
        print(server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
