// kyvcenter: the desktop client.

#include "client/ClientEntry.h"

int main(int argc, char** argv) { return RunClient(argc, argv); }
