// kyvrn: the dispatch daemon's process entry.
#include "dispatch/dispatch.h"

int main(int argc, char** argv) { return daemon_main(argc, argv); }
