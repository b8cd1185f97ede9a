// The restore's console dialogs, which also serve the whole setup program: the diskette and CRC
// prompts, the fatal-error box and the Ctrl-X abort question at every key the program waits for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

void OpenAlertBox(int x1, int y1, int x2, int y2, uint8_t attr);
void CloseAlertBox();
void CloseAllBoxes();
void Beep(int count);
[[noreturn]] void QuitSetup();
uint8_t ReadKeyOrAbort();
void PressSpace(std::string_view text);
[[noreturn]] void FatalError(std::string_view text);
int BoxDepth();
// `text` for a box row of `width` characters: a path in a text too long for it loses its middle
// directories ("C:\PFONTS\...\NAME") so that the words after it still show.
std::string FitPath(std::string_view text, int width);

}  // namespace zv
