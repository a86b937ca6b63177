// A fixture for the estimation stages: the host fixture with a procedure state
// set up for one BY group and a stratum list built by hand.
#pragma once
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "tests/support/host_fixture.h"
#include "velmora/estimate/estimate.h"
#include "velmora/module/driver.h"
#include "velmora/module/stages.h"

// What the input stages would have left in one population block.
struct PopIn {
    double events = kMissing, time = kMissing, rate = kMissing;
};

// What the input stages would have left in one stratum record.
struct StratumIn {
    PopIn pop[2];
    double ref_events = kMissing, weight = kMissing, ref_rate = kMissing;
    int absent[2] = {0, 0};
    const char* label = "";
};

inline const double kZ975 = 1.959963984540054;   // the normal quantile at 0.975

// Equal within a relative tolerance (absolute below 1), or both missing.
inline bool near_rel(double a, double b, double tol) {
    if (is_missing(a) || is_missing(b)) return is_missing(a) && is_missing(b);
    return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}
inline bool same(double a, double b) { return near_rel(a, b, 1e-12); }
// A value that is missing with the host's ordinary missing value, not just any NaN.
inline bool ordinary_missing(double v) {
    return std::memcmp(&v, &kMissing, sizeof v) == 0;
}

#define EXPECT_NEAR_REL(a, b, tol) EXPECT_PRED3(near_rel, a, b, tol)
#define EXPECT_MISSING(a) EXPECT_PRED1(ordinary_missing, a)

class EstimateTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        state_.alpha = 0.05;
        state_.stat = kRate;
        state_.method = kDirect;
        state_.npop = 1;
        state_.limits_min = DBL_MAX;
        state_.limits_max = 0;
        state_.popevent_value = kMissing;
        state_.refrate_value = kMissing;
        state_.refdata = &reference_;
        state_.strata_index = nullptr;
    }

    // Starts over for the next case of a table: a clean state and no messages.
    void fresh() {
        ctx_.messages.clear();
        SetUp();
    }

    // Sets method, statistic and populations; MH has no reference data.
    void setup(int method, int stat, int npop) {
        state_.method = method;
        state_.stat = stat;
        state_.npop = npop;
        state_.ngroup = npop > 1 ? 1 : 0;
        state_.refdata = method == kMh ? nullptr : &reference_;
        if (npop > 1) {
            set_text(state_.pop_namevalue[0], "grp=A");
            set_text(state_.pop_namevalue[1], "grp=B");
        }
    }

    // Appends a stratum record from the pool to the list.
    RatStratum* add(const StratumIn& in) {
        auto* s = static_cast<RatStratum*>(rat_alloc(&state_, sizeof(RatStratum)));
        for (int j = 0; j < 2; ++j) {
            s->pop[j].events = in.pop[j].events;
            s->pop[j].time = in.pop[j].time;
            s->pop[j].rate = in.pop[j].rate;
            s->pop[j].expected = kMissing;
            s->absent[j] = in.absent[j];
        }
        s->ref_events = in.ref_events;
        s->weight = in.weight;
        s->ref_rate = in.ref_rate;
        s->key_label_len = int16_t(std::strlen(in.label));
        std::memset(s->key_label, ' ', sizeof s->key_label);
        std::memcpy(s->key_label, in.label, std::strlen(in.label));
        if (*in.label) state_.nstrata = 1;
        RatStratum** link = &state_.strata_index;
        while (*link) link = &(*link)->next;
        *link = s;
        return s;
    }
    RatStratum* at(int i) {
        RatStratum* s = state_.strata_index;
        while (i-- > 0) s = s->next;
        return s;
    }

    template <int N>
    static void set_text(RatText<N>& t, const char* s) {
        std::memset(t.text, ' ', N);
        t.len = int16_t(std::strlen(s));
        std::memcpy(t.text, s, size_t(t.len));
    }

    int reference_ = 0;   // stands for the REFDATA= handle
};
