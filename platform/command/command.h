// Our DOS command processor: the prompt, the internal commands, programs found along the current
// directory and PATH, and batch files (docs/command-processor.md). Lines are parsed here and never
// reach a host shell; there is no redirection or piping, so "<", ">" and "|" are ordinary
// characters (and make invalid file names).
#pragma once

#include <string_view>

namespace command {

// Runs one command line (a batch file it names runs to its end); its messages go to the console
// (the kit's current window). Returns 0 when the command did what it was asked, 1 otherwise.
int Run(std::string_view line);

// The interactive prompt ("C:\>") until "exit". Needs dos::Start and kit::Start. Returns the
// exit code for the caller: 0.
int Prompt();

// Runs the batch file at `path` (a DOS path) with the parameters in `tail`, as typed at the
// prompt. Returns the errorlevel when it ends (the exit code of the last program it ran).
int RunBatch(std::string_view path, std::string_view tail);

}  // namespace command
