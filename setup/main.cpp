// zvsetup: installs and configures Zelvane.
#include "setup/setup.h"

int main(int argc, char** argv) { return zv::SetupMain(argc, argv); }
