// The digits come from std::to_chars (shortest round trip, or correctly rounded to a count of
// decimals); the layout and the rounding of exact ties follow the QString services.
#include "export/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pkq::numtext {

namespace {

// The shortest digits that read back as d (finite, not zero) and the decimal exponent of the
// first of them.
struct Shortest {
    char digits[20];
    int count = 0;
    int exp10 = 0;
    bool negative = false;
};

Shortest shortestOf(double d)
{
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    Shortest s;
    const char *p = buf;
    if (*p == '-') {
        s.negative = true;
        ++p;
    }
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.')
            s.digits[s.count++] = *p;
    ++p; // 'e'
    const bool negativeExp = *p == '-';
    ++p; // sign
    int e = 0;
    for (; p < r.ptr; ++p)
        e = e * 10 + (*p - '0');
    s.exp10 = negativeExp ? -e : e;
    return s;
}

// Whether d lies exactly halfway between two numbers with the given count of decimals (a
// negative count rounds to tens, hundreds, ...): there std::to_chars rounds to even and the
// QString services away from zero.
bool isHalfway(double d, int decimals)
{
    if (decimals >= 0) {
        // d * 10^decimals = n + 1/2  <=>  d * 2^(decimals + 1) is an odd integer
        const double x = std::ldexp(std::fabs(d), decimals + 1);
        if (!std::isfinite(x))
            return true;
        return x == std::floor(x) && std::fmod(x, 2.0) == 1.0;
    }
    // d = (2n + 1) * 5^k * 2^(k - 1) with k = -decimals
    const int k = -decimals;
    if (k > 27)
        return true; // not settled here
    const double x = std::ldexp(std::fabs(d), -(k - 1));
    if (x != std::floor(x))
        return false;
    if (x >= 18446744073709551616.0)
        return true;
    const std::uint64_t u = std::uint64_t(x);
    std::uint64_t p5 = 1;
    for (int i = 0; i < k; ++i)
        p5 *= 5;
    return u % p5 == 0 && ((u / p5) & 1) == 1;
}

bool isPowerOfTwo(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return (u & ((std::uint64_t(1) << 52) - 1)) == 0;
}

void appendExponent(std::string &out, int e)
{
    out += 'e';
    out += e < 0 ? '-' : '+';
    if (e < 0)
        e = -e;
    char b[8];
    const auto r = std::to_chars(b, b + sizeof b, e);
    if (r.ptr - b < 2)
        out += '0';
    out.append(b, std::size_t(r.ptr - b));
}

// The digits in fixed notation, zeros where they end before the decimal point.
void appendFixedDigits(std::string &out, const Shortest &s, char point)
{
    if (s.negative)
        out += '-';
    if (s.exp10 < 0) {
        out += '0';
        out += point;
        out.append(std::size_t(-s.exp10 - 1), '0');
        out.append(s.digits, std::size_t(s.count));
        return;
    }
    const int intDigits = s.exp10 + 1;
    if (s.count <= intDigits) {
        out.append(s.digits, std::size_t(s.count));
        out.append(std::size_t(intDigits - s.count), '0');
    } else {
        out.append(s.digits, std::size_t(intDigits));
        out += point;
        out.append(s.digits + intDigits, std::size_t(s.count - intDigits));
    }
}

} // namespace

bool appendShownDouble(std::string &out, double d)
{
    if (!std::isfinite(d))
        return false;
    if (d == 0) {
        out += '0';
        return true;
    }
    const Shortest s = shortestOf(d);
    // The services take the first precision whose rounded text reads back; that is the shortest
    // text unless the value is a tie at that precision (15 digits and more) or, for a power of two
    // (a narrower interval below it), the nearest text of that length does not read back.
    if (s.count >= 15 && isHalfway(d, s.count - 1 - s.exp10))
        return false;
    if (isPowerOfTwo(d)) {
        char a[40], b[40];
        const auto ra = std::to_chars(a, a + sizeof a, d, std::chars_format::scientific);
        const auto rb = std::to_chars(b, b + sizeof b, d, std::chars_format::scientific, s.count - 1);
        if (ra.ptr - a != rb.ptr - b || std::memcmp(a, b, std::size_t(ra.ptr - a)) != 0)
            return false;
    }
    if (s.exp10 < -4 || s.exp10 >= s.count) {
        // a text with an exponent: the value with 15 decimals instead, without trailing zeros
        if (s.exp10 < 0 && isHalfway(d, 15))
            return false;
        char b[400];
        const auto r = std::to_chars(b, b + sizeof b, d, std::chars_format::fixed, 15);
        if (r.ec != std::errc())
            return false;
        const char *e = r.ptr;
        while (e > b && e[-1] == '0')
            --e;
        if (e > b && e[-1] == '.')
            --e;
        for (const char *p = b; p < e; ++p)
            out += *p == '.' ? ',' : *p;
        return true;
    }
    appendFixedDigits(out, s, ',');
    return true;
}

bool appendJsonDouble(std::string &out, double d)
{
    if (!std::isfinite(d)) {
        out += "null";
        return true;
    }
    if (d == 0) {
        out += '0';
        return true;
    }
    const Shortest s = shortestOf(d);
    // the shorter of the two notations, the fixed one when they are as long
    const int absExp = s.exp10 < 0 ? -s.exp10 : s.exp10;
    const int sciLength = s.count + (s.count > 1 ? 1 : 0) + 2 + (absExp >= 100 ? 3 : 2);
    const int fixedLength =
        s.exp10 < 0 ? 2 + (-s.exp10 - 1) + s.count : std::max(s.count, s.exp10 + 1) + (s.count > s.exp10 + 1 ? 1 : 0);
    if (fixedLength <= sciLength) {
        appendFixedDigits(out, s, '.');
        return true;
    }
    if (s.negative)
        out += '-';
    out += s.digits[0];
    if (s.count > 1) {
        out += '.';
        out.append(s.digits + 1, std::size_t(s.count - 1));
    }
    appendExponent(out, s.exp10);
    return true;
}

bool appendFixedShortest(std::string &out, double d)
{
    if (!std::isfinite(d))
        return false;
    if (d == 0) {
        out += '0';
        return true;
    }
    appendFixedDigits(out, shortestOf(d), '.');
    return true;
}

bool appendFixed(std::string &out, double d, int decimals)
{
    if (!std::isfinite(d) || decimals < 0 || decimals > 30 || isHalfway(d, decimals))
        return false;
    if (d == 0)
        d = 0.0; // no sign before an exact zero
    char b[400];
    const auto r = std::to_chars(b, b + sizeof b, d, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return false;
    out.append(b, std::size_t(r.ptr - b));
    return true;
}

} // namespace pkq::numtext
