// sratcal: crude stratum rates, reference rates, expected events, MH weights,
// stratum SMRs with their limits, population totals and stratum proportions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "velmora/estimate/estimate.h"
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/probability/probability.h"

namespace {

// Reports a stratum that lacks what the method needs and raises the exit code:
// pop is the study population concerned, or -1 for the reference population.
// The message names the missing quantity and, where there are any, the
// population and the stratum.
int RatStratumError(RatState* p, const RatTextOf<>& missing, int pop) {
    // The host text is not NUL-terminated, so it is copied into a blank-padded buffer and its
    // length is clamped to [0, kKivLabelSize]. A null text leaves the buffer blank.
    char text[kKivLabelSize];
    std::memset(text, ' ', sizeof text);
    const char* t = nullptr;
    int length = missing.read(&t);
    length = std::clamp(length, 0, int(sizeof text));
    if (t != nullptr) std::memcpy(text, t, size_t(length));

    // The stratum is named only when STRATA variables exist. Without them there is one unnamed
    // stratum.
    const bool strata = p->nstrata > 0;
    const KivText what(text, length);
    const KivText stratum(p->stratum_label.text, p->stratum_label.len);
    // A population is named only for a study population (pop >= 0) and only when GROUP is given.
    // With no GROUP there is a single unnamed population, so the population-free message is used.
    if (pop >= 0 && p->ngroup != 0) {
        const KivText population(p->pop_namevalue[pop].text, p->pop_namevalue[pop].len);
        if (strata)
            msg_missing_population_value_in_stratum(what, population, stratum);
        else
            msg_missing_population_value(what, population);
    } else if (strata) {
        msg_missing_value_in_stratum(what, stratum);
    } else {
        msg_missing_value(what);
    }
    // The step is marked failed and 1 is returned, so sratcal can return this result directly and
    // stop at the first incomplete stratum.
    rat_raise(p, kExitFailed);
    return 1;
}

// Widens the running range of rates and reference rates over all strata. Missing values leave the
// range unchanged.
void RatWiden(RatState* p, double v) {
    if (is_missing(v)) return;
    p->limits_min = std::min(p->limits_min, v);
    p->limits_max = std::max(p->limits_max, v);
}

// The SMR of population j in stratum s with its standard error and limits by
// strata_smr_cl. Returns 1 when a POISSON limit could not be computed.
int RatStrSmr(RatState* p, RatStratum* s, int j, const RatZ& z) {
    // Every output is set to missing first, so each early return below leaves the stratum with no
    // SMR, or with an SMR but no limits.
    s->smr = s->smr_se = s->smr_lcl = s->smr_ucl = kMissing;
    const RatPopStats& b = s->pop[j];
    const double o = b.events, e = b.expected;
    // SMR = O/E needs positive expected events. For example, O = 8 and E = 5 give 1.6.
    if (is_missing(o) || is_missing(e) || !(e > 0)) return 0;
    s->smr = o / e;
    // An SMR of 0 has exact POISSON limits only: [0, -ln(alpha/2)/E].
    if (!(s->smr > 0) && !(s->smr == 0 && p->strata_smr_cl == kClPoisson)) return 0;

    // The limits are found on the stratum rate r and then scaled by k = n/E. Since O = r·n, the
    // SMR equals k·r. For example, n = 1000, E = 5 and r = 0.008 give k = 200 and SMR = 1.6.
    const double r = b.rate, n = b.time;
    if (is_missing(r) || is_missing(n) || !(n > 0)) return 0;
    const double k = n / e;
    int failed = 0;
    switch (p->strata_smr_cl) {
    case kClNormal: {
        // The rate's variance is r/n; for RISK, the binomial factor (1-r) is applied. The lower
        // limit uses z.z1 and the upper uses z.z2, and the lower limit is floored at 0.
        double v = r / n;
        if (p->stat == kRisk) v *= 1 - r;
        if (v < 0) break;
        const double sd = std::sqrt(v);
        s->smr_se = k * sd;
        s->smr_lcl = std::max(0.0, k * (r + z.z1 * sd));
        s->smr_ucl = k * (r + z.z2 * sd);
        break;
    }
    case kClLognormal: {
        if (!(r > 0)) break;
        // The log-scale variance is 1/(r·n), i.e. 1/O, less 1/n for RISK. A negative result yields
        // no limits.
        double v = 1 / (r * n);
        if (p->stat == kRisk) v -= 1 / n;
        if (v < 0) break;
        const double sd = std::sqrt(v);
        s->smr_lcl = std::exp(z.z1 * sd) * r * k;
        s->smr_ucl = std::exp(z.z2 * sd) * r * k;
        break;
    }
    case kClPoisson: {
        // POISSON limits apply only to the RATE statistic. They are taken on the count n·r and
        // divided by E, so they are counts over expected.
        if (p->stat != kRate || !(r >= 0)) break;
        const RatCountLimits c = RatPoissonLimits(n * r, p->alpha);
        if (!is_missing(c.lower)) s->smr_lcl = c.lower / e;
        if (!is_missing(c.upper)) s->smr_ucl = c.upper / e;
        // Any failure is reported as one summary message by sratcal after the loop, rather than
        // once per stratum.
        failed = c.failed ? 1 : 0;
        break;
    }
    default:
        break;
    }
    return failed;
}

}  // namespace

int sratcal(RatState* p) {
    const bool direct = p->method == kDirect;
    const bool indirect = p->method == kIndirect;
    const bool mh = p->method == kMh;
    const bool ref = p->refdata != nullptr;
    // The per-population arrays hold two entries, so at most two populations are processed.
    const int npop = std::clamp(p->npop, 1, 2);

    // Totals are reset to missing, so values from a previous BY group cannot leak into this one.
    p->nstrata_found = 0;
    for (int j = 0; j < 2; ++j) {
        p->pop_events[j] = p->pop_time[j] = p->pop_crude[j] = p->pop_expected[j] = kMissing;
        p->wt_total_pop[j] = kMissing;
    }
    p->ref_events_total = p->wt_total = p->ref_crude = kMissing;
    p->smr = kMissing;
    p->prop_max = 0;

    const RatZ z = RatQuantiles(p->alpha);
    bool note_effect = false;
    int poisson_failed = 0;

    // Pass 1: rates, reference rates, expected events, stratum SMRs.
    for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        // Strata are numbered from 1 in index order.
        s->index = p->nstrata_found + 1;
        // The stratum's label is loaded so that any message raised for this stratum can name it.
        p->stratum_label.len = std::clamp<int16_t>(s->key_label_len, 0, kKivLabelSize);
        std::memcpy(p->stratum_label.text, s->key_label, sizeof s->key_label);

        // In DIRECT with two populations, a stratum present in only one population gets a warning.
        // Here `present` is the index of the population that has the stratum.
        if (direct && npop == 2 && (s->absent[0] != 0) != (s->absent[1] != 0)) {
            const int present = s->absent[0] ? 1 : 0;
            const RatLongText& a = p->pop_namevalue[present];
            const RatLongText& b = p->pop_namevalue[1 - present];
            msg_stratum_lacks_population(KivText(p->stratum_label.text, p->stratum_label.len),
                                         KivText(a.text, a.len), KivText(b.text, b.len));
            rat_raise(p, kExitWarning);
            // With EFFECT, one extra note is written after the loop, however many strata warned.
            if (p->effect != 0) note_effect = true;
        }

        for (int j = 0; j < npop; ++j) {
            RatPopStats& b = s->pop[j];
            // Limits are sratcst's; until it runs they hold nothing.
            b.se = b.lcl = b.ucl = kMissing;
            // A DIRECT stratum absent from population j contributes nothing and is exempt from the
            // checks below.
            if (direct && s->absent[j]) continue;
            // A rate is derived only from events and positive time; otherwise any rate given on
            // the row is kept.
            if (!is_missing(b.events) && !is_missing(b.time) && b.time > 0)
                b.rate = b.events / b.time;
            RatWiden(p, b.rate);
            // DIRECT and MH need every stratum's rate; INDIRECT and MH need its population-time.
            if ((direct || mh) && is_missing(b.rate))
                return RatStratumError(p, p->stat == kRisk ? txt_missing_risk : txt_missing_rate, j);
            if ((indirect || mh) && is_missing(b.time)) return RatStratumError(p, txt_missing_population_time, j);
        }

        if (ref) {
            // The reference rate is reference events over the stratum weight, which is the
            // reference population-time.
            if (!is_missing(s->ref_events) && !is_missing(s->weight) && s->weight > 0)
                s->ref_rate = s->ref_events / s->weight;
            RatWiden(p, s->ref_rate);
            if (direct && is_missing(s->weight)) return RatStratumError(p, txt_missing_reference_time, -1);
            if (indirect && is_missing(s->ref_rate))
                return RatStratumError(p, p->stat == kRisk ? txt_missing_reference_risk : txt_missing_reference_rate,
                                       -1);
        }

        if (direct) {
            for (int j = 0; j < npop; ++j) {
                RatPopStats& b = s->pop[j];
                if (s->absent[j]) continue;
                // DIRECT expected events are the study rate applied to the reference weight. For
                // example, 0.002 × 50000 gives 100.
                if (!is_missing(b.rate) && !is_missing(s->weight)) b.expected = b.rate * s->weight;
            }
        }
        if (indirect) {
            for (int j = 0; j < npop; ++j) {
                RatPopStats& b = s->pop[j];
                // INDIRECT expected events are the population-time at the reference rate. For
                // example, 2000 × 0.01 gives 20.
                if (!is_missing(s->ref_rate) && !is_missing(b.time)) b.expected = b.time * s->ref_rate;
                poisson_failed |= RatStrSmr(p, s, j, z);
            }
        }
        p->nstrata_found += 1;
    }
    if (note_effect) msg_unlike_standardizations();
    if (poisson_failed) msg_stratum_smr_poisson_limits_failed();

    // Pass 2: sums over the strata.
    for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        for (int j = 0; j < npop; ++j) {
            if (direct && s->absent[j]) continue;
            // Population totals skip strata absent in DIRECT, matching the skip in pass 1.
            RatAddTo(p->pop_events[j], s->pop[j].events);
            RatAddTo(p->pop_time[j], s->pop[j].time);
            RatAddTo(p->pop_expected[j], s->pop[j].expected);
        }
        // wt_total sums every stratum weight. In DIRECT, wt_total_pop[j] sums only the strata
        // population j has.
        if (!is_missing(s->weight)) {
            RatAddTo(p->wt_total, s->weight);
            if (direct)
                for (int j = 0; j < npop; ++j)
                    if (!s->absent[j]) RatAddTo(p->wt_total_pop[j], s->weight);
        }
        RatAddTo(p->ref_events_total, s->ref_events);
        if (mh && npop == 2) {
            // The MH weight is n1·n2/(n1+n2). For example, times 100 and 300 give 75. It replaces
            // the stratum weight, and each population's expected becomes weight × rate.
            const double n1 = s->pop[0].time, n2 = s->pop[1].time;
            if (!is_missing(n1) && !is_missing(n2) && n1 + n2 > 0) {
                s->weight = n1 * n2 / (n1 + n2);
                RatAddTo(p->wt_total, s->weight);
                for (int j = 0; j < 2; ++j) {
                    RatPopStats& b = s->pop[j];
                    if (is_missing(b.rate)) continue;
                    b.expected = s->weight * b.rate;
                    RatAddTo(p->pop_expected[j], b.expected);
                }
            }
        }
    }
    // When no stratum gave events, the separately supplied population event value stands in for
    // the first population's total.
    if (is_missing(p->pop_events[0]) && !is_missing(p->popevent_value))
        p->pop_events[0] = p->popevent_value;
    for (int j = 0; j < npop; ++j)
        if (!is_missing(p->pop_events[j]) && !is_missing(p->pop_time[j]) && p->pop_time[j] > 0)
            p->pop_crude[j] = p->pop_events[j] / p->pop_time[j];
    // The reference crude rate is total reference events over total weight. It falls back to the
    // supplied reference rate when it cannot be formed.
    if (!is_missing(p->ref_events_total) && p->wt_total > 0)
        p->ref_crude = p->ref_events_total / p->wt_total;
    if (is_missing(p->ref_crude) && !is_missing(p->refrate_value)) p->ref_crude = p->refrate_value;

    // Pass 3: each stratum's share of its population and of the reference.
    for (RatStratum* s = p->strata_index; s != nullptr; s = s->next) {
        for (int j = 0; j < npop; ++j) {
            RatPopStats& b = s->pop[j];
            // Each stratum's share is its time over the population total. prop_max keeps the
            // largest share across the populations and the reference.
            if (!is_missing(b.time) && p->pop_time[j] > 0) {
                b.prop = b.time / p->pop_time[j];
                p->prop_max = std::max(p->prop_max, b.prop);
            } else {
                b.prop = kMissing;
            }
        }
        if (ref) {
            // The reference share divides the weight by wt_total. In MH, that total includes the
            // MH weights added in pass 2.
            if (!is_missing(s->weight) && p->wt_total > 0) {
                s->ref_prop = s->weight / p->wt_total;
                p->prop_max = std::max(p->prop_max, s->ref_prop);
            } else {
                s->ref_prop = kMissing;
            }
        }
    }
    return 0;
}
