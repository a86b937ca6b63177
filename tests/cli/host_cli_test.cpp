// The kiv program as a user meets it: steps, exit codes, and the three ways
// a program cannot run at all.
#include <gtest/gtest.h>

#include "tests/cli/run_helpers.h"

using clitest::run_kiv;

TEST(KivProgram, TwoStepsEachRunAndLogTheirExitCodes) {
    auto r = run_kiv("title 'two steps';\n/* a comment */\n* a comment statement;\n"
                     "proc velmora data=nosuch method=direct;\n  population event=d total=t;\nrun;\n"
                     "proc velmora;\nrun;\n");
    // Both steps start and end; a failed step does not stop the next.
    EXPECT_NE(r.log.find("step at line 4 started"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("step at line 7 started"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("step at line 4 ended with exit code"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("step at line 7 ended with exit code"), std::string::npos) << r.log;
    EXPECT_EQ(r.status, 2) << r.log;
}

TEST(KivProgram, CannotRunGivesOneMessageAndStatus3) {
    auto missing = clitest::temp_dir() / "absent.kiv";
    int rc = std::system((std::string(KIV_EXE) + " " + missing.string() + " --quiet 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 3);

    auto unknown = run_kiv("proc velmora data=a method=direct;\nrun;\n  frobnicate x;\n");
    EXPECT_EQ(unknown.status, 3);
    EXPECT_NE(unknown.log.find("FROBNICATE"), std::string::npos) << unknown.log;
    EXPECT_NE(unknown.log.find("line 3, column 3"), std::string::npos) << unknown.log;

    auto proc = run_kiv("proc means data=a;\nrun;\n");
    EXPECT_EQ(proc.status, 3);
    EXPECT_NE(proc.log.find("MEANS"), std::string::npos) << proc.log;

    auto nomodule = run_kiv("proc velmora;\nrun;\n", "--module /nonexistent/libvelmora.so");
    EXPECT_EQ(nomodule.status, 3);
    EXPECT_NE(nomodule.log.find("could not be loaded"), std::string::npos) << nomodule.log;
    // One clear message each.
    EXPECT_EQ(std::count(nomodule.log.begin(), nomodule.log.end(), '\n'), 1) << nomodule.log;

    auto usage = run_kiv("proc velmora;\nrun;\n", "--lib nolibvalue");
    EXPECT_EQ(usage.status, 3);
}
