#!/usr/bin/python3
"""FTPS test server (pyftpdlib) playing a z/OS-like host.
usage: ftps_test_server.py implicit|explicit PORT ROOT CMDLOG CERT KEY USER PASSWORD PASV_FIRST PASV_LAST
Logs every command received (PASS masked) to CMDLOG, one per line, flushed. Every user whose name
begins with USER + "-" logs in with the same password and folder, and its commands also go to
CMDLOG + "." + its name, so that tests running side by side each read their own. Accepts any SITE x
(a dataset allocation) with 200. A RETR of a file whose name holds HALFCLOSE sends half of it and
then closes the data connection (426), as a host that drops the transfer."""
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler, FileProducer
from pyftpdlib.servers import FTPServer

mode, port, root, cmdlog, cert, key, user, password, pfirst, plast = sys.argv[1:11]
log = open(cmdlog, 'a', buffering=1)

class DTP(TLS_DTPHandler):
    # pyftpdlib 1.5.7: curl starts the data-channel TLS handshake before RETR/STOR; the stock
    # handler then closes the socket.
    def readable(self):
        return self._ssl_accepting or super().readable()

class HalfProducer:
    """Gives the first half of a file, then drops the data connection."""
    def __init__(self, handler, fd, size):
        self.handler, self.fd, self.left, self.done = handler, fd, size // 2, False
    def more(self):
        if self.left > 0:
            data = self.fd.read(min(self.left, 8192))
            self.left -= len(data)
            return data
        if not self.done:
            self.done = True
            dtp = self.handler.data_channel
            if dtp is not None:
                dtp.handle_close()
        return b''

class Handler(TLS_FTPHandler):
    dtp_handler = DTP
    certfile = cert
    keyfile = key
    tls_control_required = True
    tls_data_required = True
    passive_ports = range(int(pfirst), int(plast) + 1)
    permit_foreign_addresses = False

    def pre_process_command(self, line, cmd, arg):
        text = ('PASS ***' if cmd == 'PASS' else line) + '\n'
        log.write(text)
        if cmd == 'USER' and arg:
            self.logname = arg
        name = getattr(self, 'logname', None)
        if name and name.startswith(user + '-'):
            with open(cmdlog + '.' + name, 'a') as own:
                own.write(text)
        if cmd == 'SITE' and arg and ('SITE ' + arg.split(' ')[0].upper()) not in self.proto_cmds:
            self.respond('200 SITE command accepted.')
            return
        return super().pre_process_command(line, cmd, arg)

    def ftp_RETR(self, file):
        if 'HALFCLOSE' not in file:
            return super().ftp_RETR(file)
        import os
        fd = open(file, 'rb')
        self.push_dtp_data(HalfProducer(self, fd, os.path.getsize(file)), isproducer=True, file=fd, cmd='RETR')
        return file

    if mode == 'implicit':           # TLS from the first byte, banner after the handshake
        def handle(self):
            self.secure_connection(self.ssl_context)
        def handle_ssl_established(self):
            TLS_FTPHandler.handle(self)

class Authorizer(DummyAuthorizer):
    def _known(self, name):
        if name.startswith(user + '-') and name not in self.user_table:
            self.user_table[name] = dict(self.user_table[user])
    def has_user(self, name):
        self._known(name)
        return super().has_user(name)
    def validate_authentication(self, name, pw, handler):
        self._known(name)
        return super().validate_authentication(name, pw, handler)

auth = Authorizer()
auth.add_user(user, password, root, perm='elradfmwMT')
Handler.authorizer = auth
logging.basicConfig(level=logging.CRITICAL)
server = FTPServer(('127.0.0.1', int(port)), Handler)
print('READY', port, flush=True)
server.serve_forever()
