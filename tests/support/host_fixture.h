// A test fixture that runs module code inside the real host: the control
// block is in place, a step is running (with its pools and message list), and
// xexit unwinds as kiv::runner::StepExit.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/runner/host.h"
#include "velmora/module/driver.h"
#include "velmora/module/state.h"

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::runner::settings().quiet = true;
        v_global_gcb_anchor = kiv::runner::control_block();
        step_.line = 1;
        step_.procedure = "VELMORA";
        ctx_.step = &step_;
        kiv::runner::set_current_step(&ctx_);
        ctx_.pools.push_back(std::make_unique<kiv::runner::Pool>());
        std::memset(&state_, 0, sizeof state_);
        state_.pool = ctx_.pools.back()->handle();
        state_.int_size = 4;
        state_.dbl_size = 8;
    }
    void TearDown() override { kiv::runner::set_current_step(nullptr); }

    // Message numbers logged so far (set 908 unless the set is given).
    std::vector<int> numbers(int set = 908) const {
        std::vector<int> out;
        for (const auto& m : ctx_.messages)
            if (m.set == set) out.push_back(m.number);
        return out;
    }
    bool logged(int number, int set = 908) const {
        for (const auto& m : ctx_.messages)
            if (m.set == set && m.number == number) return true;
        return false;
    }
    std::string text_of(int number, int set = 908) const {
        for (const auto& m : ctx_.messages)
            if (m.set == set && m.number == number) return m.text;
        return {};
    }

    // Runs f and returns the exit code it ended the step with, or -1 when it returned.
    template <class F>
    int exit_code_of(F&& f) {
        try {
            f();
        } catch (const kiv::runner::StepExit& e) {
            return e.code;
        }
        return -1;
    }

    kiv::runner::ProcStep step_;
    kiv::runner::StepContext ctx_;
    RatState state_;
};
