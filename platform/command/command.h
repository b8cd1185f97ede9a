// The least of a DOS command processor that the installer needs: "echo", "cls", "del" and
// "copy" of one file. Lines are parsed here and never reach a host shell; there is no
// redirection, piping or batch syntax, so "<", ">", "|" and "&" are ordinary characters (and make
// invalid file names).
#pragma once

#include <string_view>

namespace command {

// Runs one command line; its messages go to the console (the kit's current window). Returns 0
// when the command did what it was asked, 1 otherwise (DOS's command processor tells its caller
// nothing more).
int Run(std::string_view line);

}  // namespace command
