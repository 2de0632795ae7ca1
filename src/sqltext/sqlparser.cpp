#include "sqltext/sqlparser.h"
#include "sqltext/sqlclassify.h"
#include "sqltext/sqltextutil.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace pkq {

QString makeLiteralToken(int qmSeq)
{
    return QStringLiteral("@ZPT@") + QStringLiteral("%1").arg(qmSeq, 6, 10, QLatin1Char('0'));
}

namespace {
// Calls fn(from, to) for every line of the text: split at CR LF, lone CR or lone LF; a final line
// break adds no empty line.
template <typename Fn> void forEachLine(const QString &s, Fn fn)
{
    const QChar *d = s.constData();
    const qsizetype n = s.size();
    qsizetype start = 0, i = 0;
    while (i < n) {
        const char16_t u = d[i].unicode();
        if (u == u'\r' || u == u'\n') {
            fn(start, i);
            if (u == u'\r' && i + 1 < n && d[i + 1].unicode() == u'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        fn(start, n);
}
} // namespace

QString parseSQL_DropEmptyLines(const QString &qmText)
{
    QString out;
    out.reserve(qmText.size() + 2);
    const QChar *d = qmText.constData();
    forEachLine(qmText, [&](qsizetype from, qsizetype to) {
        qsizetype k = from;
        while (k < to && d[k].unicode() <= 32)
            ++k;
        if (k == to)
            return;
        out += QStringView(qmText).mid(from, to - from);
        out += QLatin1String("\r\n");
    });
    return out;
}

QString parseSQL_DropLineComments(const QString &qmText)
{
    QString out;
    out.reserve(qmText.size() + 2);
    const QChar *d = qmText.constData();
    forEachLine(qmText, [&](qsizetype from, qsizetype to) {
        qsizetype cut = to;
        int quotes = 0;
        for (qsizetype k = from; k + 1 < to; ++k) {
            if (d[k] == QLatin1Char('\'')) {
                ++quotes;
            } else if (d[k] == QLatin1Char('-') && d[k + 1] == QLatin1Char('-') && quotes % 2 == 0) {
                cut = k;
                break;
            }
        }
        out += QStringView(qmText).mid(from, cut - from);
        out += QLatin1String("\r\n");
    });
    return out;
}

namespace {

const QString kCRLF = QStringLiteral("\r\n");

// Position of the two-character text ab from 'from', or -1 (a character search, then a check).
qsizetype find2(const QString &s, QChar a, QChar b, qsizetype from)
{
    const qsizetype n = s.size();
    while (from < n) {
        const qsizetype p = s.indexOf(a, from);
        if (p < 0 || p + 1 >= n)
            return -1;
        if (s.at(p + 1) == b)
            return p;
        from = p + 1;
    }
    return -1;
}

// Block comments go first: "/*" up to the next "*/"; an unclosed one ends the removal. Deleting a
// comment can join a "/" before it with a "*" after it into a new opening, which is honoured.
QString dropBlockComments(const QString &in)
{
    QString out;
    out.reserve(in.size() + 2);
    const qsizetype n = in.size();
    qsizetype i = 0;
    while (true) {
        qsizetype closeFrom;
        bool openInOut = false;
        qsizetype j = -1;
        if (!out.isEmpty() && out.back() == QLatin1Char('/') && i < n && in.at(i) == QLatin1Char('*')) {
            openInOut = true;
            closeFrom = i + 1;
        } else {
            j = find2(in, QLatin1Char('/'), QLatin1Char('*'), i);
            if (j < 0)
                break;
            closeFrom = j + 2;
        }
        const qsizetype k = find2(in, QLatin1Char('*'), QLatin1Char('/'), closeFrom);
        if (k < 0)
            break;
        if (openInOut)
            out.chop(1);
        else
            out += QStringView(in).mid(i, j - i);
        i = k + 2;
    }
    out += QStringView(in).mid(i);
    // the final line break cannot be part of a comment marker, so it is added here
    out += kCRLF;
    return out;
}

// Positions of the CR of every CR LF pair.
std::vector<qsizetype> crlfPositions(const QString &s)
{
    std::vector<qsizetype> v;
    qsizetype p = find2(s, QLatin1Char('\r'), QLatin1Char('\n'), 0);
    while (p >= 0) {
        v.push_back(p);
        p = find2(s, QLatin1Char('\r'), QLatin1Char('\n'), p + 2);
    }
    return v;
}

// Masking pass with action "x" and replace off on a quote character: the inside of each pair on
// one line is overwritten with "x"; a pair split by a line break ends the pass.
void maskQuotesX(QString &s, QChar q, int &tokens, const std::vector<qsizetype> &crlf)
{
    qsizetype pos = 0;
    size_t ci = 0;
    QChar *d = s.data();
    while (true) {
        const qsizetype o = s.indexOf(q, pos);
        if (o < 0)
            return;
        const qsizetype c = s.indexOf(q, o + 1);
        if (c < 0)
            return;
        while (ci < crlf.size() && crlf[ci] <= o)
            ++ci;
        if (ci < crlf.size() && crlf[ci] + 1 < c)
            return;
        ++tokens;
        for (qsizetype t = o + 1; t < c; ++t)
            d[t] = QLatin1Char('x');
        pos = c + 1;
    }
}

// The same for "--" up to the line break.
void maskLineCommentsX(QString &s, int &tokens)
{
    qsizetype pos = 0;
    QChar *d = s.data();
    while (true) {
        const qsizetype o = find2(s, QLatin1Char('-'), QLatin1Char('-'), pos);
        if (o < 0)
            return;
        const qsizetype c = find2(s, QLatin1Char('\r'), QLatin1Char('\n'), o + 2);
        if (c < 0)
            return;
        ++tokens;
        for (qsizetype t = o + 1; t < c; ++t)
            d[t] = QLatin1Char('x');
        pos = c + 2;
    }
}

// A literal token in the working text and the original text it stands for.
struct Placement {
    qsizetype pos;
    QString expansion;
};

QString expandRange(const QString &x, const std::vector<Placement> &pl, qsizetype from, qsizetype to)
{
    auto it = std::lower_bound(pl.begin(), pl.end(), from, [](const Placement &p, qsizetype v) { return p.pos < v; });
    QString out;
    qsizetype pos = from;
    for (; it != pl.end() && it->pos < to; ++it) {
        out += QStringView(x).mid(pos, it->pos - pos);
        out += it->expansion;
        pos = it->pos + 11;
    }
    out += QStringView(x).mid(pos, to - pos);
    return out;
}

// Polynomial hashing modulo 2^61-1, used to find equal spans quickly (equality is always
// confirmed on the text).
constexpr quint64 kMod = (quint64(1) << 61) - 1;
constexpr quint64 kBase = 1000003;
quint64 mulMod(quint64 a, quint64 b)
{
    const unsigned __int128 p = (unsigned __int128)a * b;
    quint64 r = quint64(p & kMod) + quint64(p >> 61);
    if (r >= kMod)
        r -= kMod;
    return r;
}
quint64 addMod(quint64 a, quint64 b)
{
    quint64 r = a + b;
    if (r >= kMod)
        r -= kMod;
    return r;
}
quint64 powMod(quint64 e)
{
    quint64 r = 1, b = kBase;
    while (e) {
        if (e & 1)
            r = mulMod(r, b);
        b = mulMod(b, b);
        e >>= 1;
    }
    return r;
}
quint64 hashOf(QStringView s)
{
    quint64 h = 0;
    for (QChar c : s)
        h = addMod(mulMod(h, kBase), quint64(c.unicode()) + 1);
    return h;
}

struct SpanKey {
    quint64 h = 0;
    qsizetype len = 0;
    bool operator==(const SpanKey &o) const { return h == o.h && len == o.len; }
    bool operator!=(const SpanKey &o) const { return !(*this == o); }
};
struct SpanKeyHash {
    size_t operator()(const SpanKey &k) const { return size_t(k.h ^ (quint64(k.len) * 0x9E3779B97F4A7C15ULL)); }
};
SpanKey concatKey(const SpanKey &a, const SpanKey &b)
{
    return SpanKey{addMod(mulMod(a.h, powMod(quint64(b.len))), b.h), a.len + b.len};
}

// Masking pass with action "x" and replace on: the first pair of quotes (on one line) becomes the
// next literal token, and so does every other occurrence of the same quoted text; then the scan
// starts again. Occurrences are found among the spans between consecutive remaining quotes, which
// is where a text that starts and ends with a quote and holds none inside can occur; spans are
// indexed by hash so the pass stays linear. Returns the new text and its token placements.
QString replacePass(const QString &x, QChar q, int &tokens, const std::vector<Placement> &plIn,
                    std::vector<Placement> &plOut)
{
    std::vector<qsizetype> Q;
    for (qsizetype i = x.indexOf(q); i >= 0; i = x.indexOf(q, i + 1))
        Q.push_back(i);
    const int N = int(Q.size());
    if (N < 2) {
        plOut = plIn;
        return x;
    }
    const int NONE = -1;
    std::vector<int> nxt(N), prv(N), repEnd(N, -1), repTok(N, -1);
    std::vector<char> alive(N, 1);
    std::vector<SpanKey> key(N);
    std::unordered_map<SpanKey, std::vector<int>, SpanKeyHash> index;
    for (int i = 0; i < N; ++i) {
        nxt[i] = i + 1 < N ? i + 1 : NONE;
        prv[i] = i - 1;
        if (i + 1 < N) {
            const QStringView inner = QStringView(x).mid(Q[i] + 1, Q[i + 1] - Q[i] - 1);
            key[i] = SpanKey{hashOf(inner), inner.size()};
            index[key[i]].push_back(i);
        }
    }
    std::vector<QString> tokenTexts;
    std::vector<SpanKey> tokenKeys;
    auto content = [&](int i) {
        QString s(q);
        qsizetype pos = Q[i] + 1;
        const int end = nxt[i];
        int j = i + 1;
        while (j < end) {
            s += QStringView(x).mid(pos, Q[j] - pos);
            s += tokenTexts[size_t(repTok[j])];
            pos = Q[repEnd[j]] + 1;
            j = repEnd[j] + 1;
        }
        s += QStringView(x).mid(pos, Q[end] - pos);
        s += q;
        return s;
    };
    const std::vector<qsizetype> crlf = crlfPositions(x);
    size_t ci = 0;
    int head = 0;
    int firstTok = -1;
    while (head != NONE && nxt[head] != NONE) {
        const int a = head;
        const int b = nxt[a];
        while (ci < crlf.size() && crlf[ci] <= Q[a])
            ++ci;
        if (ci < crlf.size() && crlf[ci] + 1 < Q[b])
            break;
        const QString seg = content(a);
        const int tok = tokens++;
        if (firstTok < 0)
            firstTok = tok;
        tokenTexts.push_back(makeLiteralToken(tok));
        tokenKeys.push_back(SpanKey{hashOf(tokenTexts.back()), tokenTexts.back().size()});
        const int tIdx = int(tokenTexts.size()) - 1;
        const SpanKey K = key[a];
        std::vector<int> cand = index[K];
        std::sort(cand.begin(), cand.end());
        cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
        for (int c : cand) {
            if (c < a || !alive[c] || nxt[c] == NONE || key[c] != K)
                continue;
            if (c != a && content(c) != seg)
                continue;
            const int d = nxt[c];
            alive[c] = alive[d] = 0;
            repEnd[c] = d;
            repTok[c] = tIdx;
            const int p = prv[c];
            const int r = nxt[d];
            if (p != NONE)
                nxt[p] = r;
            else
                head = r;
            if (r != NONE)
                prv[r] = p;
            if (p != NONE && r != NONE) {
                key[p] = concatKey(concatKey(key[p], tokenKeys[size_t(tIdx)]), key[d]);
                index[key[p]].push_back(p);
            }
        }
        std::vector<int> &v = index[K];
        v.erase(std::remove_if(v.begin(), v.end(), [&](int c) { return !alive[c] || nxt[c] == NONE || key[c] != K; }),
                v.end());
    }
    if (firstTok < 0) {
        plOut = plIn;
        return x;
    }
    // The new text: top-level replaced spans become their tokens; tokens of earlier passes keep
    // their places (shifted) unless they fall inside a replaced span.
    QString out;
    out.reserve(x.size());
    plOut.clear();
    size_t pi = 0;
    auto copyRange = [&](qsizetype from, qsizetype to) {
        for (; pi < plIn.size() && plIn[pi].pos < to; ++pi)
            if (plIn[pi].pos >= from)
                plOut.push_back(Placement{plIn[pi].pos - from + out.size(), plIn[pi].expansion});
        out += QStringView(x).mid(from, to - from);
    };
    qsizetype pos = 0;
    int j = 0;
    while (j < N) {
        if (repEnd[j] < 0) {
            ++j;
            continue;
        }
        copyRange(pos, Q[j]);
        const qsizetype spanEnd = Q[repEnd[j]] + 1;
        plOut.push_back(Placement{out.size(), expandRange(x, plIn, Q[j], spanEnd)});
        while (pi < plIn.size() && plIn[pi].pos < spanEnd)
            ++pi;
        out += tokenTexts[size_t(repTok[j])];
        pos = spanEnd;
        j = repEnd[j] + 1;
    }
    copyRange(pos, x.size());
    return out;
}

// parseSQL_DropEmptyLines on a text whose lines all end with CR LF, without a second buffer.
void dropEmptyLinesInPlace(QString &s)
{
    QChar *d = s.data();
    const qsizetype n = s.size();
    qsizetype w = 0, i = 0;
    bool crlfOnly = true;
    for (qsizetype k = 0; k < n && crlfOnly; ++k) {
        if (d[k] == QLatin1Char('\r'))
            crlfOnly = k + 1 < n && d[k + 1] == QLatin1Char('\n') && (++k, true);
        else if (d[k] == QLatin1Char('\n'))
            crlfOnly = false;
    }
    if (!crlfOnly || (n > 0 && d[n - 1] != QLatin1Char('\n'))) {
        s = parseSQL_DropEmptyLines(s);
        return;
    }
    while (i < n) {
        qsizetype e = i;
        while (d[e] != QLatin1Char('\r'))
            ++e;
        bool blank = true;
        for (qsizetype k = i; k < e && blank; ++k)
            blank = d[k].unicode() <= 32;
        if (!blank) {
            if (w != i)
                std::copy(d + i, d + e + 2, d + w);
            w += e + 2 - i;
        }
        i = e + 2;
    }
    s.truncate(w);
}

int countChar(const QString &s, QChar c) { return int(s.count(c)); }

} // namespace

QString parseSQL_StmtSQL(const QString &qmStmtSQL, const QString &qmDriverId, int qmParseMode,
                         QStringList &qmParmCodGen, QStringList &qmParmValGen, QStringList &qmParmCod,
                         QStringList &qmParmVal, int &qmLenOrigin, int &qmChrEndPosition, bool &qmErroreStmSQL,
                         bool &qmHasLimitClause)
{
    qmErroreStmSQL = false;
    qmHasLimitClause = false;
    qmChrEndPosition = 0;
    int tokens = 0;
    // Lines ended by a lone LF or a lone CR (texts written outside Windows) are read as CR LF lines,
    // so that comments, literals and the statement end are found the same way; the positions of
    // the added characters map qmLenOrigin back onto the text passed in.
    std::vector<qsizetype> added;
    QString input;
    bool loneBreaks = false;
    for (qsizetype i = 0, n = qmStmtSQL.size(); i < n && !loneBreaks; ++i) {
        const QChar c = qmStmtSQL.at(i);
        if (c == QLatin1Char('\r'))
            loneBreaks = !(i + 1 < n && qmStmtSQL.at(i + 1) == QLatin1Char('\n')), ++i;
        else if (c == QLatin1Char('\n'))
            loneBreaks = true;
    }
    if (!loneBreaks)
        input = qmStmtSQL;
    else
        input.reserve(qmStmtSQL.size() + 16);
    for (qsizetype i = 0, n = loneBreaks ? qmStmtSQL.size() : 0; i < n; ++i) {
        const QChar c = qmStmtSQL.at(i);
        if (c == QLatin1Char('\r')) {
            input += c;
            if (i + 1 < n && qmStmtSQL.at(i + 1) == QLatin1Char('\n')) {
                input += QLatin1Char('\n');
                ++i;
            } else {
                added.push_back(input.size());
                input += QLatin1Char('\n');
            }
        } else if (c == QLatin1Char('\n')) {
            added.push_back(input.size());
            input += QLatin1Char('\r');
            input += c;
        } else {
            input += c;
        }
    }
    // 1-2: the text with a final line break, block comments removed.
    const QString T = dropBlockComments(input);
    // 3: the scratch copy with literals, quoted identifiers and line comments overwritten.
    QString S = T;
    {
        const std::vector<qsizetype> crlf = crlfPositions(S);
        maskQuotesX(S, QLatin1Char('\''), tokens, crlf);
        maskQuotesX(S, QLatin1Char('"'), tokens, crlf);
        maskLineCommentsX(S, tokens);
    }
    // 4: the statement ends before the first ";" outside literals and comments.
    const qsizetype semi = S.indexOf(QLatin1Char(';'));
    const qsizetype E = semi >= 0 ? semi : S.size();
    {
        const qsizetype P = (input.size() + 2) - T.size() + E;
        const qsizetype before = std::lower_bound(added.begin(), added.end(), P) - added.begin();
        qmLenOrigin = int(P - before);
    }
    if (qmParseMode == 5)
        return parseSQL_DropEmptyLines(S);
    // 6: the working text.
    QString W;
    W.reserve(E + 3);
    W += QStringView(T).left(E);
    W += QLatin1Char(' ');
    // 7: declarations "--#-CODE value".
    {
        QSet<QString> known(qmParmCodGen.cbegin(), qmParmCodGen.cend());
        qsizetype p = W.indexOf(QLatin1String("--#-"));
        while (p >= 0) {
            const qsizetype cs = p + 4;
            const qsizetype blank = W.indexOf(QLatin1Char(' '), cs);
            QString code, value;
            qsizetype next = -1;
            if (blank < 0) {
                code = sqlUpper(sqlTrim(W.mid(cs)));
            } else {
                code = sqlUpper(sqlTrim(W.mid(cs, blank - cs)));
                const qsizetype vs = blank + 1;
                qsizetype le = vs;
                while (le < W.size() && W.at(le) != QLatin1Char('\r') && W.at(le) != QLatin1Char('\n'))
                    ++le;
                value = sqlTrim(W.mid(vs, le - vs));
                next = le < W.size() ? le : -1;
            }
            if (!known.contains(code)) {
                known.insert(code);
                qmParmCodGen << code;
                while (qmParmValGen.size() < qmParmCodGen.size() - 1)
                    qmParmValGen << QString();
                qmParmValGen << value;
            }
            if (next < 0)
                break;
            p = W.indexOf(QLatin1String("--#-"), next);
        }
    }
    // 8-10: line comments, then literals and quoted identifiers become tokens.
    W = parseSQL_DropLineComments(W);
    std::vector<Placement> pl, pl2;
    qmErroreStmSQL = countChar(W, QLatin1Char('\'')) % 2 == 1;
    W = replacePass(W, QLatin1Char('\''), tokens, pl, pl2);
    if (!qmErroreStmSQL)
        qmErroreStmSQL = countChar(W, QLatin1Char('"')) % 2 == 1;
    W = replacePass(W, QLatin1Char('"'), tokens, pl2, pl);
    // 11: upper case outside literals.
    {
        // upper case in place, one UTF-16 unit at a time (the length never changes)
        QChar *d = W.data();
        for (qsizetype i = 0, n = W.size(); i < n; ++i) {
            const char16_t u = d[i].unicode();
            if (u >= u'a' && u <= u'z')
                d[i] = QChar(char16_t(u - 32));
            else if (u >= 128 && !QChar::isSurrogate(u)) {
                const char32_t up = QChar::toUpper(char32_t(u));
                if (up <= 0xFFFF)
                    d[i] = QChar(char16_t(up));
            }
        }
    }
    qmChrEndPosition = int(W.indexOf(QLatin1Char(';')) + 1);
    qmHasLimitClause = parseSQL_HasLimitClause(qmDriverId, W);
    if (qmParseMode == 20)
        return parseSQL_DropEmptyLines(W);
    // 13: parameter references, "&" codes first, then ":" and "?".
    {
        QSet<QString> inCod(qmParmCod.cbegin(), qmParmCod.cend());
        QSet<QString> inGen(qmParmCodGen.cbegin(), qmParmCodGen.cend());
        const QChar *d = W.constData();
        const qsizetype n = W.size();
        for (QChar prefix : {QLatin1Char('&'), QLatin1Char(':'), QLatin1Char('?')}) {
            for (qsizetype p = W.indexOf(prefix); p >= 0; p = W.indexOf(prefix, p + 1)) {
                qsizetype e = p;
                while (e < n && e - p <= kMaxParmCodeLength && isParmCodeChar(d[e]))
                    ++e;
                if (e - p > kMaxParmCodeLength)
                    continue;
                const QString code = sqlUpper(W.mid(p, e - p));
                if (!inCod.contains(code)) {
                    inCod.insert(code);
                    while (qmParmVal.size() < qmParmCod.size())
                        qmParmVal << QString();
                    qmParmCod << code;
                    qmParmVal << QString();
                }
                if (!inGen.contains(code)) {
                    inGen.insert(code);
                    while (qmParmValGen.size() < qmParmCodGen.size())
                        qmParmValGen << QString();
                    qmParmCodGen << code;
                    qmParmValGen << QString();
                }
            }
        }
    }
    // 14: every token back to the text it stands for.
    QString R;
    {
        qsizetype total = W.size();
        for (const Placement &p : pl)
            total += p.expansion.size() - 11;
        R.reserve(total + 2);
        qsizetype pos = 0;
        for (const Placement &p : pl) {
            R += QStringView(W).mid(pos, p.pos - pos);
            R += p.expansion;
            pos = p.pos + 11;
        }
        R += QStringView(W).mid(pos);
    }
    // 15: the values to substitute start as the remembered ones.
    {
        QHash<QString, qsizetype> genIndex;
        for (qsizetype i = qmParmCodGen.size() - 1; i >= 0; --i)
            genIndex.insert(qmParmCodGen.at(i), i);
        while (qmParmVal.size() < qmParmCod.size())
            qmParmVal << QString();
        for (qsizetype i = 0; i < qmParmCod.size(); ++i) {
            const qsizetype g = genIndex.value(qmParmCod.at(i), -1);
            if (g >= 0 && g < qmParmValGen.size())
                qmParmVal[i] = qmParmValGen.at(g);
        }
    }
    dropEmptyLinesInPlace(R);
    return R;
}

bool isCommaDecimal(const QString &qmValue)
{
    const QString t = sqlTrim(qmValue);
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
        ++i;
    int digits = 0;
    while (i < n && t.at(i).isDigit() && t.at(i).unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < n && t.at(i) == QLatin1Char(',')) {
        ++i;
        while (i < n && t.at(i).unicode() >= '0' && t.at(i).unicode() <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (t.at(i) == QLatin1Char('e') || t.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
            ++i;
        int ed = 0;
        while (i < n && t.at(i).unicode() >= '0' && t.at(i).unicode() <= '9') {
            ++i;
            ++ed;
        }
        if (ed == 0)
            return false;
    }
    return i == n;
}

bool tmCheckIsStrANumber(const QString &qmValue)
{
    const QString t = sqlTrim(qmValue);
    if (t.isEmpty())
        return false;
    for (QChar c : t) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || u == u'+' || u == u',' || u == u'-' || u == u'.'))
            return false;
    }
    return isCommaDecimal(t);
}

QString tmAutoFillParm(const QString &qmValue, const QString &qmDriverId)
{
    const QString v = sqlTrim(qmValue);
    if (tmCheckIsStrANumber(v) || qmValue.startsWith(QLatin1Char('\'')))
        return v;
    return tmTextLiteral(qmValue, qmDriverId);
}

QString tmTextLiteral(const QString &qmValue, const QString &qmDriverId)
{
    // An apostrophe of the value becomes the character function of the database, joined to the
    // pieces around it, so that the literal survives the later quote rewrite and reaches the
    // database as the same text. MySQL reads "||" as OR and has no CHR: its pieces go through
    // CONCAT, without empty pieces (the quote rewrite would turn '' into a blank).
    if (qmDriverId == QLatin1String("MYSQL")) {
        // MySQL also reads a backslash in a literal as the start of an escape: it is doubled.
        QString text = qmValue;
        text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        if (!text.contains(QLatin1Char('\'')))
            return QLatin1Char('\'') + text + QLatin1Char('\'');
        QStringList parts;
        const QStringList pieces = text.split(QLatin1Char('\''));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                parts << QStringLiteral("CHAR(39 USING utf8mb4)");
            if (!pieces.at(i).isEmpty())
                parts << QLatin1Char('\'') + pieces.at(i) + QLatin1Char('\'');
        }
        return QStringLiteral("CONCAT(") + parts.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    QLatin1String quote("'|| CHR(39) ||'");
    if (qmDriverId == QLatin1String("SQLITE"))
        quote = QLatin1String("'|| CHAR(39) ||'");
    else if (qmDriverId == QLatin1String("MSSQL"))
        quote = QLatin1String("'+ CHAR(39) +'");
    QString inner = qmValue;
    inner.replace(QLatin1String("'"), quote);
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

bool tmCheckParams(const QStringList &qmParams)
{
    for (const QString &value : qmParams) {
        const QString t = sqlTrim(value);
        if (!t.isEmpty()
            && ((t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')'))) || t.indexOf(QLatin1String(", ")) > 0))
            return false;
        if (!tmCheckIsStrANumber(value) && value.startsWith(QLatin1Char('\'')))
            return false;
    }
    return true;
}

QString tmStringReplacePos(const QString &qmValueNew, const QString &qmValueOld, const QString &qmStatement)
{
    if (qmValueOld.isEmpty())
        return qmStatement;
    QString out;
    out.reserve(qmStatement.size());
    const qsizetype n = qmStatement.size();
    const qsizetype len = qmValueOld.size();
    qsizetype pos = 0;
    while (true) {
        const qsizetype p = qmStatement.indexOf(qmValueOld, pos);
        if (p < 0)
            break;
        bool before;
        if (p > pos)
            before = isStmtDelimiter(qmStatement.at(p - 1));
        else
            before = out.isEmpty() || isStmtDelimiter(out.back());
        const bool after = p + len >= n || isStmtDelimiter(qmStatement.at(p + len));
        if (before && after) {
            out += QStringView(qmStatement).mid(pos, p - pos);
            out += qmValueNew;
            pos = p + len;
        } else {
            out += QStringView(qmStatement).mid(pos, p + 1 - pos);
            pos = p + 1;
        }
    }
    out += QStringView(qmStatement).mid(pos);
    return out;
}

bool parseSQL_tmCountChar(const QString &qmSTR, QChar qmRDA) { return qmSTR.count(qmRDA) % 2 == 1; }

namespace {
bool isPrefixChar(QChar c) { return c == QLatin1Char('&') || c == QLatin1Char(':') || c == QLatin1Char('?'); }

// All codes are plain references ("&", ":" or "?" then code characters other than "-") and no
// value holds a prefix character: then the occurrences of different codes can neither overlap nor
// touch, and one left-to-right scan gives exactly what the code-by-code passes give.
bool canSubstituteInOnePass(const QStringList &codes, const QStringList &values)
{
    for (const QString &c : codes) {
        if (c.isEmpty())
            continue;
        if (!isPrefixChar(c.at(0)))
            return false;
        for (QChar ch : c)
            if (!isParmCodeChar(ch) || ch == QLatin1Char('-'))
                return false;
    }
    for (const QString &v : values)
        for (QChar ch : v)
            if (isPrefixChar(ch))
                return false;
    return true;
}

QString substituteOnePass(const QString &text, const QStringList &codes, const QStringList &values)
{
    QHash<QString, qsizetype> first;
    qsizetype maxLen = 0;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (codes.at(i).isEmpty() || first.contains(codes.at(i)))
            continue;
        first.insert(codes.at(i), i);
        maxLen = std::max(maxLen, codes.at(i).size());
    }
    QString out;
    out.reserve(text.size() + text.size() / 4 + 64);
    const qsizetype n = text.size();
    qsizetype i = 0, copied = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (isPrefixChar(c) && (i == 0 || isStmtDelimiter(text.at(i - 1)))) {
            qsizetype e = i;
            while (e < n && e - i <= maxLen && isParmCodeChar(text.at(e)) && text.at(e) != QLatin1Char('-'))
                ++e;
            if (e - i <= maxLen && (e >= n || isStmtDelimiter(text.at(e)))) {
                const qsizetype idx = first.value(text.mid(i, e - i), -1);
                if (idx >= 0) {
                    out += QStringView(text).mid(copied, i - copied);
                    out += values.at(idx);
                    i = copied = e;
                    continue;
                }
            }
        }
        ++i;
    }
    out += QStringView(text).mid(copied);
    return out;
}
} // namespace

QString parseSQL_StmtSQLParm(const QString &qmDriverID, const QString &qmStmtSQL, bool qmAutoFillParm,
                             QStringList &qmParmCodGen, QStringList &qmParmValGen, QStringList &qmParmCod,
                             QStringList &qmParmVal)
{
    while (qmParmVal.size() < qmParmCod.size())
        qmParmVal << QString();
    QStringList codes, values;
    for (qsizetype i = 0; i < qmParmCod.size(); ++i) {
        QString v = qmParmVal.at(i);
        if (qmAutoFillParm)
            v = tmAutoFillParm(v, qmDriverID);
        if (!v.contains(QLatin1Char('\'')) && isCommaDecimal(v))
            v.replace(QLatin1Char(','), QLatin1Char('.'));
        codes << sqlTrim(qmParmCod.at(i));
        values << sqlTrim(v);
    }
    QString result;
    if (canSubstituteInOnePass(codes, values)) {
        result = substituteOnePass(qmStmtSQL, codes, values);
    } else {
        result = qmStmtSQL;
        for (qsizetype i = 0; i < codes.size(); ++i)
            result = tmStringReplacePos(values.at(i), codes.at(i), result);
    }
    // The raw values are remembered for the next run.
    QHash<QString, qsizetype> genIndex;
    for (qsizetype i = qmParmCodGen.size() - 1; i >= 0; --i)
        genIndex.insert(qmParmCodGen.at(i), i);
    for (qsizetype i = 0; i < qmParmCod.size(); ++i) {
        const qsizetype g = genIndex.value(qmParmCod.at(i), -1);
        if (g >= 0) {
            while (qmParmValGen.size() <= g)
                qmParmValGen << QString();
            qmParmValGen[g] = qmParmVal.at(i);
        } else {
            while (qmParmValGen.size() < qmParmCodGen.size())
                qmParmValGen << QString();
            genIndex.insert(qmParmCod.at(i), qmParmCodGen.size());
            qmParmCodGen << qmParmCod.at(i);
            qmParmValGen << qmParmVal.at(i);
        }
    }
    return result;
}

} // namespace pkq
