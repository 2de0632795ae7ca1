#!/usr/bin/python3
"""SMTP test server (aiosmtpd). usage: smtp_test_server.py starttls|smtps|plain PORT OUTDIR [USER PASS]
Each message -> OUTDIR/<n>.eml (raw bytes) + OUTDIR/<n>.json (envelope, auth); written atomically.
Recipients in the domain "rifiutato.invalid" are refused with 550, as a real server refuses an
unknown mailbox."""
import sys, os, ssl, json, signal, itertools
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

mode, port, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
user, pw = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else ('mailuser', 'mailpw')
os.makedirs(outdir, exist_ok=True)
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(os.environ.get('SMTP_CERT', 'cert.pem'), os.environ.get('SMTP_KEY', 'key.pem'))
seq = itertools.count(1)

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == user.encode() and auth_data.password == pw.encode())
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

class SaveHandler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().endswith('@rifiutato.invalid'):
            return '550 5.1.1 <%s>: Recipient address rejected: mailbox unknown' % address
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        n = next(seq)
        meta = {'mail_from': envelope.mail_from, 'rcpt_tos': envelope.rcpt_tos,
                'mail_options': envelope.mail_options, 'peer': list(session.peer),
                'auth_user': session.auth_data.login.decode() if session.auth_data else None,
                'helo': session.host_name,
                'tls': server.transport.get_extra_info('ssl_object') is not None}
        for ext, data in (('eml', envelope.original_content), ('json', json.dumps(meta).encode())):
            tmp = os.path.join(outdir, '.%d.%s.tmp' % (n, ext))
            with open(tmp, 'wb') as f: f.write(data)
            os.rename(tmp, os.path.join(outdir, '%d.%s' % (n, ext)))
        return '250 Message accepted for delivery'

kw = dict(hostname='127.0.0.1', port=port, authenticator=authenticator, auth_required=True)
if mode == 'starttls':
    kw.update(tls_context=ctx, require_starttls=True, auth_require_tls=True)
elif mode == 'smtps':
    # implicit TLS from the first byte; aiosmtpd does not count it as TLS for AUTH,
    # so auth_require_tls must be False or AUTH is never advertised (-> MAIL 530)
    kw.update(ssl_context=ctx, auth_require_tls=False)
else:
    kw.update(auth_require_tls=False)          # plain: AUTH allowed without TLS (tests only)
controller = Controller(SaveHandler(), **kw)
sigs = {signal.SIGTERM, signal.SIGINT}
signal.pthread_sigmask(signal.SIG_BLOCK, sigs)   # before start(): server thread inherits the mask
controller.start()                               # returns once the socket is accepting
print('READY', mode, port, flush=True)
signal.sigwait(sigs)                             # kill PID -> clean shutdown
controller.stop()
