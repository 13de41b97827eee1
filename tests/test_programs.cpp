// The window-free programs' command lines as a user meets them: help on
// standard output, every refusal named on standard error with a failing
// status, and nothing left running on a track that cannot be raced.
#include <gtest/gtest.h>

#include "program_run.h"

namespace {

TEST(Programs, CommandLinesSayWhatIsWrong) {
    struct Case {
        const char* program;
        const char* args;
        int status;
        const char* out_has;   // "" = anything
        const char* err_has;
    } cases[] = {
        {"korvax-server", "--help", 0, "--robot-skill 0..2", ""},
        {"korvax-server", "--bogus", 1, "", "unknown option --bogus"},
        {"korvax-server", "--port 0 --track nosuchtrack", 1, "", "nosuchtrack"},
        {"korvax-server", "--port 0 --track flatland --track nosuchtrack", 1, "", "nosuchtrack"},
        {"korvax-race", "--track flatland --robots 2 --laps 0", 2, "", "--laps 0"},
        {"korvax-race", "--robots 2 --laps 1", 2, "", "--track"},
        {"korvax-ride", "--bogus", 2, "", "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        ProgramRun r = run_program(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    // The server's help has a line per option.
    std::string help = run_program("korvax-server", "--help").out;
    for (const char* option : {"--config", "--port", "--password", "--max-riders", "--track", "--bind", "--robots",
                               "--robot-skill", "--help"})
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
}

}  // namespace
