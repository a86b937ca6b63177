// A running step with an active report session, the output root and the
// manager, as the procedure sets them up; the module's output calls reach
// the host's VEK services through the real control block.
#pragma once
#include <bit>
#include <cstdint>
#include <string>
#include <variant>

#include "kiv/vek/session.h"
#include "tests/support/host_fixture.h"
#include "velmora/host/services.h"
#include "velmora/output/vek_calls.h"

class VekFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        session_.begin_step("VELMORA", 3);
        ASSERT_EQ(xobinit(&root_, 0), 0);
        ASSERT_NE(root_, nullptr);
        manager_ = vek_create_manager(root_);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        session_.end_step(0);
        HostFixture::TearDown();
    }

    const kiv::vek::Step& step() const { return session_.steps().back(); }
    size_t output_count() const { return step().outputs.size(); }
    const kiv::vek::TableOutput& table(size_t i) const { return std::get<kiv::vek::TableOutput>(step().outputs.at(i)); }
    const kiv::vek::GraphOutput& graph(size_t i) const { return std::get<kiv::vek::GraphOutput>(step().outputs.at(i)); }

    // A text handle of a NUL-terminated text.
    static void* text(const char* s) { return vek_text(s); }

    kiv::vek::Session session_;
    void* root_ = nullptr;
    void* manager_ = nullptr;
};

// The host's special missing value with code `code` (2 is the ordinary one).
inline double special_missing(int code) {
    const uint64_t byte5 = uint8_t(int8_t(-code));
    return std::bit_cast<double>(0xFFFF000000000000ull | (byte5 << 40));
}
