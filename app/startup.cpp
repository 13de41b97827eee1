// Placeholder until start-up lands.
int korvax_main(int, char**) { return 0; }
