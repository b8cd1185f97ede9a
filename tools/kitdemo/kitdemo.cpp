// A small program on the screen kit: a title window, a box with code page 437 graphics, the line
// editor, the beep and a child program that shares the screen. Used by the kit's terminal test
// and handy for trying a terminal: kitdemo, then e, c, b, other keys, q.
#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

void Line(int row, const std::string& text) {
  kit::GotoXY(2, row);
  kit::ClrEol();
  kit::Write(text);
}

int Child() {
  kit::WriteLn("Child program: press a key");
  uint8_t k = kit::ReadKey();
  kit::WriteLn("Child got key " + std::to_string(k));
  kit::Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!dos::Start(&error) || !kit::Start(&error)) {
    std::fprintf(stderr, "kitdemo: %s\n", error.c_str());
    kit::Exit(1);
  }
  if (argc > 1 && std::string(argv[1]) == "--child") return Child();

  kit::WindowSpec title;
  title.windowAttr = title.frameAttr = title.headerAttr = 0x17;
  title.header = " Kit demo ";
  kit::OpenWindow(title);
  kit::SetShadows(true);
  kit::SetExplode(true);
  kit::SetCursorShape(kit::CursorShape::Hidden);

  kit::WindowSpec box;
  box.x1 = 10, box.y1 = 5, box.x2 = 70, box.y2 = 13;
  box.windowAttr = box.frameAttr = 0x70;
  box.headerAttr = 0x74;
  box.header = " Box ";
  kit::OpenWindow(box);
  Line(1,
       "Frames \xDA\xC4\xBF\xC9\xCD\xBB arrows \x18\x19 blocks \xDB\xB2\xB1\xB0 "
       "triangles \x10\x11");
  Line(2, "Keys: e edit, c child, b beep, q quit");
  for (;;) {
    uint8_t k = kit::ReadKey();
    if (k == 'q') break;
    if (k == 0) {
      Line(4, "Extended key " + std::to_string(kit::ReadKey()));
    } else if (k == 'e') {
      std::string name = "kit";
      kit::EditAttrs attrs{0x70, 0x1F, 0x4F};
      bool ok = kit::ReadLine(2, 5, "Name: ", 20, 40, attrs, &name);
      Line(5, ok ? "Name = " + name : "Name unchanged");
    } else if (k == 'c') {
      uint16_t ret = 0;
      uint16_t err = dos::Exec(dos::ProgramPath(), "--child", &ret);
      Line(7, "Child returned " + std::to_string(ret) + ", error " + std::to_string(err));
    } else if (k == 'b') {
      kit::Sound(1000);
      kit::Delay(20);
      kit::NoSound();
      Line(4, "Beeps: " + std::to_string(kit::BeepCount()));
    } else {
      Line(4, "Key " + std::to_string(k));
    }
  }
  kit::CloseTopWindow();
  kit::CloseTopWindow();
  kit::SetCursorShape(kit::CursorShape::Normal);
  kit::Exit(0);
}
