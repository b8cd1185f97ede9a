// The setup program's messages, title, key reader, hint line, pick lists and field editors, on
// top of the program's windows. Coordinates are absolute screen columns 1..80 and rows 1..25,
// frame included; text positions inside a window are relative to its interior.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/windows.h"

namespace zv {

// ---- Messages ----
inline constexpr int MsgCol = 5;
inline constexpr int MsgRow = 20;

void ShowMessage(int col, int row, std::string_view text);
void ReportError(std::string_view text);
[[noreturn]] void HaltWithError(std::string_view text);
// The start-up's kit settings: failure handler, explode on, capitals in editors, editors
// relative to the current window.
void InitDialogs();
// The title screen " Zelvane 3.0 Configuration Program." over the whole screen.
void ShowTitle();

// ---- Menus, pick lists and field editors ----
inline constexpr uint8_t KeyEnter = 13, KeyEsc = 27, KeySpace = 32, KeyUp = 200, KeyPgUp = 201,
                         KeyDown = 208, KeyPgDn = 209, KeyColor = 255;

uint8_t GetKey();
void ShowHint(std::string_view text);
void MenuHint(std::string_view noun);
// Returns the chosen item (from 1) or 0 for Esc. Items are `width` characters wide (shorter ones
// are padded when drawn). A marking list (single false) toggles the first character of the
// current item between "*" and a blank on Enter, and leaves its box open on Esc.
int PickList(int x, int y, int count, int width, int split, std::vector<std::string>& items,
             bool single);
bool EditLine(int col, int row, std::string_view label, std::string& text, int width);
// On Esc `value` becomes 0 (callers keep their own copy).
bool EditNumber(int col, int row, std::string_view label, uint16_t& value, uint16_t low,
                uint16_t high);
bool AskYesNo(int col, int row, std::string_view question);
int ChooseOption(int col, int row, std::string_view label, int count,
                 const std::vector<std::string>& choices, int width);
void ChooseMonitor();
std::string NumStr(uint16_t value, int width);

}  // namespace zv
