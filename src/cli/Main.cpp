/*
 * Passes the arguments on and exits with the driver's status.
 */
#include "cli/RequestDriver.h"

int main (int argc, char* argv[])
{
    return lathewise::RequestDriver::run (argc, argv);
}
