// Program entry: the start-up module does the work.
#include "platform/process.h"

int korvax_main(int argc, char** argv);

int main(int argc, char** argv) {
    kapl_ignore_file_size_signal();
    return korvax_main(argc, argv);
}
