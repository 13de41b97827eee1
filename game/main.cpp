// Program entry: the start-up module does the work.
int korvax_main(int argc, char** argv);

int main(int argc, char** argv) { return korvax_main(argc, argv); }
