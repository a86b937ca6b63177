// The base of the fixtures that build a procedure state by hand for the
// output routines: a running step with a report session, the output root and
// manager in the state, the label records with their buffers, and a stratum
// list that the test fills. Delivered outputs are read back from the session.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kiv/vek/session.h"
#include "tests/support/host_fixture.h"
#include "velmora/host/services.h"
#include "velmora/module/state.h"
#include "velmora/output/vek_calls.h"

class ProcedureFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        session_.begin_step("VELMORA", 1);
        ASSERT_EQ(xobinit(&state_.output_root, 0), 0);
        state_.output_manager = vek_create_manager(state_.output_root);
    }
    void TearDown() override {
        session_.end_step(0);
        HostFixture::TearDown();
    }

    // The label records, each with a blank buffer, as the option setup leaves them.
    void give_labels() {
        char* labels = static_cast<char*>(rat_alloc(&state_, kLabelCount * kLabelBuffer));
        for (int i = 0; i < kLabelCount; ++i) {
            state_.label[i].text = labels + i * kLabelBuffer;
            std::memset(state_.label[i].text, ' ', kLabelBuffer);
        }
    }

    // A blank-padded text field holding s (cut to the field's size).
    template <int N>
    static void set_text(RatText<N>& t, const char* s) {
        std::memset(t.text, ' ', N);
        const size_t n = std::min<size_t>(std::strlen(s), N);
        std::memcpy(t.text, s, n);
        t.len = int16_t(n);
    }

    // Appends a new stratum record from the pool to the key-ordered list, with
    // its index and the count of strata found set as the input stages set them.
    RatStratum* append_stratum() {
        auto* s = static_cast<RatStratum*>(rat_alloc(&state_, sizeof(RatStratum)));
        int n = 1;
        RatStratum** link = &state_.strata_index;
        while (*link) {
            link = &(*link)->next;
            ++n;
        }
        *link = s;
        s->index = n;
        state_.nstrata_found = n;
        return s;
    }

    const kiv::vek::Step& step() const { return session_.steps().back(); }

    kiv::vek::Session session_;
};
