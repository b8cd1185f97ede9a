// A small DOS program for the layer's tests: it carries out the words of its command tail
// ("drive D", "cd PATH", "mkfile PATH", "alloc N", "program", "tail", "args", "cwd", "exit N",
// "run PROGRAM WORDS... ;" which runs a program with the words as its tail) and
// leaves the machine to its caller as every program of the system does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dos.h"
#include "platform/session/session.h"

int main(int argc, char** argv) {
  std::string err;
  if (!dos::Start(&err)) {
    std::fprintf(stderr, "testchild: %s\n", err.c_str());
    return 99;
  }
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (w == "drive") {
      dos::SetCurrentDrive(static_cast<uint8_t>(next[0] - 'A'));
      ++i;
    } else if (w == "cd") {
      if (dos::ChDir(next)) code = 90;
      ++i;
    } else if (w == "mkfile") {
      uint16_t h = 0, done = 0;
      if (dos::Create(next, 0, &h) || dos::Write(h, "child", 5, &done)) code = 91;
      dos::Close(h);
      ++i;
    } else if (w == "alloc") {
      uint16_t seg = 0, largest = 0;
      uint16_t e = dos::AllocMem(static_cast<uint16_t>(std::atoi(next.c_str())), &seg, &largest);
      std::printf("alloc %u largest %u\n", e, largest);
      ++i;
    } else if (w == "program") {
      std::printf("%s\n", dos::ProgramPath().c_str());
    } else if (w == "tail") {
      std::printf("[%s]\n", dos::CommandTail().c_str());
    } else if (w == "args") {
      for (int k = 1; k < argc; ++k) std::printf("<%s>", argv[k]);
      std::printf("\n");
    } else if (w == "cwd") {
      std::string dir;
      dos::GetCurDir(0, &dir);
      std::printf("%c:\\%s\n", 'A' + dos::GetCurrentDrive(), dir.c_str());
    } else if (w == "run") {
      std::string tail;
      int k = i + 2;
      for (; k < argc && std::string(argv[k]) != ";"; ++k) tail += (tail.empty() ? "" : " ") + std::string(argv[k]);
      uint16_t ret = 0;
      std::fflush(stdout);
      if (dos::Exec(next, tail, &ret)) code = 92;
      i = k;
    } else if (w == "exit") {
      code = std::atoi(next.c_str());
      ++i;
    }
  }
  std::fflush(stdout);
  session::Flush();
  return code;
}
