// Entry point of the moorlet program; everything else lives in the app
// library so that tests can reach it.
#include "app/startup.h"

int main(int argc, char** argv) { return moorlet::run_moorlet(argc, argv); }
