// The setup program as a whole: its start-up (the program's main) and the main menu of a
// configuration run.
#pragma once

namespace zv {

int SetupMain(int argc, char** argv);
void MainMenu();

}  // namespace zv
