// Every test process starts with a home folder of its own, so what one test
// saves there (learned robot lines, settings, results, demos) never reaches
// another test running beside it, nor the home of whoever runs the tests.
// A test that wants a particular home still sets XDG_DATA_HOME itself.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct OwnHome {
    OwnHome() {
        const char* base = getenv("KORVAX_TEST_TMP");
        std::string root = base && *base ? base : "/tmp";
        mkdir(root.c_str(), 0777);
        std::string templ = root + "/homeXXXXXX";
        std::vector<char> path(templ.begin(), templ.end());
        path.push_back(0);
        if (mkdtemp(path.data())) setenv("XDG_DATA_HOME", path.data(), 1);
    }
};

const OwnHome own_home;

}  // namespace
