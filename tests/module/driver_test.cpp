// The module's records, the per-step start-up, the output-failure abort, the
// text utilities and the step runner's handling of xexit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv/runner/run.h"
#include "tests/support/host_fixture.h"
#include "velmora/host/services.h"
#include "velmora/text/text.h"

// Checks the module as the host sees it. mcn_main hands back the information record whose
// fixed-offset fields, procedure list and descriptor the host validates, and qdvercn1 fills a
// 208-byte block of version-text pointers. The start-up tests call mcn_main, then run xinit under
// varied DEBUG settings and zvekexit under several statuses; the text tests cover stripping,
// justifying, searching and translation tables. The last test drives two steps through run_step
// and reads their combined exit status.
TEST(ModuleRecords, InformationRecordDescriptorAndVersion) {
    const KivModuleInfo* info = mcn_main(kiv::runner::control_block(), nullptr);
    ASSERT_EQ(info, &vi_mcn);
    const auto* bytes = reinterpret_cast<const unsigned char*>(info);
    // The record opens with a 22-character NUL-terminated tag; bytes 22 and 23 must be zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes)), "KIV_Image_Information=");
    EXPECT_EQ(bytes[22], 0);
    EXPECT_EQ(bytes[23], 0);
    uint32_t magic;
    std::memcpy(&magic, bytes + 24, 4);
    EXPECT_EQ(magic, 0xB0BDEBEDu);
    uint64_t eight;
    std::memcpy(&eight, bytes + 32, 8);
    EXPECT_EQ(eight, 8u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 112), "001");
    // The procedure list holds one descriptor and ends with a null entry.
    EXPECT_EQ(info->procedures, mcn_pcns);
    EXPECT_EQ(mcn_pcns[0], &pcn_KIVVELMO);
    EXPECT_EQ(mcn_pcns[1], nullptr);
    EXPECT_NE(info->notice, nullptr);
    // After mcn_main, the exported handle equals the control block's kernel handle.
    EXPECT_EQ(Exported_QDHandle, kiv::runner::control_block()->kernel_handle);

    // The descriptor is read as raw bytes: two zero bytes, six 0xFF bytes, 64-bit words at fixed
    // offsets and the lowercase name at 24.
    const auto* d = reinterpret_cast<const unsigned char*>(&pcn_KIVVELMO);
    EXPECT_EQ(d[0] | d[1], 0);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(d[i], 0xFF);
    const uint64_t words[] = {1024, 1024, 3, 9683, 39046233, 15};
    const int offsets[] = {8, 16, 48, 56, 64, 72};
    for (int i = 0; i < 6; ++i) {
        uint64_t w;
        std::memcpy(&w, d + offsets[i], 8);
        EXPECT_EQ(w, words[i]) << "offset " << offsets[i];
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 24)), "kivvelmo");
    EXPECT_EQ(pcn_KIVVELMO.entry, &kivvelmo);

    // Eight spare bytes filled with 0xAB follow the expected 208, so any write past the end
    // changes buffer[208].
    unsigned char buffer[208 + 8];
    std::memset(buffer, 0xAB, sizeof buffer);
    qdvercn1(buffer);
    EXPECT_EQ(buffer[208], 0xAB) << "qdvercn1 writes exactly 208 bytes";
    // The first 17 slots (136 bytes) are text pointers; both required entries must be exactly 65
    // characters, and the bytes after them up to 208 must be zero.
    const char* const* texts = reinterpret_cast<const char* const*>(buffer);
    bool hotfix = false, image = false;
    for (int i = 0; i < 17; ++i) {
        if (i == 3) continue;  // the build time stamp
        std::string t = texts[i];
        if (t.rfind("KIV_VERSION_HOTFIX_NUMBER=", 0) == 0) hotfix = t.size() == 65;
        if (t.rfind("VERCON_IMAGE_DESCRIPTION=", 0) == 0) image = t.size() == 65;
    }
    EXPECT_TRUE(hotfix);
    EXPECT_TRUE(image);
    for (int i = 17 * 8; i < 208; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

TEST(ModuleRecords, HostRefusesABadRecord) {
    const KivProcDescriptor* d = nullptr;
    // An empty string means the record passed and d now names the descriptor. Each failure returns
    // a non-empty message naming the failed check or the requested name.
    EXPECT_EQ(kiv::runner::check_module_info(&vi_mcn, "kivvelmo", &d), "");
    EXPECT_EQ(d, &pcn_KIVVELMO);
    KivModuleInfo bad = vi_mcn;
    bad.magic = 0;
    EXPECT_NE(kiv::runner::check_module_info(&bad, "kivvelmo", &d).find("magic"), std::string::npos);
    bad = vi_mcn;
    bad.tag[0] = 'X';
    EXPECT_NE(kiv::runner::check_module_info(&bad, "kivvelmo", &d), "");
    EXPECT_NE(kiv::runner::check_module_info(&vi_mcn, "kivother", &d).find("kivother"), std::string::npos);
}

class StartUp : public HostFixture {};

// The DEBUG value is searched case-insensitively for "syn" and "sem" anywhere, even inside other
// words. So "semantic" sets only the semantic trace, and blank or empty values set neither.
TEST_F(StartUp, DebugOptionSwitchesTheParserTraces) {
    struct Case {
        const char* debug;
        int syn, sem;
    } cases[] = {
        {"syn,sem", 1, 1}, {"SYN", 1, 0}, {"Sem", 0, 1}, {"semantic", 0, 1},
        {"   ", 0, 0},     {"", 0, 0},    {"xsynx ,  SEMx", 1, 1},
    };
    mcn_main(kiv::runner::control_block(), nullptr);
    for (const auto& c : cases) {
        kiv::runner::settings().options["DEBUG"] = c.debug;
        // xinit sets both flags afresh each time; after "syn,sem", the "SYN" case must read the
        // semantic flag as 0.
        xinit();
        KivProcBlock* b = current_proc_block();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->syntax_trace, c.syn) << '"' << c.debug << '"';
        EXPECT_EQ(b->semantic_trace, c.sem) << '"' << c.debug << '"';
    }
    // A long value (over the 200-character local buffer) is read too.
    kiv::runner::settings().options["DEBUG"] = std::string(300, 'x') + "sem";
    xinit();
    EXPECT_EQ(current_proc_block()->semantic_trace, 1);
    EXPECT_EQ(current_proc_block()->syntax_trace, 0);
    // Removed so later tests start without a DEBUG option.
    kiv::runner::settings().options.erase("DEBUG");
}

// exit_code_of gives -1 when the call returns and the exit code when the step is ended. The first
// three statuses return; every other one ends with 120.
TEST_F(StartUp, ZvekexitToleratesOneStatusAndEndsTheStepOnOthers) {
    mcn_main(kiv::runner::control_block(), nullptr);
    const uint32_t tolerated[] = {0x8001F835u, 0xFFC1F835u, 0x0001F835u};
    for (uint32_t s : tolerated) EXPECT_EQ(exit_code_of([&] { zvekexit(int32_t(s)); }), -1) << std::hex << s;
    const uint32_t fatal[] = {0x80008001u, 0x8001F834u, 0x8003F835u, 0xFFFFFFFFu};
    for (uint32_t s : fatal) EXPECT_EQ(exit_code_of([&] { zvekexit(int32_t(s)); }), 120) << std::hex << s;
    // Every status is logged first.
    EXPECT_EQ(ctx_.messages.size(), 7u);
}

TEST(TextUtilities, EdgeCases) {
    // wzstrip returns the length without trailing blanks: 0 for all blanks and 4 for "1000      ".
    // Interior blanks are kept, and a length of 0 or below comes back unchanged.
    EXPECT_EQ(wzstrip("          ", 10), 0);
    EXPECT_EQ(wzstrip("1000      ", 10), 4);
    EXPECT_EQ(wzstrip("abc", 0), 0);
    EXPECT_EQ(wzstrip("abc", -3), -3);
    EXPECT_EQ(wzstrip("a b ", 4), 3);

    struct Justify {
        const char* in;
        char mode;
        const char* out;
        int trimmed, start;
    } js[] = {
        {"  AB  ", 'L', "AB    ", 2, 0}, {"  AB  ", 'r', "    AB", 2, 4}, {"  AB  ", 'C', "  AB  ", 2, 2},
        {"AB    ", 'c', "  AB  ", 2, 2}, {"    AB", 'l', "AB    ", 2, 0}, {"      ", 'L', "      ", 0, 0},
        {"  AB  ", 'X', "  AB  ", 2, 2}, {" A B  ", 'R', "   A B", 3, 3}, {"ABCDEF", 'R', "ABCDEF", 6, 0},
    };
    for (const auto& j : js) {
        char buf[7];
        // Copies the terminating NUL too; only the first 6 bytes are compared.
        std::memcpy(buf, j.in, 7);
        int trimmed = -1, start = -1;
        wzstjls(buf, 6, j.mode, &trimmed, &start);
        EXPECT_EQ(std::string(buf, 6), j.out) << j.in << " " << j.mode;
        EXPECT_EQ(trimmed, j.trimmed) << j.in << " " << j.mode;
        EXPECT_EQ(start, j.start) << j.in << " " << j.mode;
    }
    wzstjls(nullptr, 0, 'L', nullptr, nullptr);  // nothing to do, no address to fill

    EXPECT_EQ(wzstlen(nullptr), 0);
    EXPECT_EQ(wzstlen("abc"), 3);
    // wzstndx returns the 0-based position or -1. A pattern length of 0 matches at 0, and -1 takes
    // the pattern's own length, with null counting as empty. A text length of 6 cuts "SEM" short,
    // so it is not found.
    EXPECT_EQ(wzstndx("SYN,SEM", 7, "SEM", 3), 4);
    EXPECT_EQ(wzstndx("SYN", 3, "SEM", 3), -1);
    EXPECT_EQ(wzstndx("SYN", 0, "S", 1), -1);
    EXPECT_EQ(wzstndx("SYN", 3, "X", 0), 0);
    EXPECT_EQ(wzstndx("SYN", 3, nullptr, -1), 0);
    EXPECT_EQ(wzstndx("SYN,SEM", 7, "SEM", -1), 4);
    EXPECT_EQ(wzstndx("SYN,SEM", 6, "SEM", 3), -1);
    // vzatl gives 1 when every character equals the given one, and also for an empty text.
    EXPECT_EQ(vzatl(' ', "   ", 3), 1);
    EXPECT_EQ(vzatl(' ', " a ", 3), 0);
    EXPECT_EQ(vzatl(' ', "", 0), 1);
    double v[3] = {0, 0, 0};
    // vzfdl fills all three slots with 2.5, so they sum to 7.5.
    vzfdl(v, 3, 2.5);
    EXPECT_EQ(v[0] + v[1] + v[2], 7.5);
    EXPECT_EQ(max(3, -4), 3);
}

TEST(TextUtilities, TranslationTables) {
    // This test has no fixture, so the anchor is set to the control block before any table is
    // used.
    v_global_gcb_anchor = kiv::runner::control_block();
    char out[8] = {};
    // Table 2 upper-cases, 3 lower-cases and 4 copies unchanged; table 5 returns a nonzero status
    // instead of 0.
    EXPECT_EQ(wztxxlt(2, "syn,Sem", out, 7), 0);
    EXPECT_EQ(std::string(out, 7), "SYN,SEM");
    EXPECT_EQ(wztxxlt(3, "SYN,Sem", out, 7), 0);
    EXPECT_EQ(std::string(out, 7), "syn,sem");
    EXPECT_EQ(wztxxlt(4, "AbC", out, 3), 0);
    EXPECT_EQ(std::string(out, 3), "AbC");
    EXPECT_EQ(uint32_t(wztxxlt(5, "AbC", out, 3)), 0x8000200Au);
}

namespace {
// Counts entries to show both steps ran.
int g_entries = 0;
void ending_entry() {
    ++g_entries;
    kiv_exit(1008);
}
void clean_entry() {
    ++g_entries;
    xexit(0, 0);
}
}  // namespace

// run_step records each step's exit code and its line. The combined status is 2 when a step ended
// with 1008, 1 when that step's code is 4 instead, and 0 when every step ended with 0.
TEST(StepRunner, AStepEndedThroughXexitLeavesTheNextToRun) {
    kiv::runner::settings().quiet = true;
    mcn_main(kiv::runner::control_block(), nullptr);
    kiv::runner::Module m;
    kiv::runner::ProcStep s1{"VELMORA", 3, {}, ""}, s2{"VELMORA", 9, {}, ""};
    m.entry = &ending_entry;
    // ending_entry leaves through kiv_exit, yet the second step must still run, which g_entries ==
    // 2 confirms.
    auto r1 = kiv::runner::run_step(m, s1);
    m.entry = &clean_entry;
    auto r2 = kiv::runner::run_step(m, s2);
    EXPECT_EQ(g_entries, 2);
    EXPECT_EQ(r1.exit_code, 1008);
    EXPECT_EQ(r1.line, 3);
    EXPECT_EQ(r2.exit_code, 0);
    EXPECT_EQ(kiv::runner::exit_status({r1, r2}), 2);
    EXPECT_EQ(kiv::runner::exit_status({r2}), 0);
    r1.exit_code = 4;
    EXPECT_EQ(kiv::runner::exit_status({r1, r2}), 1);
    // Once run_step has returned, no step is left current.
    EXPECT_EQ(kiv::runner::current_step(), nullptr);
}
