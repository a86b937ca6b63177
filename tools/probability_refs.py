#!/usr/bin/python3
"""Reference values for the distribution-function tests (tests/probability).

Writes tests/probability/reference_values.h. Run with Debian's Python and SciPy:

    /usr/bin/python3 tools/probability_refs.py

Sources of the values:
  * Phi^-1, log1p, ln Gamma: SciPy (scipy.special) in double precision.
  * erf, erfc, Phi, log Phi and the Mills ratio: SciPy's erfcx (which varies slowly,
    so that the rounding of its argument does not matter) times exp(-x^2) or the
    normal density evaluated in decimal arithmetic. SciPy's own erfc and ndtr were
    found to differ from these by up to ~1e-13 relative in the far tails, as an
    undivided exp(-x^2) with a rounded x^2 would.
  * Incomplete gamma P(a,x), Q(a,x), the gamma density and their logarithms:
    computed here in decimal arithmetic (40+ digits): the power series of P, or
    Legendre's continued fraction for Q far in the upper tail, with ln Gamma from
    Stirling's series. For a >= 1e8 Temme's uniform asymptotic expansion
    (DLMF 8.12.3, 8.12.8, two terms) with eta in decimal arithmetic and the normal
    log tail from SciPy. SciPy's own gammainc is not used for these: for large a it
    loses accuracy in the lower tail (e.g. P(1e9, 1e9 - 5 sqrt(1e9)) is off by 70%
    in SciPy 1.10).
  * Chi-square quantiles: SciPy's chi2.ppf, refined by Newton steps on the decimal
    (or Temme) incomplete gamma above.
  * Poisson log tails: direct sums of the Poisson probabilities in decimal arithmetic.
  * Noncentral chi-square: the Poisson mixture of central chi-square tails with
    SciPy's gammainc/gammaincc (moderate shapes) summed by logsumexp; quantiles from
    SciPy's ncx2.ppf refined by Newton steps on that mixture.
"""
import math
import os
import sys
from decimal import Decimal as Dec, localcontext
from fractions import Fraction

import numpy as np
import scipy
from scipy import special as sp, stats

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'probability',
                   'reference_values.h')

# ---------------------------------------------------------------------------
# Decimal-precision gamma functions
# ---------------------------------------------------------------------------


def _bernoulli(n):
    a = [Fraction(0)] * (n + 1)
    out = []
    for m in range(n + 1):
        a[m] = Fraction(1, m + 1)
        for j in range(m, 0, -1):
            a[j - 1] = j * (a[j - 1] - a[j])
        out.append(a[0])
    return out


BERNOULLI = _bernoulli(80)


def dec_pi(prec):
    with localcontext() as c:
        c.prec = prec + 10

        def arctan_inv(n):
            n = Dec(n)
            total, power, k, sign = Dec(0), 1 / n, 1, 1
            eps = Dec(10) ** (-(prec + 8))
            while power / k > eps:
                total += sign * power / k
                power /= n * n
                k += 2
                sign = -sign
            return total

        return +(4 * (4 * arctan_inv(5) - arctan_inv(239)))


def dec_lgamma(a, prec):
    """ln Gamma(a) for a > 0 in decimal arithmetic (Stirling's series after shifting a >= 60)."""
    with localcontext() as c:
        c.prec = prec + 15
        a = Dec(a)
        shift = Dec(0)
        while a < 60:
            shift += a.ln()
            a += 1
        s = (a - Dec('0.5')) * a.ln() - a + (2 * dec_pi(prec + 15)).ln() / 2
        power, a2 = a, a * a
        eps = Dec(10) ** (-(prec + 10))
        for k in range(1, 40):
            b = BERNOULLI[2 * k]
            term = Dec(b.numerator) / Dec(b.denominator) / (Dec(2 * k) * (2 * k - 1) * power)
            s += term
            power *= a2
            if abs(term) < eps:
                break
        return +(s - shift)


def dec_log_density(a, x, prec=50):
    """ln(x^(a-1) e^-x / Gamma(a))."""
    with localcontext() as c:
        c.prec = prec + 20
        a, x = Dec(a), Dec(x)
        return (a - 1) * x.ln() - x - dec_lgamma(a, prec + 20)


def dec_series_p(a, x, prec):
    """P(a, x) by the power series (decimal)."""
    with localcontext() as c:
        c.prec = prec + 20
        a, x = Dec(a), Dec(x)
        pref = (a * x.ln() - x - dec_lgamma(a + 1, prec + 20)).exp()
        term, total, n = Dec(1), Dec(1), 0
        eps = Dec(10) ** (-(prec + 15))
        while True:
            n += 1
            term = term * x / (a + n)
            total += term
            if term < eps * total and n > x - a:
                break
        return pref * total


def dec_cf_q(a, x, prec):
    """Q(a, x) by Legendre's continued fraction (modified Lentz), decimal; x > a."""
    with localcontext() as c:
        c.prec = prec + 20
        a, x = Dec(a), Dec(x)
        tiny = Dec(10) ** (-(prec + 100))
        eps = Dec(10) ** (-(prec + 10))
        b = x + 1 - a
        cc = 1 / tiny
        d = 1 / b
        h = d
        for i in range(1, 200000):
            an = -i * (i - a)
            b += 2
            d = an * d + b
            if d == 0:
                d = tiny
            cc = b + an / cc
            if cc == 0:
                cc = tiny
            d = 1 / d
            delta = d * cc
            h *= delta
            if abs(delta - 1) < eps:
                break
        else:
            raise RuntimeError('continued fraction did not converge')
        return (a * x.ln() - x - dec_lgamma(a, prec + 20)).exp() * h


def temme_log_pq(a, x):
    """ln P(a,x), ln Q(a,x) by Temme's uniform expansion (two terms), for large a."""
    with localcontext() as c:
        c.prec = 60
        A, X = Dec(a), Dec(x)
        lam = X / A
        lm1 = lam - 1
        if lm1 == 0:
            eta = Dec(0)
            c0, c1 = Dec(-1) / 3, Dec(-1) / 540
        else:
            eta = (2 * (lm1 - lam.ln())).sqrt() * (1 if lm1 > 0 else -1)
            c0 = 1 / lm1 - 1 / eta
            c1 = 1 / eta ** 3 - 1 / lm1 ** 3 - 1 / lm1 ** 2 - 1 / (12 * lm1)
        y = float(-(A.sqrt()) * eta)  # Q = Phi(y) + R, P = Phi(-y) - R
        log_r = float(-A * eta * eta / 2 - (2 * dec_pi(60) * A).ln() / 2)
        s = float(c0 + c1 / A)
    lq_main, lp_main = sp.log_ndtr(y), sp.log_ndtr(-y)
    lq = lq_main + math.log1p(s * math.exp(log_r - lq_main))
    lp = lp_main + math.log1p(-s * math.exp(log_r - lp_main))
    return lp, lq


def dec_log1m(t):
    """ln(1 - t) for a decimal 0 <= t < 1, keeping relative accuracy for tiny t."""
    with localcontext() as c:
        c.prec = 80
        if t < Dec(10) ** -30:
            return -t - t * t / 2
        return (1 - t).ln()


def ref_log_pq(a, x):
    """(ln P, ln Q) of the regularized incomplete gamma, accurate to ~1e-15 or better."""
    if a >= 1e8:
        return temme_log_pq(a, x)
    with localcontext() as c:
        c.prec = 80
        if x > a + 10 * math.sqrt(max(a, 1.0)) and x > 1:
            q = dec_cf_q(a, x, 60)
            return float(dec_log1m(q)), float(q.ln())
        p = dec_series_p(a, x, 60)
        return float(p.ln()), float(dec_log1m(p))


# ---------------------------------------------------------------------------
# Table writers
# ---------------------------------------------------------------------------


def fmt(v):
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    v = float(v)
    if math.isinf(v):
        return '-HUGE_VAL' if v < 0 else 'HUGE_VAL'
    return repr(v)


def table(name, struct, fields, rows, comment):
    lines = [f'// {comment}', f'inline constexpr {struct} {name}[] = {{']
    for r in rows:
        lines.append('    {' + ', '.join(fmt(v) for v in r) + '},')
    lines.append('};')
    return '\n'.join(lines)


def dec_exp_minus_square(y, half=False):
    """exp(-y^2) (or exp(-y^2/2)) for the exact double y, in decimal arithmetic."""
    with localcontext() as c:
        c.prec = 50
        y = Dec(float(y))
        return (-(y * y) / (2 if half else 1)).exp()


def ref_erfc(x):
    """erfc(x) = exp(-x^2) erfcx(x): the exponential in decimal arithmetic (SciPy's erfc
    rounds x^2 inside exp), the slowly varying erfcx from SciPy."""
    if abs(x) <= 0.5:
        return sp.erfc(x)
    with localcontext() as c:
        c.prec = 50
        v = dec_exp_minus_square(abs(x)) * Dec(float(sp.erfcx(abs(x))))
        return float(v if x > 0 else 2 - v)


def ref_erf(x):
    if abs(x) <= 0.5:
        return sp.erf(x)
    with localcontext() as c:
        c.prec = 50
        v = 1 - dec_exp_minus_square(abs(x)) * Dec(float(sp.erfcx(abs(x))))
        return float(v if x > 0 else -v)


def ref_upper_tail(x):
    """1 - Phi(x) for x >= 0 as a decimal: phi(x) (decimal) times the Mills ratio
    sqrt(pi/2) erfcx(x/sqrt 2) (SciPy; insensitive to the rounding of x/sqrt 2)."""
    with localcontext() as c:
        c.prec = 50
        phi = dec_exp_minus_square(x, half=True) / (2 * dec_pi(50)).sqrt()
        return phi * Dec(float(math.sqrt(math.pi / 2) * sp.erfcx(x / math.sqrt(2))))


def ref_normal(x):
    """Phi(x), log Phi(x), log(1 - Phi(x))."""
    with localcontext() as c:
        c.prec = 50
        t = ref_upper_tail(abs(x))
        log_t, log_other = t.ln(), dec_log1m(t)
        if x < 0:
            return float(t), float(log_t), float(log_other)
        return float(1 - t), float(log_other), float(log_t)


def ref_mills(x):
    """(1 - Phi(x)) / phi(x)."""
    if x >= 0:
        return math.sqrt(math.pi / 2) * sp.erfcx(x / math.sqrt(2))
    with localcontext() as c:
        c.prec = 50
        phi = dec_exp_minus_square(x, half=True) / (2 * dec_pi(50)).sqrt()
        return float((1 - ref_upper_tail(-x)) / phi)


def normal_tables():
    out = []
    xs = [0.0, 1e-300, 1e-20, 4.2e-16, 5e-16, 1e-10, 1e-3, 0.1, 0.3, 0.46875, 0.47, 0.5, 0.75,
          1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.01, 5.0, 6.0, 8.0, 10.0, 15.0, 20.0, 25.0, 26.5,
          # squares that are not doubles: exp(-x^2) then sees the rounding of x^2
          0.7777777, 2.2222222, 3.9999999, 5.4321, 9.87654321, 17.3, 23.456789, 26.6123]
    rows = []
    for x in xs:
        for s in ([1.0] if x == 0 else [1.0, -1.0]):
            v = s * x
            rows.append((v, ref_erf(v), ref_erfc(v)))
    out.append(table('kErf', 'ErfRef', None, rows,
                     'x, erf(x), erfc(x): scipy.special.erf/erfc for |x| <= 0.5, beyond as '
                     'exp(-x^2) (decimal) times scipy.special.erfcx(x).'))

    xs = sorted(set(np.round(np.concatenate([np.linspace(-37.5, 8.25, 184),
                                             [-37.0, -30.0, -20.0, -10.0, -5.0, -4.99, -1e-8, 0.0,
                                              1e-8, 4.99, 5.0, 10.0, 20.0, 30.0, 37.0]]), 10)))
    rows = [(x,) + ref_normal(x) for x in xs]
    out.append(table('kNormal', 'NormalRef', None, rows,
                     'x, Phi(x), log Phi(x), log(1 - Phi(x)): the tail as phi(x) (decimal) times '
                     'the Mills ratio sqrt(pi/2) scipy.special.erfcx(|x|/sqrt 2), the other side '
                     'as 1 minus it in decimal arithmetic.'))

    ps = list(np.logspace(-300, -17, 60)) + [1e-16, 9.9e-17, 1.00001e-16] + \
        list(np.logspace(-16, -2, 40)) + [0.01, 0.010001, 0.009999] + \
        list(np.linspace(0.02, 0.98, 49)) + [0.025, 0.975, 0.4999, 0.5001] + \
        [1.0 - 10.0 ** -k for k in range(1, 16)] + [1.0 - 2.0 ** -53, 1.0 - 2.0 ** -52]
    ps = sorted(set(float(p) for p in ps))
    rows = [(p, sp.ndtri(p)) for p in ps]
    out.append(table('kProbit', 'ProbitRef', None, rows, 'p, Phi^-1(p): scipy.special.ndtri.'))

    xs = list(np.linspace(-10, 4.9, 30)) + list(np.linspace(5, 40, 36)) + \
        [50.0, 100.0, 1e3, 1e4, 1e5, 1e8, 1e150]
    rows = [(x, ref_mills(x)) for x in xs]
    out.append(table('kMills', 'MillsRef', None, rows,
                     'x, (1 - Phi(x))/phi(x): sqrt(pi/2) scipy.special.erfcx(x/sqrt 2) for '
                     'x >= 0; (1 - Phi(x))/phi(x) as above (decimal) for x < 0.'))

    xs = [1e-300, 1e-100, 1e-20, 1e-10, 1e-5, 1e-3, 0.01, 0.03, 0.03125, 0.0313, 0.1, 0.5,
          1.0, 10.0, 1e10, 1e300]
    rows = [(s * x, np.log1p(s * x)) for x in xs for s in (1.0, -1.0) if s * x > -1]
    rows += [(-0.5, np.log1p(-0.5)), (-0.9, np.log1p(-0.9)), (-0.999999, np.log1p(-0.999999))]
    out.append(table('kLog1p', 'Log1pRef', None, rows, 'x, log(1 + x): numpy.log1p.'))
    return out


def gamma_tables():
    out = []
    xs = list(np.logspace(-300, -1, 30)) + list(np.linspace(0.1, 0.9, 17)) + \
        list(np.linspace(1.1, 1.9, 17)) + list(np.linspace(2.1, 15, 60)) + \
        [0.5, 1.5, 2.5, 3.5, 14.5, 14.999, 15.0, 15.001] + list(np.logspace(1.2, 300, 40))
    rows = [(x, sp.gammaln(x)) for x in sorted(set(float(v) for v in xs))]
    out.append(table('kLnGamma', 'LnGammaRef', None, rows,
                     'x, ln Gamma(x): scipy.special.gammaln (its zeros at 1 and 2 are left out: '
                     'there SciPy keeps only ~1e-9 relative accuracy).'))

    rows = []
    shapes = [1e-3, 0.01, 0.1, 0.5, 0.9, 1.0, 1.5, 2.0, 3.0, 7.5, 10.0, 10.5, 30.0, 100.0, 1e3,
              1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 3e9, 1e10]
    for a in shapes:
        pts = set()
        if a < 1e4:
            for f in [1e-3, 0.1, 0.5, 0.9, 1.0, 1.1, 2.0, 5.0, 20.0, 100.0]:
                pts.add(a * f)
            pts.update([0.5, 1.0, 2.0, 5.0, 30.0])
        if a >= 10:
            for k in [-30, -10, -5, -2, -1, 0, 1, 2, 5, 10, 30]:
                pts.add(a + k * math.sqrt(a))
        if a >= 1e3:
            for f in [0.5, 0.9, 0.97, 1.03, 1.1, 1.5]:
                pts.add(a * f)
        for x in sorted(pts):
            if x <= 0:
                continue
            lp, lq = ref_log_pq(a, x)
            ld = float(dec_log_density(a, x))
            rows.append((a, x, lp, lq, ld))
        print(f'  incomplete gamma a={a:g}: {len(pts)} points', file=sys.stderr)
    out.append(table('kIncGamma', 'IncGammaRef', None, rows,
                     'a, x, ln P(a,x), ln Q(a,x), ln density: decimal series/continued fraction '
                     '(a < 1e8) or Temme expansion (a >= 1e8), see tools/probability_refs.py.'))
    return out


def chi2_quantile_ref(p, df):
    a = df / 2
    x = stats.chi2.ppf(p, df) / 2
    if not (x > 1e-300):
        return None
    lower = p < 0.5
    target = math.log(p) if lower else math.log1p(-p)
    for _ in range(8):
        lp, lq = ref_log_pq(a, x)
        ld = float(dec_log_density(a, x))
        lt = lp if lower else lq
        # Newton on ln(tail) against x: d ln P / dx = D/P, d ln Q / dx = -D/Q.
        slope = math.exp(ld - lt) * (1 if lower else -1)
        step = (lt - target) / slope
        x -= step
        if abs(step) <= 1e-17 * x:
            break
    return 2 * x


def chi2_tables():
    dfs = [1e-3, 0.01, 0.1, 0.5, 1.0, 2.0, 3.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
           1e10, 1e11, 1e12, 1e13, 1e14, 1e15]
    ps = [1e-12, 1e-8, 1e-4, 0.01, 0.025, 0.1, 0.5, 0.9, 0.975, 0.99, 0.9999, 0.9999999]
    rows = []
    for df in dfs:
        for p in ps:
            x = chi2_quantile_ref(p, df)
            if x is not None:
                rows.append((p, df, x))
        print(f'  chi-square quantiles df={df:g}', file=sys.stderr)
    return [table('kChiSquareQuantile', 'ChiSquareQuantileRef', None, rows,
                  'p, df, x with P(chi2_df <= x) = p: scipy.stats.chi2.ppf refined by Newton '
                  'steps on the decimal/Temme incomplete gamma (quantiles below 1e-300 left out).')]


def poisson_log_tails(k, mu):
    """Direct decimal sums of Poisson probabilities: (ln P(X <= k), ln P(X > k)).

    Sums the side away from the mode (j <= k when k + 1 < mu, j > k otherwise), whose
    terms fall monotonically, and takes the other tail as ln(1 - sum) with enough
    digits."""
    with localcontext() as c:
        c.prec = 60
        m = Dec(mu)
        lower = k + 1 < mu
        j = k if lower else k + 1
        log_first = j * m.ln() - m - dec_lgamma(j + 1, 60)
        total, term, eps = Dec(0), Dec(1), Dec(10) ** -50
        while True:
            total += term
            if lower:
                if j == 0:
                    break
                term = term * j / m
                j -= 1
            else:
                j += 1
                term = term * m / j
            if term < eps * total:
                break
        log_side = log_first + total.ln()
        log_other = dec_log1m(log_side.exp())
    if lower:
        return float(log_side), float(log_other)
    return float(log_other), float(log_side)


def poisson_tables():
    cases = [(0, 2.0), (1, 2.0), (2, 2.0), (0, 1e-300), (5, 1e-300), (3, 1e-10), (10, 1000.0),
             (0, 1000.0), (2, 700.0), (3, 1.0), (3, 1e-3), (50, 10.0), (100, 10.0), (1000, 10.0),
             (10, 100.0), (90, 100.0), (100, 100.0), (110, 100.0), (200, 100.0), (400, 100.0),
             (1, 800.0), (5000, 5000.0), (4500, 5000.0), (5500, 5000.0), (20, 1e-5),
             (200, 1e-3), (100000, 100000.0), (99000, 100000.0), (101000, 100000.0),
             (3, 0.5), (7, 3.3), (40, 20.0), (2, 1e-3), (1, 1e-3), (2, 5.0)]
    rows = [(k, mu) + poisson_log_tails(k, mu) for k, mu in cases]
    return [table('kPoisson', 'PoissonRef', None, rows,
                  'k, mean, ln P(X <= k), ln P(X > k): direct sums of the Poisson '
                  'probabilities in decimal arithmetic.')]


def mixture_log(x, df, nc):
    m = nc / 2
    j = np.arange(0, int(m + 80 * math.sqrt(m + 1) + 300))
    lw = -m + j * np.log(m) - sp.gammaln(j + 1)
    with np.errstate(divide='ignore'):
        lp = sp.logsumexp(lw + np.log(sp.gammainc(df / 2 + j, x / 2)))
        lq = sp.logsumexp(lw + np.log(sp.gammaincc(df / 2 + j, x / 2)))
    # The larger tail is better as 1 - the smaller.
    if lp < lq:
        lq = math.log1p(-math.exp(lp))
    else:
        lp = math.log1p(-math.exp(lq))
    return lp, lq


def noncentral_tables():
    out = []
    rows = []
    for df, nc in [(1.0, 0.5), (4.0, 10.0), (10.0, 100.0), (2.5, 1000.0), (50.0, 3.0),
                   (0.5, 20.0)]:
        for f in [0.01, 0.5, 1.0, 2.0, 4.0]:
            x = f * (df + nc)
            lp, lq = mixture_log(x, df, nc)
            if lp > -700 and lq > -700:
                rows.append((x, df, nc, lp, lq))
    out.append(table('kNoncentral', 'NoncentralRef', None, rows,
                     'x, df, ncp, ln P(X <= x), ln P(X > x): Poisson mixture of '
                     'scipy.special.gammainc/gammaincc terms (logsumexp).'))
    rows = []
    for df, nc in [(1.0, 0.5), (4.0, 10.0), (10.0, 100.0), (2.5, 1000.0), (50.0, 3.0)]:
        for p in [1e-6, 0.025, 0.5, 0.975, 0.999999]:
            x = stats.ncx2.ppf(p, df, nc)
            for _ in range(6):  # Newton on the logit against ln x, numerical slope
                lp, lq = mixture_log(x, df, nc)
                h = x * 1e-6
                lp2, lq2 = mixture_log(x + h, df, nc)
                g, g2 = lp - lq, lp2 - lq2
                target = math.log(p / (1 - p))
                x -= (g - target) * h / (g2 - g)
            rows.append((p, df, nc, x))
    out.append(table('kNoncentralQuantile', 'NoncentralQuantileRef', None, rows,
                     'p, df, ncp, quantile: scipy.stats.ncx2.ppf refined by Newton steps on '
                     'the mixture above.'))
    return out


HEADER = '''// Reference values for the distribution-function tests. Generated by
// tools/probability_refs.py (SciPy {scipy}, NumPy {numpy}, Python decimal); do not edit.
// Each table's comment says how its values were computed.
#pragma once

#include <cmath>
#include <cstdint>

namespace refs {{

struct ErfRef {{ double x, erf, erfc; }};
struct NormalRef {{ double x, cdf, log_cdf, log_sdf; }};
struct ProbitRef {{ double p, x; }};
struct MillsRef {{ double x, r; }};
struct Log1pRef {{ double x, y; }};
struct LnGammaRef {{ double x, y; }};
struct IncGammaRef {{ double a, x, log_p, log_q, log_density; }};
struct ChiSquareQuantileRef {{ double p, df, x; }};
struct PoissonRef {{ std::int64_t k; double mean, log_cdf, log_sdf; }};
struct NoncentralRef {{ double x, df, ncp, log_p, log_q; }};
struct NoncentralQuantileRef {{ double p, df, ncp, x; }};

'''


def main():
    parts = [HEADER.format(scipy=scipy.__version__, numpy=np.__version__)]
    print('normal', file=sys.stderr)
    parts += normal_tables()
    print('gamma', file=sys.stderr)
    parts += gamma_tables()
    print('chi-square', file=sys.stderr)
    parts += chi2_tables()
    print('poisson', file=sys.stderr)
    parts += poisson_tables()
    print('noncentral', file=sys.stderr)
    parts += noncentral_tables()
    with open(OUT, 'w') as f:
        f.write('\n\n'.join(parts) + '\n\n}  // namespace refs\n')
    print(f'wrote {os.path.normpath(OUT)}', file=sys.stderr)


if __name__ == '__main__':
    main()
