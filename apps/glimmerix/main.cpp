// glimmerix: the full edition. Runs scripts and applets.
#include "startup/startup.h"

int main(int argc, char** argv)
{
    // Linux hands the arguments over as UTF-8 already.
    return startup_main_full(argc, argv);
}
