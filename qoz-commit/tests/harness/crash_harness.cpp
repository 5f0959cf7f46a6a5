// Crash harness: runs one commit (or one recovery) of a test scenario and
// exits on the spot at a named point, as a power cut would. Usage in
// qoz-commit/tests/harness_main.hpp.
#include "qoz-commit/tests/harness_main.hpp"

int main(int argc, char** argv) { return qoz_crash_harness::crash_harness_main(argc, argv); }
