// The window-free programs' command lines as a user meets them: help on
// standard output, every refusal named on standard error with a failing
// status, and nothing left running on a track that cannot be raced.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/messages.h"
#include "platform/log.h"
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

// Every file under a folder with its contents.
std::map<std::string, std::string> folder_files;
std::map<std::string, std::string> snapshot(const std::string& folder) {
    folder_files.clear();
    nftw(folder.c_str(),
         [](const char* path, const struct stat*, int type, struct FTW*) {
             folder_files[path] = type == FTW_F ? read_whole(path) : "(folder)";
             return 0;
         },
         16, FTW_PHYS);
    return folder_files;
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// korvax-race leaves the player's home folder as it found it (results,
// demos and their backups): the results go to standard output or the file
// asked for, the demo to the file named, a file in a folder that does not
// exist is refused, and why a run failed is said on standard error.
TEST(Programs, RaceWritesOnlyWhereAsked) {
    char tmpl[] = "/tmp/korvax-race-home-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string d = tmpl, xdg = d + "/xdg", home = xdg + "/Korvax/";
    ASSERT_EQ(system(("mkdir -p " + home + "demos").c_str()), 0);
    write_file(home + "results.txt", "the player's own results\r\n");
    write_file(home + "demos/default.qzdemo", "QZ06 the player's own demo");
    write_file(home + "demos/default00.qzdemo", "QZ06 the player's older demo");
    const std::map<std::string, std::string> before = snapshot(xdg);
    const char* race = "--track flatland --robots 2 --laps 1 --seed 1";
    struct Case {
        std::string args;
        int status;
        const char* out_has;   // "" = no results on standard output
        std::string err_has;
        std::string file;      // a file the run writes, "" = none
        const char* file_starts;
    } cases[] = {
        // In order: the second run records the demo the next two play.
        {race, 0, "Time=", "", "", ""},
        {std::string(race) + " --record " + d + "/race.qzdemo --results " + d + "/race.txt", 0, "", "",
         d + "/race.txt", "Time="},
        {"--play " + d + "/race.qzdemo", 0, "Time=", "", d + "/race.qzdemo", "QZ06 "},
        {"--play " + d + "/race.qzdemo --results " + d + "/replay.txt", 0, "", "", d + "/replay.txt", "Time="},
        {std::string(race) + " --record " + d + "/no/such/race.qzdemo", 2, "", "/no/such/race.qzdemo", "", ""},
        {std::string(race) + " --results " + d + "/no/such/race.txt", 2, "", "/no/such/race.txt", "", ""},
        {"--play " + d + "/nosuch.qzdemo", 1, "", "Can't open demo", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ProgramRun r = run_program("korvax-race", c.args, 300, xdg);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.out_has)
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        if (!c.file.empty()) EXPECT_EQ(read_whole(c.file).rfind(c.file_starts, 0), 0u) << c.file;
        EXPECT_TRUE(snapshot(xdg) == before) << "the player's home folder changed";
    }
    struct stat st;
    EXPECT_NE(stat((d + "/no").c_str(), &st), 0) << "a folder was made for a refused file";
    EXPECT_EQ(system(("rm -rf " + d).c_str()), 0);
}

// Programs without a window say on standard error what the player would
// have read on screen, and the log's warnings; the log's other lines stay
// in the log.
TEST(Programs, HeadlessMessagesReachStandardError) {
    struct Case {
        void (*say)();
        const char* err;   // what standard error gets with the switches on
    } cases[] = {
        {[] { show_message("Can't open demo %s", "x.qzdemo"); }, "Can't open demo x.qzdemo\n"},
        {[] { show_warning("Can't write %s", "y"); }, "Can't write y\n"},
        {[] { kapl_log("Warning: Can't load %s\n", "z.png"); }, "Warning: Can't load z.png\n"},
        {[] { kapl_log("Error: %s\n", "bad"); }, "Error: bad\n"},
        {[] { kapl_log("Resetting\n"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        set_messages_to_stderr(true);
        kapl_log_warnings_to_stderr(true);
        testing::internal::CaptureStderr();
        c.say();
        std::string on = testing::internal::GetCapturedStderr();
        set_messages_to_stderr(false);
        kapl_log_warnings_to_stderr(false);
        EXPECT_EQ(on, c.err);
    }
    // Off, as in the game, a plain message stays on the screen and in the log.
    testing::internal::CaptureStderr();
    show_message("shown only");
    kapl_log("Warning: logged only\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
